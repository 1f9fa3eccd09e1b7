#include "cycles.h"

#include <algorithm>
#include <chrono>

namespace tavrel::bench {

double core_clock_hz() {
#if defined(__x86_64__) || defined(__i386__)
    // The fastest of several tries: on a shared machine a try can only be
    // slowed down, never sped up.
    constexpr long adds = 40'000'000;
    double best = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        unsigned long x = 0;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < adds / 8; ++i) {
            // Eight additions, each waiting for the one before: one cycle each.
            asm volatile(
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                : "+r"(x));
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(adds) / took.count());
    }
    return best;
#else
    return 0;
#endif
}

void count_samples(benchmark::State& state, std::int64_t samples) {
    static const double clock_hz = core_clock_hz();
    const auto n = static_cast<double>(samples);
    state.SetItemsProcessed(samples);
    if (clock_hz > 0) {
        // Inverted rate: clock * seconds / samples.
        state.counters["cycles/sample"] = benchmark::Counter(
            n / clock_hz, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

}  // namespace tavrel::bench
