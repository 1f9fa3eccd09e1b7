// A game's archive in memory as a byte source that counts the bytes read
// from it and, once broken, fails every read: for the tests of what a rebuild
// or a session reads of the game, and of a game that can no longer be read;
// and a sink that refuses every write, for an archive that cannot be written.
// Header-only, for the programs that link the fl4 module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fl4/fl4.h"
#include "fl4_writer.h"

namespace tavrel::testing {

class counted_source final : public fl4::byte_source {
  public:
    explicit counted_source(const testkit::bytes& b) : all_(b.data(), b.size()) {}
    std::uint64_t size() const override { return all_.size(); }
    bool read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const override {
        read += count;
        return !broken && all_.read_at(pos, to, count);
    }
    mutable std::uint64_t read = 0;  // bytes asked for, broken or not
    bool broken = false;

  private:
    fl4::memory_source all_;
};

// A sink that refuses every write, as a full disk does.
class full_sink final : public fl4::byte_sink {
  public:
    bool write(const std::uint8_t*, std::size_t) override { return false; }
    bool write_at(std::uint64_t, const std::uint8_t*, std::size_t) override { return false; }
};

}  // namespace tavrel::testing
