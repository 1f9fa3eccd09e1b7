// What encoding a WAV file for an entry takes from the heap, seen by this
// program's own operator new: every byte it holds at once lies within what
// an allocation that could say no (the samples' buffer, the probe before
// the encoding) found room for, so that running short is said and never an
// abort (the page has no exceptions); and for WV3.0, whose entry's size is
// known, the probe asks no more than is used. Too long a sound is refused
// with its limit before any of it is converted.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "fl4/fl4.h"
#include "fl4_writer.h"
#include "putback/putback.h"
#include "sound/bytes.h"
#include "tune.h"
#include "wav_writer.h"
#include "wv5a_entries.h"

namespace {

// Counting is switched on around the call measured; every block carries its
// size and whether it was counted, so that frees made later add up.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> found_room{0};  // the most held once a nothrow request was met
// Nothrow requests of these sizes are refused, as a heap that is short.
std::atomic<std::size_t> refuse_from{SIZE_MAX};
std::atomic<std::size_t> refuse_to{0};

constexpr std::size_t head = alignof(std::max_align_t) < 16 ? 16 : alignof(std::max_align_t);

void raise_to(std::atomic<std::int64_t>& most, std::int64_t now) {
    for (std::int64_t m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
}

void* allocate(std::size_t size, bool nothrow) {
    if (nothrow && size >= refuse_from && size <= refuse_to) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + head));
    if (block == nullptr) {
        return nullptr;
    }
    auto* fields = reinterpret_cast<std::int64_t*>(block);
    fields[0] = static_cast<std::int64_t>(size);
    fields[1] = counting ? 1 : 0;
    if (fields[1] != 0) {
        const std::int64_t now = live += fields[0];
        raise_to(peak, now);
        if (nothrow) {
            raise_to(found_room, now);
        }
    }
    return block + head;
}

void release(void* p) {
    if (p == nullptr) {
        return;
    }
    auto* block = static_cast<unsigned char*>(p) - head;
    const auto* fields = reinterpret_cast<const std::int64_t*>(block);
    if (fields[1] != 0) {
        live -= fields[0];
    }
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size, false)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, true);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

