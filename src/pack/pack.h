// tavrel-pack: builds FL4.0 archives from WAV files, new ones or rebuilt from
// a game's archive.
//   tavrel-pack OUT.fl4 [--format wv3|wv5a] [--best] [--force] IN.wav...
//   tavrel-pack OUT.fl4 --from GAME.fl4 [--best] [--force] IN.wav...
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tavrel::pack {

// Runs the program on its arguments (the program's name not included) and
// returns the exit status: 0 done, 1 an error, 2 wrong usage. Messages, one
// line each, go to `messages`; the usage text too.
int run_pack(const std::vector<std::string>& args, std::FILE* messages);

}  // namespace tavrel::pack
