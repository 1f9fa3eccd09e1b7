// Fitting a replacement to the game: the options read once for tavrel-pack
// and the page, the plan applied before encoding, and sounds measured.
#include <memory>
#include <new>

#include "putback/fitting.h"
#include "putback/words.h"
#include "sound/sound_entry.h"

namespace tavrel::putback {

namespace {

// A decimal number as the user writes it ("-16", "-14.5", "+0.5"): digits
// with one optional point, at most 15 of them, so that the value is the
// nearest double on every platform (no locale, no library's own rounding).
std::optional<double> decimal(std::string_view text) {
    // Sign first, then digits gathered as one whole number, then a single division. "-14.5" gives
    // minus, digits 145, count 3 and after_point 1, so 145 / 10 = 14.5, returned as -14.5.
    std::size_t i = 0;
    const bool minus = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        i = 1;
    }
    std::uint64_t digits = 0;
    int count = 0;
    // -1 until a point is seen, then the number of digits after it. A second point therefore
    // matches neither branch of the loop and refuses the text, as a sixteenth digit does; leading
    // zeros count as digits too.
    int after_point = -1;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && after_point < 0) {
            after_point = 0;
        } else if (c >= '0' && c <= '9' && count < 15) {
            digits = 10 * digits + static_cast<std::uint64_t>(c - '0');
            ++count;
            after_point += after_point >= 0 ? 1 : 0;
        } else {
            return std::nullopt;
        }
    }
    // Refuses "", "-", "+" and "." alone; ".5" and "5." both pass.
    if (count == 0) {
        return std::nullopt;
    }
    double scale = 1;
    for (int k = 0; k < after_point; ++k) {
        scale *= 10;  // exact up to 10^15
    }
    // Both operands are whole numbers of at most 10^15, which a double holds exactly, so this
    // division is the one place where rounding can happen.
    const double v = static_cast<double>(digits) / scale;
    return minus ? -v : v;
}

// A whole number of at most nine digits.
std::optional<std::uint32_t> whole(std::string_view text) {
    // Nine digits reach 999999999 at most, which fits 32 bits, so the sum below needs no overflow
    // check. A sign or a point is refused in the loop.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    std::uint32_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = 10 * n + static_cast<std::uint32_t>(c - '0');
    }
    return n;
}

// The empty first field stands where other messages carry the input's name, since an option
// belongs to no one input.
verdict refused(std::string text, messages& said) {
    said.push_back({"", std::move(text)});
    return verdict::option_refused;
}

// What the plan is asked for `job`: "match" is the entry's value where the
// fit module takes it (an entry of more channels, or of a rate outside its
// range, keeps the input's, and the warning about another sound says so).
fit::request request_of(const encode_job& job) {
    const fit_options& f = job.options.fit;
    fit::request asked;
    asked.channels = f.channels;
    asked.rate = f.rate;
    // The user's numbers are already in place, and a match overwrites them only with a usable
    // value. With both a rate and "match" given, the entry's rate wins; for an entry of 6
    // channels, f.channels stands.
    if (const std::optional<sound_fields>& entry = job.replaces) {
        if (f.match_channels && (entry->channels == 1 || entry->channels == 2)) {
            asked.channels = entry->channels;
        }
        if (f.match_rate && fit::valid_rate(entry->sample_rate)) {
            asked.rate = entry->sample_rate;
        }
    }
    asked.level = f.level;
    // Without an entry to replace there is no original level to reach, so the level is left alone.
    if (f.level == fit::level_choice::to_original && !job.replaces) {
        asked.level = fit::level_choice::keep;
    }
    asked.target_lufs = f.target_lufs;
    asked.original = job.original.value_or(fit::measurement{});
    asked.ceiling_dbtp = f.ceiling_dbtp;
    return asked;
}

// Null means that the memory could not be had, or that the size in bytes would overflow size_t:
// with a 32-bit size_t, 2^30 floats are refused before the multiplication can wrap to 0. The
// elements start uninitialised, so a caller must fill them before reading.
template <typename T>
std::unique_ptr<T[]> try_array(std::uint64_t count) {
    return std::unique_ptr<T[]>(count <= SIZE_MAX / sizeof(T)
                                    ? new (std::nothrow) T[static_cast<std::size_t>(count)]
                                    : nullptr);
}

// The numbers of `count` samples of a sound of `rate` and `channels`.
sound_measure measured(const std::int16_t* samples, std::size_t count, std::uint32_t rate,
                       std::uint16_t channels, fit::peak_reading peaks) {
    sound_measure m;
    m.rate = rate;
    m.channels = channels;
    // A frame is one sample of each channel: 4410 samples in stereo are 2205 frames. Zero channels
    // give 0 rather than a division by zero.
    m.frames = channels == 0 ? 0 : count / channels;
    // A failure here is no error for the caller: rate, channels and frames still hold, and
    // loudness_text looks at this flag before it uses the loudness.
    m.measured =
        fit::measure(samples, count, rate, channels, m.loudness, peaks) == fit::failure::none;
    return m;
}

}  // namespace

