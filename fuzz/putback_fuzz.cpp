// Putting sounds back as tavrel-pack drives it, on an arbitrary archive, WAV
// file and input names, all in memory:
//   u32 archive size | archive | u32 WAV size | WAV | input names, one a line
// (sizes little-endian, cut to what follows). The archive is opened, every
// record's own file and every given name matched, the given names encoded
// from the WAV for their entries, the archive rebuilt and read back. Besides
// what the sanitizers catch: a match names a record that decodes, whose file
// is the input's or has its name; every refusal says why, about a file; the
// rebuilt archive keeps every record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fl4/fl4.h"
#include "fuzz_contract.h"
#include "names/names.h"
#include "putback/putback.h"

namespace {

using namespace tavrel;

constexpr tavrel::fuzzing::contract require{"putback"};

// The next `size`-prefixed piece of the input.
std::string_view piece(std::string_view& in) {
    if (in.size() < 4) {
        in = {};
        return {};
    }
    const std::uint32_t size = static_cast<std::uint8_t>(in[0]) |
                               static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[1])) << 8 |
                               static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[2])) << 16 |
                               static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[3])) << 24;
    in.remove_prefix(4);
    const std::string_view got = in.substr(0, size);
    in.remove_prefix(got.size());
    return got;
}

void check_said(const putback::messages& said, std::size_t from, putback::verdict v) {
    const bool refusal = v != putback::verdict::done && v != putback::verdict::no_memory;
    require(!refusal || said.size() > from, "a refusal said nothing");
    for (std::size_t i = from; i < said.size(); ++i) {
        require(!said[i].text.empty(), "a message without text");
        require(putback::line(said[i]).size() == said[i].file.size() + 2 + said[i].text.size(),
                "a line is not file: text");
    }
}

class from_wav final : public putback::entry_bytes {
  public:
    from_wav(putback::game& g, const putback::replacements& plan, std::string_view wav,
             putback::messages& said)
        : g_(g), plan_(plan), wav_(wav), said_(said) {}
    putback::verdict bytes_of(std::size_t record, const std::uint8_t*& data,
                              std::size_t& size) override {
        const std::optional<sound_fields> target = g_.sound_of(record);
        require(target.has_value(), "a replaced record is no sound");
        out_.clear();
        const std::size_t from = said_.size();
        const putback::verdict v =
            putback::encode_replacement(plan_.input_name(plan_.input_of(record)),
                                        reinterpret_cast<const std::uint8_t*>(wav_.data()),
                                        wav_.size(), *target, wv3_search::per_half, out_, said_);
        check_said(said_, from, v);
        require(v != putback::verdict::done || !out_.empty(), "an empty entry");
        data = out_.data();
        size = out_.size();
        return v;
    }

  private:
    putback::game& g_;
    const putback::replacements& plan_;
    std::string_view wav_;
    putback::messages& said_;
    std::vector<std::uint8_t> out_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // Buffers of exactly their sizes, so that ASan sees any read past them.
    const std::string_view archive_piece = piece(in);
    const std::vector<std::uint8_t> archive(archive_piece.begin(), archive_piece.end());
    const std::string_view wav_piece = piece(in);
    const std::string wav(wav_piece);
    std::vector<std::string> inputs;
    for (std::size_t at = 0; at < in.size() && inputs.size() < 8;) {
        const std::size_t end = std::min(in.find('\n', at), in.size());
        inputs.emplace_back(in.substr(at, end - at));
        at = end + 1;
    }
    const bool utf8 = !archive.empty() && (archive.back() & 1) != 0;

    const fl4::memory_source source(archive.data(), archive.size());
    putback::game game;
    putback::messages said;
    const putback::verdict opened = putback::open_game(source, "game.fl4", utf8, game, said);
    check_said(said, 0, opened);
    if (opened != putback::verdict::done) {
        return 0;
    }
    // Every record's own file finds a record of that file.
    for (std::size_t e = 0; e < game.record_count(); ++e) {
        const std::optional<std::string> key =
            names::output_key(game.layout().records[e].name(), utf8);
        if (!key) {
            continue;
        }
        std::size_t record = 0;
        const std::size_t from = said.size();
        const putback::verdict v = game.match(*key, *key, record, said);
        check_said(said, from, v);
        if (v == putback::verdict::done) {
            require(record < game.record_count() && game.sound_of(record).has_value(),
                    "a match that writes no file");
            // By path when record e writes its file; else by name at most.
            const std::optional<std::string> found =
                names::output_key(game.layout().records[record].name(), utf8);
            require(game.sound_of(e) ? found == key
                                     : found && names::leaf_of(*found) == names::leaf_of(*key),
                    "a match by path to another file");
        } else {
            require(!game.sound_of(e).has_value(), "a decodable record's own file not matched");
        }
    }
    putback::replacements plan(game.record_count());
    for (const std::string& input : inputs) {
        const std::string key = names::same_file_key(input);
        std::size_t record = 0;
        const std::size_t from = said.size();
        putback::verdict v = game.match(input, key, record, said);
        if (v == putback::verdict::done) {
            const std::optional<std::string> found =
                names::output_key(game.layout().records[record].name(), utf8);
            require(found && (found == key || names::leaf_of(*found) == names::leaf_of(key)),
                    "a match by neither path nor name");
            v = plan.take(record, input, said);
        }
        check_said(said, from, v);
    }
    fl4::memory_sink sink;
    from_wav supply(game, plan, wav, said);
    const putback::verdict written =
        putback::rebuild(game, plan, supply, sink, "out.fl4", nullptr, said);
    if (written != putback::verdict::done) {
        return 0;
    }
    const fl4::memory_source out(sink.bytes().data(), sink.bytes().size());
    putback::game again;
    putback::messages said_again;
    require(putback::open_game(out, "out.fl4", utf8, again, said_again) == putback::verdict::done &&
                again.record_count() == game.record_count(),
            "the rebuilt archive is not read back whole");
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}
