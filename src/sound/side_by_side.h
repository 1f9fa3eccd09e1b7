// Work of one encoding that may run on several threads at once: the parts of
// a sound that are coded independently (the channels of a stereo WV3.0
// sound, the grouping spans of WV5A). Internal to the sound module.
//
// Two builds: side_by_side_threads.cpp runs the parts on standard threads;
// side_by_side_serial.cpp, for hosts without threads (the page), runs them one
// after another. Either way every part runs at most once and the results are
// the same, so a part must touch nothing another part touches.
#pragma once

#include <cstddef>
#include <functional>

namespace tavrel {

// Calls part(0) ... part(count - 1), on up to `threads` threads at once, the
// calling one among them, and returns when all have returned: true when every
// part returned true. A part returns false when it could not do its work (a
// buffer refused); no part starts after that, and the whole is void. Where no
// new thread can be started the calling thread does the rest. The first
// exception a part throws (std::bad_alloc, say) is thrown again here, after
// the others have ended.
bool side_by_side(std::size_t count, unsigned threads,
                  const std::function<bool(std::size_t)>& part);

}  // namespace tavrel
