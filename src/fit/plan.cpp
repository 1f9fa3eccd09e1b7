// A sound fitted to the game: its channels, then its rate, worked out piece
// by piece in float; the loudness of that result; the gain under the
// ceiling; one rounding to 16 bits. The converted sound is made twice (once
// measured, once written) rather than held, the same arithmetic giving the
// same bits both times; or, where the caller holds it, once.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fit/fit.h"
#include "fit/portable_math.h"

namespace tavrel::fit {
namespace {

constexpr std::size_t out_piece = 4096;
// Beyond this many frames the length rule's products could overflow; no
// sound in an archive comes near it.
constexpr std::uint64_t max_frames = std::uint64_t{1} << 40;

// The input's frames in the output's channels: stereo to mono as the mean of
// the two (exact in float), mono to both; then the rate.
class converter {
  public:
    converter(const std::int16_t* samples, const plan& p) : samples_(samples), p_(p) {
        if (p.resamples()) {
            r_.start(p.in_rate, p.out_rate, p.out_channels);
        }
    }

    // Output frames [first, first + count) into `to`.
    void render(std::uint64_t first, std::size_t count, float* to) {
        if (!p_.resamples()) {
            frames(static_cast<std::int64_t>(first), static_cast<std::int64_t>(first + count), to);
            return;
        }
        const resampler::window_span span = r_.input_for(first, count);
        window_.resize(static_cast<std::size_t>(span.last - span.first) * p_.out_channels);
        frames(span.first, span.last, window_.data());
        r_.render(window_.data(), span.first, first, count, to);
    }

  private:
    // Input frames [lo, hi) converted, zeros outside the sound.
    void frames(std::int64_t lo, std::int64_t hi, float* to) const {
        const auto in_ch = p_.in_channels;
        const auto out_ch = p_.out_channels;
        // [first, last): the frames of the sound; zeros before and after.
        const std::int64_t first = std::min(std::max<std::int64_t>(lo, 0), hi);
        const std::int64_t last =
            std::max(std::min(static_cast<std::int64_t>(p_.in_frames), hi), first);
        std::fill(to, to + (first - lo) * out_ch, 0.0f);
        std::fill(to + (last - lo) * out_ch, to + (hi - lo) * out_ch, 0.0f);
        const std::int16_t* s = samples_ + first * in_ch;
        float* o = to + (first - lo) * out_ch;
        const auto n = static_cast<std::size_t>(last - first);
        if (in_ch == out_ch) {
            for (std::size_t i = 0; i < n * in_ch; ++i) {
                o[i] = s[i];
            }
        } else if (out_ch == 1) {
            for (std::size_t i = 0; i < n; ++i) {
                o[i] = (static_cast<float>(s[2 * i]) + static_cast<float>(s[2 * i + 1])) * 0.5f;
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                o[2 * i] = o[2 * i + 1] = s[i];
            }
        }
    }

    const std::int16_t* samples_;
    const plan& p_;
    resampler r_;
    std::vector<float> window_;
};

level_outcome unmeasured(loudness_state s, level_outcome silent, level_outcome too_short) {
    return s == loudness_state::silent ? silent : too_short;
}

// One sample of the output: the converted value under the gain, rounded
// half away from zero, then into the 16-bit range. The same value as
// std::round and a clamp, without a library call per sample: in range the
// value less its truncation is exact.
std::int16_t rounded(float converted, double ratio, std::uint64_t& clipped) {
    const double v = static_cast<double>(converted) * ratio;
    if (v >= 32767.5) {
        ++clipped;
        return 32767;
    }
    if (v <= -32768.5) {
        ++clipped;
        return -32768;
    }
    const auto whole = static_cast<std::int32_t>(v);
    const double rest = v - whole;
    // Comparisons as 0 or 1, not branches: music's rests fall either way.
    return static_cast<std::int16_t>(whole + static_cast<std::int32_t>(rest >= 0.5) -
                                     static_cast<std::int32_t>(rest <= -0.5));
}

// The converted sound, piece by piece: into `whole` where the caller holds
// it, else into one piece reused; `take` gets each piece's first frame, its
// samples and their count.
template <typename Take>
void convert(const std::int16_t* samples, const plan& p, float* whole, Take take) {
    converter conv(samples, p);
    std::vector<float> piece(whole == nullptr ? out_piece * p.out_channels : 0);
    for (std::uint64_t first = 0; first < p.out_frames; first += out_piece) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(out_piece, p.out_frames - first));
        float* to = whole != nullptr ? whole + first * p.out_channels : piece.data();
        conv.render(first, count, to);
        take(first, to, count * p.out_channels);
    }
}

}  // namespace

