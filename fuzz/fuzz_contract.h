// How a fuzz target ends a run that breaks one of its properties: a line on
// standard error, "<target> contract broken: <what>", then abort, which
// libFuzzer and the replays take for a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tavrel::fuzzing {

class contract {
  public:
    constexpr explicit contract(const char* target) : target_(target) {}

    void operator()(bool holds, const char* what) const {
        if (!holds) {
            std::fprintf(stderr, "%s contract broken: %s\n", target_, what);
            std::abort();
        }
    }

  private:
    const char* target_;
};

}  // namespace tavrel::fuzzing
