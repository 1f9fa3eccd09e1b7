// A plain, slow model of both sound formats, one sample at a time, that the
// decode fuzzer and the sweeps check the decoders' verdicts and samples
// against. The fuzz build compiles it without coverage instrumentation, so it
// neither steers the fuzzer nor slows it down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using model_samples = std::vector<std::int16_t>;

// The samples of an entry, or nothing when it must be refused.
std::optional<model_samples> model_decode(const std::uint8_t* in, std::size_t size);

// The delta that a WV5A delta index selects, from the model's own table.
std::int16_t model_wv5a_delta(std::uint8_t index);
