// Samples handed over while they are decoded: the stretches a sink is given
// and a sound refused after some were given, at sizes around a stretch.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "sound/decode.h"
#include "support/decoder_model.h"
#include "support/stretch_sounds.h"

namespace tavrel {
namespace {

using namespace tavrel::testing;

// What a sink was given: each stretch's place in the buffer and a copy of its
// samples, which it then overwrites, as a writer turning them little-endian
// may, so that a decoder reading them back would go wrong.
struct recording_sink {
    const sound_entry* entry;
    std::vector<std::uint32_t> offsets;  // in samples from entry->pcm
    std::vector<std::uint32_t> sizes;    // in bytes
    std::vector<std::int16_t> samples;

    static void take(void* context, std::int16_t* from, std::uint32_t size_bytes) {
        auto* s = static_cast<recording_sink*>(context);
        s->offsets.push_back(static_cast<std::uint32_t>(from - s->entry->pcm));
        s->sizes.push_back(size_bytes);
        s->samples.insert(s->samples.end(), from, from + size_bytes / 2);
        std::memset(from, 0xA5, size_bytes);
    }
};

// Decodes `entry` into `e`, handing its stretches to `got`.
bool decode_recording(const bytes& entry, sound_entry& e, recording_sink& got) {
    e = sound_entry{};
    e.input = entry.data();
    e.input_size = static_cast<std::uint32_t>(entry.size());
    got = recording_sink{&e, {}, {}, {}};
    const pcm_sink sink{recording_sink::take, &got};
    return decode_entry(&e, &sink);
}

TEST(Stretches, CoverEverySampleOnceInOrder) {
    for (const stretch_case& c : stretch_cases()) {
        const std::optional<model_samples> want = model_decode(c.entry.data(), c.entry.size());
        ASSERT_TRUE(want.has_value()) << c.what;
        sound_entry e{};
        recording_sink got{};
        ASSERT_TRUE(decode_recording(c.entry, e, got)) << c.what;
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < got.offsets.size(); ++i) {
            EXPECT_EQ(got.offsets[i], next) << c.what << ", stretch " << i;
            EXPECT_GT(got.sizes[i], 0u) << c.what << ", stretch " << i;
            EXPECT_LE(got.sizes[i], pcm_stretch_bytes) << c.what << ", stretch " << i;
            next += got.sizes[i] / 2;
        }
        EXPECT_EQ(std::uint64_t{next} * 2, e.pcm_size) << c.what;
        EXPECT_TRUE(got.samples == *want) << c.what;
        release_pcm(&e);
    }
}

TEST(Stretches, ASoundRefusedLateKeepsNoSamples) {
    for (const stretch_case& c : late_refusals()) {
        ASSERT_FALSE(model_decode(c.entry.data(), c.entry.size()).has_value()) << c.what;
        sound_entry e{};
        recording_sink got{};
        EXPECT_FALSE(decode_recording(c.entry, e, got)) << c.what;
        EXPECT_GE(got.sizes.size(), 2u) << c.what << ": refused before the stretches";
        EXPECT_EQ(e.pcm, nullptr) << c.what;
        EXPECT_EQ(e.pcm_size, 0u) << c.what;
    }
}

}  // namespace
}  // namespace tavrel
