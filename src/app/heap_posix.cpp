// The tool's array allocations on POSIX systems (new[] and delete[], which is
// how the walk and the decoders obtain entry and sample buffers). A buffer of
// 32 MiB or more is a mapping of its own, starting on a huge-page boundary,
// that the kernel may back with huge pages: a fresh 64 MB buffer then costs
// 31 page faults and a few hundred more for its last partial huge page,
// instead of 15,626.
// Smaller ones come from malloc, which serves them again from memory that an
// earlier entry gave back, with no page faults at all. Nothing is kept after
// delete[] here.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Every block starts with its total size, 64 bytes ahead of the caller's
// buffer, so delete[] knows how it was obtained; 64 keeps 16-byte alignment.
constexpr std::size_t head = 64;
constexpr std::size_t own_mapping_from = std::size_t{32} << 20;

constexpr std::size_t huge_page = std::size_t{2} << 20;

// A mapping of `total` bytes that starts on a huge-page boundary, so that
// all of it but the last partial huge page can be huge: a larger one is
// asked for, and the parts before and after are given back at once.
void* map_aligned(std::size_t total) noexcept {
    if (total > SIZE_MAX - huge_page) {
        return nullptr;
    }
    const std::size_t length = (total + 4095) / 4096 * 4096;
    void* wide = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (wide == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(wide);
    const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    if (aligned > start) {
        munmap(wide, aligned - start);
    }
    const std::uintptr_t end = start + length + huge_page;
    if (end > aligned + length) {
        munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    }
    return reinterpret_cast<void*>(aligned);
}

void* allocate(std::size_t size) noexcept {
    if (size > SIZE_MAX - head) {
        return nullptr;
    }
    const std::size_t total = size + head;
    void* block = nullptr;
    if (total >= own_mapping_from) {
        block = map_aligned(total);
        if (block == nullptr) {
            return nullptr;
        }
#ifdef MADV_HUGEPAGE
        madvise(block, total, MADV_HUGEPAGE);  // a hint; without it 4 KiB pages serve
#endif
    } else {
        block = std::malloc(total);
        if (block == nullptr) {
            return nullptr;
        }
    }
    std::memcpy(block, &total, sizeof total);
    return static_cast<unsigned char*>(block) + head;
}

void release(void* buffer) noexcept {
    if (buffer == nullptr) {
        return;
    }
    unsigned char* block = static_cast<unsigned char*>(buffer) - head;
    std::size_t total = 0;
    std::memcpy(&total, block, sizeof total);
    if (total >= own_mapping_from) {
        munmap(block, total);
    } else {
        std::free(block);
    }
}

}  // namespace

// Every form of new[] and delete[] that the library would otherwise pair.
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
