// Inside the module: the steps of encode that the plain and the fitted
// encodings share (putback.cpp), and the fitted one (fitting.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "putback/putback.h"

namespace tavrel::putback {

// inspect_wav of the file, its refusal or its warning said.
verdict inspect_sound(std::string_view file, const std::uint8_t* wav, std::size_t size,
                      wav_contents& found, messages& said);
// too_long, said, when `samples` of `channels` do not fit an entry of `format`.
verdict refuse_too_long(std::string_view file, sound_format format, std::size_t samples,
                        std::uint16_t channels, messages& said);
// What the encoder of `format` takes from the heap.
std::uint64_t encoding_bytes(sound_format format, std::size_t samples, unsigned threads);
// The entry of samples that fit (no_memory when the encoder's buffer could not be had).
verdict encode_samples(const std::int16_t* samples, std::size_t count, std::uint16_t channels,
                       std::uint32_t rate, sound_format format, std::uint16_t block_align,
                       wv3_search search, std::vector<std::uint8_t>& out, unsigned threads);

// encode for a job with fit options, of the WAV file found.
verdict encode_fitted(const encode_job& job, const wav_contents& found,
                      std::vector<std::uint8_t>& out, messages& said, unsigned threads);

}  // namespace tavrel::putback