plan shape_of(std::uint64_t frames, std::uint16_t channels, std::uint32_t rate,
              const request& asked) {
    plan p;
    p.in_channels = channels;
    p.in_rate = rate;
    p.in_frames = frames;
    p.out_channels = asked.channels == 0 ? channels : asked.channels;
    p.out_rate = asked.rate == 0 ? rate : asked.rate;
    p.out_frames = p.resamples() ? resampled_frames(frames, rate, p.out_rate) : frames;
    return p;
}

failure make_plan(const std::int16_t* samples, std::uint64_t frames, std::uint16_t channels,
                  std::uint32_t rate, const request& asked, plan& out) {
    return make_plan(samples, frames, channels, rate, asked, out, nullptr);
}

failure make_plan(const std::int16_t* samples, std::uint64_t frames, std::uint16_t channels,
                  std::uint32_t rate, const request& asked, plan& out, float* converted) {
    if (!valid_rate(rate) || (asked.rate != 0 && !valid_rate(asked.rate))) {
        return failure::rate_out_of_range;
    }
    if ((channels != 1 && channels != 2) || asked.channels > 2) {
        return failure::channels_unsupported;
    }
    if (asked.level == level_choice::to_lufs && !valid_target(asked.target_lufs)) {
        return failure::target_out_of_range;
    }
    if (!valid_ceiling(asked.ceiling_dbtp)) {
        return failure::ceiling_out_of_range;
    }
    if (frames > max_frames) {
        return failure::too_long;
    }
    plan p = shape_of(frames, channels, rate, asked);
    if (p.out_samples() > max_output_samples) {
        return failure::too_long;
    }
    const bool level = asked.level != level_choice::keep;
    if (!level && converted == nullptr) {
        out = p;
        return failure::none;
    }

    meter m;
    m.start(p.out_rate, p.out_channels);
    convert(samples, p, converted, [&](std::uint64_t, const float* piece, std::size_t count) {
        if (level) {
            m.add(piece, count);
        }
    });
    if (!level) {
        out = p;
        return failure::none;
    }
    p.measured = true;
    p.converted = m.result();
    p.true_peak_after_dbtp = p.converted.true_peak_dbtp;

    if (asked.level == level_choice::to_original) {
        if (asked.original.state != loudness_state::measured) {
            p.level = unmeasured(asked.original.state, level_outcome::original_silent,
                                 level_outcome::original_too_short);
            out = p;
            return failure::none;
        }
        p.target_lufs = asked.original.integrated_lufs;
    } else {
        p.target_lufs = asked.target_lufs;
    }
    if (p.converted.state != loudness_state::measured) {
        p.level = unmeasured(p.converted.state, level_outcome::input_silent,
                             level_outcome::input_too_short);
        out = p;
        return failure::none;
    }
    // One gain: to the target, but never lifting the true peak past the
    // ceiling.
    p.wanted_gain_db = p.target_lufs - p.converted.integrated_lufs;
    const double headroom = asked.ceiling_dbtp - p.converted.true_peak_dbtp;
    p.gain_db = std::min(p.wanted_gain_db, headroom);
    p.level = headroom < p.wanted_gain_db ? level_outcome::held_by_ceiling : level_outcome::reached;
    p.missed_by_db = p.wanted_gain_db - p.gain_db;
    p.true_peak_after_dbtp = p.converted.true_peak_dbtp + p.gain_db;
    out = p;
    return failure::none;
}

void apply(const plan& p, const std::int16_t* samples, std::int16_t* out, std::uint64_t& clipped) {
    clipped = 0;
    const double ratio = p.has_gain() ? math::db_to_ratio(p.gain_db) : 1.0;
    convert(samples, p, nullptr, [&](std::uint64_t first, const float* piece, std::size_t count) {
        std::int16_t* o = out + first * p.out_channels;
        for (std::size_t i = 0; i < count; ++i) {
            o[i] = rounded(piece[i], ratio, clipped);
        }
    });
}

void apply_converted(const plan& p, const float* converted, std::int16_t* out,
                     std::uint64_t& clipped) {
    clipped = 0;
    const double ratio = p.has_gain() ? math::db_to_ratio(p.gain_db) : 1.0;
    const std::uint64_t samples = p.out_samples();
    for (std::uint64_t i = 0; i < samples; ++i) {
        out[i] = rounded(converted[i], ratio, clipped);
    }
}

}  // namespace tavrel::fit
