// Threads and Ctrl-C for the kernels.
//
// A kernel runs its independent pieces of work (rows, columns, pairs) on
// `n_threads` threads; every piece writes only its own slots of the output, so
// the result does not depend on the thread count. While it runs, the calling
// thread looks at Python's signal handlers every few thousand pieces: after a
// Ctrl-C the remaining pieces are skipped and the kernel throws `Interrupted`.
// The KeyboardInterrupt set by the handler is then the error Python sees
// (Cython lets a pending Python error pass when it translates the C++ one).
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace pvx {

struct Interrupted : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

// true on the thread that called the kernel (thread 0 of a parallel region)
inline bool is_calling_thread() {
#if defined(_OPENMP)
    return omp_get_thread_num() == 0;
#else
    return true;
#endif
}

class StopFlag {
public:
    // `every`: units of work (rows, cells) between two polls
    explicit StopFlag(int64_t every = int64_t(1) << 18) : every_(every > 0 ? every : 1) {}

    // Count `amount` units of work done; the calling thread polls the signal
    // handlers once `every` units have passed. True once the work should stop.
    bool tick(int64_t amount = 1) {
        if (stop_.load(std::memory_order_relaxed)) return true;
        if (!is_calling_thread()) return false;
        count_ += amount;
        if (count_ < every_) return false;
        count_ = 0;
        return poll();
    }

    // Poll now (calling thread only).
    bool poll() {
        if (stop_.load(std::memory_order_relaxed)) return true;
        if (!Py_IsInitialized()) return false;
        PyGILState_STATE state = PyGILState_Ensure();
        const int raised = PyErr_CheckSignals();
        PyGILState_Release(state);
        if (raised != 0) stop_.store(true, std::memory_order_relaxed);
        return raised != 0;
    }

    bool stopped() const { return stop_.load(std::memory_order_relaxed); }

    void throw_if_stopped() const {
        if (stopped()) throw Interrupted();
    }

private:
    std::atomic<bool> stop_{false};
    int64_t every_;
    int64_t count_ = 0;  // touched by the calling thread only
};

// The first exception thrown by any thread of a parallel region (exceptions may
// not leave an OpenMP region): `record` it inside a catch block, `rethrow` it
// once the region has ended.
class FirstFailure {
public:
    void record() noexcept {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!failure_) failure_ = std::current_exception();
    }

    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr failure_;
};

inline int clamp_threads(int64_t n_threads, int64_t work) {
    int64_t t = n_threads < 1 ? 1 : n_threads;
    if (work < t) t = work < 1 ? 1 : work;
    return static_cast<int>(t);
}

// Run f(k, r0, r1) for the shares k = 0 .. shares-1 of n rows, share k holding
// rows [n k / shares, n (k + 1) / shares): the shares are fixed by their count
// alone, so results merged in share order do not depend on the threads.
template <class F>
inline void for_row_shares(int64_t n, int shares, F f) {
#if defined(_OPENMP)
#pragma omp parallel for schedule(static, 1) num_threads(shares)
#endif
    for (int64_t k = 0; k < shares; ++k) f(k, n * k / shares, n * (k + 1) / shares);
}

// Run f(k) for the independent tasks k = 0 .. n-1 on up to n_threads threads,
// a task at a time (dynamic schedule); cost(k) units of work count towards the
// Ctrl-C polls. Rethrows the first failure of any task once all have ended.
template <class Cost, class F>
inline void for_each_task(int64_t n, int64_t n_threads, Cost cost, F f) {
    const int threads = clamp_threads(n_threads, n);
    StopFlag stop(int64_t(1) << 20);
    FirstFailure failure;
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
#endif
    for (int64_t k = 0; k < n; ++k) {
        if (stop.tick(cost(k))) continue;
        try {
            f(k);
        } catch (...) {
            failure.record();
        }
    }
    failure.rethrow();
    stop.throw_if_stopped();
}

// Shares of n rows worth a thread each: at most n_threads, none under `grain` rows.
inline int row_shares(int64_t n_threads, int64_t n, int64_t grain = 8192) {
    return clamp_threads(n_threads, n / (grain > 0 ? grain : 1));
}

}  // namespace pvx
