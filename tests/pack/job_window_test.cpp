// The window tavrel-pack encodes its inputs in: every job once, results in
// order, never more jobs or more weight held at once than allowed, nothing
// started after a final result, a job's exception handed to the waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pack/job_window.h"

namespace tavrel::pack {
namespace {

// What the jobs saw: how many ran, and the most in the window at once.
struct tally {
    std::atomic<int> held{0};  // started and not yet done with
    std::atomic<int> most{0};
    std::atomic<int> ran{0};

    void started() {
        const int now = ++held;
        for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
        }
        ++ran;
    }
};

void pause_a_little() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct bound_case {
    const char* name;
    unsigned workers;
    std::uint64_t budget;
    std::uint64_t weight;  // of every job
    int most_held;         // the bound the window must keep
};

void PrintTo(const bound_case& c, std::ostream* os) {
    *os << c.name;
}

class WindowBounds : public ::testing::TestWithParam<bound_case> {};

TEST_P(WindowBounds, ResultsInOrderWithinTheBound) {
    const bound_case& c = GetParam();
    constexpr std::size_t count = 24;
    tally t;
    job_window<std::size_t> window(
        count, {c.workers, c.budget}, [&](std::size_t) { return c.weight; },
        [&](std::size_t i, bool) {
            t.started();
            pause_a_little();
            return i * i;
        },
        [](const std::size_t&) { return false; });
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(window.wait(i), i * i);
        pause_a_little();  // so that finished results pile up
        --t.held;
        window.done(i);
    }
    EXPECT_EQ(t.ran, static_cast<int>(count));
    EXPECT_LE(t.most, c.most_held);
    // The window is used: without it the bound would be 1.
    EXPECT_GE(t.most, std::min(c.most_held, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Job, WindowBounds,
    ::testing::Values(bound_case{"four_workers", 4, 1000, 10, 4},
                      bound_case{"budget_of_three_jobs", 8, 30, 10, 3},
                      bound_case{"jobs_above_the_budget_one_at_a_time", 8, 30, 31, 1},
                      bound_case{"one_worker", 1, 1000, 10, 1}),
    [](const ::testing::TestParamInfo<bound_case>& info) { return std::string(info.param.name); });

// A job done with gives its weight back to the budget: with room for two at
// a time, each pair of jobs still runs side by side after the first pair is
// done with. Job i waits (bounded, so that a fault cannot hang the suite)
// until its partner has started.
TEST(JobWindow, AJobDoneWithGivesItsWeightBack) {
    constexpr std::size_t count = 8;
    std::mutex guard;
    std::condition_variable changed;
    std::vector<bool> started(count, false);
    std::vector<bool> saw_partner(count, false);
    job_window<int> window(
        count, {4, 20}, [](std::size_t) { return 10; },
        [&](std::size_t i, bool) {
            std::unique_lock<std::mutex> hold(guard);
            started[i] = true;
            changed.notify_all();
            saw_partner[i] =
                changed.wait_for(hold, std::chrono::seconds(10), [&] { return started[i ^ 1]; });
            return 0;
        },
        [](const int&) { return false; });
    for (std::size_t i = 0; i < count; ++i) {
        window.wait(i);
        window.done(i);
    }
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(saw_partner[i]) << "job " << i << " ran alone";
    }
}

// Without workers each job runs in the waiting thread, when waited for.
TEST(JobWindow, NoWorkersRunEachJobInTheWaitingThread) {
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::size_t> ran;
    job_window<int> window(
        3, {0, 0}, [](std::size_t) { return 1; },
        [&](std::size_t i, bool on_worker) {
            EXPECT_FALSE(on_worker);
            EXPECT_EQ(std::this_thread::get_id(), self);
            ran.push_back(i);
            return 0;
        },
        [](const int&) { return false; });
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ran.size(), i);  // not before it is waited for
        window.wait(i);
        window.done(i);
    }
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2}));
}

// Job 1 fails at once while job 0 takes its time; when job 0 is done with,
// the window has room again, but nothing after the failure starts.
TEST(JobWindow, NothingStartsAfterAFinalResult) {
    std::atomic<int> past_the_failure{0};
    {
        job_window<bool> window(
            10, {2, 1000}, [](std::size_t) { return 1; },
            [&](std::size_t i, bool) {
                if (i == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                if (i > 1) {
                    ++past_the_failure;
                }
                return i != 1;
            },
            [](const bool& ok) { return !ok; });
        EXPECT_TRUE(window.wait(0));
        window.done(0);
        EXPECT_FALSE(window.wait(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(past_the_failure, 0);
}

TEST(JobWindow, AJobsExceptionReachesTheWaiter) {
    for (const unsigned workers : {0u, 3u}) {
        job_window<int> window(
            5, {workers, 1000}, [](std::size_t) { return 1; },
            [](std::size_t i, bool) -> int {
                if (i == 2) {
                    throw std::runtime_error("job 2");
                }
                return 0;
            },
            [](const int&) { return false; });
        window.wait(0);
        window.done(0);
        window.wait(1);
        window.done(1);
        EXPECT_THROW(window.wait(2), std::runtime_error) << workers;
    }
}

}  // namespace
}  // namespace tavrel::pack
