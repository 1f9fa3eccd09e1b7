// A bounded window of jobs run ahead on worker threads while their results
// are used one after another in the jobs' order: tavrel-pack reads and
// encodes the next inputs while it writes the archive's entries in order.
//
// Jobs start in order, 0 first. At most `workers` jobs are in the window at
// once (started and not yet done with), and a job joins a window that already
// holds one only while the weights in it (the bytes each holds) stay within
// `budget`, so large jobs run fewer at a time. With 0 workers every job runs
// in the thread that waits for it, when it waits: one after another, as
// without the window. A result that `ends(result)` (called under the
// window's lock as its job finishes) finds final (a failure) lets no later
// job start. Any exception a job throws is thrown again from wait(), and
// lets no later job start either.
//
// Threads are started by the constructor and inherit its caller's signal
// mask. The destructor stops the window: no job starts any more, and the
// running ones are waited for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavrel::pack {

struct window_limits {
    unsigned workers;      // threads, and the most jobs in the window at once
    std::uint64_t budget;  // the most weight of the jobs in a window of two or more
};

template <typename Result>
class job_window {
  public:
    // `work(i, on_worker)` makes job i's result; `on_worker` is false when it
    // runs in the waiting thread. `weight(i)` is known before it starts.
    job_window(std::size_t count, window_limits limits,
               const std::function<std::uint64_t(std::size_t)>& weight,
               std::function<Result(std::size_t, bool)> work,
               std::function<bool(const Result&)> ends)
        : count_(count),
          limits_(limits),
          work_(std::move(work)),
          ends_(std::move(ends)),
          slots_(count) {
        for (std::size_t i = 0; i < count; ++i) {
            slots_[i].weight = weight(i);
        }
        const std::size_t wanted = std::min<std::size_t>(limits.workers, count);
        try {
            workers_.reserve(wanted);
            while (workers_.size() < wanted) {
                workers_.emplace_back([this] { run(); });
            }
        } catch (const std::exception&) {
            // No room for more threads: the ones there do the work; with none
            // the waiting thread does.
        }
    }

    job_window(const job_window&) = delete;
    job_window& operator=(const job_window&) = delete;

    ~job_window() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : workers_) {
            t.join();
        }
    }

    // Job i's result, once it is ready. Jobs are waited for in order, each
    // after done() with the one before.
    Result& wait(std::size_t i) {
        std::unique_lock<std::mutex> hold(lock_);
        if (workers_.empty() && next_ == i) {
            start(i);
            hold.unlock();
            finish(i, run_job(i, false));
            hold.lock();
        }
        changed_.wait(hold, [&] { return slots_[i].ready; });
        if (slots_[i].failed) {
            std::rethrow_exception(slots_[i].failed);
        }
        return *slots_[i].result;
    }

    // Job i's result is no longer needed: it leaves the window.
    void done(std::size_t i) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            slots_[i].result.reset();
            held_weight_ -= slots_[i].weight;
            --held_;
        }
        changed_.notify_all();
    }

  private:
    struct slot {
        std::optional<Result> result;
        std::exception_ptr failed;
        std::uint64_t weight = 0;
        bool ready = false;
    };

    // Under the lock: may the next job join the window?
    bool may_start() const {
        if (stopping_ || next_ >= count_) {
            return false;
        }
        if (held_ == 0) {
            return true;
        }
        return held_ < limits_.workers && held_weight_ + slots_[next_].weight <= limits_.budget;
    }

    // Under the lock: job i joins the window.
    void start(std::size_t i) {
        held_weight_ += slots_[i].weight;
        ++held_;
        ++next_;
    }

    slot run_job(std::size_t i, bool on_worker) {
        slot s;
        try {
            s.result.emplace(work_(i, on_worker));
        } catch (...) {
            s.failed = std::current_exception();
        }
        return s;
    }

    void finish(std::size_t i, slot s) {
        {
            // Judged under the lock, so that no job done with meanwhile lets
            // a later one start before a final result is known.
            const std::lock_guard<std::mutex> hold(lock_);
            const bool final = s.failed || ends_(*s.result);
            s.weight = slots_[i].weight;
            s.ready = true;
            slots_[i] = std::move(s);
            if (final) {
                count_ = std::min(count_, i + 1);
            }
        }
        changed_.notify_all();
    }

    void run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] { return stopping_ || may_start(); });
            if (stopping_) {
                return;
            }
            const std::size_t i = next_;
            start(i);
            hold.unlock();
            finish(i, run_job(i, true));
            hold.lock();
        }
    }

    std::size_t count_;  // the jobs that may start; fewer after a final result
    const window_limits limits_;
    const std::function<Result(std::size_t, bool)> work_;
    const std::function<bool(const Result&)> ends_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<slot> slots_;
    std::size_t next_ = 0;  // the first job not started
    std::size_t held_ = 0;  // jobs started and not done with
    std::uint64_t held_weight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;  // last: started once the rest is set up
};

}  // namespace tavrel::pack
