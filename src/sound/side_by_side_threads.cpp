#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sound/side_by_side.h"

namespace tavrel {

bool side_by_side(std::size_t count, unsigned threads,
                  const std::function<bool(std::size_t)>& part) {
    // Each thread takes the next part not yet taken, so a slow part never
    // holds back the others; after a failure none is taken.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> refused{false};
    std::mutex failed_guard;
    std::exception_ptr failed;
    const auto work = [&] {
        for (std::size_t i = next++; i < count && !refused; i = next++) {
            try {
                if (!part(i)) {
                    refused = true;
                }
            } catch (...) {
                refused = true;
                const std::lock_guard<std::mutex> hold(failed_guard);
                if (!failed) {
                    failed = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), count);
    try {
        helpers.reserve(wanted > 0 ? wanted - 1 : 0);
        while (helpers.size() + 1 < wanted) {
            helpers.emplace_back(work);
        }
    } catch (const std::exception&) {
        // No room for more threads (std::system_error, std::bad_alloc): the
        // ones there and this one share the parts.
    }
    work();
    for (std::thread& t : helpers) {
        t.join();
    }
    if (failed) {
        std::rethrow_exception(failed);
    }
    return !refused;
}

}  // namespace tavrel