std::string_view option_name(fit_option o) {
    switch (o) {
        case fit_option::loudness:
            return "--loudness";
        case fit_option::true_peak:
            return "--true-peak";
        case fit_option::rate:
            return "--rate";
        case fit_option::channels:
            break;
    }
    return "--channels";
}

// A refused value leaves `into` as it was. Loudness keeps one level choice, so the later of
// "match" and a number wins; for rate and channels "match" is a separate flag that a number does
// not clear.
verdict set_fit_option(fit_option o, std::string_view value, fit_options& into, messages& said) {
    switch (o) {
        case fit_option::loudness: {
            if (value == "match") {
                into.level = fit::level_choice::to_original;
                return verdict::done;
            }
            const std::optional<double> lufs = decimal(value);
            if (!lufs || !fit::valid_target(*lufs)) {
                return refused(words::bad_loudness(value), said);
            }
            into.level = fit::level_choice::to_lufs;
            into.target_lufs = *lufs;
            return verdict::done;
        }
        case fit_option::true_peak: {
            const std::optional<double> dbtp = decimal(value);
            if (!dbtp || !fit::valid_ceiling(*dbtp)) {
                return refused(words::bad_true_peak(value), said);
            }
            into.ceiling_dbtp = *dbtp;
            // Recorded apart from the value so that check_fit can tell a ceiling the user gave
            // from one left at its default.
            into.ceiling_given = true;
            return verdict::done;
        }
        case fit_option::rate: {
            if (value == "match") {
                into.match_rate = true;
                return verdict::done;
            }
            const std::optional<std::uint32_t> hz = whole(value);
            if (!hz || !fit::valid_rate(*hz)) {
                return refused(words::bad_rate(value), said);
            }
            into.rate = *hz;
            return verdict::done;
        }
        case fit_option::channels:
            break;
    }
    if (value == "match") {
        into.match_channels = true;
    } else if (value == "1" || value == "2") {
        into.channels = static_cast<std::uint16_t>(value[0] - '0');
    } else {
        return refused(words::bad_channels(value), said);
    }
    return verdict::done;
}

std::string suggested_value(fit_option o) {
    // A level common for game music, a little under that of streamed music.
    constexpr double suggested_target_lufs = -16;
    // Rate and channels get an empty string: there is no number to suggest for them.
    return o == fit_option::loudness    ? words::level(suggested_target_lufs)
           : o == fit_option::true_peak ? words::level(fit::default_ceiling_dbtp)
                                        : "";
}

// Run this once all options are set: it judges them together, so a ceiling may be given before the
// loudness it belongs to.
verdict check_fit(const fit_options& f, bool rebuild, messages& said) {
    if (!rebuild && f.matches()) {
        // Only one option is named even if several ask to match, in the order loudness, rate,
        // channels. The last is reached by elimination, so a new kind of match needs its own case
        // here.
        const fit_option matched = f.level == fit::level_choice::to_original ? fit_option::loudness
                                   : f.match_rate                            ? fit_option::rate
                                                                             : fit_option::channels;
        return refused(words::match_needs_game(option_name(matched)), said);
    }
    if (f.ceiling_given && f.level == fit::level_choice::keep) {
        return refused(words::ceiling_without_loudness(), said);
    }
    return verdict::done;
}

