// The GLM tree's worker threads, apart from the OpenMP loops of pvx_parallel.hpp that the
// other kernels use (a few long loops a call). A tree makes hundreds of short runs with
// serial work between them, and a boosting run many trees: this pool keeps its threads for
// the whole boosting run (in its cache), publishes a run through atomics, lets an idle
// worker spin briefly before it sleeps, and has the caller take the tasks of a worker that
// has not come. On a shared 15-core machine a run of 16 tasks of a few microseconds cost
// 5-8 us here against 11-15 us in for_each_task on 4 or 8 threads, and milliseconds there on
// all 15 cores, where one descheduled thread holds up every run. It polls Ctrl-C through
// the same StopFlag.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "pvx_parallel.hpp"

namespace pvx {
namespace glmtree_detail {

// Worker threads kept for a fit (for a boosting run, in its cache). run(n_tasks, f) calls
// f(task) for every task in [0, n_tasks) on the workers and the calling
// thread; the first exception thrown by a task is rethrown once all stopped.
//
// A tree makes many short runs with serial work between them, and a boosting run
// many trees: a run is published and its tasks claimed and counted through atomics
// alone, and an idle worker spins for the next run for SPIN_SECONDS before it sleeps,
// as waking a sleeping thread costs more than most runs take. The caller waits only
// for tasks that were claimed, never for a worker that has not come (one descheduled,
// say): it then takes the tasks itself.
//
// Every thread owns a contiguous range of a run's tasks, the same range for the same
// task count, and takes it first, then takes what is left of the others' ranges: runs
// over the same rows give a thread the same rows, whose lines it wrote or read last
// (rather than another core's), and the threads claim on their own cache lines.
class Pool {
public:
    explicit Pool(int64_t n_threads) : n_(std::max<int64_t>(1, n_threads)) {
        workers_.reserve(static_cast<size_t>(n_ - 1));
        for (int64_t k = 1; k < n_; ++k) workers_.emplace_back([this, k] { loop(k); });
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() {
        published_.store(STOP);
        {
            std::lock_guard<std::mutex> g(lock_);
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }

    // With `stop`, the calling thread polls for Ctrl-C between its tasks; once
    // it is seen the remaining tasks are skipped and Interrupted is thrown. With
    // `n_first`, tasks [0, n_first) and [n_first, n_tasks) are spread over the
    // threads each on its own (a thread takes its part of the first, then of the rest),
    // so that a run whose rows' tasks are followed by others gives its threads the rows
    // of a run of those tasks alone.
    template <class F>
    void run(int64_t n_tasks, F&& f, StopFlag* stop = nullptr, int64_t n_first = 0) const {
        if (n_ == 1 || n_tasks <= 1) {
            for (int64_t i = 0; i < n_tasks; ++i) {
                if (stop != nullptr && stop->tick()) break;
                f(i);
            }
            if (stop != nullptr) stop->throw_if_stopped();
            return;
        }
        using G = std::remove_reference_t<F>;
        fn_ = [](const void* ctx, int64_t i) { (*static_cast<const G*>(ctx))(i); };
        ctx_ = static_cast<const void*>(&f);
        // the last run's counters close before its count changes: a worker late to it, reading
        // the new count, finds no task (nor one of the new run's before its counters open)
        for (int64_t s = 0; s < n_; ++s) slots_[s].next.store(CLOSED, std::memory_order_relaxed);
        n_first_.store(std::min(std::max<int64_t>(0, n_first), n_tasks), std::memory_order_release);
        n_tasks_.store(n_tasks, std::memory_order_release);
        error_ = nullptr;
        failed_.store(false, std::memory_order_relaxed);
        finished_.store(0, std::memory_order_relaxed);
        const uint64_t run_id = ++runs_ & RUN_MASK;
        // the counters name their run, so that a worker late to a run cannot claim a task of the next
        for (int64_t s = 0; s < n_; ++s)
            slots_[s].next.store(run_id << 32 | static_cast<uint64_t>(first_task(s, n_tasks, n_first_)),
                                 std::memory_order_release);
        published_.store(run_id);
        if (sleepers_.load() > 0) {
            std::lock_guard<std::mutex> g(lock_);
            wake_.notify_all();
        }
        // the caller leaves work only once every task is claimed, unless it was stopped
        int64_t claimed = n_tasks;
        if (!work(0, run_id, stop)) {
            // no task is claimed from now on: wait for those that were
            claimed = 0;
            for (int64_t s = 0; s < n_; ++s) {
                const uint64_t last = slots_[s].next.exchange(CLOSED);
                claimed += static_cast<int64_t>(last & INDEX_MASK) - first_task(s, n_tasks, n_first_);
            }
        }
        auto done = [&] { return finished_.load() >= claimed; };
        if (!spin_until(done)) {
            std::unique_lock<std::mutex> g(lock_);
            caller_waits_.store(true);
            done_.wait(g, done);
            caller_waits_.store(false);
        }
        if (error_) std::rethrow_exception(error_);
        if (stop != nullptr) stop->throw_if_stopped();
    }

private:
    static constexpr uint64_t RUN_MASK = (uint64_t(1) << 31) - 1;
    static constexpr uint64_t INDEX_MASK = (uint64_t(1) << 32) - 1;
    static constexpr uint64_t CLOSED = ~uint64_t(0);  // no run's counter
    static constexpr uint64_t STOP = ~uint64_t(0);
    static constexpr double SPIN_SECONDS = 2e-3;
    int64_t n_;
    std::vector<std::thread> workers_;
    mutable std::mutex lock_;
    mutable std::condition_variable wake_, done_;
    // the run's job, written by the caller before it opens the run's counters
    mutable void (*fn_)(const void*, int64_t) = nullptr;
    mutable const void* ctx_ = nullptr;
    mutable std::atomic<int64_t> n_tasks_{0};
    mutable std::atomic<int64_t> n_first_{0};
    mutable uint64_t runs_ = 0;                        // the caller's count of runs
    mutable std::atomic<uint64_t> published_{0};       // the latest run's id (or STOP)
    // a thread's range of a run's tasks: its counter, run id << 32 | next task, alone on its line
    struct alignas(64) Slot {
        std::atomic<uint64_t> next{CLOSED};
    };
    mutable std::unique_ptr<Slot[]> slots_ = std::make_unique<Slot[]>(static_cast<size_t>(n_));
    mutable std::atomic<int64_t> finished_{0};         // tasks of the run ended
    mutable std::atomic<bool> failed_{false};          // a task threw: the rest are skipped
    mutable std::atomic<int> sleepers_{0};
    mutable std::atomic<bool> caller_waits_{false};
    mutable std::exception_ptr error_;

    static inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    // spins until done() or SPIN_SECONDS have passed; true when done
    template <class Done>
    static bool spin_until(Done& done) {
        if (done()) return true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(SPIN_SECONDS);
        for (int s = 1;; ++s) {
            pause();
            if (done()) return true;
            if ((s & 63) == 0 && std::chrono::steady_clock::now() > until) return false;
        }
    }

    // The first of slot s's share of n tasks (the next slot's first ends it).
    int64_t share(int64_t s, int64_t n) const { return (s * n + n_ - 1) / n_; }
    // The first position of slot s's range, where the range holds its share of the first
    // n_first tasks, then its share of the rest (the next slot's first ends it).
    int64_t first_task(int64_t s, int64_t n_tasks, const std::atomic<int64_t>& n_first) const {
        const int64_t a = n_first.load(std::memory_order_acquire);
        return share(s, a) + share(s, n_tasks - a);
    }

    // Claims the next task of slot s in run `run_id`; -1 when its range is taken (or the run is another).
    int64_t claim(int64_t s, uint64_t run_id) const {
        std::atomic<uint64_t>& next = slots_[s].next;
        uint64_t v = next.load(std::memory_order_acquire);
        while ((v >> 32) == run_id) {
            // a later run's count, if either is read, comes after this run's counters closed: the
            // exchange fails
            const int64_t n_tasks = n_tasks_.load(std::memory_order_acquire);
            const int64_t end = first_task(s + 1, n_tasks, n_first_);
            const int64_t j = static_cast<int64_t>(v & INDEX_MASK);
            if (j >= end) return -1;
            if (next.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) {
                // the position's task: of the first n_first, or of the rest
                const int64_t a = n_first_.load(std::memory_order_acquire);
                const int64_t o = j - first_task(s, n_tasks, n_first_), in_first = share(s + 1, a) - share(s, a);
                return o < in_first ? share(s, a) + o : a + share(s, n_tasks - a) + (o - in_first);
            }
        }
        return -1;
    }

    // Claims and runs tasks of run `run_id` while there are any, from the thread's own
    // slot first, then from the next ones'; false when stopped.
    bool work(int64_t self, uint64_t run_id, StopFlag* stop = nullptr) const {
        for (int64_t k = 0; k < n_; ++k) {
            const int64_t s = self + k < n_ ? self + k : self + k - n_;
            for (int64_t i = claim(s, run_id); i >= 0; i = claim(s, run_id))
                if (!run_task(i, stop)) return false;
        }
        return true;
    }

    // Runs task i of the current run (unless one failed) and counts it; false when stopped.
    bool run_task(int64_t i, StopFlag* stop) const {
        if (!failed_.load(std::memory_order_relaxed)) {
            try {
                fn_(ctx_, i);
            } catch (...) {
                std::lock_guard<std::mutex> g(lock_);
                if (!error_) error_ = std::current_exception();
                failed_.store(true);
            }
        }
        finished_.fetch_add(1);
        if (caller_waits_.load()) {
            std::lock_guard<std::mutex> g(lock_);
            done_.notify_one();
        }
        return !(stop != nullptr && stop->tick());
    }

    void loop(int64_t self) {
        uint64_t seen = 0;
        for (;;) {
            uint64_t word = seen;
            auto changed = [&] {
                word = published_.load();
                return word != seen;
            };
            if (!spin_until(changed)) {
                std::unique_lock<std::mutex> g(lock_);
                sleepers_.fetch_add(1);
                wake_.wait(g, changed);
                sleepers_.fetch_sub(1);
            }
            if (word == STOP) return;
            seen = word;
            work(self, word);
        }
    }
};

}  // namespace glmtree_detail
}  // namespace pvx