namespace tavrel {
namespace {

using testkit::bytes;

struct measured {
    putback::verdict verdict;
    std::int64_t peak;
    std::int64_t found_room;
};

measured encode(const bytes& wav, sound_format format, unsigned threads) {
    std::vector<std::uint8_t> out;
    putback::messages said;
    live = 0;
    peak = 0;
    found_room = 0;
    counting = true;
    const putback::verdict v = putback::encode_new("in.wav", wav.data(), wav.size(), format,
                                                   wv3_search::per_half, out, said, threads);
    counting = false;
    return {v, peak, found_room};
}

TEST(PutbackMemory, TheProbeCoversTheWholeEncoding) {
    // Two and a half WV5A grouping spans of stereo, so that spans run side by side.
    const bytes wav = testkit::wav_file(testkit::make_tune(1'310'000, 2, 44100), 2, 44100);
    const struct {
        sound_format format;
        unsigned threads;
    } cases[] = {{sound_format::wv3, 1},
                 {sound_format::wv3, 2},
                 {sound_format::wv5a, 1},
                 {sound_format::wv5a, 3}};
    for (const auto& c : cases) {
        const measured m = encode(wav, c.format, c.threads);
        const char* name = c.format == sound_format::wv3 ? "WV3.0" : "WV5A";
        ASSERT_EQ(m.verdict, putback::verdict::done) << name;
        // The samples alone are as large as the file's data.
        EXPECT_GE(m.peak, static_cast<std::int64_t>(wav.size() - 44)) << name;
        // Beside the buffers, small ones (a message, a thread's state) come and go.
        constexpr std::int64_t small = 64 << 10;
        EXPECT_LE(m.peak, m.found_room + small) << name << ", " << c.threads << " threads";
        if (c.format == sound_format::wv3) {
            // The samples and the entry: 38 bytes, then 72 a block of 140 samples.
            const std::int64_t samples = static_cast<std::int64_t>(wav.size() - 44) / 2;
            const std::int64_t entry = 38 + 72 * ((samples + 139) / 140);
            EXPECT_LE(m.found_room, 2 * samples + entry + small) << "no more than is used";
        }
    }
}

#ifndef _WIN32
// A WAV file of 4 GiB and more, as a mapping of which only the header is
// ever touched: too long a sound is refused, with the most frames its format
// holds, before a sample is converted or a buffer taken.
TEST(PutbackMemory, TooLongASoundIsRefusedWithItsLimitBeforeItIsRead) {
    if (sizeof(void*) < 8) {
        GTEST_SKIP() << "no 4 GiB of address space";
    }
    // WV3.0: at most (2^32 - 1 - 36) / 280 = 15,339,168 blocks of 140
    // samples; WV5A: (2^32 - 1 - 36) / 2 bytes of samples, as the WAV header
    // tavrel writes holds the data's size + 36 in 32 bits.
    const struct {
        sound_format format;
        std::uint16_t channels;
        std::uint64_t frames;  // one more than the format holds
        std::string reason;
    } cases[] = {
        {sound_format::wv3, 2, 1'073'741'761,
         "too long for a WV3.0 sound (at most 1073741760 sample frames)"},
        {sound_format::wv3, 1, 2'147'483'521,
         "too long for a WV3.0 sound (at most 2147483520 sample frames)"},
        {sound_format::wv5a, 1, 2'147'483'630,
         "too long for a WV5A sound (at most 2147483629 sample frames)"},
    };
    for (const auto& c : cases) {
        const std::uint64_t data = c.frames * 2 * c.channels;
        const std::size_t size = static_cast<std::size_t>(44 + data);
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        auto* wav = static_cast<std::uint8_t*>(mapped);
        const bytes header = testkit::wav_file({}, c.channels, 44100);
        std::copy(header.begin(), header.begin() + 44, wav);
        write_u32le(wav + 4, 0);  // the RIFF size, which would not fit: unknown
        write_u32le(wav + 40, static_cast<std::uint32_t>(data));
        std::vector<std::uint8_t> out;
        putback::messages said;
        counting = true;
        live = 0;
        peak = 0;
        EXPECT_EQ(putback::encode_new("long.wav", wav, size, c.format, wv3_search::per_half, out,
                                      said, 1),
                  putback::verdict::too_long);
        counting = false;
        EXPECT_LT(peak, 1 << 20) << "no buffer for the samples";
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(putback::line(said[0]), "long.wav: " + c.reason);
        munmap(mapped, size);
    }
}

// The same for a sound that a conversion makes too long: 8 kHz mono made
// 192 kHz stereo, 24 output frames an input frame, past WV5A's
// (2^32 - 1 - 36) / 4 = 1,073,741,814 stereo frames.
TEST(PutbackMemory, AConversionTooLongForItsEntryIsRefusedBeforeItIsMade) {
    if (sizeof(void*) < 8) {
        GTEST_SKIP() << "no address space for the input's mapping";
    }
    const std::uint64_t frames = 44'739'243;  // 24 times: 1,073,741,832
    const std::uint64_t data = frames * 2;
    const std::size_t size = static_cast<std::size_t>(44 + data);
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* wav = static_cast<std::uint8_t*>(mapped);
    const bytes header = testkit::wav_file({}, 1, 8000);
    std::copy(header.begin(), header.begin() + 44, wav);
    write_u32le(wav + 4, static_cast<std::uint32_t>(36 + data));
    write_u32le(wav + 40, static_cast<std::uint32_t>(data));
    putback::encode_job job;
    job.input = "long.wav";
    job.format = sound_format::wv5a;
    job.options.fit.rate = 192000;
    job.options.fit.channels = 2;
    std::vector<std::uint8_t> out;
    putback::messages said;
    counting = true;
    live = 0;
    peak = 0;
    EXPECT_EQ(putback::encode(job, wav, size, out, said), putback::verdict::too_long);
    counting = false;
    EXPECT_LT(peak, 1 << 20) << "no buffer for the samples";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(putback::line(said[0]),
              "long.wav: too long for a WV5A sound (at most 1073741814 sample frames)");
    munmap(mapped, size);
}
#endif

// Nothrow requests from `from` to `to` bytes refused while it lives.
struct short_heap {
    short_heap(std::size_t from, std::size_t to) {
        refuse_from = from;
        refuse_to = to;
    }
    ~short_heap() {
        refuse_from = SIZE_MAX;
        refuse_to = 0;
    }
};

// A session asks for the memory of its records' state, and of the pieces of
// the archive it writes, before it takes it: where the heap has no room it
// says no_memory, and the page (which has no exceptions) goes on.
TEST(PutbackMemory, ASessionAsksBeforeItTakesItsRecordsAndItsPieces) {
    std::vector<testkit::fl4_file> files;
    for (int i = 0; i < 40; ++i) {
        // Appended, as GCC 12 warns wrongly (-Wrestrict) about literal + string + literal.
        std::string name = "s";
        name += std::to_string(i);
        name += ".wv5";
        files.push_back({name, testkit::encode_wv5a(std::vector<std::int16_t>(8, 1), 1, 22050)});
    }
    const bytes archive = testkit::make_fl4(files);
    const fl4::memory_source source(archive.data(), archive.size());
    putback::messages said;
    {
        // The game's own ask is the larger (a kilobyte a record); the
        // session's, for a few dozen bytes a record, is refused.
        putback::session s;
        const short_heap short_of(1024, 40 * 1024 - 1);
        EXPECT_EQ(s.open_game(source, "game.fl4", false, {}, said), putback::verdict::no_memory);
    }
    putback::session s;
    ASSERT_EQ(s.open_game(source, "game.fl4", false, {}, said), putback::verdict::done);
    std::size_t record = 0;
    ASSERT_EQ(s.take({"s3.wav", "s3.wav"}, record, said), putback::verdict::done);
    ASSERT_TRUE(s.kept(record, s.ticket(record), 100));
    {
        fl4::piece_list pieces(source);
        const short_heap short_of(1024, SIZE_MAX);
        EXPECT_EQ(s.write_pieces(pieces, said), putback::verdict::no_memory);
        EXPECT_TRUE(pieces.pieces().empty());
    }
    fl4::piece_list pieces(source);
    EXPECT_EQ(s.write_pieces(pieces, said), putback::verdict::done);
    EXPECT_TRUE(said.empty());
}

}  // namespace
}  // namespace tavrel
