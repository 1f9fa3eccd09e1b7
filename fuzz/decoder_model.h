// A plain, slow model of both sound formats, one sample at a time, for the
// decode fuzzer to check the decoders' verdicts and samples against. It is
// built without coverage instrumentation, so it does not steer the fuzzer or
// slow it down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using model_samples = std::vector<std::int16_t>;

// The samples of an entry, or nothing when it must be refused.
std::optional<model_samples> model_decode(const std::uint8_t* in, std::size_t size);
