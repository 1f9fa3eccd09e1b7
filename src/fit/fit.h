// Fitting a replacement to the game's sounds: how loud a sound is, its true
// peak, its rate and its channels, and the one gain that brings it to a
// loudness without lifting its peak above a ceiling. The putting-back session
// drives it on a WAV file's samples (wav_sound) and on an entry's decoded
// ones; samples in, numbers and samples out; nothing here reads a file,
// prints or says a word (the caller words every number and enum).
//  - meter: integrated loudness (K-weighting, 400 ms blocks every 100 ms, the
//    absolute gate at -70 LUFS and the relative one 10 LU below the mean of
//    the blocks above it), sample peak and true peak, fed stretch by stretch;
//  - resampler: a band-limited conversion between any two rates from 8,000 to
//    192,000 Hz, output sample 0 at input time 0;
//  - make_plan, apply: channels, then rate, then the loudness measured on the
//    result, the gain held under the ceiling, one rounding to 16 bits (the
//    conversion made twice, or once and kept: apply_converted).
//
// Conventions. Samples are interleaved, first channel first; floating-point
// samples are in units of the 16-bit sample (full scale is 32768, so an int16
// converts exactly). Levels are in dB: LUFS for loudness, dBTP for true peak
// (0 dBTP is full scale). A mono sound is counted as dual mono, as if played
// on both speakers: 3.01 dB louder than one channel of weight 1, so a mono
// and a stereo sound that sound alike measure alike. Sounds of more than two
// channels weigh every channel 1.0 (no surround weights: the module knows no
// speaker layout).
//
// Every result is the same bits on every platform the project builds for
// (x86-64 Linux and Windows, i686, s390x, the page's wasm32): the module's
// arithmetic is IEEE double and float in a fixed order, never contracted into
// fused multiply-adds, with its own transcendental functions
// (portable_math.h), so the page and the programs write the same samples.
//
// How it fails: each operation that can refuse returns a `failure` (none on
// success) and leaves its outputs as they were; the putback module words
// them. Allocations are the module's own bounded tables and windows (at most
// about 3 MB for a conversion) and the meter's list of block energies (8 bytes per
// 100 ms); running out of memory there is std::bad_alloc, as with any small
// allocation. Outputs the size of a sound are the caller's buffers, sized by
// the numbers a plan gives first. Every value a user gives is checked by
// valid_rate, valid_target and valid_ceiling, the one rule both front-ends
// use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrel::fit {

// The rates the module measures and converts between, in Hz.
inline constexpr std::uint32_t lowest_rate = 8000;
inline constexpr std::uint32_t highest_rate = 192000;
// The most channels the meter measures; conversion takes 1 or 2.
inline constexpr std::uint16_t max_meter_channels = 8;
// Loudness targets lie strictly between these, in LUFS.
inline constexpr double lowest_target_lufs = -70;
inline constexpr double highest_target_lufs = 0;
// The ceiling when none is given, in dBTP; a ceiling lies above the lowest
// target and at most at full scale (0 dBTP).
inline constexpr double default_ceiling_dbtp = -1.0;
// The absolute gate, in LUFS (the relative one lies 10 LU below the loudness
// of the blocks above it).
inline constexpr double absolute_gate_lufs = -70;

enum class failure {
    none,
    rate_out_of_range,     // a rate outside lowest_rate..highest_rate
    channels_unsupported,  // meter: 0 or above max_meter_channels; conversion: not 1 or 2
    target_out_of_range,   // a loudness target not strictly inside the targets' range
    ceiling_out_of_range,  // a ceiling above 0 dBTP or not above the lowest target
    too_long,              // the converted sound has more samples than max_output_samples
};

// The one check of each value a user gives, for the command line and the page
// alike. NaN is never valid.
bool valid_rate(std::uint32_t hz);
bool valid_target(double lufs);
bool valid_ceiling(double dbtp);

enum class loudness_state {
    measured,   // at least one block passed both gates
    silent,     // blocks, but none above the absolute gate
    too_short,  // not one whole 400 ms block
};

struct measurement {
    loudness_state state = loudness_state::too_short;
    double integrated_lufs = 0;  // when measured
    // The largest absolute value of the signal oversampled (4x below 96 kHz,
    // 2x below 192 kHz, as it is from 192 kHz up; the sample peak is its
    // floor), full scale 1.0, and in dBTP (-infinity for digital silence).
    double true_peak = 0;
    double true_peak_dbtp = 0;
    double sample_peak = 0;         // the largest absolute sample, full scale 1.0
    std::uint64_t frames = 0;       // whole frames measured
    std::uint64_t blocks = 0;       // whole 400 ms blocks
    std::uint64_t blocks_kept = 0;  // those above both gates
};

