// The rebuild's supplier of the fuzz targets that rebuild archives: every
// record it is told to replace gets the same three bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fl4/fl4.h"

namespace tavrel::fuzzing {

inline constexpr std::uint8_t replacement[] = {'n', 'e', 'w'};

class fixed_supply final : public fl4::entry_supplier {
  public:
    explicit fixed_supply(std::vector<bool> replaced) : replaced_(std::move(replaced)) {}
    bool replaces(std::size_t record) const override { return replaced_[record]; }
    bool bytes_of(std::size_t, const std::uint8_t*& data, std::size_t& size) override {
        data = replacement;
        size = sizeof replacement;
        return true;
    }

  private:
    std::vector<bool> replaced_;
};

}  // namespace tavrel::fuzzing
