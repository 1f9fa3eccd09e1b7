// The tool's own new[] and delete[] (src/app/heap_posix.cpp), linked into
// this program as into the tool: every size usable, impossible sizes refused,
// and only large buffers in mappings of their own, advised to use huge pages.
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

// Under an emulator the process's mappings are the emulator's: its
// /proc/self files show neither the advice nor the guest's own sizes.
#ifdef TAVREL_EMULATED
constexpr bool emulated = true;
#else
constexpr bool emulated = false;
#endif

struct mapping {
    std::uintptr_t start;
    std::uintptr_t end;
    std::string flags;  // VmFlags, each followed by a blank
};

// The mapping that holds `p`, from /proc/self/smaps; none where the system
// shows no VmFlags (an emulator, a kernel without them).
std::optional<mapping> mapping_of(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::optional<mapping> found;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-') {
            if (found) {
                return std::nullopt;  // no VmFlags line for it
            }
            if (start <= at && at < end) {
                found = mapping{start, end, ""};
            }
        } else if (found && line.rfind("VmFlags:", 0) == 0) {
            found->flags = line.substr(8) + " ";
            return found;
        }
    }
    return std::nullopt;
}

TEST(ToolHeap, OnlyLargeBuffersAskForHugePagesFromAHugePageBoundary) {
    if (emulated || !std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
        GTEST_SKIP() << "no transparent huge pages here";
    }
    constexpr std::size_t large_size = 40 * mib + 5;
    auto* small = new std::uint8_t[largest_from_malloc];
    auto* large = new std::uint8_t[large_size];
    const std::optional<mapping> small_map = mapping_of(small);
    const std::optional<mapping> large_map = mapping_of(large);
    const auto block = reinterpret_cast<std::uintptr_t>(large) - 64;
    delete[] small;
    delete[] large;
    if (!small_map || !large_map) {
        GTEST_SKIP() << "/proc/self/smaps shows no VmFlags here";
    }
    EXPECT_EQ(small_map->flags.find(" hg "), std::string::npos) << small_map->flags;
    EXPECT_NE(large_map->flags.find(" hg "), std::string::npos) << large_map->flags;
    // The block, 64 bytes ahead of the buffer, is the whole mapping: it
    // starts on a 2 MiB boundary and ends at the page after its last byte.
    EXPECT_EQ(block % (2 * mib), 0u);
    EXPECT_EQ(large_map->start, block);
    EXPECT_EQ(large_map->end, block + (large_size + 64 + 4095) / 4096 * 4096);
}

// The process's mapped bytes (VmSize in /proc/self/status); none where the
// system does not show it.
std::optional<std::uint64_t> mapped_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return std::nullopt;
}

TEST(ToolHeap, NothingOfALargeBlockStaysMappedAfterDelete) {
    // Each block is carved out of a wider mapping; what lies around it must
    // be given back too, or every entry would leave up to 2 MiB behind.
    if (emulated) {
        GTEST_SKIP() << "the emulator's mapped bytes, not this program's";
    }
    const std::optional<std::uint64_t> before = mapped_bytes();
    for (int i = 0; i < 50; ++i) {
        auto* large = new std::uint8_t[40 * mib + 5 + static_cast<std::size_t>(i) * 4096];
        large[0] = 1;
        delete[] large;
    }
    const std::optional<std::uint64_t> after = mapped_bytes();
    if (!before || !after) {
        GTEST_SKIP() << "no VmSize in /proc/self/status here";
    }
    EXPECT_LT(*after, *before + 8 * mib);
}

}  // namespace
