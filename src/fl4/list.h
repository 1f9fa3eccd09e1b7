// A growable array whose growth reports failure instead of throwing, so the
// archive code needs no exceptions (the web build has none) and a hostile
// archive's size can only ever make it say "no".
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace tavrel::fl4 {

// Growth goes through reserve_more alone, the one place that allocates. size_ never exceeds
// capacity_, data_ is null until the first allocation, and a refused growth leaves the elements
// already held in place.
template <class T>
class list {
    // Growth and copying move raw bytes with realloc and memcpy; no constructor or destructor of T
    // ever runs.
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    list() = default;
    list(list&& other) noexcept { swap(other); }
    list& operator=(list&& other) noexcept {
        // The old buffer ends up in the temporary and is freed with it; assigning a list to itself
        // keeps its elements.
        list moved(std::move(other));
        swap(moved);
        return *this;
    }
    list(const list&) = delete;
    list& operator=(const list&) = delete;
    ~list() { std::free(data_); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    void clear() { size_ = 0; }

    // The elements at `from` must lie outside this list, because growth may move the buffer before
    // they are copied.
    bool append(const T* from, std::size_t count) {
        if (!reserve_more(count)) {
            return false;
        }
        if (count != 0) {
            std::memcpy(static_cast<void*>(data_ + size_), from, count * sizeof(T));
        }
        size_ += count;
        return true;
    }
    bool push_back(const T& value) { return append(&value, 1); }
    // Exactly `count` value-initialised (zero) elements.
    bool assign_zero(std::size_t count) {
        // Zeroed first so that reserve_more counts from an empty list; on failure the list stays
        // empty.
        size_ = 0;
        if (!reserve_more(count)) {
            return false;
        }
        if (count != 0) {
            std::memset(static_cast<void*>(data_), 0, count * sizeof(T));
        }
        size_ = count;
        return true;
    }

  private:
    bool reserve_more(std::size_t count) {
        const std::size_t most = static_cast<std::size_t>(-1) / sizeof(T);
        // Written as a subtraction so that it cannot wrap; past it, the element count and its size
        // in bytes both fit std::size_t.
        if (count > most - size_) {
            return false;
        }
        if (size_ + count <= capacity_) {
            return true;
        }
        std::size_t capacity = capacity_ < 16 ? 16 : capacity_;
        // Doubles until the request fits: a first request for 100 elements goes 16, 32, 64, 128.
        // Near the limit it stops at `most` instead of overflowing.
        while (capacity < size_ + count) {
            capacity = capacity > most / 2 ? most : 2 * capacity;
        }
        // A failed realloc leaves the old block valid, so data_ is replaced only after the check.
        void* grown = std::realloc(data_, capacity * sizeof(T));
        if (grown == nullptr) {
            return false;
        }
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
        return true;
    }
    void swap(list& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tavrel::fl4
