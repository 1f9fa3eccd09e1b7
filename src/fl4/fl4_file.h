// FL4.0 archives in files: a byte source over an open file and a byte sink
// into one, both through the platform's 64-bit seeks. The format itself
// (fl4.h) knows nothing of files; the programs join the two here.
//
// How it fails: as byte_source and byte_sink say, false from a read or write
// that did not happen whole; the stream's error state and errno tell why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fl4/fl4.h"

namespace tavrel::fl4 {

// An open file of `size` bytes, read with seeks. Reads go straight into the
// caller's buffer.
class file_source final : public byte_source {
  public:
    file_source(std::FILE* f, std::uint64_t size) : file_(f), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const override;

  private:
    std::FILE* file_;
    std::uint64_t size_;
};

// A stream open for binary writing.
class file_sink final : public byte_sink {
  public:
    explicit file_sink(std::FILE* f) : file_(f) {}
    bool write(const std::uint8_t* data, std::size_t count) override;
    bool write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t count) override;

  private:
    std::FILE* file_;
};

}  // namespace tavrel::fl4
