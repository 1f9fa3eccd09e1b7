// tavrel-pack: builds FL4.0 archives from WAV files, new ones or rebuilt from
// a game's archive.
//   tavrel-pack OUT.fl4 [--format wv3|wv5a] [--best] [--force] IN.wav...
//   tavrel-pack OUT.fl4 --from GAME.fl4 [--best] [--force] IN.wav...
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tavrel::pack {

// Points of a run where a test run in-process acts, so that what another
// program might do at the same time happens at a known moment. None by
// default.
struct run_hooks {
    // As `input` starts to be read and encoded (false, on the thread that
    // does it), and once the run knows its entry is made or refused (true).
    std::function<void(const std::string& input, bool finished)> encoding;
    // Once the archive is complete, before it is checked and put under OUT.
    std::function<void()> before_commit;
};

// Runs the program on its arguments (the program's name not included) and
// returns the exit status: 0 done, 1 an error, 2 wrong usage. Messages, one
// line each, go to `messages`; the usage text too.
int run_pack(const std::vector<std::string>& args, std::FILE* messages,
             const run_hooks& hooks = {});

}  // namespace tavrel::pack