// Whether a meter oversamples for the true peak, or takes the sample peak as
// the true peak (as it does from 192 kHz up), where only the loudness
// matters: the loudness is the same bits either way.
enum class peak_reading { true_peak, sample_peak };

// Integrated loudness and peaks, fed any stretches of interleaved samples: a
// stretch may end inside a frame, and however the samples are cut the result
// is the same bits. Block k spans the samples from the one nearest to
// k * 100 ms up to the one nearest to k * 100 ms + 400 ms (exclusive), so at
// rates that are not a multiple of 10 Hz blocks differ by a sample; an
// incomplete last block is not counted. The signal is taken as zero before
// its first sample and after its last (the true-peak filter reaches both).
class meter {
  public:
    meter();
    ~meter();
    meter(meter&&) noexcept;
    meter& operator=(meter&&) noexcept;

    // Starts (again) for a sound of this rate and channel count; on a failure
    // the meter takes no samples.
    failure start(std::uint32_t rate, std::uint16_t channels,
                  peak_reading peaks = peak_reading::true_peak);
    void add(const std::int16_t* samples, std::size_t count);
    void add(const float* samples, std::size_t count);  // 16-bit units
    // What the samples so far measure; the meter may go on taking samples.
    measurement result() const;

  private:
    struct state;
    std::unique_ptr<state> s_;
};

// A whole sound in memory measured at once: `count` interleaved samples.
failure measure(const std::int16_t* samples, std::size_t count, std::uint32_t rate,
                std::uint16_t channels, measurement& out,
                peak_reading peaks = peak_reading::true_peak);

// The length rule of every conversion: round(frames * to / from), a half
// rounded up, so the duration is kept within half an output sample (for
// frames below 2^40; 0 when from is 0).
std::uint64_t resampled_frames(std::uint64_t frames, std::uint32_t from, std::uint32_t to);

// A band-limited resampler (a Kaiser-windowed sinc, polyphase): flat within
// 0.01 dB up to 0.45 times the lower rate, at least 110 dB down from half
// the lower rate on. Output sample j stands at input time j * from / to, so
// output sample 0 is input sample 0's instant; input outside the sound is
// zero; between equal rates each output sample is its input sample. Each
// output sample depends only on the input and its index, so rendering in any
// pieces gives the same bits. The phases (to / gcd(from, to) of them) are
// tabulated exactly while the table holds at most 2^18 taps per channel
// (every usual pair of rates), else interpolated linearly between 1024 rows
// per sample of the lower rate.
class resampler {
  public:
    // Input frames [first, last) that render() reads for `count` output
    // frames from `out_first`, including positions before 0 and past the end
    // of the sound, which the caller's window holds as zeros.
    struct window_span {
        std::int64_t first = 0;
        std::int64_t last = 0;
    };

    // On a failure, or before a start, the resampler reads and writes nothing.
    failure start(std::uint32_t from, std::uint32_t to, std::uint16_t channels);
    window_span input_for(std::uint64_t out_first, std::size_t count) const;
    // Writes `count` output frames from `out_first` into `out`, reading
    // `window`: the frames input_for() named, from input frame `window_first`.
    void render(const float* window, std::int64_t window_first, std::uint64_t out_first,
                std::size_t count, float* out) const;

    std::uint32_t from() const { return from_; }
    std::uint32_t to() const { return to_; }
    std::uint16_t channels() const { return channels_; }

  private:
    friend struct resample_paths;  // the tests' hold on each width of vector
    // render() in 256-bit vectors (`wide`, where the processor has them) or
    // 128-bit ones, the same bits.
    void render_in(bool wide, const float* window, std::int64_t window_first,
                   std::uint64_t out_first, std::size_t count, float* out) const;
    void finish(const float* sums, float* to) const;

    std::uint32_t from_ = 0;
    std::uint32_t to_ = 0;
    std::uint16_t channels_ = 0;
    std::uint64_t step_ = 0;    // from / g: input time advances step_ / phases_ per output
    std::uint64_t phases_ = 0;  // to / g
    bool interpolated_ = false;
    std::uint32_t table_phases_ = 0;  // rows in the table, one more when interpolated
    std::size_t taps_ = 0;            // per row and channel, a multiple of 8
    std::int64_t reach_ = 0;          // taps before the one on the output's input sample
    std::vector<float> table_;        // rows of taps_ * channels_ (taps repeated per channel)
};

// A whole sound converted at once: resampled_frames(frames, from, to) frames
// into `out`.
failure resample(const float* in, std::uint64_t frames, std::uint16_t channels, std::uint32_t from,
                 std::uint32_t to, float* out);

