// tavrel-pack run in-process on its arguments: the exit status and every
// message it wrote, for the pack tests that need no child process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "pack/pack.h"
#include "support/test_support.h"

namespace tavrel::testing {

inline std::pair<int, std::string> run_pack_in_process(const std::vector<std::string>& args,
                                                       const pack::run_hooks& hooks = {}) {
    std::FILE* messages = temporary_stream();
    EXPECT_NE(messages, nullptr);
    if (messages == nullptr) {
        return {-1, ""};
    }
    const int status = pack::run_pack(args, messages, hooks);
    std::rewind(messages);
    std::string text;
    for (int c; (c = std::fgetc(messages)) != EOF;) {
        text += static_cast<char>(c);
    }
    std::fclose(messages);
    return {status, text};
}

}  // namespace tavrel::testing
