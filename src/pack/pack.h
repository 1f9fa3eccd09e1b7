// tavrel-pack: builds FL4.0 archives from WAV files, new ones or rebuilt from
// a game's archive.
//   tavrel-pack OUT.fl4 [--format wv3|wv5a] [--best] [--force] IN.wav...
//   tavrel-pack OUT.fl4 --from GAME.fl4 [--best] [--force] IN.wav...
// Both forms run a putting-back session (putback.h), which orders the job;
// this program supplies its files, its checks of OUT and its window of jobs
// (job_window.h), which encodes the inputs ahead on several threads.
//
// How it fails: a run neither throws nor aborts. Its result is the exit
// status, 0 done, 1 an error, 2 wrong usage, and every failure is one line
// "tavrel-pack: FILE: text" on `messages`, about the file at fault: OUT when
// it can be no file or a slip would put the archive over the user's work
// (all refused before anything is read), GAME when it is refused, busy or
// changes while it is read, an input that matches no entry or several, is no
// WAV file the reader takes or too long for its entry, OUT when the archive
// cannot be written; memory that runs out is "OUT: not enough memory". OUT
// is replaced only by a complete archive, flushed to disk, and only where
// the file that stood there at the start still does.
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