// The most samples a converted sound may have (a caller's buffer of int16).
inline constexpr std::uint64_t max_output_samples =
    sizeof(std::size_t) >= 8 ? std::uint64_t{1} << 32 : (std::uint64_t{1} << 31) - 1;

enum class level_choice {
    keep,         // no gain
    to_lufs,      // to request::target_lufs
    to_original,  // to the loudness of request::original, the sound replaced
};

struct request {
    std::uint16_t channels = 0;  // 1 or 2; 0 keeps the input's
    std::uint32_t rate = 0;      // 0 keeps the input's
    level_choice level = level_choice::keep;
    double target_lufs = 0;
    measurement original;
    double ceiling_dbtp = default_ceiling_dbtp;
};

enum class level_outcome {
    kept,                // no level asked: no gain
    reached,             // the gain brings the loudness to the target
    held_by_ceiling,     // the gain was lowered so the true peak is the ceiling
    input_silent,        // no gain: the input has no block above the gate
    input_too_short,     // no gain: the input is shorter than one block
    original_silent,     // no gain: nothing to match
    original_too_short,  // no gain: nothing to match
};

// What will be done to a sound, and the numbers of the user's line.
struct plan {
    std::uint16_t in_channels = 0;
    std::uint32_t in_rate = 0;
    std::uint64_t in_frames = 0;
    std::uint16_t out_channels = 0;
    std::uint32_t out_rate = 0;
    std::uint64_t out_frames = 0;
    // The sound after its channels and rate are converted, before the gain;
    // measured only when a level is asked.
    bool measured = false;
    measurement converted;
    level_outcome level = level_outcome::kept;
    double target_lufs = 0;           // the loudness aimed at, when a level is asked
    double wanted_gain_db = 0;        // target less the measured loudness
    double gain_db = 0;               // the gain applied
    double missed_by_db = 0;          // wanted_gain_db - gain_db: how far short of the target
    double true_peak_after_dbtp = 0;  // the converted true peak lifted by the gain

    bool mixes_to_mono() const { return in_channels == 2 && out_channels == 1; }
    bool copies_to_stereo() const { return in_channels == 1 && out_channels == 2; }
    bool resamples() const { return in_rate != out_rate; }
    bool has_gain() const { return gain_db != 0; }
    // False when apply() would give the input's samples back unchanged.
    bool changes() const {
        return mixes_to_mono() || copies_to_stereo() || resamples() || has_gain();
    }
    std::uint64_t out_samples() const { return out_frames * out_channels; }
};

// The sizes of what `asked` makes of `frames` frames of `channels` at
// `rate`: the plan's in_ and out_ fields, as make_plan sets them (nothing
// checked, no level), for a caller that sizes its buffers first.
plan shape_of(std::uint64_t frames, std::uint16_t channels, std::uint32_t rate,
              const request& asked);

// Works out what `asked` does to the sound (`frames` frames of `channels`
// interleaved samples at `rate`): the converted channels (stereo to mono by
// the mean of the two, mono copied to both), the rate, the loudness and true
// peak of the result, and the gain: the target less the loudness, but at most
// the ceiling less the true peak, so that the peak never ends above the
// ceiling (when it was above it already, the gain brings it down to it); no
// gain when either loudness is silent or too short. With a level asked the
// samples are read (converted once, in pieces: nothing of the sound's size
// is allocated); without one, only the numbers are worked out.
failure make_plan(const std::int16_t* samples, std::uint64_t frames, std::uint16_t channels,
                  std::uint32_t rate, const request& asked, plan& out);

// Writes the plan's out_samples() into `out`, converted as planned, each
// sample rounded once, half away from zero, to 16 bits; a value beyond the
// 16-bit range is clipped to it and counted in `clipped`. Under a gain the
// true peak stays at or below the ceiling, so nothing clips but, at a 0 dBTP
// ceiling, a sample of full scale; a conversion without a gain may clip a
// sound that was at full scale already (its peaks between samples become
// samples). `samples` are the ones the plan was made for.
void apply(const plan& p, const std::int16_t* samples, std::int16_t* out, std::uint64_t& clipped);

// The same in two steps that convert once, for a caller that can hold the
// converted sound (out_samples() floats, 4 bytes each): make_plan, which
// also writes the sound converted into `converted` (with no level asked,
// too), then apply_converted, which gives apply()'s samples, bit for bit,
// from them. The plan's numbers are make_plan's without `converted`.
failure make_plan(const std::int16_t* samples, std::uint64_t frames, std::uint16_t channels,
                  std::uint32_t rate, const request& asked, plan& out, float* converted);
void apply_converted(const plan& p, const float* converted, std::int16_t* out,
                     std::uint64_t& clipped);

}  // namespace tavrel::fit
