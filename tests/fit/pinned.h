// The bits every host must give for the portable signals (signals.h): the
// cross-built suites compare with these, and the native suite's judges
// (judges_test.cpp) vouch for the same outputs against libebur128 and
// libsoxr, so a host that gives these bits gives outputs the judges passed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrel::fit::testing {

struct pinned_reading {
    const char* name;
    std::size_t frames;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint64_t lufs_bits;  // integrated_lufs
    std::uint64_t peak_bits;  // true_peak
};
inline constexpr pinned_reading pinned_readings[] = {
    {"Stereo44100", 5 * 44100, 2, 44100, 13846395525449398086u, 4602839897626116096u},
    {"Mono22050", 4 * 22050, 1, 22050, 13847741623906268351u, 4602853930894884864u},
};

struct pinned_conversion {
    const char* name;
    std::size_t frames;
    std::uint16_t channels;
    std::uint32_t from;
    std::uint32_t to;
    std::uint64_t digest;  // of the float output
};
inline constexpr pinned_conversion pinned_conversions[] = {
    {"Stereo44100To48000", 44100 / 2, 2, 44100, 48000, 13920786661673167425u},
    {"Mono48000To22050", 48000 / 2, 1, 48000, 22050, 15081628128091915924u},
    {"Stereo44100To47999", 44100 / 2, 2, 44100, 47999, 10006893990197572248u},
};

// 3 s of stereo at 44,100 Hz fitted to mono at 22,050 Hz and -20 LUFS.
inline constexpr std::size_t pinned_fit_frames = 3 * 44100;
inline constexpr double pinned_fit_target = -20;
inline constexpr std::uint64_t pinned_fit_digest = 3339547063717984848u;  // of the int16 output
inline constexpr std::uint64_t pinned_fit_gain_bits = 4612738248855640024u;

}  // namespace tavrel::fit::testing
