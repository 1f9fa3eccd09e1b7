// tavrel-pack's window of jobs on arbitrary plans: how many jobs, workers and
// budget, and for each job its weight and whether it succeeds, fails or
// throws. Input:
//   u8 workers (0-7) | u8 budget (x 16) | then per job: u8 weight, u8 fate
// fate: bits 0-1 0 or 1 succeeds, 2 fails, 3 throws; bits 2-7 a little work
// (yields) before it ends. Judged against what the window promises, counted
// by the jobs themselves under a lock of their own:
//   - results come in the jobs' order, each job's own, and a thrown job's
//     exception comes out of wait(); past a failure or a throw only the jobs
//     that were in the window with it ever start;
//   - no more jobs run at once than workers (one without workers), and two
//     or more together weigh no more than the budget;
//   - every started job is waited for by the destructor.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fuzz_contract.h"
#include "pack/job_window.h"

namespace {

constexpr tavrel::fuzzing::contract require{"job window"};

enum class fate { succeeds, fails, throws };

struct plan {
    std::uint64_t weight;
    fate end;
    unsigned work;
};

struct result {
    std::size_t job;
    bool failed;
};

// What the jobs saw, under its own lock: who runs, how much they weigh, when
// the first final result was known.
struct watch {
    std::mutex lock;
    std::size_t running = 0;
    std::uint64_t running_weight = 0;
    std::size_t most_running = 0;
    bool over_budget = false;
    std::vector<bool> started;
};

struct job_failed : std::runtime_error {
    job_failed() : std::runtime_error("job failed") {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const unsigned workers = data[0] & 7;
    const std::uint64_t budget = std::uint64_t{16} * data[1];
    std::vector<plan> jobs;
    for (std::size_t at = 2; at + 1 < size && jobs.size() < 64; at += 2) {
        const std::uint8_t f = data[at + 1] & 3;
        jobs.push_back({data[at],
                        f == 2   ? fate::fails
                        : f == 3 ? fate::throws
                                 : fate::succeeds,
                        static_cast<unsigned>(data[at + 1] >> 2)});
    }
    watch w;
    w.started.assign(jobs.size(), false);
    std::size_t first_final = jobs.size();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].end != fate::succeeds) {
            first_final = i;
            break;
        }
    }

    const auto work = [&](std::size_t i, bool) {
        {
            const std::lock_guard<std::mutex> hold(w.lock);
            w.started[i] = true;
            ++w.running;
            w.running_weight += jobs[i].weight;
            w.most_running = std::max(w.most_running, w.running);
            w.over_budget = w.over_budget || (w.running > 1 && w.running_weight > budget);
        }
        for (unsigned k = 0; k < jobs[i].work; ++k) {
            std::this_thread::yield();
        }
        const std::lock_guard<std::mutex> hold(w.lock);
        --w.running;
        w.running_weight -= jobs[i].weight;
        if (jobs[i].end == fate::throws) {
            throw job_failed();
        }
        return result{i, jobs[i].end == fate::fails};
    };
    {
        tavrel::pack::job_window<result> window(
            jobs.size(), {workers, budget}, [&](std::size_t i) { return jobs[i].weight; }, work,
            [](const result& r) { return r.failed; });
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            bool thrown = false;
            try {
                const result& r = window.wait(i);
                require(r.job == i, "a result of another job");
                require(r.failed == (jobs[i].end == fate::fails), "a result of another fate");
            } catch (const job_failed&) {
                thrown = true;
            }
            require(thrown == (jobs[i].end == fate::throws), "a throw that did not come out");
            if (i == first_final) {
                break;  // the consumer stops at the first failure, as tavrel-pack does
            }
            window.done(i);
        }
    }
    // The destructor waited: nothing runs any more.
    require(w.running == 0, "a job still running after the window");
    require(w.most_running <= std::max(workers, 1u), "more jobs at once than workers");
    require(!w.over_budget, "jobs together over the budget");
    // Past a failure, only the jobs already in the window with it ran.
    const std::size_t past = first_final < jobs.size()
                                 ? static_cast<std::size_t>(std::count(
                                       w.started.begin() + first_final + 1, w.started.end(), true))
                                 : 0;
    require(past < std::max(workers, 1u), "a job started after a failure");
    for (std::size_t i = 0; i <= first_final && i < jobs.size(); ++i) {
        require(w.started[i], "a job waited for that never ran");
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}