// Works from cheap to costly: the output's shape, the refusals, the buffers, then converting,
// planning, applying and encoding. `found` must have at least one channel, since the frame count
// is divided by it. Messages added before a later step fails stay in `said`.
verdict encode_fitted(const encode_job& job, const wav_contents& found,
                      std::vector<std::uint8_t>& out, messages& said, unsigned threads) {
    const fit::request asked = request_of(job);
    if (!fit::valid_rate(found.sample_rate)) {
        said.push_back({job.input, words::cannot_fit(found.sample_rate)});
        return verdict::cannot_fit;
    }
    // The converted sound's size first: refused before anything is taken.
    const std::uint64_t frames = found.sample_count / found.channels;
    // Needs only counts and rates, no samples. The buffers are sized from this shape, so make_plan
    // below must be given the same frames, channels, rate and request.
    const fit::plan shape = fit::shape_of(frames, found.channels, found.sample_rate, asked);
    const std::uint16_t out_channels = shape.out_channels;
    const std::uint32_t out_rate = shape.out_rate;
    const std::uint64_t out_samples = shape.out_samples();
    // A count past what a buffer holds fits no entry either.
    const std::size_t count = out_samples > fit::max_output_samples || out_samples > SIZE_MAX
                                  ? SIZE_MAX
                                  : static_cast<std::size_t>(out_samples);
    if (const verdict v = refuse_too_long(job.input, job.format, count, out_channels, said);
        v != verdict::done) {
        return v;
    }

    // The input's samples, the converted ones where they fit too (else the
    // plan converts twice) and the output's. The output, rounded from the
    // converted samples, goes over the input's where they have room: the
    // plan reads them no more.
    std::unique_ptr<std::int16_t[]> samples = try_array<std::int16_t>(found.sample_count);
    if (samples == nullptr) {
        return verdict::no_memory;
    }
    std::unique_ptr<float[]> converted = try_array<float>(out_samples);
    std::unique_ptr<std::int16_t[]> own_output;
    // The input's buffer can take the output only if the plan no longer needs the input and the
    // output is no longer than it. With `converted` at hand, 2000 samples in and 1000 out share a
    // buffer; 1000 in and 2000 out do not.
    if (converted == nullptr || out_samples > found.sample_count) {
        own_output = try_array<std::int16_t>(out_samples);
        if (own_output == nullptr && converted != nullptr) {
            // Floats take 4 bytes a sample against 2 for the output, so giving them up may make
            // room. The null pointer then selects fit::apply below, which starts from the input's
            // samples again.
            converted.reset();  // converting twice needs less
            own_output = try_array<std::int16_t>(out_samples);
        }
        if (own_output == nullptr) {
            return verdict::no_memory;
        }
    }
    // Asked before the long work of converting and planning, so that a shortage ends the job
    // early.
    if (!room_for(encoding_bytes(job.format, count, threads))) {
        return verdict::no_memory;
    }
    convert_wav_samples(found, samples.get());
    fit::plan plan;
    const fit::failure failed = fit::make_plan(samples.get(), frames, found.channels,
                                               found.sample_rate, asked, plan, converted.get());
    if (failed != fit::failure::none) {
        // Every value was checked when it was given, the input's rate above.
        said.push_back({job.input, words::cannot_fit(found.sample_rate)});
        return verdict::cannot_fit;
    }
    // A plain pointer into whichever buffer holds the output; that buffer must live until
    // encode_samples returns.
    std::int16_t* fitted = own_output != nullptr ? own_output.get() : samples.get();
    std::uint64_t clipped = 0;
    if (converted != nullptr) {
        fit::apply_converted(plan, converted.get(), fitted, clipped);
    } else {
        fit::apply(plan, samples.get(), fitted, clipped);
    }
    converted.reset();
    // With no separate output, `fitted` points into `samples`, and freeing that would leave the
    // encoder reading released memory.
    if (own_output != nullptr) {
        samples.reset();
    }

    if (plan.changes() || plan.level != fit::level_outcome::kept || clipped > 0) {
        said.push_back({job.input, words::fitted(plan, clipped)});
    }
    // Two bytes for each 16-bit sample of a frame: 2 for mono, 4 for stereo. When an entry is
    // replaced, its own fields decide the value instead.
    std::uint16_t block_align = static_cast<std::uint16_t>(2 * out_channels);
    if (const std::optional<sound_fields>& entry = job.replaces) {
        // A difference in rate or channels is reported, not refused; the encoding goes on.
        if (out_rate != entry->sample_rate || out_channels != entry->channels) {
            said.push_back({job.input, words::other_sound(out_rate, out_channels,
                                                          entry->sample_rate, entry->channels)});
        }
        block_align = replacement_block_align(*entry, out_channels);
    }
    return encode_samples(fitted, count, out_channels, out_rate, job.format, block_align,
                          job.options.search, out, threads);
}

verdict measure_entry(const std::uint8_t* entry, std::size_t size, sound_measure& out,
                      fit::peak_reading peaks) {
    // The upper limit keeps the narrowing to 32 bits below from cutting the size short.
    if (entry == nullptr || size < 4 || size > UINT32_MAX) {
        return verdict::no_entry;
    }
    sound_entry decoded{};
    decoded.input = entry;
    decoded.input_size = static_cast<std::uint32_t>(size);
    if (!decode_entry(&decoded)) {
        return verdict::no_entry;
    }
    const sound_fields fields = sound_fields_of(entry);
    // pcm_size counts bytes, so half of it is the number of 16-bit samples. The measuring reads
    // the decoded buffer and must come before release_pcm.
    out = measured(decoded.pcm, decoded.pcm_size / 2, fields.sample_rate, fields.channels, peaks);
    release_pcm(&decoded);
    return verdict::done;
}

verdict measure_wav(std::string_view file, const std::uint8_t* wav, std::size_t size,
                    sound_measure& out, messages& said) {
    wav_contents found;
    // inspect_sound's verdict is passed on as it is, and `out` stays untouched on this path and
    // when memory runs out.
    if (const verdict v = inspect_sound(file, wav, size, found, said); v != verdict::done) {
        return v;
    }
    const std::unique_ptr<std::int16_t[]> samples = try_array<std::int16_t>(found.sample_count);
    if (samples == nullptr) {
        return verdict::no_memory;
    }
    convert_wav_samples(found, samples.get());
    out = measured(samples.get(), found.sample_count, found.sample_rate, found.channels,
                   fit::peak_reading::true_peak);
    return verdict::done;
}

std::string loudness_text(const sound_measure& m) {
    return m.measured ? words::loudness(m.loudness) : words::not_measured(m.rate);
}

// A sound whose loudness could not be measured still gets its rate, channels and length here; only
// the first part changes.
std::string measure_text(const sound_measure& m) {
    return loudness_text(m) + ", " + words::sound(m.rate, m.channels) + ", " +
           words::length(m.frames, m.rate);
}

}  // namespace tavrel::putback
