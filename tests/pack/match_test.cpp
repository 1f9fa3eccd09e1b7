// Which entry a WAV file given back to tavrel-pack replaces: the one whose
// file tavrel writes at the file's path, else the one written file of its
// name. In-process, so it runs under Wine too, where names are walked by
// characters of code page 932.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "names/names.h"

namespace tavrel {
namespace {

struct entry {
    std::string name;
    bool decodes = true;
};

struct match_case {
    const char* what;
    std::vector<entry> entries;
    std::string input;  // the path given
    std::optional<std::size_t> want;
    std::vector<std::string> candidates = {};  // when several files fit
};

std::vector<match_case> match_cases() {
    const std::string long_stem(251, 'n');
    return {
        {"in a folder", {{"se/title.wv3"}, {"bgm/title.wv3"}}, "bgm/title.wav", 1},
        {"another spelling of the entry's path", {{"./solo.wv3"}}, "solo.wav", 0},
        {"another spelling of the input's path", {{"bgm/solo.wv3"}}, "./bgm//solo.wav", 0},
        {"two entries, one file: the later", {{"dup.wv3"}, {"./dup.wv5"}, {"x.wv3"}}, "dup.wav", 1},
        {"the later writes nothing", {{"dup.wv3"}, {"dup.wv5", false}}, "dup.wav", 0},
        {"only a name that is no sound", {{"readme.txt", false}}, "readme.wav", std::nullopt},
        {"a name cut at its zero byte", {{std::string("odd\0name.wv5", 12)}}, "odd.wav", 0},
        {"a name of 255 bytes", {{long_stem + ".wv3"}}, long_stem + ".wav", 0},
        {"by file name from another folder", {{"bgm/title.wv3"}}, "edits/title.wav", 0},
        {"by file name, one file of two entries",
         {{"a/x.wv3"}, {"a/./x.wv5"}, {"b/x.wv3", false}},
         "elsewhere/x.wav",
         1},
        {"by file name, several files",
         {{"bgm/x.wv3"}, {"se/x.wv5"}, {"x.wv3", false}},
         "elsewhere/x.wav",
         std::nullopt,
         {"bgm/x.wav", "se/x.wav"}},
        {"the path decides before the name", {{"bgm/x.wv3"}, {"se/x.wv5"}}, "se/x.wav", 1},
        {"no file outside the working folder", {{"../up.wv3"}}, "up.wav", std::nullopt},
        {"nothing of that name", {{"a.wv3"}}, "b.wav", std::nullopt},
        // A 5C trail byte does not separate: "ソ" is 83 5C, "表" 95 5C.
        {"a 5C trail byte", {{"\x83\x5C.wv3"}, {"\x95\x5C.wv3"}}, "\x83\x5C.wav", 0},
        {"a 5C trail byte in a folder", {{"\x95\x5C/\x83\x5C.wv5"}}, "\x95\x5C/\x83\x5C.wav", 0},
    };
}

TEST(EntryMatch, TheEntryWhoseFileTavrelWrites) {
    for (const match_case& c : match_cases()) {
        names::entry_keys keys;
        for (const entry& e : c.entries) {
            keys.push_back(names::output_key(e.name, false));
        }
        const names::writes_file writes = [&](std::size_t i) { return c.entries.at(i).decodes; };
        const std::string key = names::same_file_key(c.input);
        names::entry_match m = names::match_path(keys, key, writes);
        if (m.what == names::entry_match::verdict::none) {
            m = names::match_leaf(keys, names::leaf_of(key), writes);
        }
        if (c.want) {
            EXPECT_EQ(m.what, names::entry_match::verdict::found) << c.what;
            EXPECT_EQ(m.entry, *c.want) << c.what;
        } else {
            EXPECT_EQ(m.what, c.candidates.empty() ? names::entry_match::verdict::none
                                                   : names::entry_match::verdict::several)
                << c.what;
            EXPECT_EQ(m.candidates, c.candidates) << c.what;
        }
    }
}

// The web page matches dropped files by name alone, from UTF-8 output names.
TEST(EntryMatch, ByNameAloneWithoutAPath) {
    const names::entry_keys keys = {std::string("bgm/town.wav"), std::string("town.wav"),
                                    std::string("se/hit.wav")};
    const names::writes_file all = [](std::size_t) { return true; };
    EXPECT_EQ(names::match_leaf(keys, "hit.wav", all).entry, 2u);
    EXPECT_EQ(names::match_leaf(keys, "town.wav", all).candidates,
              (std::vector<std::string>{"bgm/town.wav", "town.wav"}));
    EXPECT_EQ(names::match_leaf(keys, "hit", all).what, names::entry_match::verdict::none);
}

}  // namespace
}  // namespace tavrel
