// Threads that tavrel-pack starts never take an interrupt (POSIX: Windows
// runs its handler on a thread of its own).
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/platform.h"

namespace tavrel {
namespace {

// The interrupt handler reads the name of the temporary file the main thread
// sets with interrupts held off: threads that could take an interrupt
// meanwhile would let it read a name half written.
TEST(Threads, StartedWithoutInterruptsTheyTakeNone) {
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    ASSERT_FALSE(sigismember(&before, SIGINT));
    std::vector<int> blocked;
    std::thread worker;
    platform::start_threads_without_interrupts([&] {
        worker = std::thread([&] {
            sigset_t now;
            pthread_sigmask(SIG_SETMASK, nullptr, &now);
            for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
                blocked.push_back(sigismember(&now, sig));
            }
        });
    });
    worker.join();
    EXPECT_EQ(blocked, (std::vector<int>{1, 1, 1}));
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    EXPECT_FALSE(sigismember(&after, SIGINT));
}

#ifdef __linux__
// The default --jobs: the processors the tool may run on, not the machine's
// (a container or taskset gives it fewer).
TEST(Threads, AsManyAsTheAffinityAllows) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(platform::usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(platform::usable_cores(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}
#endif

}  // namespace
}  // namespace tavrel
