// The tool's own new[] and delete[] (src/app/heap_posix.cpp), linked into
// this program as into the tool: every size usable, impossible sizes refused,
// and only large buffers in mappings advised to use huge pages.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// Each block carries 64 bytes of its own ahead of the buffer; from a block of
// 32 MiB on it is a mapping of its own.
constexpr std::size_t largest_from_malloc = 32 * mib - 64 - 1;

struct sized {
    std::size_t size;
};

class ToolHeapSizes : public ::testing::TestWithParam<sized> {};

TEST_P(ToolHeapSizes, BuffersAreUsableAlignedAndDistinct) {
    const std::size_t size = GetParam().size;
    auto* a = new (std::nothrow) std::uint8_t[size];
    auto* b = new std::uint8_t[size];
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % alignof(std::max_align_t), 0u);
    std::memset(a, 0xA5, size);
    std::memset(b, 0x5A, size);
    if (size > 0) {
        EXPECT_EQ(a[0], 0xA5);
        EXPECT_EQ(a[size - 1], 0xA5);
        EXPECT_EQ(b[size - 1], 0x5A);
    }
    delete[] a;
    delete[] b;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ToolHeapSizes,
                         ::testing::Values(sized{0}, sized{1}, sized{100},
                                           sized{largest_from_malloc},
                                           sized{largest_from_malloc + 1}, sized{32 * mib},
                                           sized{64 * mib + 3}));

TEST(ToolHeap, ImpossibleSizesAreRefused) {
    // Sizes whose block, with its 64 bytes ahead, would wrap around to a small one.
    // The functions are called by name: a new-expression whose result goes
    // unused may be left out by the compiler.
    for (const std::size_t size : {SIZE_MAX, SIZE_MAX - 63, SIZE_MAX - 64}) {
        EXPECT_EQ(::operator new[](size, std::nothrow), nullptr) << size;
        EXPECT_THROW(::operator delete[](::operator new[](size)), std::bad_alloc) << size;
    }
}

// The VmFlags of the mapping that holds `p`, from /proc/self/smaps; none
// where the system shows none (an emulator, a kernel without them).
std::optional<std::string> vm_flags_of(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return std::nullopt;
}

TEST(ToolHeap, OnlyLargeBuffersAskForHugePages) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
        GTEST_SKIP() << "no transparent huge pages on this system";
    }
    auto* small = new std::uint8_t[largest_from_malloc];
    auto* large = new std::uint8_t[largest_from_malloc + 1];
    const std::optional<std::string> small_flags = vm_flags_of(small);
    const std::optional<std::string> large_flags = vm_flags_of(large);
    delete[] small;
    delete[] large;
    if (!small_flags || !large_flags) {
        GTEST_SKIP() << "/proc/self/smaps shows no VmFlags here";
    }
    EXPECT_EQ(small_flags->find(" hg "), std::string::npos) << *small_flags;
    EXPECT_NE(large_flags->find(" hg "), std::string::npos) << *large_flags;
}

}  // namespace
