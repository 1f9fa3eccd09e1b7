// The platform's buffers for entries and their samples: every size usable
// around and beyond the one from which huge pages are offered, and sizes no
// heap can give refused.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "support/test_support.h"

namespace tavrel {
namespace {

// Around the size from which buffers are offered huge pages (32 MiB), and
// beyond: every byte usable, aligned for samples and for any type.
TEST(EntryBuffers, EverySizeIsUsable) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, 32 * mib - 1, 32 * mib,
                                   32 * mib + 1, 34 * mib + 4097, std::size_t{64'000'003}}) {
        auto* b = static_cast<std::uint8_t*>(platform::allocate_large_buffer(size == 0 ? 1 : size));
        ASSERT_NE(b, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % alignof(std::max_align_t), 0u) << size;
        std::memset(b, 0xA5, size);
        if (size > 0) {
            EXPECT_EQ(b[0] + b[size / 2] + b[size - 1], 3 * 0xA5) << size;
        }
        platform::release_large_buffer(b);
    }
}

// Sizes no heap can give are refused, not rounded into small buffers.
TEST(EntryBuffers, ImpossibleSizesAreRefused) {
    if (testing::under_asan) {
        GTEST_SKIP() << "AddressSanitizer ends the process on such a request";
    }
    for (const std::size_t less : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20}) {
        void* b = platform::allocate_large_buffer(SIZE_MAX - less);
        EXPECT_EQ(b, nullptr) << less;
        platform::release_large_buffer(b);
    }
}

}  // namespace
}  // namespace tavrel
