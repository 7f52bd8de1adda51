// Growing of one regression tree whose nodes hold ridge-regularised weighted
// linear models (GLM tree). Header-only; every call is independent.
//
// Model of a node: y ~ b0 + sum_j b_j z_j, with z the features standardised
// once per fit by their weighted mean and standard deviation over all rows,
// fitted by minimising  sum_i w_i (y_i - u_i'b)^2 + lambda * W_node * |b_1..p|^2
// (u_i = (1, z_i), W_node = the node's weight total; the intercept is not
// penalised). The objective's minimum J = y'Wy - b'c, with (U'WU + Lambda) b = c,
// is the node's impurity; a split's gain is J_parent - J_left - J_right.
//
// Split search per node: every feature is screened at n_screen_grid quantile
// points of the node's values, the n_feature_search best are searched again at
// n_split_grid points; a row goes left when x <= threshold.
//
// The simplified criterion (the default) fits, on the residuals of the node's
// full model, a separate line in the split feature on each side (2x2
// systems). It works on bins cut once per fit (or once per boosting run, in
// the cache) at values of each feature, every value its own bin where a
// feature has few enough: one sweep of a node's rows gives per-bin sums for
// every feature, from which the node's quantiles (on the cumulative counts),
// the screening and the fine search all follow. The larger child takes its
// sums without the response as its parent's minus the smaller child's; the
// larger child of a root split with cached cross sums takes its residual sums
// too, as the root's for its model less the smaller child's, which the
// smaller child's sweep adds up alongside its own. A smaller child whose
// standardised rows take at most a quarter of X's size (as its U'WU lays them out)
// keeps them for its sweep, which then does not gather its rows of X again. A
// row's bins take one byte a feature where 256 bins suffice, and a split sends
// rows left or right by them rather than by X.
//
// The standardisation and the root's U'WU come from one sweep of X: chunks of
// rows centred on their own means, merged pairwise. A run's bin edges are
// ranks of each column's sorted values (a radix sort where the column is long).
//
// The full criterion refits both sides per candidate from cumulative per-bin
// sufficient statistics; in nodes of many rows its quantiles come from an
// evenly spaced sample of QUANTILE_SAMPLE rows and its screening (a ranking
// only) sweeps SCREEN_SAMPLE rows. The quantiles are ranked within the run's
// bins (those of the simplified search): the sampled rows counted per bin tell
// which bins hold the ranks, and only those bins' values are ordered; screening
// and fine search of the same sampled rows share the counts. Both sides of
// the candidates are refitted a few at a time in vector lanes, each lane the
// scalar fit's exact steps. In a boosting run the root's per-bin sums without
// the response are kept in the cache: later trees sum only w u y and w y^2 there.
//
// A boosting run's fit also gives the tree's prediction of its rows: every
// row's leaf is known from the splits, so one pass over X in row order gives
// what predicting X would, without routing. A two-class logistic booster's fit ends in
// one pass over its rows that moves their scores and writes the next fit's weights and
// response, and, from the same reads of X, the next fit's standardisation and root U'WU.
//
// Work runs on a pool of threads kept for a boosting run; row sums are taken
// in shares fixed by the row count and reduced in order, so results do not
// depend on the number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "pvx_binning.hpp"

namespace pvx {

struct GlmTreeConfig {
    int64_t max_depth = 1;
    int64_t min_samples_leaf = 1;
    double min_impurity_decrease = 0.0;
    int64_t n_screen_grid = 1;
    int64_t n_feature_search = 1;
    int64_t n_split_grid = 20;
    double reg_lambda = 0.0;
    bool simplified = false;
    int64_t n_threads = 1;
};

// Nodes in depth-first order (left subtree first), root at 0; -1 marks the
// absent child, feature and threshold of a leaf. coef holds p raw-scale slopes
// per node (every node has its model; leaves predict with theirs).
struct GlmTreeOut {
    std::vector<int64_t> children_left, children_right, feature, n_node_samples;
    std::vector<double> threshold, intercept, coef, weighted_n_node_samples, impurity;
    // the fitted response's lowest and highest value where the fit took them (a fit
    // with a ready cache), else NaN
    double response_low = std::numeric_limits<double>::quiet_NaN();
    double response_high = std::numeric_limits<double>::quiet_NaN();
};

namespace glmtree_detail {
class Pool;

// The raw-scale model of a node at row x: intercept + sum_j c_j x_j, in four
// partial sums (one chain of p dependent additions would set the pace).
inline double node_value(const double* x, const double* c, double intercept, int64_t p) {
    int64_t j = 0;
#if defined(__GNUC__)
    // the four sums as the lanes of one vector: two pairs on a build without wider vectors,
    // one register where a caller is built for them
    typedef double V4v __attribute__((vector_size(32)));
    V4v a = {intercept, 0.0, 0.0, 0.0};
    for (; j + 4 <= p; j += 4) {
        V4v xv, cv;
        std::memcpy(&xv, x + j, sizeof xv);
        std::memcpy(&cv, c + j, sizeof cv);
        a += xv * cv;
    }
    double a0 = a[0];
    const double a1 = a[1], a2 = a[2], a3 = a[3];
#else
    double a0 = intercept, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    for (; j + 4 <= p; j += 4) {
        a0 += x[j] * c[j];
        a1 += x[j + 1] * c[j + 1];
        a2 += x[j + 2] * c[j + 2];
        a3 += x[j + 3] * c[j + 3];
    }
#endif
    for (; j < p; ++j) a0 += x[j] * c[j];
    return (a0 + a1) + (a2 + a3);
}

// The leaf of row x among a grown tree's node arrays (-1: no child); x <= threshold goes left.
inline int64_t route(const double* x, const int64_t* left, const int64_t* right, const int64_t* feature,
                     const double* threshold) {
    int64_t node = 0;
    // both children read and one chosen without a branch: a row's side is not predictable,
    // and rows routed one after another then overlap
    for (int64_t l = left[0]; l >= 0; l = left[node]) {
        const int64_t r = right[node];
        const int64_t go = -static_cast<int64_t>(x[feature[node]] <= threshold[node]);
        node = (l & go) | (r & ~go);
    }
    return node;
}
}

// An allocator whose vectors leave new entries unset (resize does not fill): per-bin sums
// are written in full by the runs that take them, on the workers, not zeroed beforehand.
// ALIGN (bytes, 0: the default) sets where its blocks start.
template <class T, size_t ALIGN = 0>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U, ALIGN>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U, ALIGN>&) noexcept {}
    T* allocate(size_t n) {
        if (ALIGN == 0) return std::allocator<T>::allocate(n);
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(ALIGN)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (ALIGN == 0)
            std::allocator<T>::deallocate(p, n);
        else
            ::operator delete(p, std::align_val_t(ALIGN));
    }
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... A>
    void construct(U* at, A&&... a) {
        ::new (static_cast<void*>(at)) U(std::forward<A>(a)...);
    }
};
using GlmSums = std::vector<double, UnsetAllocator<double>>;
// The same on a cache line, for the few long-kept blocks the kernels read in wide vectors
// (a row's vectors then lie in one line each: split loads and stores cost the tiles); every
// vector of sums so aligned would raise a fit's peak memory
using LineSums = std::vector<double, UnsetAllocator<double, 64>>;
// a node's rows (positions in X), likewise written in full where they are taken
using GlmRows = std::vector<int64_t, UnsetAllocator<int64_t>>;

// Every feature cut once into bins whose upper edges are values of X (or its
// custom points, then +inf): a row is in bin b of feature j when
// edge[b - 1] < x <= edge[b]. With at most `max_bins` distinct values per
// feature every value has its own bin, so node quantiles and sums are exact.
struct GlmBins {
    std::vector<double> edge;      // per feature, from offset[j]
    std::vector<int64_t> offset;   // p + 1 entries
    // n x p, row-major: one byte per value where every feature has at most 256 bins
    // (the row's bins then take a third of a cache line), else two; written in full by the
    // threads that fill them, not zeroed beforehand
    std::vector<uint8_t, UnsetAllocator<uint8_t>> code8;
    std::vector<uint16_t, UnsetAllocator<uint16_t>> code16;
    int64_t p = 0;
    int64_t bin(int64_t i, int64_t j) const {
        return code8.empty() ? code16[static_cast<size_t>(i * p + j)] : code8[static_cast<size_t>(i * p + j)];
    }
    std::vector<char> custom;      // 1: the feature's edges are its custom points
    int64_t max_bins = 0;
};

// A block of doubles kept for reuse, grown when a larger one is asked for. Blocks of a
// megabyte or more would otherwise be mapped afresh and unmapped at every tree, each time
// faulting in their pages and stopping every worker thread to flush their mappings.
struct GlmScratch {
    LineSums v;
    // at least n doubles on a cache line, their values left as they are
    double* take(size_t n) {
        if (v.size() < n) {
            v = LineSums();
            v.resize(std::max<size_t>(1, n));
        }
        return v.data();
    }
};

// What the fits of one boosting run on the same rows X and weights w share
// (squared loss: only the response changes from tree to tree): the
// standardisation, the root's U'WU, the candidate thresholds of the root and of
// its screening sample, the full criterion's per-bin U'WU there, and U'WU of
// the smaller child of every root split met.
// The first fit fills it; later fits reuse it, so only sums that involve the
// response are taken again. Valid for one X, w and set of custom points.
struct GlmTreeCache {
    // false: every fit brings its own weights, so only what depends on X alone
    // (the workers and the bins) is shared
    bool same_weights = true;
    bool ready = false;
    // the worker threads, kept from fit to fit
    std::shared_ptr<glmtree_detail::Pool> pool;
    int64_t pool_threads = 0;
    std::vector<double> mean, scale, inv_scale;
    std::vector<double> root_gram;
    int64_t root_count = 0;
    // (0: the root's rows, 1: its screening sample; grid) -> thresholds of every feature
    std::map<std::pair<int, int64_t>, std::vector<std::vector<double>>> candidates;
    // (feature, threshold) of a root split -> U'WU of its smaller child
    std::map<std::pair<int64_t, double>, std::vector<double>> child_gram;
    // Global bins of the simplified search (see `Bins`) and the root's per-bin
    // sums that do not involve the response (w, w z, w z^2, count).
    std::shared_ptr<const GlmBins> bins;
    GlmSums root_fixed;
    // per root bin b of feature j: sum w u and sum w z_j u (u = (1, z), 2 (p + 1)
    // entries), from which a later tree's residual sums follow from its sums with y
    GlmSums root_cross;
    // Full criterion: (0: the root's rows, 1: its screening sample; grid) -> per
    // feature, the per-bin sums that do not involve the response (U'WU of every
    // bin in the layout of a node's sums, its response entries zero, and the
    // bin's row count); empty where the feature was not searched there yet.
    struct FullBins {
        std::vector<double> gram;
        std::vector<int64_t> count;
    };
    std::map<std::pair<int, int64_t>, std::vector<FullBins>> full_fixed;
    size_t full_fixed_bytes = 0;
    // A fit made with a deferred update leaves its tree here: the next fit's response is
    // its own y less rate times this tree's prediction, taken in that fit's first sweep
    // of X (which reads every row anyway) rather than in a pass of its own.
    bool pending = false;
    double pending_rate = 0.0;
    std::vector<int64_t> pending_leaf;  // every row's leaf
    std::vector<double> pending_coef, pending_intercept;
    std::vector<double> response;       // the response so updated
    // scratch of the simplified search's node sums, kept from fit to fit (each sweep sets
    // what it adds to)
    GlmSums hist_scratch;
    // scratch of a node's per-row terms (w r, w r2, w) or standardised rows, kept from fit to fit
    GlmScratch row_scratch;
    // scratch of a node's partial U'WU, one per chunk of rows, kept from fit to fit
    GlmSums gram_scratch;
    GlmRows all_rows;  // 0 .. n - 1: the root's rows
    // A two-class logistic booster on these rows (its arrays, one entry a row, the caller's):
    // a fit in logistic mode takes w and z as its weights and response and ends in one pass
    // over the rows that adds rate times its prediction (clipped to [lo, hi] with `clip`) to
    // the scores, and writes the probabilities, the hessians p (1 - p) sw, the next fit's
    // response (1 / p for a non-zero label, -1 / (1 - p) otherwise, within [-8, 8]) and
    // weights (the hessians over their total, at least twice the machine epsilon). The same
    // reads of X give the next fit's standardisation and root sums (in hessian weights,
    // scaled by their total), unless a weight was floored or a value is not finite. The
    // booster's validation rows (val_n rows of p values, checked), where it gives them, get
    // in the same run their scores moved by rate times the tree's prediction (clipped alike)
    // and their probabilities, and with their labels (weights: val_sw, or null) their log
    // loss as glmtree_log_loss takes it.
    struct Logit {
        const double* label = nullptr;
        const double* sw = nullptr;
        double *raw = nullptr, *prob = nullptr, *hess = nullptr, *w = nullptr, *z = nullptr;
        const double* val_X = nullptr;
        int64_t val_n = 0;
        double *val_raw = nullptr, *val_prob = nullptr;
        const double *val_label = nullptr, *val_sw = nullptr;
        double val_loss = std::numeric_limits<double>::quiet_NaN();
        GlmSums val_terms;  // the rows' w ll, kept from fit to fit
        double rate = 0.0, lo = 0.0, hi = 0.0;
        bool clip = false;
        bool active = false;  // set for one fit by its caller
        bool root_ready = false;
        // the least and greatest next response, known once a fit has written them
        bool range_ready = false;
        double z_lo = 0.0, z_hi = 0.0;
        std::vector<double> mean, scale, inv_scale, root_gram;
        int64_t root_count = 0;
        // every row's leaf, kept from fit to fit: each fit writes all of it
        std::vector<int64_t> leaf;
    } logit;
};

namespace glmtree_detail {

constexpr int64_t CHUNK = 2048;              // rows per partial sum
constexpr int64_t GRAM_CHUNK = 512;          // rows per partial U'WU: a deep node's few rows still fill the threads
constexpr int64_t MERGE_CHUNKS = 8;          // fewer partial U'WU are merged faster than a run starts
constexpr int64_t QUANTILE_SAMPLE = 8192;    // most values ranked for a node's candidates
constexpr int64_t SCREEN_SAMPLE = 16384;     // most rows of a node that the screening sweeps
constexpr size_t CACHED_SPLITS = 512;        // most root splits whose child sums a fit cache keeps,
constexpr size_t CACHED_SPLIT_BYTES = 64u << 20;  // in this much memory at most
constexpr int64_t BIN_SAMPLE = 65536;        // most rows whose values place a feature's bin edges
constexpr int64_t MIN_BINS = 256;            // bins per feature at least (4 per grid point otherwise)
constexpr int64_t RADIX_ROWS = 8192;         // a feature's bin edges come from a radix selection of its sample
constexpr int64_t RADIX_RANKS = 32;          // from this many rows and edges on, else from selection
constexpr int64_t HIST_ROWS = 4096;          // rows per share of a node's histogram, at least
constexpr int64_t HIST_SHARES = 16;          // shares of a node's histogram at most
constexpr int64_t RESIDUAL_ROWS = 1024;      // rows per task of a node's residual pass
constexpr size_t SPLIT_AHEAD = 16;           // rows a split's side test fetches ahead
constexpr int64_t H = 6;                     // sums per bin: w, w z, w z^2, w r, w z r, count
constexpr int64_t HS = 8;                    // the same while a sweep adds them: one aligned line a bin
constexpr size_t ROOT_CROSS_BYTES = 64u << 20;  // most memory of a cache's root cross sums
constexpr size_t FULL_FIXED_BYTES = 64u << 20;  // most memory of a cache's full-criterion root bin sums
constexpr int64_t STOP_POLL_TASKS = 16;      // tasks of the calling thread between two Ctrl-C polls
constexpr int64_t LOGIT_BLOCK = 64;          // rows a logistic pass takes through all its steps at once
constexpr int64_t VAL_ROWS = 512;            // a booster's validation rows per task (logistic pass, update)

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

// Sufficient statistics of a weighted least-squares problem in d unknowns,
// kept as the upper triangle of V'WV (row-major, e = d + 1 columns) for the
// rows v = (1, z_1..z_p, y): its leading d x d block is U'WU, its last column
// U'Wy and y'Wy, and its first entry the weight total. count is the row count.
struct Stats {
    int64_t d = 0, e = 0;
    std::vector<double> G;
    int64_t count = 0;
    Stats() = default;
    explicit Stats(int64_t d_) : d(d_), e(d_ + 1), G(static_cast<size_t>((d_ + 1) * (d_ + 1)), 0.0) {}
    double A(int64_t a, int64_t b) const { return G[a * e + b]; }
    double c(int64_t a) const { return G[a * e + d]; }
    double yy() const { return G[d * e + d]; }
    double sw() const { return G[0]; }
    void add(const Stats& o) {
        for (size_t k = 0; k < G.size(); ++k) G[k] += o.G[k];
        count += o.count;
    }
    // this = a - b
    void diff(const Stats& a, const Stats& b) {
        for (size_t k = 0; k < G.size(); ++k) G[k] = a.G[k] - b.G[k];
        count = a.count - b.count;
    }
    // one row v (e entries) with weight w
    inline void add_row(const double* v, double w) {
        const int64_t ee = e;
        for (int64_t a = 0; a < ee; ++a) {
            const double wa = w * v[a];
            double* Grow = G.data() + a * ee;
            for (int64_t b = a; b < ee; ++b) Grow[b] += wa * v[b];
        }
        ++count;
    }
};

// The hottest loops get a second, AVX2 build chosen at load time where the
// processor has it (GCC on x86-64 Linux); elsewhere the portable build only.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define PVX_GLMTREE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PVX_GLMTREE_CLONES
#endif

#if defined(__GNUC__)
typedef double V4 __attribute__((vector_size(32)));
typedef double V2 __attribute__((vector_size(16)));
#define PVX_GLMTREE_INLINE __attribute__((always_inline)) inline
#else
#define PVX_GLMTREE_INLINE inline
#endif

// The update a sweep applies to the response of the rows it reads: y - rate * (the
// pending tree's prediction of the row), noted in `out` where out is not null.
struct Update {
    const int64_t* leaf = nullptr;
    const double* coef = nullptr;
    const double* intercept = nullptr;
    double rate = 0.0;
    double* out = nullptr;
};

// Asks for row i's X, y and w ahead of their use: a node's rows are scattered over X.
PVX_GLMTREE_INLINE void fetch_row(const double* X, const double* y, const double* w, int64_t p, int64_t i) {
    const char* xa = reinterpret_cast<const char*>(X + i * p);
    for (int64_t b = 0; b < p * 8; b += 64) __builtin_prefetch(xa + b);
    __builtin_prefetch(y + i);
    __builtin_prefetch(w + i);
}

// b_0 + sum_j b_{j+1} z_j over p features, in four partial sums (one chain of p
// dependent additions would set the pace).
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
static inline double linear_model(const double* __restrict b, const double* __restrict z, int64_t p) {
    double f0 = b[0], f1 = 0.0, f2 = 0.0, f3 = 0.0;
    int64_t j = 0;
    for (; j + 4 <= p; j += 4) {
        f0 += b[j + 1] * z[j];
        f1 += b[j + 2] * z[j + 1];
        f2 += b[j + 3] * z[j + 2];
        f3 += b[j + 4] * z[j + 3];
    }
    for (; j < p; ++j) f0 += b[j + 1] * z[j];
    return (f0 + f1) + (f2 + f3);
}

#if defined(__GNUC__)
// a[0..4) += lo and a[4..) += hi (two or four entries): a bin's sums in two vector additions
template <class Hi>
PVX_GLMTREE_INLINE void add_to_line(double* __restrict a, V4 lo, Hi hi) {
    V4 s0;
    Hi s1;
    std::memcpy(&s0, a, sizeof s0);
    std::memcpy(&s1, a + 4, sizeof s1);
    s0 += lo;
    s1 += hi;
    std::memcpy(a, &s0, sizeof s0);
    std::memcpy(a + 4, &s1, sizeof s1);
}
#endif

// One row's share of its bin's sums a (see sweep_rows): W = 2: w r, w z r; else w, w z,
// w z^2, w r, w z r, count and, with `two` (W = 8), w r2, w z r2.
template <int W>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
static inline void add_to_bin(double* __restrict a, double wi, double z, double wr, double wr2, bool two) {
    if (W == 2) {
        a[0] += wr;
        a[1] += wr * z;
        return;
    }
    const double wz = wi * z;
#if defined(__GNUC__)
    // two vector additions: (w, w z, w z^2, w r) and (w z r, count[, w r2, w z r2])
    const V4 add4 = {wi, wz, wz * z, wr};
    if (W == 8 && two) {
        const V4 add4b = {wr * z, 1.0, wr2, wr2 * z};
        add_to_line(a, add4, add4b);
    } else {
        const V2 add2 = {wr * z, 1.0};
        add_to_line(a, add4, add2);
    }
#else
    a[0] += wi;
    a[1] += wz;
    a[2] += wz * z;
    a[3] += wr;
    a[4] += wr * z;
    a[5] += 1.0;
    if (W == 8 && two) {
        a[6] += wr2;
        a[7] += wr2 * z;
    }
#endif
}

// z = (x - mean) inv of one row into zr (p entries), and the models b and b2 at it
// (b null: f = 0; b2 null: f2 untouched), each in four partial sums by j mod 4 added as
// (s0 + s1) + (s2 + s3), the tail's terms in s0: computed in registers while z is,
// rather than from zr read back. FROM_Z: x is the row's z already (zr, mean, inv unused).
template <bool FROM_Z = false>
PVX_GLMTREE_INLINE void standardise_model(const double* __restrict x, const double* __restrict mean,
                                          const double* __restrict inv, int64_t p, double* __restrict zr,
                                          const double* __restrict b, const double* __restrict b2, double& f,
                                          double& f2) {
#if defined(__GNUC__)
    auto at = [](const double* q) {
        V4 v;
        std::memcpy(&v, q, sizeof v);
        return v;
    };
    V4 s = {b != nullptr ? b[0] : 0.0, 0.0, 0.0, 0.0};
    V4 s2 = {b2 != nullptr ? b2[0] : 0.0, 0.0, 0.0, 0.0};
    int64_t j = 0;
    for (; j + 4 <= p; j += 4) {
        V4 z;
        if (FROM_Z) {
            z = at(x + j);
        } else {
            z = (at(x + j) - at(mean + j)) * at(inv + j);
            std::memcpy(zr + j, &z, sizeof z);
        }
        if (b != nullptr) s += at(b + j + 1) * z;
        if (b2 != nullptr) s2 += at(b2 + j + 1) * z;
    }
    double t0 = s[0], u0 = s2[0];
    for (; j < p; ++j) {
        const double zj = FROM_Z ? x[j] : (x[j] - mean[j]) * inv[j];
        if (!FROM_Z) zr[j] = zj;
        if (b != nullptr) t0 += b[j + 1] * zj;
        if (b2 != nullptr) u0 += b2[j + 1] * zj;
    }
    if (b != nullptr) f = (t0 + s[1]) + (s[2] + s[3]);
    if (b2 != nullptr) f2 = (u0 + s2[1]) + (s2[2] + s2[3]);
#else
    if (!FROM_Z)
        for (int64_t j = 0; j < p; ++j) zr[j] = (x[j] - mean[j]) * inv[j];
    const double* z = FROM_Z ? x : zr;
    if (b != nullptr) f = linear_model(b, z, p);
    if (b2 != nullptr) f2 = linear_model(b2, z, p);
#endif
}

#if defined(__GNUC__)
// The W = 2 terms (w r, w r z) of features j..j+3 into their bins, w r z their lanes of wz.
template <class Code>
PVX_GLMTREE_INLINE void add_four_pairs(double* const* __restrict first, const Code* __restrict c, int64_t j, double wr,
                                       V4 wz) {
    // the four bins are distinct (one a feature): all read before any is written
    double* a[4];
    V2 s[4];
    for (int q = 0; q < 4; ++q) {
        a[q] = first[j + q] + static_cast<int64_t>(c[j + q]) * 2;
        std::memcpy(&s[q], a[q], sizeof(V2));
    }
    for (int q = 0; q < 4; ++q) {
        const V2 t = {wr, wz[q]};
        s[q] += t;
        std::memcpy(a[q], &s[q], sizeof(V2));
    }
}
#endif

// The W = 8 terms of features j..j+3 into their bins, each product its lane of a vector
// (w z, w z^2, w r z and w r2 z as add_to_bin takes them), the vectors turned
// into one per bin.
template <class Code>
PVX_GLMTREE_INLINE void add_four_rows(double* const* __restrict first, const Code* __restrict c, int64_t j, V4 wi,
                                      V4 wz, V4 wzz, V4 wr, V4 wrz, bool two, V4 wr2, V4 wr2z) {
    typedef long long I4 __attribute__((vector_size(32)));
    const I4 lo_even = {0, 4, 2, 6}, lo_odd = {1, 5, 3, 7};
    // (w, w z, w z^2, w r) of feature q: lanes q of the four vectors
    const V4 t0 = __builtin_shuffle(wi, wz, lo_even), t1 = __builtin_shuffle(wi, wz, lo_odd);
    const V4 t2 = __builtin_shuffle(wzz, wr, lo_even), t3 = __builtin_shuffle(wzz, wr, lo_odd);
    const I4 low = {0, 1, 4, 5}, high = {2, 3, 6, 7};
    const V4 lo[4] = {__builtin_shuffle(t0, t2, low), __builtin_shuffle(t1, t3, low),
                      __builtin_shuffle(t0, t2, high), __builtin_shuffle(t1, t3, high)};
    const V4 one = {1.0, 1.0, 1.0, 1.0};
    const V4 u0 = __builtin_shuffle(wrz, one, lo_even), u1 = __builtin_shuffle(wrz, one, lo_odd);
    double* a[4];
    for (int q = 0; q < 4; ++q) a[q] = first[j + q] + static_cast<int64_t>(c[j + q]) * 8;
    if (two) {
        const V4 v0 = __builtin_shuffle(wr2, wr2z, lo_even), v1 = __builtin_shuffle(wr2, wr2z, lo_odd);
        const V4 hi[4] = {__builtin_shuffle(u0, v0, low), __builtin_shuffle(u1, v1, low),
                          __builtin_shuffle(u0, v0, high), __builtin_shuffle(u1, v1, high)};
        for (int q = 0; q < 4; ++q) add_to_line(a[q], lo[q], hi[q]);
    } else {
        const V2 hi[4] = {{u0[0], u0[1]}, {u1[0], u1[1]}, {u0[2], u0[3]}, {u1[2], u1[3]}};
        for (int q = 0; q < 4; ++q) add_to_line(a[q], lo[q], hi[q]);
    }
}

// One row's terms into the bins of features [j0, j1) (codes c, z the row's standardised
// values), each feature's by add_to_bin's operations; W = 2 four features at a time, their
// w r z in one product. FROM_X: z is the row of X, standardised here by mean and inv.
template <int W, bool FROM_X = false, class Code>
PVX_GLMTREE_INLINE void add_row_to_bins(double* const* __restrict first, const Code* __restrict c, int64_t j0,
                                        int64_t j1, const double* __restrict z, double wi, double wr, double wr2,
                                        bool two, const double* __restrict mean = nullptr,
                                        const double* __restrict inv = nullptr) {
    int64_t j = j0;
#if defined(__GNUC__)
    auto z_at = [&](int64_t q) {
        V4 z4;
        std::memcpy(&z4, z + q, sizeof z4);
        if (FROM_X) {
            V4 m4, i4;
            std::memcpy(&m4, mean + q, sizeof m4);
            std::memcpy(&i4, inv + q, sizeof i4);
            z4 = (z4 - m4) * i4;
        }
        return z4;
    };
    if constexpr (W == 2) {
        const V4 wr4 = {wr, wr, wr, wr};
        for (; j + 4 <= j1; j += 4) add_four_pairs(first, c, j, wr, wr4 * z_at(j));
    } else {
        const V4 wi4 = {wi, wi, wi, wi}, wr4 = {wr, wr, wr, wr}, wr24 = {wr2, wr2, wr2, wr2};
        for (; j + 4 <= j1; j += 4) {
            const V4 z4 = z_at(j);
            const V4 wz = wi4 * z4;
            add_four_rows(first, c, j, wi4, wz, wz * z4, wr4, wr4 * z4, two, wr24, wr24 * z4);
        }
    }
#endif
    // a bin's address straight from its code: a separate pass widening the codes cost more
    for (; j < j1; ++j)
        add_to_bin<W>(first[j] + static_cast<int64_t>(c[j]) * W, wi, FROM_X ? (z[j] - mean[j]) * inv[j] : z[j], wr,
                      wr2, two);
}

// Each feature's first bin among the sums acc (W a bin) for features [j0, j1), in `small`
// where j1 fits it, else in big: a bin's address is then one addition from its code.
template <int W>
inline double* const* first_bins(double* acc, const int64_t* off, int64_t j0, int64_t j1, double** small,
                                 int64_t n_small, std::vector<double*>& big) {
    double** first = small;
    if (j1 > n_small) {
        big.resize(static_cast<size_t>(j1));
        first = big.data();
    }
    for (int64_t j = j0; j < j1; ++j) first[j] = acc + off[j] * W;
    return first;
}

// Adds to the per-bin sums acc (W per bin: W = 8 for w, w z, w z^2, w r,
// w z r, count and, with beta2, w r2, w z r2; W = 2 for w r, w z r) of features [j0, j1) the
// listed rows rows[lo..hi), with r = y - (beta_0 + sum_j beta_j z_j) and z the
// standardised x (beta null: r = y), r2 the same for beta2; code: each row's bins
// (row-major), off: first bin of each feature; zr: scratch of p entries.
// packed (or null): the rows standardised, row k's z at packed + k * stride + 1 and its y
// after them, read in place of X and y.
template <int W, class Code>
PVX_GLMTREE_CLONES
static void sweep_rows(const double* __restrict X, const double* __restrict y, const double* __restrict w,
                       const Code* __restrict code, const int64_t* __restrict rows, int64_t lo, int64_t hi,
                       int64_t p, const double* __restrict mean, const double* __restrict inv,
                       const double* __restrict beta, const double* __restrict beta2, const int64_t* __restrict off,
                       int64_t j0, int64_t j1, double* __restrict acc, double* __restrict zr,
                       const Update* update = nullptr, const double* __restrict packed = nullptr,
                       int64_t stride = 0) {
    constexpr int64_t AHEAD = 16;  // rows of a node are scattered over X: fetch a few rows ahead
    double* small[64];
    std::vector<double*> big;
    double* const* first = first_bins<W>(acc, off, j0, j1, small, 64, big);
    // rows in order (the root's) are streamed by the hardware: a sweep of two sums a bin
    // takes no fetch of its own (the wider sweep was no faster without it)
    const bool in_order = W == 2 && hi > lo && rows[hi - 1] - rows[lo] == hi - 1 - lo;
    const bool no_model = beta == nullptr && beta2 == nullptr && packed == nullptr;
    for (int64_t k = lo; k < hi; ++k) {
        const int64_t i = rows[k];
        if (!in_order && k + AHEAD < hi) {
            const int64_t ia = rows[k + AHEAD];
            if (packed == nullptr)
                fetch_row(X, y, w, p, ia);
            else
                __builtin_prefetch(w + ia);
            __builtin_prefetch(code + ia * p);
        }
        const Code* c = code + i * p;
        const double* x = X + i * p;
        double yi, f = 0.0, f2 = 0.0;
        const double* z_row = zr;
        if (packed != nullptr) {
            z_row = packed + k * stride + 1;
            yi = z_row[p];
            standardise_model<true>(z_row, mean, inv, p, nullptr, beta, (W == 8) ? beta2 : nullptr, f, f2);
        } else {
            yi = y[i];
            // without a model r = y is known before z, which then goes to the bins from the registers
            if (!no_model) standardise_model(x, mean, inv, p, zr, beta, (W == 8) ? beta2 : nullptr, f, f2);
        }
        if (update != nullptr) {
            const int64_t node = update->leaf[i];
            yi = yi - update->rate * node_value(x, update->coef + node * p, update->intercept[node], p);
            if (update->out != nullptr) update->out[i] = yi;
        }
        const double wi = w[i], wr = wi * (yi - f);
        const double wr2 = (W == 8 && beta2 != nullptr) ? wi * (yi - f2) : 0.0;
        if (no_model)
            add_row_to_bins<W, true>(first, c, j0, j1, x, wi, wr, wr2, false, mean, inv);
        else
            add_row_to_bins<W>(first, c, j0, j1, z_row, wi, wr, wr2, beta2 != nullptr);
    }
}

// The per-row part of sweep_rows, for a sweep cut into feature blocks: rows[lo..hi)'s
// w r (and w r2 with beta2) into wr[k] (wr2[k]), by the same steps, so that the blocks'
// sums below equal the one-block sweep's, with w into wv[k] (wv null: not kept), so that
// the blocks read it in node order. The update is applied and noted once here.
PVX_GLMTREE_CLONES
static void residual_rows(const double* __restrict X, const double* __restrict y, const double* __restrict w,
                          const int64_t* __restrict rows, int64_t lo, int64_t hi, int64_t p,
                          const double* __restrict mean, const double* __restrict inv,
                          const double* __restrict beta, const double* __restrict beta2, double* __restrict wv,
                          double* __restrict wr, double* __restrict wr2, double* __restrict zr,
                          const Update* update = nullptr) {
    constexpr int64_t AHEAD = 16;
    for (int64_t k = lo; k < hi; ++k) {
        const int64_t i = rows[k];
        if (k + AHEAD < hi) {
            fetch_row(X, y, w, p, rows[k + AHEAD]);
        }
        double yi = y[i], f = 0.0, f2 = 0.0;
        const double* x = X + i * p;
        if (beta != nullptr || beta2 != nullptr) standardise_model(x, mean, inv, p, zr, beta, beta2, f, f2);
        if (update != nullptr) {
            const int64_t node = update->leaf[i];
            yi = yi - update->rate * node_value(x, update->coef + node * p, update->intercept[node], p);
            if (update->out != nullptr) update->out[i] = yi;
        }
        const double wi = w[i];
        if (wv != nullptr) wv[k] = wi;
        wr[k] = wi * (yi - f);
        if (beta2 != nullptr) wr2[k] = wi * (yi - f2);
    }
}

// sweep_rows for features [j0, j1) with the rows' w (for W = 8) and w r (w r2) given
// (residual_rows): a block gathers only its own features of X and their codes.
template <int W, class Code>
PVX_GLMTREE_CLONES
static void sweep_block(const double* __restrict X, const double* __restrict wv, const Code* __restrict code,
                        const int64_t* __restrict rows, int64_t lo, int64_t hi, int64_t p,
                        const double* __restrict mean, const double* __restrict inv,
                        const double* __restrict wrs, const double* __restrict wr2s,
                        const int64_t* __restrict off, int64_t j0, int64_t j1, double* __restrict acc) {
    constexpr int64_t AHEAD = 16;
    double* small[64];
    std::vector<double*> big;
    double* const* first = first_bins<W>(acc, off, j0, j1, small, 64, big);
    for (int64_t k = lo; k < hi; ++k) {
        const int64_t i = rows[k];
        if (k + AHEAD < hi) {
            // a block's values can straddle two lines
            const int64_t ia = rows[k + AHEAD];
            const double* xa = X + ia * p;
            __builtin_prefetch(xa + j0);
            __builtin_prefetch(xa + j1 - 1);
            __builtin_prefetch(code + ia * p + j0);
        }
        const Code* c = code + i * p;
        const double* x = X + i * p;
        const double wi = W == 8 ? wv[k] : 0.0, wr = wrs[k];
        const double wr2 = (W == 8 && wr2s != nullptr) ? wr2s[k] : 0.0;
        int64_t j = j0;
#if defined(__GNUC__)
        if constexpr (W == 2) {
            const V4 wr4 = {wr, wr, wr, wr};
            for (; j + 4 <= j1; j += 4) {
                V4 x4, m4, i4;
                std::memcpy(&x4, x + j, sizeof x4);
                std::memcpy(&m4, mean + j, sizeof m4);
                std::memcpy(&i4, inv + j, sizeof i4);
                add_four_pairs(first, c, j, wr, wr4 * ((x4 - m4) * i4));
            }
        } else {
            const V4 wi4 = {wi, wi, wi, wi}, wr4 = {wr, wr, wr, wr}, wr24 = {wr2, wr2, wr2, wr2};
            for (; j + 4 <= j1; j += 4) {
                V4 x4, m4, i4;
                std::memcpy(&x4, x + j, sizeof x4);
                std::memcpy(&m4, mean + j, sizeof m4);
                std::memcpy(&i4, inv + j, sizeof i4);
                const V4 z4 = (x4 - m4) * i4, wz = wi4 * z4;
                add_four_rows(first, c, j, wi4, wz, wz * z4, wr4, wr4 * z4, wr2s != nullptr, wr24, wr24 * z4);
            }
        }
#endif
        for (; j < j1; ++j)
            add_to_bin<W>(first[j] + static_cast<int64_t>(c[j]) * W, wi, (x[j] - mean[j]) * inv[j], wr, wr2,
                          wr2s != nullptr);
    }
}


// Adds to a node's sums tot (H a bin: w, w z, w z^2, w r, w z r, count) of the bins [b0, b1)
// those of ns shares (share s's bin b at part + (s nb + b) W, see sweep_rows), share by
// share: W = 2 adds w r and w z r; W = 8 all six and, where extra (2 a bin) is not null,
// w r2 and w z r2 there. first: the sums start at zero, with W = 2 those of fixed (4 a bin:
// w, w z, w z^2, count) in place.
template <int W>
PVX_GLMTREE_CLONES
static void add_shares(double* __restrict tot, double* __restrict extra, const double* __restrict part,
                       const double* __restrict fixed, int64_t ns, int64_t nb, int64_t b0, int64_t b1, bool first) {
#if defined(__GNUC__)
    auto at2 = [](const double* a) {
        V2 v;
        std::memcpy(&v, a, sizeof v);
        return v;
    };
    auto at4 = [](const double* a) {
        V4 v;
        std::memcpy(&v, a, sizeof v);
        return v;
    };
    const V2 zero2 = {0.0, 0.0};
#endif
    for (int64_t b = b0; b < b1; ++b) {
        double* q = tot + b * H;
        if (W == 2) {
            if (first) {
                q[0] = fixed[b * 4];
                q[1] = fixed[b * 4 + 1];
                q[2] = fixed[b * 4 + 2];
                q[3] = q[4] = 0.0;
                q[5] = fixed[b * 4 + 3];
            }
            for (int64_t s = 0; s < ns; ++s) {
                const double* a = part + (s * nb + b) * 2;
                q[3] += a[0];
                q[4] += a[1];
            }
            continue;
        }
#if defined(__GNUC__)
        V4 lo = first ? V4{0.0, 0.0, 0.0, 0.0} : at4(q);
        V2 hi = first ? zero2 : at2(q + 4);
        V2 ex = (extra == nullptr || first) ? zero2 : at2(extra + b * 2);
        for (int64_t s = 0; s < ns; ++s) {
            const double* a = part + (s * nb + b) * W;
            lo += at4(a);
            hi += at2(a + 4);
            if (extra != nullptr) ex += at2(a + 6);
        }
        std::memcpy(q, &lo, sizeof lo);
        std::memcpy(q + 4, &hi, sizeof hi);
        if (extra != nullptr) std::memcpy(extra + b * 2, &ex, sizeof ex);
#else
        if (first) {
            std::fill(q, q + H, 0.0);
            if (extra != nullptr) extra[b * 2] = extra[b * 2 + 1] = 0.0;
        }
        for (int64_t s = 0; s < ns; ++s) {
            const double* a = part + (s * nb + b) * W;
            for (int64_t u = 0; u < H; ++u) q[u] += a[u];
            if (extra != nullptr) {
                extra[b * 2] += a[H];
                extra[b * 2 + 1] += a[H + 1];
            }
        }
#endif
    }
}

// Adds to the cross sums (2 d a bin, d = p + 1: sum w u, then sum w z_j u, u = (1, z)) of
// the bins of features [j0, j1) the listed rows (see GlmTreeCache::root_cross).
template <class Code>
PVX_GLMTREE_CLONES
static void cross_rows(const double* __restrict X, const double* __restrict w, const Code* __restrict code,
                       const int64_t* __restrict rows, int64_t m, int64_t p, const double* __restrict mean,
                       const double* __restrict inv, const int64_t* __restrict off, int64_t j0, int64_t j1,
                       double* __restrict cross) {
    const int64_t d = p + 1;
    std::vector<double> ub(static_cast<size_t>(d)), wub(static_cast<size_t>(d));
    double* __restrict u = ub.data();
    double* __restrict wu = wub.data();
    constexpr int64_t AHEAD = 4;
    for (int64_t k = 0; k < m; ++k) {
        const int64_t i = rows[k];
        if (k + AHEAD < m) {
            const int64_t ia = rows[k + AHEAD];
            __builtin_prefetch(X + ia * p);
            __builtin_prefetch(X + ia * p + p - 1);
            __builtin_prefetch(code + ia * p + j0);
        }
        const double* x = X + i * p;
        u[0] = 1.0;
        for (int64_t j = 0; j < p; ++j) u[j + 1] = (x[j] - mean[j]) * inv[j];
        const double wi = w[i];
        // w u once a row: every feature's bin adds the same
        for (int64_t q = 0; q < d; ++q) wu[q] = wi * u[q];
        for (int64_t j = j0; j < j1; ++j) {
            const double wz = wi * u[j + 1];
            double* __restrict a = cross + (off[j] + static_cast<int64_t>(code[i * p + j])) * 2 * d;
            for (int64_t q = 0; q < d; ++q) {
                a[q] += wu[q];
                a[d + q] += wz * u[q];
            }
        }
    }
}

// Adds to G (upper triangle, e x e with e = p + 2, for the rows v = (1, standardised
// x, y)) only the entries that involve y: its last column, U'Wy and y'Wy.
PVX_GLMTREE_CLONES
static void gram_rows_y(const double* __restrict X, const double* __restrict y, const double* __restrict w,
                        const int64_t* __restrict rows, int64_t n, int64_t p, const double* __restrict mean,
                        const double* __restrict inv_scale, double* __restrict G) {
    const int64_t e = p + 2, d = p + 1;
    constexpr int64_t AHEAD = 16;  // a node's rows are scattered over X: fetch a few rows ahead
    std::vector<double> acc_(static_cast<size_t>(e), 0.0);
    double* __restrict acc = acc_.data();
    for (int64_t k = 0; k < n; ++k) {
        const int64_t i = rows[k];
        if (k + AHEAD < n) {
            fetch_row(X, y, w, p, rows[k + AHEAD]);
        }
        const double* x = X + i * p;
        const double wy = w[i] * y[i];
        acc[0] += wy;
        for (int64_t j = 0; j < p; ++j) acc[j + 1] += wy * ((x[j] - mean[j]) * inv_scale[j]);
        acc[d] += wy * y[i];
    }
    for (int64_t a = 0; a < e; ++a) G[a * e + d] += acc[a];
}

// Solves M x = r for symmetric positive semi-definite M (upper triangle of a
// row-major d x d matrix; work is scratch of d*d). A pivot that falls to
// 1e-12 of its diagonal or below drops its unknown (x = 0 there): a
// collinear or constant column then gets no coefficient instead of a blow-up.
inline void chol_solve(int64_t d, const double* M, const double* r, double* x, double* work) {
    double* L = work;  // lower triangle, row-major
    for (int64_t i = 0; i < d; ++i) {
        for (int64_t j = 0; j <= i; ++j) {
            double s = M[j * d + i];  // upper(j, i) = M(i, j)
            for (int64_t k = 0; k < j; ++k) s -= L[i * d + k] * L[j * d + k];
            if (i == j) {
                const double diag = M[i * d + i];
                if (!(s > 1e-12 * std::fabs(diag)) || !(s > 0.0)) {
                    L[i * d + i] = 0.0;  // dropped
                } else {
                    L[i * d + i] = std::sqrt(s);
                }
            } else {
                L[i * d + j] = L[j * d + j] > 0.0 ? s / L[j * d + j] : 0.0;
            }
        }
    }
    for (int64_t i = 0; i < d; ++i) {
        if (L[i * d + i] == 0.0) {
            x[i] = 0.0;
            continue;
        }
        double s = r[i];
        for (int64_t k = 0; k < i; ++k) s -= L[i * d + k] * x[k];
        x[i] = s / L[i * d + i];
    }
    for (int64_t i = d - 1; i >= 0; --i) {
        if (L[i * d + i] == 0.0) {
            x[i] = 0.0;
            continue;
        }
        double s = x[i];
        for (int64_t k = i + 1; k < d; ++k) s -= L[k * d + i] * x[k];
        x[i] = s / L[i * d + i];
    }
}

// Ridge fit of one side: coefficients into beta (d), returns the penalised
// objective J = y'Wy - beta'c. scratch holds 2*d*d doubles.
inline double ridge_fit(const Stats& s, double lambda, double* beta, double* scratch) {
    const int64_t d = s.d;
    double* M = scratch;
    for (int64_t a = 0; a < d; ++a)
        for (int64_t b = a; b < d; ++b) M[a * d + b] = s.A(a, b);
    // the right-hand side on the stack: the full criterion solves twice per candidate
    double rs[64];
    std::vector<double> rv;
    double* r = rs;
    if (d > 64) {
        rv.resize(static_cast<size_t>(d));
        r = rv.data();
    }
    for (int64_t a = 0; a < d; ++a) r[a] = s.c(a);
    const double pen = lambda * s.sw();
    for (int64_t j = 1; j < d; ++j) M[j * d + j] += pen;
    chol_solve(d, M, r, beta, scratch + d * d);
    double fit = 0.0;
    for (int64_t j = 0; j < d; ++j) fit += beta[j] * r[j];
    return s.yy() - fit;
}

// The objective ridge_fit returns, of RIDGE_LANES sides at once: each lane of a
// vector takes one side through exactly the scalar steps of ridge_fit and
// chol_solve (the same operations in the same order, a dropped pivot chosen by
// mask), so every J is the one ridge_fit gives, while the lanes' chains of
// dependent additions run side by side. work holds 4 (2 d d + 2 d) doubles.
constexpr int RIDGE_LANES = 4;
#if defined(__GNUC__)
PVX_GLMTREE_CLONES
static void ridge_objectives(const Stats* const* side, double lambda, double* J, double* scratch) {
    typedef long long M4 __attribute__((vector_size(32)));
    // the scratch's vectors need not be aligned to their size
    typedef double V4u __attribute__((vector_size(32), aligned(8)));
    const int64_t d = side[0]->d;
    V4u* work = reinterpret_cast<V4u*>(scratch);
    V4u *M = work, *L = work + d * d, *r = L + d * d, *x = r + d;
    // (no lambdas here: they would not be built for the clone's instruction set)
    for (int l = 0; l < RIDGE_LANES; ++l) {
        const Stats& q = *side[l];
        for (int64_t a = 0; a < d; ++a) {
            for (int64_t b = a; b < d; ++b) M[a * d + b][l] = q.A(a, b);
            r[a][l] = q.c(a);
        }
    }
    V4 pen;
    for (int l = 0; l < RIDGE_LANES; ++l) pen[l] = lambda * side[l]->sw();
    for (int64_t j = 1; j < d; ++j) M[j * d + j] += pen;
    const V4 zero = V4{} * 0.0;
    for (int64_t i = 0; i < d; ++i) {
        for (int64_t j = 0; j <= i; ++j) {
            V4 q = M[j * d + i];
            for (int64_t k = 0; k < j; ++k) q -= L[i * d + k] * L[j * d + k];
            if (i == j) {
                const V4 diag = M[i * d + i];
                const V4 absdiag = diag < 0.0 ? -diag : diag;
                const M4 keep = (q > 1e-12 * absdiag) & (q > 0.0);
                V4 root;
                for (int l = 0; l < RIDGE_LANES; ++l) root[l] = keep[l] ? std::sqrt(q[l]) : 0.0;
                L[i * d + i] = root;
            } else {
                const V4 ljj = L[j * d + j];
                L[i * d + j] = ljj > 0.0 ? q / ljj : zero;
            }
        }
    }
    for (int64_t i = 0; i < d; ++i) {
        V4 q = r[i];
        for (int64_t k = 0; k < i; ++k) q -= L[i * d + k] * x[k];
        const V4 lii = L[i * d + i];
        x[i] = lii == 0.0 ? zero : q / lii;
    }
    for (int64_t i = d - 1; i >= 0; --i) {
        V4 q = x[i];
        for (int64_t k = i + 1; k < d; ++k) q -= L[k * d + i] * x[k];
        const V4 lii = L[i * d + i];
        x[i] = lii == 0.0 ? zero : q / lii;
    }
    V4 fit = zero;
    for (int64_t j = 0; j < d; ++j) fit += x[j] * r[j];
    for (int l = 0; l < RIDGE_LANES; ++l) J[l] = side[l]->yy() - fit[l];
}
#endif

// Residual statistics of one side for the simplified criterion: sums of w,
// w z, w z^2, w r, w z r, w r^2 and the row count.
struct Small {
    double sw = 0, sz = 0, szz = 0, sr = 0, szr = 0, srr = 0;
    int64_t count = 0;
};

// Penalised objective of the line r ~ a + b z on one side.
inline double small_fit(const Small& s, double lambda) {
    const double m00 = s.sw, m01 = s.sz, m11 = s.szz + lambda * s.sw;
    double a = 0.0, b = 0.0;
    if (m00 > 0.0) {
        const double det = m00 * m11 - m01 * m01;
        if (det > 1e-12 * m00 * m11 && det > 0.0) {
            a = (m11 * s.sr - m01 * s.szr) / det;
            b = (m00 * s.szr - m01 * s.sr) / det;
        } else {
            a = s.sr / m00;  // the slope is not identified: constant only
        }
    }
    return s.srr - (a * s.sr + b * s.szr);
}

// Bin of a value among sorted thresholds t (the number of thresholds below
// it) in about one comparison: a uniform bucket of [t_0, t_K-1] gives the
// count of thresholds in lower buckets, which are all below the value (the
// bucket map is monotone); only thresholds of its own bucket are compared.
struct BinLookup {
    const double* t = nullptr;
    int64_t K = 0, n_buckets = 1;
    double lo = 0.0, scale = 0.0;
    std::vector<int64_t> start;
    BinLookup() = default;
    explicit BinLookup(const std::vector<double>& th) : t(th.data()), K(static_cast<int64_t>(th.size())) {
        if (K == 0) return;
        n_buckets = 4 * K;
        lo = th.front();
        const double span = th.back() - th.front();
        const double sc = span > 0.0 ? static_cast<double>(n_buckets) / span : 0.0;
        scale = std::isfinite(sc) ? sc : 0.0;
        start.assign(static_cast<size_t>(n_buckets), 0);
        int64_t k = 0;
        for (int64_t b = 0; b < n_buckets; ++b) {
            while (k < K && bucket(th[k]) < b) ++k;
            start[b] = k;
        }
    }
    inline int64_t bucket(double x) const {
        const double u = (x - lo) * scale;
        if (!(u > 0.0)) return 0;
        return u < static_cast<double>(n_buckets - 1) ? static_cast<int64_t>(u) : n_buckets - 1;
    }
    inline int64_t bin(double x) const {
        if (K == 0) return 0;
        int64_t k = start[bucket(x)];
        // the first comparison decides most values: keep it free of branches
        k += static_cast<int64_t>(k < K) & static_cast<int64_t>(t[std::min(k, K - 1)] < x);
        while (k < K && t[k] < x) ++k;
        return k;
    }
};

// A finite value's order-preserving 64-bit key (negative values: every bit flipped; others:
// the sign bit set), and back: keys order as the values, -0 before +0.
inline uint64_t order_key(double v) {
    uint64_t k;
    std::memcpy(&k, &v, 8);
    return (k >> 63) ? ~k : (k | (uint64_t(1) << 63));
}
inline double key_value(uint64_t k) {
    k = (k >> 63) ? (k & ~(uint64_t(1) << 63)) : ~k;
    double v;
    std::memcpy(&v, &k, 8);
    return v;
}

constexpr int KEY_BITS = 11;                    // bits of a key's digit in a radix selection
constexpr int64_t KEY_DIGITS = int64_t(1) << KEY_BITS;
constexpr int64_t SELECT_SORTED = 48;           // keys sorted outright rather than split by a digit

// The digit of key k below bit `top` (the KEY_BITS bits under it, fewer at the key's end).
inline int64_t key_digit(uint64_t k, int top) {
    const int low = std::max(0, top - KEY_BITS);
    return static_cast<int64_t>((k >> low) & ((uint64_t(1) << (top - low)) - 1));
}

// The keys at the ascending ranks rank[0 .. n_ranks) (each in [0, n)) of the n keys a, into
// out: the keys a sort would leave there, whatever the order of a. A most-significant-digit
// radix selection below bit `top` (the digits above it equal in all of a) that descends only
// into the digits holding a wanted rank; a and s (n keys of scratch) are left permuted.
inline void radix_select(uint64_t* a, uint64_t* s, int64_t n, int top, const int64_t* rank, int64_t n_ranks,
                         uint64_t* out) {
    if (n_ranks == 0) return;
    if (top <= 0 || n <= SELECT_SORTED) {
        // top 0: every digit of every key is the same
        if (top > 0) std::sort(a, a + n);
        for (int64_t r = 0; r < n_ranks; ++r) out[r] = a[top > 0 ? rank[r] : 0];
        return;
    }
    std::vector<int64_t> start(static_cast<size_t>(KEY_DIGITS + 1), 0);
    for (int64_t i = 0; i < n; ++i) ++start[key_digit(a[i], top) + 1];
    const int next = std::max(0, top - KEY_BITS);
    if (start[key_digit(a[0], top) + 1] == n) {
        radix_select(a, s, n, next, rank, n_ranks, out);
        return;
    }
    for (int64_t d = 0; d < KEY_DIGITS; ++d) start[d + 1] += start[d];
    {
        std::vector<int64_t> at(start.begin(), start.end() - 1);
        for (int64_t i = 0; i < n; ++i) s[at[key_digit(a[i], top)]++] = a[i];
    }
    // the ranks are ascending: those of one digit follow each other
    std::vector<int64_t> local;
    for (int64_t r = 0; r < n_ranks;) {
        const int64_t d = std::upper_bound(start.begin(), start.end(), rank[r]) - start.begin() - 1;
        const int64_t lo = start[d], hi = start[d + 1];
        int64_t e = r;
        local.clear();
        while (e < n_ranks && rank[e] < hi) local.push_back(rank[e++] - lo);
        radix_select(s + lo, a + lo, hi - lo, next, local.data(), e - r, out + r);
        r = e;
    }
}

struct Candidate {
    double gain = -std::numeric_limits<double>::infinity();
    double threshold = 0.0;
    int64_t feature = -1;
    int64_t bin = -1;  // of the binned search: rows of the feature's bins up to this one go left
};

// Adds to G the products of the listed rows of V (stride E, a multiple of the
// vector width L, zero past e entries (1, z, y)) with the same rows weighted,
// Vw = w v. G has e rows of stride E, each kept from its first column's aligned
// group of L on (row a from column a & ~(L - 1)): the entries left of the
// diagonal are not wanted. G is taken in tiles of four rows by up to NC vectors,
// each held in registers over all the listed rows (every entry is summed over
// the rows in their order), so a row's values are loaded once per tile.
#if defined(__GNUC__)
template <class Vec, int L, int NR, int NC>
__attribute__((always_inline)) inline void gram_tile(const double* __restrict V, const double* __restrict Vw,
                                                     const int32_t* __restrict idx, int64_t n, int64_t E, int64_t a0,
                                                     int64_t c0, double* __restrict G) {
    auto at = [](const double* q) {
        Vec x;
        std::memcpy(&x, q, sizeof x);
        return x;
    };
    Vec acc[NR][NC];
#pragma GCC unroll 4
    for (int r = 0; r < NR; ++r)
#pragma GCC unroll 4
        for (int c = 0; c < NC; ++c) acc[r][c] = at(G + (a0 + r) * E + c0 + L * c);
    for (int64_t k = 0; k < n; ++k) {
        const double* v = V + idx[k] * E;
        const double* vw = Vw + idx[k] * E;
        Vec col[NC];
#pragma GCC unroll 4
        for (int c = 0; c < NC; ++c) col[c] = at(v + c0 + L * c);
#pragma GCC unroll 4
        for (int r = 0; r < NR; ++r) {
            // the scalar times a vector: a broadcast straight from memory (adding it to a
            // zero vector would take an addition and a shuffle on the arithmetic ports)
            const double x = vw[a0 + r];
#pragma GCC unroll 4
            for (int c = 0; c < NC; ++c) acc[r][c] += x * col[c];
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < NR; ++r)
#pragma GCC unroll 4
        for (int c = 0; c < NC; ++c) std::memcpy(G + (a0 + r) * E + c0 + L * c, &acc[r][c], sizeof(Vec));
}

template <class Vec, int L, int NCMAX>
__attribute__((always_inline)) inline void gram_tiles(const double* __restrict V, const double* __restrict Vw,
                                                      const int32_t* __restrict idx, int64_t n, int64_t e, int64_t E,
                                                      double* __restrict G) {
    if (n == 0) return;
    for (int64_t a0 = 0; a0 < e; a0 += 4) {
        const int64_t nr = std::min<int64_t>(4, e - a0);
        for (int64_t c0 = a0 & ~int64_t(L - 1); c0 < E; c0 += L * NCMAX) {
            const int64_t nc = std::min<int64_t>(NCMAX, (E - c0) / L);
#define PVX_GLM_TILE(R, C)                                                  \
    if (nr == R && nc == C) {                                               \
        gram_tile<Vec, L, R, (C <= NCMAX ? C : NCMAX)>(V, Vw, idx, n, E, a0, c0, G); \
        continue;                                                           \
    }
            PVX_GLM_TILE(4, 3) PVX_GLM_TILE(4, 2) PVX_GLM_TILE(4, 1) PVX_GLM_TILE(3, 3) PVX_GLM_TILE(3, 2)
            PVX_GLM_TILE(3, 1) PVX_GLM_TILE(2, 3) PVX_GLM_TILE(2, 2) PVX_GLM_TILE(2, 1) PVX_GLM_TILE(1, 3)
            PVX_GLM_TILE(1, 2) PVX_GLM_TILE(1, 1)
#undef PVX_GLM_TILE
        }
    }
}
#endif

PVX_GLMTREE_CLONES
static void gram_padded(const double* __restrict V, const double* __restrict Vw, const int32_t* __restrict idx,
                        int64_t n, int64_t e, int64_t E, double* __restrict G) {
#if defined(__GNUC__)
    // two vectors a tile: twelve accumulators would not leave the sixteen registers room
    gram_tiles<V4, 4, 2>(V, Vw, idx, n, e, E, G);
#else
    for (int64_t k = 0; k < n; ++k) {
        const double* v = V + idx[k] * E;
        const double* vw = Vw + idx[k] * E;
        for (int64_t a = 0; a < e; ++a) {
            double* Grow = G + a * E;
            for (int64_t c = a & ~int64_t(3); c < E; ++c) Grow[c] += vw[a] * v[c];
        }
    }
#endif
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
// The same on eight-wide vectors, where the processor has them (twice the
// products per instruction on the sums that dominate the full criterion).
typedef double V8 __attribute__((vector_size(64)));
__attribute__((target("avx512f"))) static void gram_padded8(const double* __restrict V, const double* __restrict Vw,
                                                            const int32_t* __restrict idx, int64_t n, int64_t e,
                                                            int64_t E, double* __restrict G) {
    gram_tiles<V8, 8, 3>(V, Vw, idx, n, e, E, G);
}
inline bool wide_vectors() {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}
#else
inline bool wide_vectors() { return false; }
static void gram_padded8(const double* V, const double* Vw, const int32_t* idx, int64_t n, int64_t e, int64_t E,
                         double* G) {
    gram_padded(V, Vw, idx, n, e, E, G);
}
#endif

// The tiled sums on the widest vectors the processor has (both give the same sums).
inline void gram_tiled(const double* V, const double* Vw, const int32_t* idx, int64_t n, int64_t e, int64_t E,
                       double* G) {
    if (wide_vectors())
        gram_padded8(V, Vw, idx, n, e, E, G);
    else
        gram_padded(V, Vw, idx, n, e, E, G);
}

// Row stride of the padded sums for e columns: whole vectors of the kernel in use.
inline int64_t padded_stride(int64_t e) { return wide_vectors() ? (e + 7) & ~int64_t(7) : (e + 3) & ~int64_t(3); }

// Adds to G (upper triangle, e x e with e = p + 2) the weighted products of the rows
// v = (1, x - centre, y) of the consecutive rows [lo, hi) of X: blocks of rows are laid
// out once, padded, and summed in the register tiles of gram_padded. A block's row is laid
// out as (x - centre, y, 1), on a block aligned to a cache line, so that its stores and the
// tiles' loads are aligned; every product of the upper triangle is the one the order
// (1, x - centre, y) gives (w 1 u = w u 1 = w u exactly).
PVX_GLMTREE_CLONES
static void gram_centred(const double* __restrict X, const double* __restrict y, const double* __restrict w,
                         int64_t lo, int64_t hi, int64_t p, const double* __restrict centre, double* G) {
    const int64_t e = p + 2, E = padded_stride(e);
    constexpr int64_t BLOCK = 64;  // rows of a block: its two layouts stay in L1
    std::vector<double> buf(static_cast<size_t>(2 * BLOCK * E + 8), 0.0);
    double* V = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(buf.data()) + 63) & ~uintptr_t(63));
    double* Vw = V + BLOCK * E;
    std::vector<double> S(static_cast<size_t>(e * E), 0.0);
    std::vector<int32_t> idx(static_cast<size_t>(BLOCK));
    for (int64_t r = 0; r < BLOCK; ++r) idx[r] = static_cast<int32_t>(r);
    for (int64_t b = lo; b < hi; b += BLOCK) {
        const int64_t nr = std::min(BLOCK, hi - b);
        for (int64_t r = 0; r < nr; ++r) {
            const double* x = X + (b + r) * p;
            double* v = V + r * E;
            double* vw = Vw + r * E;
            const double wi = w[b + r];
            int64_t j = 0;
#if defined(__GNUC__)
            // the weighted row from the values, not read back from v
            for (; j + 4 <= p; j += 4) {
                V4 xv, cv;
                std::memcpy(&xv, x + j, sizeof xv);
                std::memcpy(&cv, centre + j, sizeof cv);
                const V4 u = xv - cv, wu = wi * u;
                std::memcpy(v + j, &u, sizeof u);
                std::memcpy(vw + j, &wu, sizeof wu);
            }
#endif
            for (; j < p; ++j) {
                const double u = x[j] - centre[j];
                v[j] = u;
                vw[j] = wi * u;
            }
            v[p] = y[b + r];
            vw[p] = wi * y[b + r];
            v[p + 1] = 1.0;
            vw[p + 1] = wi;
        }
        gram_tiled(V, Vw, idx.data(), nr, e, E, S.data());
    }
    // entry k of (1, x - centre, y) is column k - 1 here, the 1 the last
    for (int64_t a = 0; a < e; ++a) {
        const int64_t qa = a == 0 ? e - 1 : a - 1;
        for (int64_t c = a; c < e; ++c) {
            const int64_t qc = c == 0 ? e - 1 : c - 1;
            G[a * e + c] += S[std::min(qa, qc) * E + std::max(qa, qc)];
        }
    }
}

// The logistic booster's per-row arithmetic on a double or, four rows at once, on a GCC
// vector (the same operations in the same order: each row gets the same bits either way).
inline uint64_t float_bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
inline double bits_float(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}
template <class T>
inline T splat(double v) {
    return T{} + v;
}
template <>
inline double splat<double>(double v) {
    return v;
}
#if defined(__GNUC__)
typedef uint64_t U4 __attribute__((vector_size(32)));
inline U4 float_bits(V4 x) { return reinterpret_cast<U4&>(x); }
inline V4 bits_float(U4 b) { return reinterpret_cast<V4&>(b); }
// four doubles from or to memory of any alignment
__attribute__((always_inline)) inline V4 load4(const double* a) {
    V4 v;
    std::memcpy(&v, a, sizeof v);
    return v;
}
__attribute__((always_inline)) inline void store4(double* a, V4 v) { std::memcpy(a, &v, sizeof v); }
#endif

// sum c[k] x^k over k < N by Horner's rule, from the highest power down.
template <class T, int N>
inline T horner(T x, const double (&c)[N]) {
    T q = splat<T>(c[N - 1]);
    for (int k = N - 2; k >= 0; --k) q = q * x + c[k];
    return q;
}

// e^x for |x| <= 8 (NaN stays NaN): x = n ln 2 + r, |r| <= ln 2 / 2, e^r by its Taylor
// polynomial of degree 13 (truncated below a hundredth of an ulp), times 2^n put into the
// exponent bits; within 1.2 ulps of e^x, and the same on every processor (this build
// fuses no multiply-adds).
template <class T>
inline T exp_bounded(T x) {
    const double shifter = 0x1.8p52;  // adding it rounds to an integer, kept in the low bits
    T kd = x * 1.4426950408889634 + shifter;
    const auto ki = float_bits(kd);
    kd -= shifter;
    // ln 2 in two parts, the first exact times any integer of 12 bits
    const T r = (x - kd * 6.93147180369123816490e-01) - kd * 1.90821492927058770002e-10;
    static constexpr double c[] = {1.0,           1.0,           0.5,
                                   1.0 / 6.0,     1.0 / 24.0,    1.0 / 120.0,
                                   1.0 / 720.0,   1.0 / 5040.0,  1.0 / 40320.0,
                                   1.0 / 362880.0, 1.0 / 3628800.0, 1.0 / 39916800.0,
                                   1.0 / 479001600.0, 1.0 / 6227020800.0};
    return horner(r, c) * bits_float((ki - 0x4338000000000000ULL + 1023) << 52);
}

// The natural logarithm of a positive normal x (NaN stays NaN): x = 2^k m with m in
// [sqrt(1/2), sqrt(2)), log m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172, by its
// series to s^23 (truncated below a hundredth of an ulp); within 2 ulps, the same on every
// processor.
template <class T>
inline T log_normal(T x) {
    const double shifter = 0x1.8p52;
    const auto bits = float_bits(x);
    // the exponent as a double: its integer put into the shifter's low bits
    T k = bits_float((bits >> 52) + (0x4338000000000000ULL - 1023)) - shifter;
    T m = bits_float((bits & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL);
    const auto big = m > 1.4142135623730951;
    m = big ? m * 0.5 : m;
    k = big ? k + 1.0 : k;
    const T s = (m - 1.0) / (m + 1.0), s2 = s * s;
    static constexpr double c[] = {1.0 / 3.0,  1.0 / 5.0,  1.0 / 7.0,  1.0 / 9.0,  1.0 / 11.0, 1.0 / 13.0,
                                   1.0 / 15.0, 1.0 / 17.0, 1.0 / 19.0, 1.0 / 21.0, 1.0 / 23.0};
    const T q = horner(s2, c);
    const T r = k * 6.93147180369123816490e-01 + (2.0 * s + (2.0 * s * s2 * q + k * 1.90821492927058770002e-10));
    return x != x ? x : r;
}

// A row's log likelihood y log p + (1 - y) log(1 - p) at p clipped to [1e-7, 1 - 1e-7].
template <class T>
inline T log_likelihood(T y, T p) {
    p = p < 1e-7 ? splat<T>(1e-7) : p;
    p = p > 1.0 - 1e-7 ? splat<T>(1.0 - 1e-7) : p;
    return y * log_normal<T>(p) + (1.0 - y) * log_normal<T>(1.0 - p);
}

// w ll (w null: ll) of n rows into t, ll their log likelihoods.
PVX_GLMTREE_CLONES
static void log_likelihood_terms(const double* __restrict y, const double* __restrict p, const double* __restrict w,
                                 int64_t n, double* __restrict t) {
    int64_t i = 0;
#if defined(__GNUC__)
    for (; i + 4 <= n; i += 4) {
        const V4 wv = w != nullptr ? load4(w + i) : splat<V4>(1.0);
        store4(t + i, wv * log_likelihood<V4>(load4(y + i), load4(p + i)));
    }
#endif
    for (; i < n; ++i) t[i] = (w != nullptr ? w[i] : 1.0) * log_likelihood<double>(y[i], p[i]);
}

// The sums of t and of w (w null: the count) over n rows, each in four lanes by row mod 4
// (a lane in row order) added at the end as (0 + 1) + (2 + 3).
static void lane_sums(const double* __restrict t, const double* __restrict w, int64_t n, double* out) {
    double a[4] = {0.0, 0.0, 0.0, 0.0}, b[4] = {0.0, 0.0, 0.0, 0.0};
    int64_t i = 0;
#if defined(__GNUC__)
    V4 va = splat<V4>(0.0), vb = splat<V4>(0.0);
    for (; i + 4 <= n; i += 4) {
        va += load4(t + i);
        vb += w != nullptr ? load4(w + i) : splat<V4>(1.0);
    }
    for (int l = 0; l < 4; ++l) {
        a[l] = va[l];
        b[l] = vb[l];
    }
#endif
    for (; i < n; ++i) {
        a[i & 3] += t[i];
        b[i & 3] += w != nullptr ? w[i] : 1.0;
    }
    out[0] = (a[0] + a[1]) + (a[2] + a[3]);
    out[1] = (b[0] + b[1]) + (b[2] + b[3]);
}

// Sums of w ll and w (w null: of ll and the count) over n rows, ll their log likelihoods.
static void log_likelihood_sums(const double* y, const double* p, const double* w, int64_t n, double* out) {
    GlmSums t(static_cast<size_t>(n));
    log_likelihood_terms(y, p, w, n, t.data());
    lane_sums(t.data(), w, n, out);
}

// The probability of a score clipped to [-8, 8] (NaN stays NaN, as NumPy's clip keeps it).
template <class T>
inline T logit_prob(T r) {
    r = r < -8.0 ? splat<T>(-8.0) : r;
    r = r > 8.0 ? splat<T>(8.0) : r;
    return 1.0 / (1.0 + exp_bounded<T>(-r));
}

// The next fit's working response of a row of probability q and label y.
template <class T>
inline T logit_response(T q, T y) {
    // one division: 1 / q for a non-zero label, else -1 / (1 - q)
    const auto up = y != 0.0;
    T v = (up ? splat<T>(1.0) : splat<T>(-1.0)) / (up ? q : 1.0 - q);
    v = v < -8.0 ? splat<T>(-8.0) : v;
    return v > 8.0 ? splat<T>(8.0) : v;
}

// A logistic booster's update of n rows from the tree's predictions f (clipped before, see
// GlmTreeCache::Logit): raw += rate f, then the probabilities and, with hess, the
// hessians q (1 - q) sw and the next responses z.
PVX_GLMTREE_CLONES
static void logit_rows(const double* __restrict f, const double* __restrict label, const double* __restrict sw,
                       int64_t n, double rate, double* __restrict raw, double* __restrict prob,
                       double* __restrict hess, double* __restrict z) {
    int64_t i = 0;
#if defined(__GNUC__)
    for (; i + 4 <= n; i += 4) {
        const V4 r = load4(raw + i) + rate * load4(f + i);
        store4(raw + i, r);
        const V4 q = logit_prob<V4>(r);
        store4(prob + i, q);
        if (hess == nullptr) continue;
        store4(hess + i, q * (1.0 - q) * load4(sw + i));
        store4(z + i, logit_response<V4>(q, load4(label + i)));
    }
#endif
    for (; i < n; ++i) {
        const double r = raw[i] + rate * f[i];
        raw[i] = r;
        const double q = logit_prob<double>(r);
        prob[i] = q;
        if (hess == nullptr) continue;
        hess[i] = q * (1.0 - q) * sw[i];
        z[i] = logit_response<double>(q, label[i]);
    }
}

// The weights h / total, at least floor (NaN stays NaN).
PVX_GLMTREE_CLONES
static void logit_weights(const double* __restrict h, int64_t n, double total, double floor, double* __restrict w) {
    for (int64_t i = 0; i < n; ++i) {
        const double v = h[i] / total;
        w[i] = v < floor ? floor : v;
    }
}

// A tree's prediction clipped to [lo, hi] with clip, NaN staying NaN as NumPy's clip keeps it.
inline double clipped(double f, bool clip, double lo, double hi) {
    if (!clip) return f;
    f = f < lo ? lo : f;
    return f > hi ? hi : f;
}

// Into f[i - lo], for the rows [lo, hi) of X whose leaves are known (leaf), the clipped
// value of their leaf's model (see node_value), fetching the rows of X before `end` a few
// rows ahead.
PVX_GLMTREE_CLONES
static void leaf_values(const double* __restrict X, const int64_t* __restrict leaf, int64_t lo, int64_t hi,
                        int64_t end, int64_t p, const double* __restrict coef, const double* __restrict icpt,
                        bool clip, double clip_lo, double clip_hi, double* __restrict f) {
    constexpr int64_t AHEAD = 8;
    for (int64_t i = lo; i < hi; ++i) {
        if (i + AHEAD < end) {
            const char* xa = reinterpret_cast<const char*>(X + (i + AHEAD) * p);
            for (int64_t b = 0; b < p * 8; b += 64) __builtin_prefetch(xa + b);
        }
        const int64_t node = leaf[i];
        f[i - lo] = clipped(node_value(X + i * p, coef + node * p, icpt[node], p), clip, clip_lo, clip_hi);
    }
}

// The same for rows routed through a grown tree's node arrays.
PVX_GLMTREE_CLONES
static void routed_values(const double* __restrict X, int64_t lo, int64_t hi, int64_t p, const int64_t* left,
                          const int64_t* right, const int64_t* feature, const double* threshold,
                          const double* __restrict coef, const double* __restrict icpt, bool clip, double clip_lo,
                          double clip_hi, double* __restrict f) {
    for (int64_t i = lo; i < hi; ++i) {
        const double* x = X + i * p;
        const int64_t node = route(x, left, right, feature, threshold);
        f[i - lo] = clipped(node_value(x, coef + node * p, icpt[node], p), clip, clip_lo, clip_hi);
    }
}

#if defined(__GNUC__)
// Adds to m[j0 .. j0 + 4 NV) the weighted values w x of those columns of the rows [lo, hi),
// each column in row order, the NV vectors of sums held in registers over the rows.
template <int NV>
PVX_GLMTREE_INLINE void column_vectors(const double* __restrict X, const double* __restrict w, int64_t lo, int64_t hi,
                                       int64_t p, int64_t j0, double* __restrict m) {
    V4 a[NV];
    for (int v = 0; v < NV; ++v) a[v] = load4(m + j0 + 4 * v);
    for (int64_t i = lo; i < hi; ++i) {
        const double* x = X + i * p + j0;
        const double wi = w[i];
        for (int v = 0; v < NV; ++v) a[v] += wi * load4(x + 4 * v);
    }
    for (int v = 0; v < NV; ++v) store4(m + j0 + 4 * v, a[v]);
}
#endif

// Adds to the column sums m (p entries) the weighted values w x of the consecutive rows
// [lo, hi) of X, and their weights to sw, each sum in row order.
PVX_GLMTREE_CLONES
static void column_sums(const double* __restrict X, const double* __restrict w, int64_t lo, int64_t hi, int64_t p,
                        double* __restrict m, double& sw) {
    double s = sw;
    for (int64_t i = lo; i < hi; ++i) s += w[i];
    sw = s;
    // a block of columns held in registers over all the rows: adding into m row by row would
    // wait on every store
    int64_t j0 = 0;
#if defined(__GNUC__)
    for (; j0 + 16 <= p; j0 += 16) {
        V4 a0 = load4(m + j0), a1 = load4(m + j0 + 4), a2 = load4(m + j0 + 8), a3 = load4(m + j0 + 12);
        for (int64_t i = lo; i < hi; ++i) {
            const double* x = X + i * p + j0;
            const double wi = w[i];
            a0 += wi * load4(x);
            a1 += wi * load4(x + 4);
            a2 += wi * load4(x + 8);
            a3 += wi * load4(x + 12);
        }
        store4(m + j0, a0);
        store4(m + j0 + 4, a1);
        store4(m + j0 + 8, a2);
        store4(m + j0 + 12, a3);
    }
    // the columns left, up to three vectors of them, in one sweep of the rows
    switch ((p - j0) / 4) {
        case 3: column_vectors<3>(X, w, lo, hi, p, j0, m); j0 += 12; break;
        case 2: column_vectors<2>(X, w, lo, hi, p, j0, m); j0 += 8; break;
        case 1: column_vectors<1>(X, w, lo, hi, p, j0, m); j0 += 4; break;
        default: break;
    }
#endif
    for (; j0 < p; ++j0) {
        double a = m[j0];
        for (int64_t i = lo; i < hi; ++i) a += w[i] * X[i * p + j0];
        m[j0] = a;
    }
}

// The rows [lo, hi) of X (weights w) from their column sums m and weight total sw (see
// column_sums): their weighted mean into m, then the sums of products of (1, x - m, y)
// centred on it added to G (see gram_centred). False when a value is not finite (its sums
// are then NaN or infinite, even at weight zero).
static bool centred_gram(const double* X, const double* w, const double* y, int64_t lo, int64_t hi, int64_t p,
                         double* m, double sw, double* G) {
    double check = 0.0;
    for (int64_t j = 0; j < p; ++j) check += m[j] * 0.0;
    for (int64_t j = 0; j < p; ++j) m[j] = sw > 0.0 ? m[j] / sw : 0.0;
    gram_centred(X, y, w, lo, hi, p, m, G);
    const int64_t e = p + 2;
    for (int64_t k = 0; k < e * e; ++k) check += G[k] * 0.0;
    return check == 0.0;
}

// The weighted mean of the consecutive rows [lo, hi) of X (weights w) into m (p zeros on
// entry), then the sums of products centred on it added to G (see centred_gram).
static bool centred_sums(const double* X, const double* w, const double* y, int64_t lo, int64_t hi, int64_t p,
                         double* m, double* G) {
    double sw = 0.0;
    column_sums(X, w, lo, hi, p, m, sw);
    return centred_gram(X, w, y, lo, hi, p, m, sw, G);
}

// Bin of each of n values among K sorted thresholds, as Grower::bin_of gives
// it (the number of thresholds below the value), a threshold at a time over
// all values where K is small.
PVX_GLMTREE_CLONES
static void bin_column(const double* __restrict x, int64_t n, const double* __restrict t, int64_t K,
                       int32_t* __restrict code) {
    if (K <= 64) {
        for (int64_t r = 0; r < n; ++r) code[r] = 0;
        for (int64_t k = 0; k < K; ++k) {
            const double tk = t[k];
            for (int64_t r = 0; r < n; ++r) code[r] += (tk < x[r]);
        }
        return;
    }
    for (int64_t r = 0; r < n; ++r) code[r] = static_cast<int32_t>(std::lower_bound(t, t + K, x[r]) - t);
}

// The listed rows standardised into a block: V's row r = (1, (x - mean) inv, y) of
// rows[r] (stride E, its padding left as it is) and Vw's the same times the row's
// weight; with cols, xcol[c * stride + r] = x[cols[c]]. The rows' X, y and w are
// fetched a few rows ahead, as a node's rows are scattered over them.
PVX_GLMTREE_CLONES
static void standardise_rows(const double* __restrict X, const double* __restrict y, const double* __restrict w,
                             const int64_t* __restrict rows, int64_t n, int64_t p, const double* __restrict mean,
                             const double* __restrict inv, int64_t E, double* __restrict V, double* __restrict Vw,
                             const int64_t* cols = nullptr, int64_t n_cols = 0, int64_t stride = 0,
                             double* __restrict xcol = nullptr) {
    constexpr int64_t AHEAD = 16;
    for (int64_t r = 0; r < n; ++r) {
        if (r + AHEAD < n) fetch_row(X, y, w, p, rows[r + AHEAD]);
        const int64_t i = rows[r];
        const double* x = X + i * p;
        double* v = V + r * E;
        double* vw = Vw + r * E;
        const double wr = w[i], yi = y[i];
        v[0] = 1.0;
        vw[0] = wr;
        int64_t j = 0;
#if defined(__GNUC__)
        // both rows from the same registers: reading v back would wait on its unaligned stores
        for (; j + 4 <= p; j += 4) {
            V4 xv, mv, iv;
            std::memcpy(&xv, x + j, sizeof xv);
            std::memcpy(&mv, mean + j, sizeof mv);
            std::memcpy(&iv, inv + j, sizeof iv);
            const V4 z = (xv - mv) * iv;
            const V4 wz = wr * z;
            std::memcpy(v + j + 1, &z, sizeof z);
            std::memcpy(vw + j + 1, &wz, sizeof wz);
        }
#endif
        for (; j < p; ++j) {
            const double z = (x[j] - mean[j]) * inv[j];
            v[j + 1] = z;
            vw[j + 1] = wr * z;
        }
        v[p + 1] = yi;
        vw[p + 1] = wr * yi;
        for (int64_t c = 0; c < n_cols; ++c) xcol[c * stride + r] = x[cols[c]];
    }
}

// Per column of the row-major n x p matrix X (n > 0): its least and greatest value into lo and
// hi, and into zero the sum of its values times zero, NaN where a value is NaN or infinite;
// one pass over X.
PVX_GLMTREE_CLONES
static void column_range_rows(const double* __restrict X, int64_t n, int64_t p, double* __restrict lo,
                              double* __restrict hi, double* __restrict zero) {
    for (int64_t j = 0; j < p; ++j) {
        lo[j] = X[j];
        hi[j] = X[j];
        zero[j] = 0.0;
    }
    for (int64_t i = 0; i < n; ++i) {
        const double* x = X + i * p;
        for (int64_t j = 0; j < p; ++j) {
            const double v = x[j];
            lo[j] = v < lo[j] ? v : lo[j];
            hi[j] = v > hi[j] ? v : hi[j];
            zero[j] += v * 0.0;
        }
    }
}

class Grower {
public:
    Grower(const double* X, const double* y, const double* w, int64_t n, int64_t p, const GlmTreeConfig& cfg,
           const int64_t* custom_offsets, const double* custom_values, GlmTreeOut& out, GlmTreeCache* cache,
           double* fitted = nullptr, double* y_out = nullptr, double defer_rate = 0.0, bool defer = false)
        : X_(X), y_(y), w_(w), n_(n), p_(p), d_(p + 1), cfg_(cfg), custom_offsets_(custom_offsets),
          custom_values_(custom_values), out_(out), fitted_(fitted), y_out_(y_out), defer_rate_(defer_rate),
          shared_(cache), cache_(cache != nullptr && cache->same_weights ? cache : nullptr),
          defer_(defer && cache_ != nullptr && y_out != nullptr) {
        if (shared_ != nullptr && shared_->logit.active) {
            logit_ = &shared_->logit;
            if (w != logit_->w || y != logit_->z || cache_ != nullptr || y_out != nullptr)
                throw std::logic_error("A logistic fit takes the booster's own weights and response.");
        } else if (shared_ != nullptr) {
            // the next fit's root sums belong to the fit that follows a logistic one
            shared_->logit.root_ready = false;
        }
        const int64_t threads = std::max<int64_t>(1, cfg.n_threads);
        if (shared_ != nullptr && shared_->pool && shared_->pool_threads == threads) {
            pool_ = shared_->pool;
        } else {
            pool_ = std::make_shared<Pool>(threads);
            if (shared_ != nullptr) {
                shared_->pool = pool_;
                shared_->pool_threads = threads;
            }
        }
    }

    void run() {
        // the root's rows: every row, in order (kept from fit to fit in a cache)
        GlmRows own_rows;
        GlmRows& rows = shared_ != nullptr ? shared_->all_rows : own_rows;
        if (static_cast<int64_t>(rows.size()) != n_) {
            rows.resize(static_cast<size_t>(n_));
            for (int64_t i = 0; i < n_; ++i) rows[i] = i;
        }
        Stats root;
        NodeHist root_hist;
        if (shared_ != nullptr && shared_->pending && (cache_ == nullptr || y_out_ == nullptr))
            throw std::logic_error("A deferred update needs the cache of its weights and a response to update.");
        if (cache_ != nullptr && cache_->ready) {
            if (cache_->root_count != n_) throw std::invalid_argument("The fit cache belongs to other rows.");
            mean_ = cache_->mean;
            scale_ = cache_->scale;
            inv_scale_ = cache_->inv_scale;
            Update update;
            const bool updating = cache_->pending;
            if (updating) {
                cache_->response.resize(static_cast<size_t>(n_));
                update.leaf = cache_->pending_leaf.data();
                update.coef = cache_->pending_coef.data();
                update.intercept = cache_->pending_intercept.data();
                update.rate = cache_->pending_rate;
                update.out = cache_->response.data();
            }
            if (searched() && !cache_->root_cross.empty() && !cache_->root_fixed.empty() && cache_->bins &&
                make_bins() == cache_->bins) {
                // one sweep of the rows gives the root's sums with y per bin, and from them U'Wy
                bins_ = cache_->bins;
                // an empty model: the residuals are y itself
                root_hist.ytot = histogram(rows, std::vector<double>(), &cache_->root_fixed, nullptr, nullptr,
                                           updating ? &update : nullptr);
                const double yy = take_response(updating);
                root = root_from_bins(root_hist.ytot, yy);
            } else {
                if (updating) {
                    tasks(chunks(n_), [&](int64_t ch) {
                        const int64_t lo = ch * CHUNK, hi = std::min(n_, lo + CHUNK);
                        for (int64_t i = lo; i < hi; ++i) {
                            const int64_t node = update.leaf[i];
                            update.out[i] = y_[i] - update.rate * node_value(X_ + i * p_, update.coef + node * p_,
                                                                             update.intercept[node], p_);
                        }
                    });
                }
                take_response(updating);
                root = response_stats(cache_->root_gram, rows);
            }
        } else if (logit_ != nullptr && logit_->root_ready) {
            // taken by the previous fit's last pass, for these weights and response
            mean_ = std::move(logit_->mean);
            scale_ = std::move(logit_->scale);
            inv_scale_ = std::move(logit_->inv_scale);
            root = Stats(d_);
            root.G = std::move(logit_->root_gram);
            root.count = logit_->root_count;
            logit_->root_ready = false;
        } else {
            root = standardise_root();
            if (cache_ != nullptr) {
                cache_->mean = mean_;
                cache_->scale = scale_;
                cache_->inv_scale = inv_scale_;
                cache_->root_gram = root.G;
                cache_->root_count = n_;
                cache_->ready = true;
            }
        }
        total_weight_ = root.sw();
        if (splits() && !bins_) {
            // the full criterion's quantiles are ranked within the bins
            bins_ = make_bins();
            if (cfg_.simplified && cache_ != nullptr && cache_->root_cross.empty()) make_root_cross(rows);
        }
        if (notes_leaves()) {
            // every row's leaf is noted anew: the pending tree's leaves (used by now), or the last
            // logistic fit's, lend their memory
            if (cache_ != nullptr && cache_->pending_leaf.size() == static_cast<size_t>(n_))
                leaf_of_ = std::move(cache_->pending_leaf);
            else if (logit_ != nullptr && logit_->leaf.size() == static_cast<size_t>(n_))
                leaf_of_ = std::move(logit_->leaf);
            else
                leaf_of_.assign(static_cast<size_t>(n_), 0);
        }
        reserve_nodes();
        grow(rows, std::move(root), 0, std::move(root_hist));
        if (defer_) {
            // the next fit takes this tree's prediction of the rows in its first sweep
            cache_->pending_leaf = std::move(leaf_of_);
            cache_->pending_coef = out_.coef;
            cache_->pending_intercept = out_.intercept;
            cache_->pending_rate = defer_rate_;
            cache_->pending = true;
        } else if (logit_ != nullptr) {
            logit_pass();
        } else if (fitted_ != nullptr) {
            predict_fitted();
        }
    }

private:
    const double* X_;
    const double* y_;
    const double* w_;
    int64_t n_, p_, d_;
    GlmTreeConfig cfg_;
    const int64_t* custom_offsets_;
    const double* custom_values_;
    GlmTreeOut& out_;
    double* fitted_;        // the tree's prediction of every fitted row (or null)
    double* y_out_;         // the caller's response, updated by a pending tree (or null)
    double defer_rate_;
    std::vector<int64_t> leaf_of_;  // every row's leaf, where fitted_ is wanted or the update deferred
    GlmTreeCache* shared_;  // what depends on X alone: the workers and the bins
    GlmTreeCache* cache_;   // the same, when the weights are the cache's too (else null)
    bool defer_;            // the tree's prediction is left to the next fit (see GlmTreeCache::pending)
    GlmTreeCache::Logit* logit_ = nullptr;  // a logistic booster's fit (see GlmTreeCache::logit)
    std::vector<double> mean_, scale_, inv_scale_;
    double total_weight_ = 0.0;
    std::shared_ptr<Pool> pool_;
    std::shared_ptr<const GlmBins> bins_;
    // a node histogram's sums of one wave of shares, kept from node to node (without a cache)
    mutable GlmSums hist_part_;
    // a node's w r, w r2 and w per row (for a histogram cut into feature blocks) or its
    // standardised rows (see Packed): kept from node to node (in a cache, from tree to tree);
    // a node needs one or the other, never both
    mutable GlmScratch row_scratch_;
    // a node's partial U'WU (without a cache): kept from node to node
    mutable GlmSums gram_part_;
    GlmScratch& row_scratch() const { return shared_ != nullptr ? shared_->row_scratch : row_scratch_; }
    // polled by the calling thread between tasks (a task: a chunk of rows or a feature)
    mutable StopFlag stop_{STOP_POLL_TASKS};

    template <class F>
    void tasks(int64_t n_tasks, F&& f, int64_t n_first = 0) const {
        pool_->run(n_tasks, std::forward<F>(f), &stop_, n_first);
    }

    int64_t chunks(int64_t m) const { return (m + CHUNK - 1) / CHUNK; }
    inline double value(int64_t i, int64_t j) const { return X_[i * p_ + j]; }

    // The weighted mean and standard deviation of every feature and the
    // root's statistics in the standardised features, from one sweep of X:
    // every chunk of rows (in cache after its first read) gives its mean, then
    // its sums of products centred on it; the chunks are merged in order by the
    // pairwise update of centred sums, which loses nothing to cancellation.
    Stats standardise_root() {
        mean_.assign(static_cast<size_t>(p_), 0.0);
        scale_.assign(static_cast<size_t>(p_), 1.0);
        inv_scale_.assign(static_cast<size_t>(p_), 1.0);
        if (n_ == 0) return Stats(d_);
        const int64_t n_chunks = chunks(n_);
        std::vector<Stats> part(static_cast<size_t>(n_chunks), Stats(d_));
        std::vector<double> centre(static_cast<size_t>(n_chunks * p_), 0.0);
        // a non-finite value makes its chunk's sums NaN or infinite, even at weight zero
        std::vector<char> good(static_cast<size_t>(n_chunks), 0);
        tasks(n_chunks, [&](int64_t ch) {
            const int64_t lo = ch * CHUNK, hi = std::min(n_, lo + CHUNK);
            good[ch] = standardise_chunk(w_, y_, lo, hi, centre.data() + ch * p_, part[ch]);
        });
        for (char g : good)
            if (!g) throw std::invalid_argument("Input X or y contains NaN or infinity.");
        return merge_standardised(part, centre, 1.0, mean_, scale_, inv_scale_);
    }

    // A chunk's part of the standardisation (rows [lo, hi), weights wt, response yv): its
    // weighted mean into m (p zeros on entry), then the sums of products of (1, x - m, y)
    // centred on it into part. False when a value is not finite.
    bool standardise_chunk(const double* wt, const double* yv, int64_t lo, int64_t hi, double* m, Stats& part) const {
        part.count = hi - lo;
        return centred_sums(X_, wt, yv, lo, hi, p_, m, part.G.data());
    }

    // The chunks' parts merged in order by the pairwise update of centred sums, which
    // loses nothing to cancellation: the weighted mean, scale and inverse scale of every
    // feature, and the statistics in the standardised features, times `factor`.
    Stats merge_standardised(const std::vector<Stats>& part, const std::vector<double>& centre, double factor,
                             std::vector<double>& mean_out, std::vector<double>& scale_out,
                             std::vector<double>& inv_out) const {
        const int64_t p = p_, e = d_ + 1;
        const int64_t n_chunks = static_cast<int64_t>(part.size());
        mean_out.assign(static_cast<size_t>(p), 0.0);
        scale_out.assign(static_cast<size_t>(p), 1.0);
        inv_out.assign(static_cast<size_t>(p), 1.0);
        Stats root(d_);
        // merged: sums of products of (1, x - mean, y), with mean the running weighted mean
        Stats acc(d_);
        std::vector<double> mean(static_cast<size_t>(p), 0.0), delta(static_cast<size_t>(p));
        for (int64_t ch = 0; ch < n_chunks; ++ch) {
            const Stats& c = part[ch];
            const double* mc = centre.data() + ch * p;
            const double wa = acc.sw(), wc = c.sw(), wt = wa + wc;
            if (!(wc > 0.0)) {
                acc.count += c.count;
                continue;
            }
            // the chunk's sums moved to the merged mean m' = m + (wc / wt)(mc - m): per
            // side, x - m' = (x - mc) + (mc - m') and x - m' = (x - m) - (m' - m)
            std::vector<double> shift_c(static_cast<size_t>(p)), shift_a(static_cast<size_t>(p));
            for (int64_t j = 0; j < p; ++j) {
                delta[j] = mc[j] - mean[j];
                const double step = wt > 0.0 ? (wc / wt) * delta[j] : 0.0;
                shift_a[j] = -step;              // acc's rows: x - m' = (x - m) - step
                shift_c[j] = delta[j] - step;    // the chunk's rows: x - m' = (x - mc) + (mc - m')
            }
            auto moved = [&](const Stats& s, const std::vector<double>& sh, int64_t a, int64_t b) {
                // sum w (u_a + sh_a)(u_b + sh_b) for the feature columns a, b >= 1 (sh 0 elsewhere)
                const double ha = (a >= 1 && a <= p) ? sh[a - 1] : 0.0;
                const double hb = (b >= 1 && b <= p) ? sh[b - 1] : 0.0;
                return s.A(a, b) + ha * s.A(0, b) + hb * s.A(0, a) + ha * hb * s.sw();
            };
            Stats next(d_);
            for (int64_t a = 0; a < e; ++a)
                for (int64_t b = a; b < e; ++b) {
                    const double ca = wc > 0.0 ? moved(c, shift_c, a, b) : 0.0;
                    const double aa = wa > 0.0 ? moved(acc, shift_a, a, b) : 0.0;
                    next.G[a * e + b] = aa + ca;
                }
            next.count = acc.count + c.count;
            for (int64_t j = 0; j < p; ++j) mean[j] -= shift_a[j];
            acc = std::move(next);
        }
        const double W = acc.sw();
        for (int64_t j = 0; j < p; ++j) {
            const double v = W > 0.0 ? std::max(0.0, acc.A(j + 1, j + 1) / W) : 0.0;
            const double sd = std::sqrt(v);
            mean_out[j] = mean[j];
            // a constant feature keeps scale 1: its centred column is zero and gets no slope
            scale_out[j] = (sd > 1e-12 * std::max(1.0, std::fabs(mean_out[j])) && std::isfinite(sd)) ? sd : 1.0;
            inv_out[j] = 1.0 / scale_out[j];
        }
        // to the standardised columns z_j = (x_j - mean_j) / scale_j
        root.count = acc.count;
        for (int64_t a = 0; a < e; ++a) {
            const double fa = (a >= 1 && a <= p) ? inv_out[a - 1] : 1.0;
            for (int64_t b = a; b < e; ++b) {
                const double fb = (b >= 1 && b <= p) ? inv_out[b - 1] : 1.0;
                root.G[a * e + b] = acc.G[a * e + b] * fa * fb * factor;
            }
        }
        return root;
    }

    // Standardised row i with the leading 1 (d entries), then y_i.
    inline void unit_row(int64_t i, double* u) const {
        const double* x = X_ + i * p_;
        u[0] = 1.0;
        for (int64_t j = 0; j < p_; ++j) u[j + 1] = (x[j] - mean_[j]) * inv_scale_[j];
        u[d_] = y_[i];
    }

    // A node's rows standardised, (1, z, y) and zero padding, stride padded_stride(d + 1),
    // in the order of its rows: kept from its U'WU for its sweep, which then reads them
    // rather than gathering its rows of X a second time.
    struct Packed {
        const double* v = nullptr;  // in row_scratch()
        int64_t stride = 0;
    };

    // Shares of a histogram of m rows, and the blocks of features each share is cut into:
    // features are split too when shares alone leave threads idle.
    static int64_t hist_shares(int64_t m) { return std::max<int64_t>(1, std::min<int64_t>(HIST_SHARES, m / HIST_ROWS)); }
    int64_t feature_blocks(int64_t shares) const {
        const int64_t threads = std::max<int64_t>(1, cfg_.n_threads);
        return threads <= 1 ? 1 : std::min<int64_t>(p_, (threads + shares - 1) / shares);
    }

    // Blocks of features a sweep of m rows in `shares` shares is cut into: where the shares
    // alone leave threads idle, feature_blocks; where they fill the last round of tasks
    // poorly (16 shares on 12 threads: the second round a third busy), the root's sweep
    // takes the fewest blocks near the least time, if that gains a tenth. Time in a
    // feature's bin updates per row of a share: a task's per-row part costs about two more,
    // and the residual pass that a cut takes about two for every share a thread holds. Only
    // the root's rows run in order, read by every block as a stream; a node's scattered rows
    // cost each block far more. Within the residual pass's memory bound.
    int64_t sweep_blocks(int64_t m, int64_t shares) const {
        const int64_t threads = std::max<int64_t>(1, cfg_.n_threads);
        const int64_t least = feature_blocks(shares);
        if (threads <= 1 || least > 1 || m != n_ || 3 * m > n_ * p_ / 4) return least;
        auto time = [&](int64_t b) {
            const int64_t rounds = (shares * b + threads - 1) / threads;
            const double pass = b > 1 ? 2.0 * static_cast<double>(shares) / static_cast<double>(threads) : 0.0;
            return static_cast<double>(rounds * (2 + (p_ + b - 1) / b)) + pass;
        };
        const int64_t most = std::min<int64_t>(p_, 8);
        double low = time(1);
        for (int64_t b = 2; b <= most; ++b) low = std::min(low, time(b));
        if (time(1) <= 1.1 * low) return 1;
        int64_t b = 2;
        while (time(b) > 1.03 * low) ++b;
        return b;
    }

    // Whether a node of m rows keeps its standardised rows for its sweep: only where the
    // sweep reads them (a sweep cut into feature blocks reads X) and within a quarter of
    // X's size, so that peak memory stays bounded.
    bool keeps_rows(int64_t m) const {
        return feature_blocks(hist_shares(m)) == 1 && m * padded_stride(d_ + 1) <= n_ * p_ / 4;
    }

    // Statistics of the given rows, summed chunk by chunk in a fixed order; a
    // chunk's rows standardised into a block and summed in register tiles. With
    // `keep`, the standardised rows stay there.
    Stats node_stats(const GlmRows& rows, Packed* keep = nullptr) const {
        const int64_t m = static_cast<int64_t>(rows.size());
        const int64_t n_chunks = (m + GRAM_CHUNK - 1) / GRAM_CHUNK;
        const int64_t e = d_ + 1, E = padded_stride(e);
        double* kept = nullptr;
        if (keep != nullptr) {
            kept = row_scratch().take(static_cast<size_t>(m * E));
            keep->v = kept;
            keep->stride = E;
        }
        // the chunks' parts in scratch kept from node to node: freed here, each would go back
        // from the calling thread to the thread that took it
        const int64_t cell = e * E;
        GlmSums& part_scratch = shared_ != nullptr ? shared_->gram_scratch : gram_part_;
        if (part_scratch.size() < static_cast<size_t>(n_chunks * cell))
            part_scratch.resize(static_cast<size_t>(n_chunks * cell));
        double* const part = part_scratch.data();
        tasks(n_chunks, [&](int64_t ch) {
            const int64_t lo = ch * GRAM_CHUNK, n = std::min(m, lo + GRAM_CHUNK) - lo;
            // a thread's blocks serve all its chunks: rows write their entries, the padding stays zero
            static thread_local LineSums Vbuf, Vwbuf;
            if (static_cast<int64_t>(Vwbuf.size()) < GRAM_CHUNK * E) {
                Vbuf.assign(static_cast<size_t>(GRAM_CHUNK * E), 0.0);
                Vwbuf.assign(static_cast<size_t>(GRAM_CHUNK * E), 0.0);
            }
            double* V = kept != nullptr ? kept + lo * E : Vbuf.data();
            double* Vw = Vwbuf.data();
            if (kept != nullptr)
                for (int64_t r = 0; r < n; ++r)
                    for (int64_t a = e; a < E; ++a) V[r * E + a] = 0.0;
            static thread_local std::vector<int32_t> idx;
            if (static_cast<int64_t>(idx.size()) < GRAM_CHUNK) {
                idx.resize(static_cast<size_t>(GRAM_CHUNK));
                for (int64_t r = 0; r < GRAM_CHUNK; ++r) idx[r] = static_cast<int32_t>(r);
            }
            standardise_rows(X_, y_, w_, rows.data() + lo, n, p_, mean_.data(), inv_scale_.data(), E, V, Vw);
            std::fill(part + ch * cell, part + (ch + 1) * cell, 0.0);
            gram_tiled(V, Vw, idx.data(), n, e, E, part + ch * cell);
        });
        Stats total(d_);
        // each entry summed over the chunks in order; many chunks' parts are merged on the
        // workers, a row of entries a task
        const auto merge = [&](int64_t x) {
            for (int64_t y = x; y < e; ++y) {
                double s = total.G[x * e + y];
                for (int64_t ch = 0; ch < n_chunks; ++ch) s += part[ch * cell + x * E + y];
                total.G[x * e + y] = s;
            }
        };
        if (cfg_.n_threads > 1 && n_chunks >= MERGE_CHUNKS)
            tasks(e, merge);
        else
            for (int64_t x = 0; x < e; ++x) merge(x);
        total.count = m;
        return total;
    }

    // Statistics of the given rows from their known U'WU (gram, the layout of
    // Stats::G; its response entries are ignored): only the sums with y are
    // taken, chunk by chunk in a fixed order.
    Stats response_stats(const std::vector<double>& gram, const GlmRows& rows) const {
        const int64_t m = static_cast<int64_t>(rows.size());
        const int64_t n_chunks = chunks(m);
        const int64_t e = d_ + 1;
        std::vector<double> part(static_cast<size_t>(std::max<int64_t>(1, n_chunks) * e * e), 0.0);
        tasks(n_chunks, [&](int64_t ch) {
            const int64_t lo = ch * CHUNK, hi = std::min(m, lo + CHUNK);
            gram_rows_y(X_, y_, w_, rows.data() + lo, hi - lo, p_, mean_.data(), inv_scale_.data(),
                        part.data() + ch * e * e);
        });
        Stats total(d_);
        total.G = gram;
        for (int64_t a = 0; a < e; ++a) total.G[a * e + d_] = 0.0;
        for (int64_t ch = 0; ch < n_chunks; ++ch)
            for (int64_t a = 0; a < e; ++a) total.G[a * e + d_] += part[ch * e * e + a * e + d_];
        total.count = m;
        return total;
    }

    // A node's quantile sample kept from its screening to its fine search, which rank
    // the values of the same sampled rows: every feature's bin codes of the sampled
    // rows and how many of them lie below each bin.
    struct QuantileMemo {
        std::vector<int64_t> sample;  // the sampled rows
        std::vector<uint16_t> code;   // p columns of sample.size() bin codes
        std::vector<int32_t> start;   // per bin of every feature (laid out as GlmBins): sampled rows in lower bins
        std::vector<char> have;       // per feature: its codes and counts are taken
    };

    // Candidate thresholds as `compute_candidates` gives them; level 0 (the
    // root's rows) and 1 (the root's screening sample) are kept in the cache.
    std::vector<std::vector<double>> candidates(const GlmRows& rows, const std::vector<int64_t>& feats,
                                                int64_t grid, int level, QuantileMemo* memo = nullptr) const {
        if (cache_ == nullptr || level < 0) return compute_candidates(rows, feats, grid, memo);
        const auto key = std::make_pair(level, grid);
        auto it = cache_->candidates.find(key);
        if (it == cache_->candidates.end()) {
            std::vector<int64_t> all(static_cast<size_t>(p_));
            for (int64_t j = 0; j < p_; ++j) all[j] = j;
            it = cache_->candidates.emplace(key, compute_candidates(rows, all, grid)).first;
        }
        std::vector<std::vector<double>> out(feats.size());
        for (size_t f = 0; f < feats.size(); ++f) out[f] = it->second[static_cast<size_t>(feats[f])];
        return out;
    }

    // Sorted distinct candidate thresholds of every feature on the node: the
    // given custom points, or the values at ranks k*m/(grid+1), k = 1..grid,
    // of the node's m values (of an evenly spaced sample of QUANTILE_SAMPLE
    // rows when the node has more). The run's bins order the sampled values
    // coarsely: their counts per bin tell which bin holds each rank, and only
    // the values of those bins are gathered and ordered. A memo of the same
    // sampled rows keeps the codes and counts from the screening to the fine search.
    std::vector<std::vector<double>> compute_candidates(const GlmRows& rows,
                                                        const std::vector<int64_t>& feats, int64_t grid,
                                                        QuantileMemo* memo = nullptr) const {
        std::vector<std::vector<double>> out(feats.size());
        const int64_t rows_m = static_cast<int64_t>(rows.size());
        const int64_t m = std::min(rows_m, QUANTILE_SAMPLE);
        std::vector<int64_t> ranks;
        for (int64_t k = 1; k <= grid && m > 0; ++k) {
            int64_t r = static_cast<int64_t>((static_cast<long double>(k) * m) / (grid + 1));
            r = std::min(r, m - 1);
            if (ranks.empty() || ranks.back() != r) ranks.push_back(r);
        }
        const int64_t nf = static_cast<int64_t>(feats.size());
        const GlmBins& B = *bins_;
        const int64_t* off = B.offset.data();
        std::vector<int64_t> sample(static_cast<size_t>(ranks.empty() ? 0 : m));
        for (int64_t k = 0; k < static_cast<int64_t>(sample.size()); ++k)
            sample[k] = rows[m == rows_m ? k : (k * rows_m) / m];
        QuantileMemo own;
        QuantileMemo& mem = memo != nullptr ? *memo : own;
        if (!ranks.empty() && (mem.sample != sample || mem.have.empty())) {
            mem.sample = sample;
            mem.code.assign(static_cast<size_t>(m * p_), 0);
            mem.start.assign(static_cast<size_t>(off[p_]), 0);
            mem.have.assign(static_cast<size_t>(p_), 0);
        }
        auto custom = [&](int64_t j) {
            return custom_offsets_ != nullptr && custom_offsets_[j + 1] > custom_offsets_[j];
        };
        // the sampled rows' bin codes, one column per feature, gathered in one sweep
        std::vector<int64_t> missing;
        for (int64_t f = 0; f < nf; ++f)
            if (!ranks.empty() && !custom(feats[f]) && !mem.have[feats[f]]) missing.push_back(feats[f]);
        if (!missing.empty()) {
            uint16_t* code = mem.code.data();
            tasks(chunks(m), [&](int64_t ch) {
                const int64_t lo = ch * CHUNK, hi = std::min(m, lo + CHUNK);
                for (int64_t k = lo; k < hi; ++k)
                    for (int64_t j : missing) code[j * m + k] = static_cast<uint16_t>(B.bin(sample[k], j));
            });
        }
        tasks(nf, [&](int64_t f) {
            const int64_t j = feats[f];
            std::vector<double>& t = out[f];
            if (custom(j)) {
                t.assign(custom_values_ + custom_offsets_[j], custom_values_ + custom_offsets_[j + 1]);
            } else if (!ranks.empty()) {
                const uint16_t* code = mem.code.data() + j * m;
                const int64_t nbj = off[j + 1] - off[j];
                int32_t* start = mem.start.data() + off[j];
                if (!mem.have[j]) {
                    std::vector<int32_t> count(static_cast<size_t>(nbj), 0);
                    for (int64_t k = 0; k < m; ++k) ++count[code[k]];
                    for (int64_t b = 0, below = 0; b < nbj; ++b) {
                        start[b] = static_cast<int32_t>(below);
                        below += count[b];
                    }
                    mem.have[j] = 1;
                }
                // the bin of every rank: the last whose lower rows are at most the rank (not empty)
                std::vector<int64_t> at(ranks.size());
                for (size_t q = 0; q < ranks.size(); ++q)
                    at[q] = (std::upper_bound(start, start + nbj, static_cast<int32_t>(ranks[q])) - start) - 1;
                // those bins' values, each bin's in its own segment
                std::vector<int32_t> slot(static_cast<size_t>(nbj), -1);
                std::vector<int64_t> seg{0};
                for (size_t q = 0; q < at.size(); ++q) {
                    if (slot[at[q]] >= 0) continue;
                    slot[at[q]] = static_cast<int32_t>(seg.size() - 1);
                    const int64_t end = at[q] + 1 < nbj ? start[at[q] + 1] : m;
                    seg.push_back(seg.back() + end - start[at[q]]);
                }
                std::vector<double> buf(static_cast<size_t>(seg.back()));
                std::vector<int64_t> fill(seg.begin(), seg.end() - 1);
                for (int64_t k = 0; k < m; ++k) {
                    const int32_t s = slot[code[k]];
                    if (s >= 0) buf[fill[s]++] = value(sample[k], j);
                }
                // every bin's ranks put in place within its segment
                for (size_t q = 0; q < at.size();) {
                    const int64_t b = at[q];
                    size_t q1 = q + 1;
                    while (q1 < at.size() && at[q1] == b) ++q1;
                    double* base = buf.data() + seg[slot[b]];
                    std::vector<int64_t> local(ranks.begin() + q, ranks.begin() + q1);
                    for (int64_t& r : local) r -= start[b];
                    detail::multi_select(base, base, buf.data() + seg[slot[b] + 1], local.data(),
                                         local.data() + local.size());
                    for (int64_t r : local) t.push_back(base[r]);
                    q = q1;
                }
            }
            std::sort(t.begin(), t.end());
            t.erase(std::unique(t.begin(), t.end()), t.end());
        });
        return out;
    }

    // Bin of a value among K sorted thresholds: the number of thresholds below
    // it. Rows of bin k go left for every candidate k' >= k.
    static inline int64_t bin_of(double x, const double* t, int64_t K) {
        if (K <= 64) {
            int64_t b = 0;
            for (int64_t k = 0; k < K; ++k) b += (t[k] < x);
            return b;
        }
        return static_cast<int64_t>(std::lower_bound(t, t + K, x) - t);
    }

    bool admissible(int64_t count_l, double sw_l, int64_t count_r, double sw_r) const {
        return count_l >= cfg_.min_samples_leaf && count_r >= cfg_.min_samples_leaf && sw_l > 0.0 && sw_r > 0.0;
    }


    // Per-bin sums of the full criterion: out[f][b] = V'WV of the rows whose
    // value of feature feats[f] lies in bin b < K of its thresholds t[f] (see
    // bin_of). A block of rows is standardised once for a group of features,
    // sorted by each feature's bin and summed bin by bin in register tiles. The
    // rows are cut in shares fixed by their count, summed apart and added in
    // order, so the result does not depend on the number of threads; the
    // features are cut in groups by the thread count, which changes no sum.
    std::vector<std::vector<Stats>> full_bins(const GlmRows& rows, const std::vector<int64_t>& feats,
                                              const std::vector<std::vector<double>>& t) const {
        const int64_t nf = static_cast<int64_t>(feats.size()), e = d_ + 1;
        const int64_t E = padded_stride(e), cell = e * E;
        std::vector<std::vector<Stats>> out(static_cast<size_t>(nf));
        for (int64_t f = 0; f < nf; ++f) out[f].assign(t[f].size(), Stats(d_));
        full_sweep(rows, feats, t, cell, [&](FullBlock& sc, const double* V, const double* Vw, int64_t n,
                                             int64_t f, double* accf, int64_t* cntf) {
            const int64_t K = static_cast<int64_t>(t[f].size());
            // a counting sort of the block's rows by bin, keeping their order within a bin
            int32_t *code = sc.code.data(), *order = sc.order.data(), *start = sc.start.data();
            std::fill(start, start + K + 2, 0);
            for (int64_t r = 0; r < n; ++r) ++start[code[r] + 1];
            for (int64_t q = 0; q <= K; ++q) start[q + 1] += start[q];
            for (int64_t r = 0; r < n; ++r) order[start[code[r]]++] = static_cast<int32_t>(r);
            // start[q] is now the end of bin q
            for (int64_t q = 0, from = 0; q < K; from = start[q], ++q) {
                const int64_t cnt = start[q] - from;
                if (cnt == 0) continue;
                gram_tiled(V, Vw, order + from, cnt, e, E, accf + q * cell);
                cntf[q] += cnt;
            }
        }, [&](int64_t f, const double* g, const int64_t* cnt) {
            for (size_t q = 0; q < t[f].size(); ++q) {
                Stats& st = out[f][q];
                for (int64_t x = 0; x < e; ++x)
                    for (int64_t y = x; y < e; ++y) st.G[x * e + y] = g[q * cell + x * E + y];
                st.count = cnt[q];
            }
        });
        return out;
    }

    // Rows per standardised block of the full criterion's sums (in L2 with its
    // codes), most shares of a node's rows summed apart, and the memory a share's
    // per-bin sums of the features summed together may take at most.
    static constexpr int64_t FULL_CHUNK = 1024;
    static constexpr int64_t FULL_SHARES = 4;
    static constexpr size_t FULL_GROUP_BYTES = size_t(4) << 20;
    // a task's sums, kept from node to node
    struct FullScratch {
        std::vector<double> acc;
        std::vector<int64_t> cnt;
    };
    mutable std::vector<FullScratch> full_scratch_;
    // a thread's block of rows (memory by the threads, not by the tasks)
    struct FullBlock {
        LineSums V, Vw;
        std::vector<double> xcol;
        std::vector<int32_t> code, order, start;
    };
    static FullBlock& thread_block() {
        static thread_local FullBlock block;
        return block;
    }

    // The sweep behind full_bins and full_bins_y: per share of the rows and group of
    // features, every block's rows standardised into V (stride E, zero padded) and
    // weighted (Vw = w v) in the thread's block, each feature's bin codes in its code; bin(block,
    // V, Vw, n, f, acc, cnt) adds the block to feature f's sums (`width` doubles and
    // a count a bin). Then, per feature, total(f, sums, counts) receives the shares'
    // sums added in order.
    template <class Bin, class Total>
    void full_sweep(const GlmRows& rows, const std::vector<int64_t>& feats,
                    const std::vector<std::vector<double>>& t, int64_t width, Bin&& bin, Total&& total) const {
        const int64_t m = static_cast<int64_t>(rows.size()), nf = static_cast<int64_t>(feats.size());
        const int64_t e = d_ + 1, E = padded_stride(e);
        std::vector<int64_t> off(static_cast<size_t>(nf + 1), 0);
        int64_t k_max = 0;
        for (int64_t f = 0; f < nf; ++f) {
            off[f + 1] = off[f] + static_cast<int64_t>(t[f].size()) + 1;  // a bin past the last threshold too
            k_max = std::max<int64_t>(k_max, static_cast<int64_t>(t[f].size()));
        }
        if (m == 0 || nf == 0 || off[nf] == nf) {
            for (int64_t f = 0; f < nf; ++f) {
                std::vector<double> g(t[f].size() * static_cast<size_t>(width), 0.0);
                std::vector<int64_t> c(t[f].size(), 0);
                total(f, g.data(), c.data());
            }
            return;
        }
        const int64_t n_chunks = (m + FULL_CHUNK - 1) / FULL_CHUNK;
        const int64_t shares = std::min<int64_t>(n_chunks, FULL_SHARES);
        const int64_t threads = std::max<int64_t>(1, cfg_.n_threads);
        // groups of features, so that the shares' tasks fill the threads: the fewest rounds of
        // tasks times a task's work (its rows standardised, about two features' sums, and
        // the sums of its largest group)
        int64_t groups = 1;
        double least = std::numeric_limits<double>::infinity();
        for (int64_t g = 1; g <= std::min(nf, threads); ++g) {
            const double work = static_cast<double>((shares * g + threads - 1) / threads) *
                                static_cast<double>(2 + (nf + g - 1) / g);
            if (work < least) {
                least = work;
                groups = g;
            }
        }
        std::vector<int64_t> gf(static_cast<size_t>(groups + 1));
        for (int64_t g = 0; g <= groups; ++g) gf[g] = nf * g / groups;
        const int64_t n_tasks = shares * groups;
        if (static_cast<int64_t>(full_scratch_.size()) < n_tasks) full_scratch_.resize(static_cast<size_t>(n_tasks));
        tasks(n_tasks, [&](int64_t task) {
            const int64_t s = task / groups, g = task % groups, f0 = gf[g], f1 = gf[g + 1];
            FullScratch& out = full_scratch_[task];
            out.acc.assign(static_cast<size_t>((off[f1] - off[f0]) * width), 0.0);
            out.cnt.assign(static_cast<size_t>(off[f1] - off[f0]), 0);
            FullBlock& sc = thread_block();
            // the padding past e stays zero: rows write their e entries only
            if (sc.V.size() != static_cast<size_t>(FULL_CHUNK * E)) {
                sc.V.assign(static_cast<size_t>(FULL_CHUNK * E), 0.0);
                sc.Vw.assign(static_cast<size_t>(FULL_CHUNK * E), 0.0);
            }
            sc.xcol.resize(static_cast<size_t>((f1 - f0) * FULL_CHUNK));
            sc.code.resize(static_cast<size_t>(FULL_CHUNK));
            sc.order.resize(static_cast<size_t>(FULL_CHUNK));
            sc.start.resize(static_cast<size_t>(k_max + 2));
            double *V = sc.V.data(), *Vw = sc.Vw.data(), *xcol = sc.xcol.data();
            // a share's rows (even shares, so that equal tasks end together) in blocks
            const int64_t r0 = m * s / shares, r1 = m * (s + 1) / shares;
            for (int64_t lo = r0; lo < r1; lo += FULL_CHUNK) {
                const int64_t n = std::min(r1, lo + FULL_CHUNK) - lo;
                // with the group's columns of the block, while its row is in cache
                standardise_rows(X_, y_, w_, rows.data() + lo, n, p_, mean_.data(), inv_scale_.data(), E, V, Vw,
                                 feats.data() + f0, f1 - f0, FULL_CHUNK, xcol);
                for (int64_t f = f0; f < f1; ++f) {
                    const int64_t K = static_cast<int64_t>(t[f].size());
                    if (K == 0) continue;
                    bin_column(xcol + (f - f0) * FULL_CHUNK, n, t[f].data(), K, sc.code.data());
                    bin(sc, V, Vw, n, f, out.acc.data() + (off[f] - off[f0]) * width, out.cnt.data() + off[f] - off[f0]);
                }
            }
        });
        // per feature, its shares in order
        tasks(nf, [&](int64_t f) {
            int64_t g = 0;
            while (gf[g + 1] <= f) ++g;
            const int64_t K = static_cast<int64_t>(t[f].size());
            std::vector<double> sum(static_cast<size_t>(K * width), 0.0);
            std::vector<int64_t> cnt(static_cast<size_t>(K), 0);
            for (int64_t s = 0; s < shares; ++s) {
                const FullScratch& sc = full_scratch_[s * groups + g];
                const double* a = sc.acc.data() + (off[f] - off[gf[g]]) * width;
                const int64_t* c = sc.cnt.data() + off[f] - off[gf[g]];
                for (int64_t q = 0; q < K * width; ++q) sum[q] += a[q];
                for (int64_t q = 0; q < K; ++q) cnt[q] += c[q];
            }
            total(f, sum.data(), cnt.data());
        });
    }

    // Only the per-bin sums with the response of full_bins (per feature, K bins of
    // e entries: sum w u y for u = (1, z), then sum w y^2), in the same shares:
    // what a node whose sums without the response are known still needs.
    std::vector<std::vector<double>> full_bins_y(const GlmRows& rows, const std::vector<int64_t>& feats,
                                                 const std::vector<std::vector<double>>& t) const {
        const int64_t nf = static_cast<int64_t>(feats.size()), e = d_ + 1, E = padded_stride(e);
        std::vector<std::vector<double>> out(static_cast<size_t>(nf));
        full_sweep(rows, feats, t, E, [&](FullBlock& sc, const double* V, const double* Vw, int64_t n, int64_t,
                                          double* accf, int64_t*) {
            const int32_t* code = sc.code.data();
            // the products full_bins takes with y (v_d): (w v_a) y
            for (int64_t r = 0; r < n; ++r) {
                const double* vw = Vw + r * E;
                const double yi = V[r * E + d_];
                double* acc = accf + code[r] * E;
                for (int64_t a = 0; a < E; ++a) acc[a] += vw[a] * yi;
            }
        }, [&](int64_t f, const double* g, const int64_t*) {
            out[f].assign(t[f].size() * static_cast<size_t>(e), 0.0);
            for (size_t q = 0; q < t[f].size(); ++q)
                for (int64_t a = 0; a < e; ++a) out[f][q * e + a] = g[q * E + a];
        });
        return out;
    }

    // Per-bin sums of a group of features at a node (see full_bins): at the root and its
    // screening sample (level 0 and 1) with a cache, the sums without the response are
    // kept for later trees, which then take only the sums with y.
    std::vector<std::vector<Stats>> node_bins(const GlmRows& rows, const std::vector<int64_t>& feats,
                                              const std::vector<std::vector<double>>& t, int64_t grid,
                                              int level) const {
        if (cache_ == nullptr || level < 0) return full_bins(rows, feats, t);
        const int64_t e = d_ + 1, nf = static_cast<int64_t>(feats.size());
        auto& kept = cache_->full_fixed[std::make_pair(level, grid)];
        if (kept.empty()) kept.resize(static_cast<size_t>(p_));
        std::vector<int64_t> known, unknown;
        for (int64_t f = 0; f < nf; ++f) (kept[feats[f]].gram.empty() ? unknown : known).push_back(f);
        std::vector<std::vector<Stats>> out(static_cast<size_t>(nf));
        // the features and thresholds of the listed positions
        auto pick = [&](const std::vector<int64_t>& at, std::vector<int64_t>& fs, std::vector<std::vector<double>>& ts) {
            for (int64_t f : at) {
                fs.push_back(feats[f]);
                ts.push_back(t[f]);
            }
        };
        if (!unknown.empty()) {
            std::vector<int64_t> uf;
            std::vector<std::vector<double>> ut;
            pick(unknown, uf, ut);
            auto sums = full_bins(rows, uf, ut);
            for (size_t u = 0; u < unknown.size(); ++u) {
                const int64_t j = uf[u];
                const size_t K = ut[u].size();
                const size_t bytes = K * static_cast<size_t>(e * e) * sizeof(double) + K * sizeof(int64_t);
                if (cache_->full_fixed_bytes + bytes <= FULL_FIXED_BYTES && K > 0) {
                    GlmTreeCache::FullBins& fb = kept[j];
                    fb.gram.assign(K * static_cast<size_t>(e * e), 0.0);
                    fb.count.assign(K, 0);
                    for (size_t b = 0; b < K; ++b) {
                        const Stats& st = sums[u][b];
                        for (int64_t x = 0; x < d_; ++x)
                            for (int64_t y = x; y < d_; ++y) fb.gram[b * e * e + x * e + y] = st.G[x * e + y];
                        fb.count[b] = st.count;
                    }
                    cache_->full_fixed_bytes += bytes;
                }
                out[unknown[u]] = std::move(sums[u]);
            }
        }
        if (!known.empty()) {
            std::vector<int64_t> kf;
            std::vector<std::vector<double>> kt;
            pick(known, kf, kt);
            const auto ysum = full_bins_y(rows, kf, kt);
            for (size_t k = 0; k < known.size(); ++k) {
                const GlmTreeCache::FullBins& fb = kept[kf[k]];
                const size_t K = kt[k].size();
                std::vector<Stats>& bins = out[known[k]];
                bins.assign(K, Stats(d_));
                for (size_t b = 0; b < K; ++b) {
                    Stats& st = bins[b];
                    std::copy(fb.gram.begin() + b * e * e, fb.gram.begin() + (b + 1) * e * e, st.G.begin());
                    for (int64_t a = 0; a < e; ++a) st.G[a * e + d_] = ysum[k][b * e + a];
                    st.count = fb.count[b];
                }
            }
        }
        return out;
    }

    // Best candidate of each listed feature among its thresholds t (full criterion), from
    // its per-bin sums: every feature's left sides are summed bin by bin, then both sides
    // of all candidates are refitted on the threads, and each feature keeps its first best.
    std::vector<Candidate> search_full(const std::vector<int64_t>& feats, const std::vector<std::vector<Stats>>& bins,
                                       const std::vector<std::vector<double>>& t, const Stats& node,
                                       double J_node) const {
        const int64_t nf = static_cast<int64_t>(feats.size());
        std::vector<int64_t> off(static_cast<size_t>(nf + 1), 0);
        for (int64_t f = 0; f < nf; ++f) off[f + 1] = off[f] + static_cast<int64_t>(t[f].size());
        std::vector<Stats> left(static_cast<size_t>(off[nf]));
        std::vector<double> gain(static_cast<size_t>(off[nf]), -std::numeric_limits<double>::infinity());
        tasks(nf, [&](int64_t f) {
            Stats run(d_);
            for (int64_t k = 0; k < off[f + 1] - off[f]; ++k) {
                run.add(bins[f][k]);
                left[off[f] + k] = run;
            }
        });
        constexpr int64_t PER_TASK = 8;  // candidates: two solves each
        tasks((off[nf] + PER_TASK - 1) / PER_TASK, [&](int64_t task) {
            const int64_t c0 = task * PER_TASK, c1 = std::min(off[nf], (task + 1) * PER_TASK);
            std::vector<Stats> right(static_cast<size_t>(c1 - c0), Stats(d_));
            std::vector<int64_t> kept;
            for (int64_t c = c0; c < c1; ++c) {
                right[c - c0].diff(node, left[c]);
                const Stats &l = left[c], &rt = right[c - c0];
                if (admissible(l.count, l.sw(), rt.count, rt.sw())) kept.push_back(c);
            }
            // both sides of every kept candidate, the lanes of a batch filled up with the last
            std::vector<const Stats*> sides;
            for (int64_t c : kept) {
                sides.push_back(&left[c]);
                sides.push_back(&right[c - c0]);
            }
            std::vector<double> J(sides.size() + RIDGE_LANES);
#if defined(__GNUC__)
            std::vector<double> work(static_cast<size_t>(RIDGE_LANES * (2 * d_ * d_ + 2 * d_)));
            for (size_t b = 0; b < sides.size(); b += RIDGE_LANES) {
                const Stats* batch[RIDGE_LANES];
                for (int l = 0; l < RIDGE_LANES; ++l) batch[l] = sides[std::min(b + l, sides.size() - 1)];
                ridge_objectives(batch, cfg_.reg_lambda, J.data() + b, work.data());
            }
#else
            std::vector<double> beta(static_cast<size_t>(d_)), scratch(static_cast<size_t>(2 * d_ * d_));
            for (size_t b = 0; b < sides.size(); ++b) J[b] = ridge_fit(*sides[b], cfg_.reg_lambda, beta.data(), scratch.data());
#endif
            for (size_t q = 0; q < kept.size(); ++q) gain[kept[q]] = J_node - J[2 * q] - J[2 * q + 1];
        });
        std::vector<Candidate> out(static_cast<size_t>(nf));
        for (int64_t f = 0; f < nf; ++f)
            for (int64_t k = 0; k < off[f + 1] - off[f]; ++k)
                if (gain[off[f] + k] > out[f].gain) {
                    out[f].gain = gain[off[f] + k];
                    out[f].threshold = t[f][k];
                    out[f].feature = feats[f];
                }
        return out;
    }

    // Whether the root is searched for a split, and whether with the simplified criterion.
    bool splits() const { return cfg_.max_depth > 0 && p_ > 0 && n_ >= 2 * cfg_.min_samples_leaf; }
    bool searched() const { return cfg_.simplified && splits(); }

    // The cache's cross sums of the root bins (see GlmTreeCache::root_cross),
    // one feature per task over the rows in order; skipped when too large.
    void make_root_cross(const GlmRows& rows) const {
        const GlmBins& B = *bins_;
        const int64_t nb = B.offset[p_];
        if (static_cast<size_t>(nb) * 2 * d_ * sizeof(double) > ROOT_CROSS_BYTES) return;
        // each block sets its own bins (the threads fault in their pages, not the caller)
        GlmSums cross(static_cast<size_t>(nb * 2 * d_));
        // features in blocks, so that a row is standardised once per block; every bin is
        // summed over the rows in order by one task whatever the blocks
        // as few rounds of the threads as blocks of at most 8 features take, every thread busy
        const int64_t threads = std::max<int64_t>(1, cfg_.n_threads);
        const int64_t rounds = (p_ + 8 * threads - 1) / (8 * threads);
        const int64_t blocks = std::min<int64_t>(p_, rounds * threads);
        tasks(blocks, [&](int64_t fb) {
            const int64_t j0 = p_ * fb / blocks, j1 = p_ * (fb + 1) / blocks;
            const int64_t m = static_cast<int64_t>(rows.size());
            std::fill(cross.begin() + B.offset[j0] * 2 * d_, cross.begin() + B.offset[j1] * 2 * d_, 0.0);
            if (!B.code8.empty())
                cross_rows(X_, w_, B.code8.data(), rows.data(), m, p_, mean_.data(), inv_scale_.data(),
                           B.offset.data(), j0, j1, cross.data());
            else
                cross_rows(X_, w_, B.code16.data(), rows.data(), m, p_, mean_.data(), inv_scale_.data(),
                           B.offset.data(), j0, j1, cross.data());
        });
        cache_->root_cross = std::move(cross);
    }

    // The root's statistics from the cached U'WU, its per-bin sums with y
    // (ytot: w y and w y z in the residual columns) and its sum of w y^2.
    Stats root_from_bins(const GlmSums& ytot, double yy) const {
        const GlmBins& B = *bins_;
        Stats root(d_);
        root.G = cache_->root_gram;
        const int64_t e = d_ + 1;
        for (int64_t a = 0; a < d_; ++a) root.G[a * e + d_] = 0.0;
        for (int64_t b = B.offset[0]; b < B.offset[1]; ++b) root.G[d_] += ytot[b * H + 3];
        for (int64_t j = 0; j < p_; ++j)
            for (int64_t b = B.offset[j]; b < B.offset[j + 1]; ++b) root.G[(j + 1) * e + d_] += ytot[b * H + 4];
        root.G[d_ * e + d_] = yy;
        root.count = n_;
        return root;
    }

    // The root's residual sums per bin for its model beta from its sums with y:
    // sum w r = sum w y - beta' sum w u, sum w r z = sum w y z - beta' sum w z u.
    // (for the bins of feature j; tot: every bin's sums, these bins' written here)
    void residual_bins_of(int64_t j, const GlmSums& ytot, const std::vector<double>& beta, GlmSums& tot) const {
        const int64_t b0 = bins_->offset[j], b1 = bins_->offset[j + 1];
        const double* cross = cache_->root_cross.data();
        std::copy(ytot.begin() + b0 * H, ytot.begin() + b1 * H, tot.begin() + b0 * H);
        for (int64_t b = b0; b < b1; ++b) {
            const double* D = cross + b * 2 * d_;
            const double* C = D + d_;
            double fd = 0.0, fc = 0.0;
            for (int64_t q = 0; q < d_; ++q) {
                fd += beta[q] * D[q];
                fc += beta[q] * C[q];
            }
            tot[b * H + 3] -= fd;
            tot[b * H + 4] -= fc;
        }
    }

    // The global bins of every feature (see GlmBins), kept in the cache.
    std::shared_ptr<const GlmBins> make_bins() const {
        const int64_t max_bins = std::min<int64_t>(
            65534, std::max<int64_t>(MIN_BINS, 4 * std::max(cfg_.n_split_grid, cfg_.n_screen_grid)));
        if (shared_ != nullptr && shared_->bins && shared_->bins->max_bins == max_bins) return shared_->bins;
        auto B = std::make_shared<GlmBins>();
        B->max_bins = max_bins;
        B->p = p_;
        // edges: the values at evenly spaced ranks of an evenly spaced sample of the rows, every
        // value when the sample holds few enough, then the column's largest value
        const int64_t ms = std::min(n_, BIN_SAMPLE);
        std::vector<int64_t> ranks;
        for (int64_t b = 0; b < std::min(ms, max_bins); ++b) {
            const int64_t r = ms <= max_bins ? b : ((b + 1) * ms) / max_bins - 1;
            if (ranks.empty() || ranks.back() != r) ranks.push_back(r);
        }
        std::vector<std::vector<double>> edges(static_cast<size_t>(p_));
        B->custom.assign(static_cast<size_t>(p_), 0);
        // a column's selection holds 16 bytes a sampled row: so many columns at once that
        // their scratch stays within a quarter of X (at least one)
        const int64_t wave = std::max<int64_t>(
            1, static_cast<int64_t>((static_cast<double>(n_) * p_ * 8) / 4 / (16.0 * std::max<int64_t>(ms, 1))));
        // the edges at the sample's ranks, then the column's largest value
        auto sorted_unique = [](std::vector<double>& e) {
            std::sort(e.begin(), e.end());
            e.erase(std::unique(e.begin(), e.end()), e.end());
        };
        auto finish = [&](std::vector<double>& e, double top) {
            sorted_unique(e);
            if (e.empty() || top > e.back()) e.push_back(top);
        };
        std::vector<int64_t> sampled;
        for (int64_t j = 0; j < p_; ++j) {
            if (custom_offsets_ != nullptr && custom_offsets_[j + 1] > custom_offsets_[j]) {
                std::vector<double>& e = edges[j];
                e.assign(custom_values_ + custom_offsets_[j], custom_values_ + custom_offsets_[j + 1]);
                sorted_unique(e);
                e.push_back(std::numeric_limits<double>::infinity());
                B->custom[j] = 1;
            } else {
                sampled.push_back(j);
            }
        }
        // where the sample leaves rows out, every column's largest value from one pass over X
        std::vector<double> all_top;
        if (ms < n_ && !sampled.empty()) {
            const int64_t n_chunks = chunks(n_);
            std::vector<double> part(static_cast<size_t>(n_chunks * p_));
            tasks(n_chunks, [&](int64_t ch) {
                const int64_t lo = ch * CHUNK, hi = std::min(n_, lo + CHUNK);
                std::vector<double> least(static_cast<size_t>(p_)), zero(static_cast<size_t>(p_));
                column_range_rows(X_ + lo * p_, hi - lo, p_, least.data(), part.data() + ch * p_, zero.data());
            });
            // in row order, as one pass would meet them
            all_top.assign(static_cast<size_t>(p_), -std::numeric_limits<double>::infinity());
            for (int64_t ch = 0; ch < n_chunks; ++ch)
                for (int64_t j = 0; j < p_; ++j) all_top[j] = std::max(all_top[j], part[ch * p_ + j]);
        }
        auto sample_row = [&](int64_t k) { return ms == n_ ? k : (k * n_) / ms; };
        if (ms >= RADIX_ROWS && static_cast<int64_t>(ranks.size()) >= RADIX_RANKS) {
            // A wave of columns at a time, on every thread: blocks of the sample give each
            // column's keys and counts of their first digit, then place the keys by that digit,
            // and every digit that holds a wanted rank is a task of its own.
            const int64_t threads = std::max<int64_t>(1, cfg_.n_threads);
            const int64_t blocks = std::max<int64_t>(1, std::min(threads, ms / (2 * KEY_DIGITS)));
            const int64_t nr = static_cast<int64_t>(ranks.size());
            // so many columns at once that their keys, scratch and chosen keys stay within half
            // of X (at least one): the fit's later scratch holds more than that
            const int64_t nw = std::max<int64_t>(
                1, std::min<int64_t>(static_cast<int64_t>((static_cast<double>(n_) * p_ * 8) / 2 /
                                                          (16.0 * ms + 8.0 * static_cast<double>(nr))),
                                     static_cast<int64_t>(sampled.size())));
            // written in full by the runs that take them
            std::vector<uint64_t, UnsetAllocator<uint64_t>> keys(static_cast<size_t>(nw * ms)),
                placed(static_cast<size_t>(nw * ms));
            std::vector<uint64_t> chosen(static_cast<size_t>(nw * nr));
            // per column and block: the count of every first digit, then where its keys go
            std::vector<int64_t> at(static_cast<size_t>(nw * blocks * KEY_DIGITS));
            std::vector<double> block_top(static_cast<size_t>(nw * blocks));
            std::vector<int64_t> start(static_cast<size_t>(nw * (KEY_DIGITS + 1)));
            struct Part {
                int64_t col, lo, hi, r0, r1;
            };
            std::vector<Part> parts;
            for (int64_t c0 = 0; c0 < static_cast<int64_t>(sampled.size()); c0 += nw) {
                const int64_t w = std::min<int64_t>(nw, static_cast<int64_t>(sampled.size()) - c0);
                const int64_t* cols = sampled.data() + c0;
                tasks(blocks, [&](int64_t b) {
                    const int64_t k0 = ms * b / blocks, k1 = ms * (b + 1) / blocks;
                    for (int64_t c = 0; c < w; ++c)
                        std::fill(at.begin() + (c * blocks + b) * KEY_DIGITS,
                                  at.begin() + (c * blocks + b + 1) * KEY_DIGITS, 0);
                    // the block's largest values, noted in its own memory (the blocks' share lines)
                    std::vector<double> top(static_cast<size_t>(w), -std::numeric_limits<double>::infinity());
                    constexpr int64_t AHEAD = 8;
                    for (int64_t k = k0; k < k1; ++k) {
                        const double* x = X_ + sample_row(k) * p_;
                        if (k + AHEAD < k1) {
                            const double* xa = X_ + sample_row(k + AHEAD) * p_;
                            __builtin_prefetch(xa + cols[0]);
                            __builtin_prefetch(xa + cols[w - 1]);
                        }
                        for (int64_t c = 0; c < w; ++c) {
                            const double v = x[cols[c]];
                            top[c] = std::max(top[c], v);
                            const uint64_t key = order_key(v);
                            keys[c * ms + k] = key;
                            ++at[(c * blocks + b) * KEY_DIGITS + key_digit(key, 64)];
                        }
                    }
                    for (int64_t c = 0; c < w; ++c) block_top[c * blocks + b] = top[c];
                });
                // a column a task: its digits' starts, then where each block's keys of a digit
                // go (after those of the blocks before it), the counts read block by block in
                // order: digit by digit, each read would fall on a line just written elsewhere
                tasks(w, [&](int64_t c) {
                    int64_t* st = start.data() + c * (KEY_DIGITS + 1);
                    int64_t* counts = at.data() + c * blocks * KEY_DIGITS;
                    std::fill(st, st + KEY_DIGITS, 0);
                    for (int64_t b = 0; b < blocks; ++b)
                        for (int64_t d = 0; d < KEY_DIGITS; ++d) st[d] += counts[b * KEY_DIGITS + d];
                    int64_t sum = 0;
                    for (int64_t d = 0; d < KEY_DIGITS; ++d) {
                        const int64_t cnt = st[d];
                        st[d] = sum;
                        sum += cnt;
                    }
                    st[KEY_DIGITS] = sum;
                    std::vector<int64_t> next(st, st + KEY_DIGITS);
                    for (int64_t b = 0; b < blocks; ++b) {
                        int64_t* q = counts + b * KEY_DIGITS;
                        for (int64_t d = 0; d < KEY_DIGITS; ++d) {
                            const int64_t cnt = q[d];
                            q[d] = next[d];
                            next[d] += cnt;
                        }
                    }
                });
                tasks(blocks, [&](int64_t b) {
                    const int64_t k0 = ms * b / blocks, k1 = ms * (b + 1) / blocks;
                    for (int64_t c = 0; c < w; ++c) {
                        int64_t* q = at.data() + (c * blocks + b) * KEY_DIGITS;
                        const uint64_t* kc = keys.data() + c * ms;
                        uint64_t* pc = placed.data() + c * ms;
                        for (int64_t k = k0; k < k1; ++k) pc[q[key_digit(kc[k], 64)]++] = kc[k];
                    }
                });
                parts.clear();
                for (int64_t c = 0; c < w; ++c) {
                    const int64_t* st = start.data() + c * (KEY_DIGITS + 1);
                    for (int64_t r = 0; r < nr;) {
                        const int64_t d = std::upper_bound(st, st + KEY_DIGITS + 1, ranks[r]) - st - 1;
                        int64_t e = r;
                        while (e < nr && ranks[e] < st[d + 1]) ++e;
                        parts.push_back(Part{c, st[d], st[d + 1], r, e});
                        r = e;
                    }
                }
                tasks(static_cast<int64_t>(parts.size()), [&](int64_t t) {
                    const Part& q = parts[t];
                    std::vector<int64_t> local(ranks.begin() + q.r0, ranks.begin() + q.r1);
                    for (int64_t& r : local) r -= q.lo;
                    radix_select(placed.data() + q.col * ms + q.lo, keys.data() + q.col * ms + q.lo, q.hi - q.lo,
                                 64 - KEY_BITS, local.data(), q.r1 - q.r0, chosen.data() + q.col * nr + q.r0);
                });
                for (int64_t c = 0; c < w; ++c) {
                    double top = -std::numeric_limits<double>::infinity();
                    for (int64_t b = 0; b < blocks; ++b) top = std::max(top, block_top[c * blocks + b]);
                    if (ms < n_) top = std::max(top, all_top[cols[c]]);
                    std::vector<double>& e = edges[cols[c]];
                    for (int64_t r = 0; r < nr; ++r) e.push_back(key_value(chosen[c * nr + r]));
                    finish(e, top);
                }
            }
        } else {
            auto column_edges = [&](int64_t j) {
                std::vector<double> buf(static_cast<size_t>(ms));
                double top = -std::numeric_limits<double>::infinity();
                for (int64_t k = 0; k < ms; ++k) {
                    buf[k] = value(sample_row(k), j);
                    top = std::max(top, buf[k]);
                }
                if (ms < n_) top = std::max(top, all_top[j]);
                detail::multi_select(buf.data(), buf.data(), buf.data() + ms, ranks.data(),
                                     ranks.data() + ranks.size());
                std::vector<double>& e = edges[j];
                for (int64_t r : ranks) e.push_back(buf[r]);
                finish(e, top);
            };
            const int64_t n_sampled = static_cast<int64_t>(sampled.size());
            for (int64_t c0 = 0; c0 < n_sampled; c0 += wave)
                tasks(std::min(wave, n_sampled - c0), [&](int64_t t) { column_edges(sampled[c0 + t]); });
        }
        B->offset.assign(static_cast<size_t>(p_ + 1), 0);
        for (int64_t j = 0; j < p_; ++j) B->offset[j + 1] = B->offset[j] + static_cast<int64_t>(edges[j].size());
        B->edge.reserve(static_cast<size_t>(B->offset[p_]));
        for (const auto& e : edges) B->edge.insert(B->edge.end(), e.begin(), e.end());
        // a row's bin: the number of edges below its value (custom points: their +inf edge left out)
        std::vector<BinLookup> lookup(static_cast<size_t>(p_));
        std::vector<std::vector<double>> inner(static_cast<size_t>(p_));
        for (int64_t j = 0; j < p_; ++j) {
            inner[j] = edges[j];
            if (B->custom[j]) inner[j].pop_back();
            lookup[j] = BinLookup(inner[j]);
        }
        int64_t widest = 0;
        for (int64_t j = 0; j < p_; ++j) widest = std::max(widest, B->offset[j + 1] - B->offset[j]);
        auto fill = [&](auto& code) {
            using Code = typename std::decay_t<decltype(code)>::value_type;
            code.resize(static_cast<size_t>(n_ * p_));
            tasks(chunks(n_), [&](int64_t ch) {
                const int64_t lo = ch * CHUNK, hi = std::min(n_, lo + CHUNK);
                for (int64_t i = lo; i < hi; ++i) {
                    const double* x = X_ + i * p_;
                    Code* c = code.data() + i * p_;
                    for (int64_t j = 0; j < p_; ++j) c[j] = static_cast<Code>(lookup[j].bin(x[j]));
                }
            });
        };
        if (widest <= 256)
            fill(B->code8);
        else
            fill(B->code16);
        if (shared_ != nullptr) {
            shared_->bins = B;
            shared_->root_fixed.clear();
            shared_->root_cross.clear();
        }
        return B;
    }

    // Per-bin sums (H per bin, bins laid out as GlmBins) of the node's rows,
    // with r the residuals of the node's model beta (empty: r = y), taken in the same sweep.
    // With `fixed` (the sums w, w z, w z^2, count of these rows, 4 per bin)
    // only w r and w z r are swept. With beta2 (and no `fixed`) the same sweep
    // adds w r2 and w z r2 for the residuals r2 of that model, left in extra (2 per
    // bin). Rows go in shares fixed by the row count, summed in share order, so the
    // threads change nothing. With `then`, then(j, sums) follows the sums of feature j in
    // the same task, once they are complete (and extra's for j): what the caller does
    // feature by feature takes no run of its own.
    using PerFeature = std::function<void(int64_t, const GlmSums&)>;
    GlmSums histogram(const GlmRows& rows, const std::vector<double>& beta, const GlmSums* fixed,
                      const std::vector<double>* beta2 = nullptr, GlmSums* extra = nullptr,
                      const Update* update = nullptr, const Packed* packed = nullptr,
                      const PerFeature* then = nullptr) const {
        const GlmBins& B = *bins_;
        const int64_t nb = B.offset[p_];
        const int64_t m = static_cast<int64_t>(rows.size());
        const int64_t shares = hist_shares(m);
        const int64_t threads = std::max<int64_t>(1, cfg_.n_threads);
        const int64_t blocks = sweep_blocks(m, shares);
        const int64_t W = fixed != nullptr ? 2 : HS;
        // the shares' sums go to scratch kept from node to node (and, in a cache, from fit to
        // fit), added to the total in share order; one thread sweeps a share at a time, so
        // that the share's sums stay in its cache
        const int64_t wave = threads > 1 ? shares : 1;
        const size_t part_size = static_cast<size_t>(wave * nb * W);
        GlmSums& scratch = shared_ != nullptr ? shared_->hist_scratch : hist_part_;
        if (scratch.size() < part_size) scratch.resize(part_size);
        double* part = scratch.data();
        const double* mean = mean_.data();
        const double* inv = inv_scale_.data();
        const int64_t* off = B.offset.data();
        // set feature by feature where the first wave's sums are added
        GlmSums tot(static_cast<size_t>(nb * H));
        const bool two = fixed == nullptr && beta2 != nullptr && extra != nullptr;
        if (two) extra->resize(static_cast<size_t>(nb * 2));
        const double* b = beta.empty() ? nullptr : beta.data();
        const double* b2 = (fixed == nullptr && beta2 != nullptr) ? beta2->data() : nullptr;
        // cut into feature blocks, every block would take each row's residuals again and
        // gather its weight: they are taken once, in a pass of their own
        const bool by_block = blocks > 1;
        double *wv = nullptr, *wr = nullptr, *wr2 = nullptr;
        if (by_block) {
            // w r, then w r2 and w where the sums take them
            const size_t need = static_cast<size_t>((1 + (b2 != nullptr ? 1 : 0) + (W == HS ? 1 : 0)) * m);
            // left unfilled: the pass writes every entry the blocks read
            wr = row_scratch().take(need);
            double* next = wr + m;
            if (b2 != nullptr) {
                wr2 = next;
                next += m;
            }
            if (W == HS) wv = next;
            tasks((m + RESIDUAL_ROWS - 1) / RESIDUAL_ROWS, [&](int64_t ch) {
                const int64_t lo = ch * RESIDUAL_ROWS, hi = std::min(m, lo + RESIDUAL_ROWS);
                std::vector<double> zbuf(static_cast<size_t>(p_));
                residual_rows(X_, y_, w_, rows.data(), lo, hi, p_, mean, inv, b, b2, wv, wr, wr2, zbuf.data(),
                              update);
            });
        }
        for (int64_t s0 = 0; s0 < shares; s0 += wave) {
            const int64_t ns = std::min(wave, shares - s0);
            tasks(ns * blocks, [&](int64_t task) {
                const int64_t slot = task / blocks, sh = s0 + slot, fb = task % blocks;
                const int64_t j0 = p_ * fb / blocks, j1 = p_ * (fb + 1) / blocks;
                const int64_t lo = m * sh / shares, hi = m * (sh + 1) / shares;
                double* acc = part + slot * nb * W;
                std::fill(acc + off[j0] * W, acc + off[j1] * W, 0.0);
                if (by_block) {
                    auto sweep = [&](const auto* code) {
                        if (W == 2)
                            sweep_block<2>(X_, wv, code, rows.data(), lo, hi, p_, mean, inv, wr, nullptr, off, j0, j1,
                                           acc);
                        else
                            sweep_block<HS>(X_, wv, code, rows.data(), lo, hi, p_, mean, inv, wr, wr2, off, j0, j1,
                                            acc);
                    };
                    if (!B.code8.empty())
                        sweep(B.code8.data());
                    else
                        sweep(B.code16.data());
                    return;
                }
                std::vector<double> zbuf(static_cast<size_t>(p_));
                auto sweep = [&](const auto* code) {
                    const double* pv = packed != nullptr ? packed->v : nullptr;
                    const int64_t ps = packed != nullptr ? packed->stride : 0;
                    if (W == 2)
                        sweep_rows<2>(X_, y_, w_, code, rows.data(), lo, hi, p_, mean, inv, b, nullptr, off, j0, j1,
                                      acc, zbuf.data(), update, pv, ps);
                    else
                        sweep_rows<HS>(X_, y_, w_, code, rows.data(), lo, hi, p_, mean, inv, b, b2, off, j0, j1,
                                       acc, zbuf.data(), update, pv, ps);
                };
                if (!B.code8.empty())
                    sweep(B.code8.data());
                else
                    sweep(B.code16.data());
            });
            auto reduce = [&](int64_t j) {
                if (fixed != nullptr)
                    add_shares<2>(tot.data(), nullptr, part, fixed->data(), ns, nb, off[j], off[j + 1], s0 == 0);
                else
                    add_shares<HS>(tot.data(), two ? extra->data() : nullptr, part, nullptr, ns, nb, off[j],
                                   off[j + 1], s0 == 0);
            };
            const bool last = s0 + wave >= shares;
            if (last && then != nullptr) {
                tasks(p_, [&](int64_t j) {
                    reduce(j);
                    (*then)(j, tot);
                });
            } else if (threads <= 1 || ns * nb * W < (int64_t(1) << 12)) {
                // on one thread, or a reduction too small to be worth a run on the workers
                for (int64_t q = 0; q < p_; ++q) reduce(q);
            } else {
                tasks(p_, reduce);
            }
        }
        return tot;
    }

    // Best split of feature j from its bins' sums (tot: the node's histogram)
    // with the simplified criterion, at the node's values of ranks
    // k m / (grid + 1), k = 1..grid (found on the cumulative counts), or at
    // the feature's custom points.
    Candidate best_in_bins(int64_t j, const GlmSums& tot, int64_t grid) const {
        Candidate best;
        const GlmBins& B = *bins_;
        const int64_t b0 = B.offset[j], nbj = B.offset[j + 1] - b0;
        const double* h = tot.data() + b0 * H;
        const double* edge = B.edge.data() + b0;
        Small all;
        for (int64_t b = 0; b < nbj; ++b) {
            const double* q = h + b * H;
            all.sw += q[0]; all.sz += q[1]; all.szz += q[2]; all.sr += q[3]; all.szr += q[4];
            all.count += static_cast<int64_t>(q[5]);
        }
        std::vector<int64_t> cand;
        if (B.custom[j]) {
            for (int64_t b = 0; b + 1 < nbj; ++b) cand.push_back(b);
        } else {
            const int64_t m = all.count;
            int64_t b = 0;
            int64_t cum = nbj > 0 ? static_cast<int64_t>(h[5]) : 0;
            for (int64_t k = 1; k <= grid && m > 0; ++k) {
                int64_t r = static_cast<int64_t>((static_cast<long double>(k) * m) / (grid + 1));
                r = std::min(r, m - 1);
                while (cum <= r && b + 1 < nbj) cum += static_cast<int64_t>(h[(++b) * H + 5]);
                if (cand.empty() || cand.back() != b) cand.push_back(b);
            }
        }
        if (cand.empty()) return best;
        Small left;
        size_t next = 0;
        for (int64_t b = 0; b <= cand.back(); ++b) {
            const double* q = h + b * H;
            left.sw += q[0]; left.sz += q[1]; left.szz += q[2]; left.sr += q[3]; left.szr += q[4];
            left.count += static_cast<int64_t>(q[5]);
            if (b != cand[next]) continue;
            ++next;
            Small right;
            right.sw = all.sw - left.sw; right.sz = all.sz - left.sz; right.szz = all.szz - left.szz;
            right.sr = all.sr - left.sr; right.szr = all.szr - left.szr; right.count = all.count - left.count;
            if (!admissible(left.count, left.sw, right.count, right.sw)) continue;
            // the sides' sums of w r^2 add up to the node's, so the gain is what the two lines explain
            const double gain = -small_fit(left, cfg_.reg_lambda) - small_fit(right, cfg_.reg_lambda);
            if (gain > best.gain) {
                best.gain = gain;
                best.threshold = edge[b];
                best.feature = j;
                best.bin = b;
            }
        }
        return best;
    }

    // The per-bin sums of a node known before its search: all of them, or
    // only those without the response (from the parent's minus the sibling's).
    struct NodeHist {
        GlmSums tot, fixed;
        GlmSums ytot;  // the root's sums with y in place of the residuals
        // the screening of every feature (or the search, without screening) once taken with
        // the sums, and the node's best split once the fine search is done too
        std::vector<Candidate> first;
        bool searched;
        Candidate best;
        // the node's model and objective where the parent fitted them for the sweep
        std::vector<double> beta;
        double J;
        NodeHist() : searched(false), J(0.0) {}
    };

    bool screens() const { return std::max<int64_t>(1, cfg_.n_feature_search) < p_; }
    int64_t first_grid() const { return screens() ? cfg_.n_screen_grid : cfg_.n_split_grid; }

    // The fine search of nodes whose screening is done, all in one run: the best features
    // of each (the first best kept where gains tie) searched again on the fine grid.
    void fine_search(NodeHist* const* hs, size_t count) const {
        const int64_t n_keep = std::min<int64_t>(p_, std::max<int64_t>(1, cfg_.n_feature_search));
        std::vector<std::pair<size_t, int64_t>> jobs;  // (node, feature), each node's features in order
        for (size_t q = 0; q < count; ++q) {
            NodeHist& h = *hs[q];
            if (!screens()) continue;
            std::vector<int64_t> kept(static_cast<size_t>(p_));
            for (int64_t j = 0; j < p_; ++j) kept[j] = j;
            std::stable_sort(kept.begin(), kept.end(),
                             [&](int64_t a, int64_t b) { return h.first[a].gain > h.first[b].gain; });
            kept.resize(static_cast<size_t>(n_keep));
            std::sort(kept.begin(), kept.end());
            for (int64_t j : kept) jobs.emplace_back(q, j);
        }
        std::vector<Candidate> fine(jobs.size());
        if (!jobs.empty())
            tasks(static_cast<int64_t>(jobs.size()), [&](int64_t t) {
                fine[t] = best_in_bins(jobs[t].second, hs[jobs[t].first]->tot, cfg_.n_split_grid);
            });
        for (size_t q = 0; q < count; ++q) {
            NodeHist& h = *hs[q];
            Candidate best;
            if (screens()) {
                for (size_t t = 0; t < jobs.size(); ++t)
                    if (jobs[t].first == q && fine[t].feature >= 0 && fine[t].gain > best.gain) best = fine[t];
            } else {
                for (const Candidate& c : h.first)
                    if (c.feature >= 0 && c.gain > best.gain) best = c;
            }
            h.best = best;
            h.searched = true;
        }
    }

    static void fixed_part_of(const GlmSums& tot, GlmSums& f, int64_t b0, int64_t b1) {
        for (int64_t b = b0; b < b1; ++b) {
            f[b * 4] = tot[b * H];
            f[b * 4 + 1] = tot[b * H + 1];
            f[b * 4 + 2] = tot[b * H + 2];
            f[b * 4 + 3] = tot[b * H + 5];
        }
    }

    // The simplified search: one histogram of the node's rows serves the
    // screening of every feature and the fine search of the best ones. On
    // return h.fixed holds the node's sums without the response.
    Candidate find_split_binned(const GlmRows& rows, const std::vector<double>& beta, bool root,
                                NodeHist& h) const {
        if (h.searched) return h.best;
        if (h.first.empty()) {
            // the root's sums with y stay: the larger child of its split takes its own from them
            const bool from_ytot = !h.ytot.empty();
            const bool sweep = !from_ytot && h.tot.empty();
            if (sweep && h.fixed.empty() && root && cache_ != nullptr && !cache_->root_fixed.empty())
                h.fixed = cache_->root_fixed;
            // with no sums without the response (h.fixed) the sweep takes them all
            const bool new_fixed = h.fixed.empty();
            // the root's sums without the response are the cache's from the second tree on
            const GlmSums* known =
                new_fixed && root && cache_ != nullptr && !cache_->root_fixed.empty() ? &cache_->root_fixed : nullptr;
            if (new_fixed) h.fixed.resize(static_cast<size_t>(bins_->offset[p_] * 4));
            if (from_ytot) h.tot.resize(h.ytot.size());
            h.first.resize(static_cast<size_t>(p_));
            // a feature at a time: its bins' sums, then its search
            const PerFeature per_feature = [&](int64_t j, const GlmSums& tot) {
                if (from_ytot) residual_bins_of(j, h.ytot, beta, h.tot);
                if (known != nullptr)
                    std::copy(known->begin() + bins_->offset[j] * 4, known->begin() + bins_->offset[j + 1] * 4,
                              h.fixed.begin() + bins_->offset[j] * 4);
                else if (new_fixed)
                    fixed_part_of(tot, h.fixed, bins_->offset[j], bins_->offset[j + 1]);
                h.first[j] = best_in_bins(j, tot, first_grid());
            };
            if (sweep)
                h.tot = histogram(rows, beta, new_fixed ? nullptr : &h.fixed, nullptr, nullptr, nullptr, nullptr,
                                  &per_feature);
            else
                tasks(p_, [&](int64_t j) { per_feature(j, h.tot); });
            if (new_fixed && root && cache_ != nullptr && known == nullptr) cache_->root_fixed = h.fixed;
        }
        NodeHist* one = &h;
        fine_search(&one, 1);
        return h.best;
    }

    // Best split of each listed feature at the grid size given.
    std::vector<Candidate> evaluate(const GlmRows& rows, const std::vector<int64_t>& feats, int64_t grid,
                                    const Stats& node, double J_node, int level, QuantileMemo* memo = nullptr) const {
        const auto t = candidates(rows, feats, grid, level, memo);
        std::vector<Candidate> out(feats.size());
        // features in groups whose per-bin sums fit the budget in every share: many wide
        // features are summed a group at a time, each group still over all the shares
        const size_t budget = FULL_GROUP_BYTES;
        const size_t cell = static_cast<size_t>((d_ + 1) * padded_stride(d_ + 1)) * sizeof(double);
        for (size_t g0 = 0; g0 < feats.size();) {
            size_t g1 = g0 + 1, bytes = t[g0].size() * cell;
            while (g1 < feats.size() && bytes + t[g1].size() * cell <= budget) bytes += t[g1++].size() * cell;
            const std::vector<int64_t> gf(feats.begin() + g0, feats.begin() + g1);
            const std::vector<std::vector<double>> gt(t.begin() + g0, t.begin() + g1);
            const auto found = search_full(gf, node_bins(rows, gf, gt, grid, level), gt, node, J_node);
            std::copy(found.begin(), found.end(), out.begin() + g0);
            g0 = g1;
        }
        return out;
    }

    // The full criterion: screening on a sample of a large node's rows, then
    // the fine search of the best features, each refitting both sides.
    Candidate find_split_full(const GlmRows& rows, const Stats& node, double J_node, bool root) const {
        std::vector<int64_t> kept(static_cast<size_t>(p_));
        for (int64_t j = 0; j < p_; ++j) kept[j] = j;
        const int64_t n_keep = std::min<int64_t>(p_, std::max<int64_t>(1, cfg_.n_feature_search));
        QuantileMemo memo;
        if (n_keep < p_) {
            // features are ranked on an evenly spaced sample of a large node's rows
            const int64_t m = static_cast<int64_t>(rows.size());
            std::vector<Candidate> screen;
            if (m <= SCREEN_SAMPLE) {
                screen = evaluate(rows, kept, cfg_.n_screen_grid, node, J_node, root ? 0 : -1, &memo);
            } else {
                GlmRows sample(static_cast<size_t>(SCREEN_SAMPLE));
                for (int64_t k = 0; k < SCREEN_SAMPLE; ++k) sample[k] = rows[(k * m) / SCREEN_SAMPLE];
                const Stats sample_stats = node_stats(sample);
                std::vector<double> b(static_cast<size_t>(d_)), scratch(static_cast<size_t>(2 * d_ * d_));
                const double J_sample = ridge_fit(sample_stats, cfg_.reg_lambda, b.data(), scratch.data());
                screen = evaluate(sample, kept, cfg_.n_screen_grid, sample_stats, J_sample, root ? 1 : -1, &memo);
            }
            std::stable_sort(kept.begin(), kept.end(),
                             [&](int64_t a, int64_t b) { return screen[a].gain > screen[b].gain; });
            kept.resize(static_cast<size_t>(n_keep));
            std::sort(kept.begin(), kept.end());
        }
        Candidate best;
        for (const Candidate& c : evaluate(rows, kept, cfg_.n_split_grid, node, J_node, root ? 0 : -1, &memo)) {
            if (c.feature >= 0 && c.gain > best.gain) best = c;
        }
        return best;
    }

    // Screening of every feature, then the fine search of the best ones.
    Candidate find_split(const GlmRows& rows, const Stats& node, const std::vector<double>& beta,
                         double J_node, bool root, NodeHist& hist) const {
        Candidate best = cfg_.simplified ? find_split_binned(rows, beta, root, hist)
                                         : find_split_full(rows, node, J_node, root);
        // the gain must exceed rounding noise and the requested least decrease
        const double noise = 1e-12 * std::max(std::fabs(node.yy()), std::numeric_limits<double>::min());
        if (best.feature < 0 || !(best.gain > noise) ||
            !(best.gain / total_weight_ >= cfg_.min_impurity_decrease)) {
            best.feature = -1;
        }
        return best;
    }

    // A split's side test on a column of a row-major matrix (its bins or X): row i goes left
    // when its entry is at most `bound`; at(i) is what it reads of row i, for the prefetch.
    template <class T, class Bound>
    struct AtMost {
        const T* col;
        int64_t p;
        Bound bound;
        const T& at(int64_t i) const { return col[i * p]; }
        bool operator()(int64_t i) const { return col[i * p] <= bound; }
    };

    // The rows going left and right of a split, in their order; a binned split reads
    // the rows' bins, a fraction of X's bytes. Returns the count of rows going left.
    // With `first_leaf` (>= 0) both sides are leaves, the left one at that position and the
    // right one next: only the smaller side's rows are kept (the other vector stays empty),
    // and every row's leaf is noted on the way where the fit notes leaves.
    int64_t split_rows(const GlmRows& rows, const Candidate& c, GlmRows& left, GlmRows& right,
                       int64_t first_leaf = -1) {
        const size_t m = rows.size();
        int64_t n_left = 0;
        auto split = [&](auto goes_left) {
            // counted first, so each side takes only the memory it needs; the sides are
            // noted on the way, so the rows' bins are read once; blocks of rows on the threads
            // (the sides come out the same for any block size)
            const size_t BLOCK = cfg_.n_threads > 1 ? 2048 : 8192;
            const size_t nb = std::max<size_t>(1, (m + BLOCK - 1) / BLOCK);
            std::vector<uint8_t, UnsetAllocator<uint8_t>> side(m);
            std::vector<size_t> below(nb + 1, 0);  // left rows of the blocks before each block
            tasks(static_cast<int64_t>(nb), [&](int64_t b) {
                size_t nl = 0;
                const size_t k1 = std::min(m, (b + 1) * BLOCK);
                for (size_t k = b * BLOCK; k < k1; ++k) {
                    // a node's rows are scattered over the codes: fetch a few rows ahead
                    if (k + SPLIT_AHEAD < k1) __builtin_prefetch(&goes_left.at(rows[k + SPLIT_AHEAD]));
                    side[k] = static_cast<uint8_t>(goes_left(rows[k]));
                    nl += side[k];
                }
                below[b + 1] = nl;
            });
            for (size_t b = 0; b < nb; ++b) below[b + 1] += below[b];
            const size_t nl = below[nb];
            n_left = static_cast<int64_t>(nl);
            if (first_leaf >= 0) {
                // one side's rows, each block's writes past its own going to its spare slot
                const bool keep_left = nl <= m - nl;
                GlmRows& kept = keep_left ? left : right;
                const size_t n_kept = keep_left ? nl : m - nl;
                kept.resize(n_kept + nb);
                int64_t* leaf_of = notes_leaves() ? leaf_of_.data() : nullptr;
                const int64_t id_l = first_leaf, id_r = first_leaf + 1;
                tasks(static_cast<int64_t>(nb), [&](int64_t b) {
                    const size_t k0 = b * BLOCK, k1 = std::min(m, (b + 1) * BLOCK);
                    size_t q = keep_left ? below[b] : k0 - below[b];
                    const size_t q_end = keep_left ? below[b + 1] : k1 - below[b + 1], spare = n_kept + b;
                    const uint8_t flip = keep_left ? 0 : 1;
                    for (size_t k = k0; k < k1; ++k) {
                        const int64_t i = rows[k];
                        const uint8_t s = side[k];
                        kept[q < q_end ? q : spare] = i;
                        q += s ^ flip;
                        if (leaf_of != nullptr) leaf_of[i] = s ? id_l : id_r;
                    }
                });
                kept.resize(n_kept);
                return;
            }
            // every row is written to both sides and kept by one (a split near the middle
            // would mislead a branch on every other row); a block's writes past its own
            // rows of a side go to its spare slot past the side's end
            left.resize(nl + nb);
            right.resize(m - nl + nb);
            tasks(static_cast<int64_t>(nb), [&](int64_t b) {
                const size_t k0 = b * BLOCK, k1 = std::min(m, (b + 1) * BLOCK);
                const size_t l_end = below[b + 1], r_end = k1 - below[b + 1];
                size_t l = below[b], r = k0 - below[b];
                const size_t l_spare = nl + b, r_spare = m - nl + b;
                for (size_t k = k0; k < k1; ++k) {
                    const int64_t i = rows[k];
                    left[l < l_end ? l : l_spare] = i;
                    right[r < r_end ? r : r_spare] = i;
                    l += side[k];
                    r += 1 - side[k];
                }
            });
            left.resize(nl);
            right.resize(m - nl);
        };
        if (c.bin >= 0 && bins_) {
            const GlmBins& B = *bins_;
            if (!B.code8.empty())
                split(AtMost<uint8_t, int64_t>{B.code8.data() + c.feature, p_, c.bin});
            else
                split(AtMost<uint16_t, int64_t>{B.code16.data() + c.feature, p_, c.bin});
        } else {
            split(AtMost<double, double>{X_ + c.feature, p_, c.threshold});
        }
        return n_left;
    }

    bool notes_leaves() const { return fitted_ != nullptr || defer_ || logit_ != nullptr; }

    // With `updating`, the response updated by the pending tree becomes this fit's, and
    // the caller's; the response is checked finite, and its range noted, in the same pass,
    // which returns the sum of w y^2 over the rows (chunk by chunk, in order).
    double take_response(bool updating) {
        const double* from = updating ? cache_->response.data() : y_;
        const int64_t n_chunks = chunks(n_);
        std::vector<double> low(static_cast<size_t>(n_chunks)), high(static_cast<size_t>(n_chunks));
        std::vector<double> part(static_cast<size_t>(n_chunks));
        std::atomic<bool> finite{true};
        tasks(n_chunks, [&](int64_t ch) {
            const int64_t lo = ch * CHUNK, hi = std::min(n_, lo + CHUNK);
            if (updating) std::memcpy(y_out_ + lo, from + lo, static_cast<size_t>(hi - lo) * sizeof(double));
            bool ok = true;
            double a = std::numeric_limits<double>::infinity(), b = -a, acc = 0.0;
            for (int64_t i = lo; i < hi; ++i) {
                ok &= std::isfinite(from[i]);
                a = std::min(a, from[i]);
                b = std::max(b, from[i]);
                acc += w_[i] * from[i] * from[i];
            }
            low[ch] = a;
            high[ch] = b;
            part[ch] = acc;
            if (!ok) finite.store(false);
        });
        if (updating) {
            y_ = y_out_;
            cache_->pending = false;
        }
        if (!finite.load()) throw std::invalid_argument("Input X or y contains NaN or infinity.");
        if (n_chunks > 0) {
            out_.response_low = *std::min_element(low.begin(), low.end());
            out_.response_high = *std::max_element(high.begin(), high.end());
        }
        double yy = 0.0;
        for (double v : part) yy += v;
        return yy;
    }

    // Notes the leaf of its rows: known from the splits, they need no routing.
    int64_t leaf(const GlmRows& rows, int64_t id) {
        if (notes_leaves()) {
            const int64_t m = static_cast<int64_t>(rows.size());
            tasks((m + CHUNK - 1) / CHUNK, [&](int64_t ch) {
                const int64_t lo = ch * CHUNK, hi = std::min(m, lo + CHUNK);
                for (int64_t k = lo; k < hi; ++k) leaf_of_[static_cast<size_t>(rows[k])] = id;
            });
        }
        return id;
    }

    // Every row's prediction by its leaf, as predicting X would give it, in one pass
    // over X in row order (a leaf's rows are scattered over X).
    void predict_fitted() const {
        tasks(chunks(n_), [&](int64_t ch) {
            const int64_t lo = ch * CHUNK, hi = std::min(n_, lo + CHUNK);
            for (int64_t i = lo; i < hi; ++i) {
                const int64_t node = leaf_of_[static_cast<size_t>(i)];
                fitted_[i] = node_value(X_ + i * p_, out_.coef.data() + node * p_, out_.intercept[node], p_);
            }
        });
    }

    // A logistic booster's pass over the rows after growing (see GlmTreeCache::Logit),
    // in chunks of rows fixed by the row count: what it sums does not depend on the threads.
    void logit_pass() {
        GlmTreeCache::Logit& L = *logit_;
        L.range_ready = false;  // until every row's next response is written
        const int64_t n_chunks = chunks(n_);
        std::vector<Stats> part(static_cast<size_t>(n_chunks), Stats(d_));
        std::vector<double> centre(static_cast<size_t>(n_chunks * p_), 0.0);
        std::vector<double> hsum(static_cast<size_t>(n_chunks), 0.0);
        std::vector<double> hmin(static_cast<size_t>(n_chunks), 0.0);
        std::vector<double> zlow(static_cast<size_t>(n_chunks), 0.0), zhigh(static_cast<size_t>(n_chunks), 0.0);
        std::vector<char> good(static_cast<size_t>(n_chunks), 0);
        const double* coef = out_.coef.data();
        const double* icpt = out_.intercept.data();
        // the validation rows' tasks come last, spread on their own: every thread has the rows'
        // chunks it has in the other runs over all rows, and the lighter validation tasks after them
        const int64_t val_chunks = L.val_X != nullptr ? (L.val_n + VAL_ROWS - 1) / VAL_ROWS : 0;
        const bool scored = val_chunks > 0 && L.val_label != nullptr;
        L.val_loss = std::numeric_limits<double>::quiet_NaN();
        if (scored) L.val_terms.resize(static_cast<size_t>(L.val_n));
        tasks(n_chunks + val_chunks, [&](int64_t ch) {
            double f[CHUNK];
            if (ch >= n_chunks) {
                const int64_t lo = (ch - n_chunks) * VAL_ROWS, hi = std::min(L.val_n, lo + VAL_ROWS);
                routed_values(L.val_X, lo, hi, p_, out_.children_left.data(), out_.children_right.data(),
                              out_.feature.data(), out_.threshold.data(), coef, icpt, L.clip, L.lo, L.hi, f);
                logit_rows(f, nullptr, nullptr, hi - lo, L.rate, L.val_raw + lo, L.val_prob + lo, nullptr, nullptr);
                if (scored) {
                    const double* w = L.val_sw != nullptr ? L.val_sw + lo : nullptr;
                    log_likelihood_terms(L.val_label + lo, L.val_prob + lo, w, hi - lo, L.val_terms.data() + lo);
                }
                return;
            }
            const int64_t lo = ch * CHUNK, hi = std::min(n_, lo + CHUNK);
            // in blocks of rows, each summed into the next fit's column sums while in cache
            double* m = centre.data() + ch * p_;
            double sw = 0.0;
            for (int64_t b0 = lo; b0 < hi; b0 += LOGIT_BLOCK) {
                const int64_t b1 = std::min(hi, b0 + LOGIT_BLOCK);
                leaf_values(X_, leaf_of_.data(), b0, b1, hi, p_, coef, icpt, L.clip, L.lo, L.hi, f + (b0 - lo));
                logit_rows(f + (b0 - lo), L.label + b0, L.sw + b0, b1 - b0, L.rate, L.raw + b0, L.prob + b0,
                           L.hess + b0, L.z + b0);
                column_sums(X_, L.hess, b0, b1, p_, m, sw);
            }
            // four partial sums: one chain of additions would set the pace
            double hs[4] = {0.0, 0.0, 0.0, 0.0}, hm = std::numeric_limits<double>::infinity();
            double zl = std::numeric_limits<double>::infinity(), zh = -zl;
            int64_t i = lo;
            for (; i + 4 <= hi; i += 4)
                for (int k = 0; k < 4; ++k) {
                    const double h = L.hess[i + k], v = L.z[i + k];
                    hs[k] += h;
                    hm = h < hm ? h : hm;
                    zl = v < zl ? v : zl;
                    zh = v > zh ? v : zh;
                }
            for (; i < hi; ++i) {
                const double h = L.hess[i], v = L.z[i];
                hs[0] += h;
                hm = h < hm ? h : hm;
                zl = v < zl ? v : zl;
                zh = v > zh ? v : zh;
            }
            hsum[ch] = (hs[0] + hs[1]) + (hs[2] + hs[3]);
            hmin[ch] = hm;
            zlow[ch] = zl;
            zhigh[ch] = zh;
            // the chunk's rows are in cache: the next fit's sums, in hessian weights
            part[ch].count = hi - lo;
            good[ch] = centred_gram(X_, L.hess, L.z, lo, hi, p_, m, sw, part[ch].G.data());
        }, n_chunks);
        double total = 0.0, least = std::numeric_limits<double>::infinity();
        L.z_lo = std::numeric_limits<double>::infinity();
        L.z_hi = -L.z_lo;
        for (int64_t ch = 0; ch < n_chunks; ++ch) {
            total += hsum[ch];
            least = std::min(least, hmin[ch]);
            L.z_lo = std::min(L.z_lo, zlow[ch]);
            L.z_hi = std::max(L.z_hi, zhigh[ch]);
        }
        L.range_ready = true;
        const double floor = 2 * std::numeric_limits<double>::epsilon();
        bool exact = std::isfinite(total) && total > 0.0 && !(least / total < floor);
        for (char g : good) exact = exact && g;
        // else the next fit standardises its own weights (and refuses a value not finite);
        // the chunks' merge and the validation loss, serial, run beside the weights' chunks
        // (first on their threads; the chunks spread as in the other runs over all rows)
        const int64_t merge = exact ? 1 : 0, serial = merge + (scored ? 1 : 0);
        tasks(n_chunks + serial, [&](int64_t t) {
            if (t < merge) {
                Stats root = merge_standardised(part, centre, 1.0 / total, L.mean, L.scale, L.inv_scale);
                L.root_gram = std::move(root.G);
                L.root_count = root.count;
                return;
            }
            if (t < serial) {
                double sums[2];
                lane_sums(L.val_terms.data(), L.val_sw, L.val_n, sums);
                L.val_loss = -sums[0] / sums[1];
                return;
            }
            const int64_t lo = (t - serial) * CHUNK, hi = std::min(n_, lo + CHUNK);
            logit_weights(L.hess + lo, hi - lo, total, floor, L.w + lo);
        }, serial);
        L.root_ready = exact;
        L.leaf = std::move(leaf_of_);
    }

    // Room for a small tree's node arrays at once: grown node by node they moved on the
    // calling thread between runs. Only a hint, and never a large block per tree.
    void reserve_nodes() {
        constexpr int64_t MOST_NODES = 127, MOST_COEF = 8192;
        const int64_t most = std::min<int64_t>({cfg_.max_depth < 7 ? (int64_t(2) << cfg_.max_depth) - 1 : MOST_NODES,
                                                MOST_NODES, 2 * std::max<int64_t>(1, n_) - 1});
        for (auto* v : {&out_.children_left, &out_.children_right, &out_.feature, &out_.n_node_samples})
            v->reserve(static_cast<size_t>(most));
        for (auto* v : {&out_.threshold, &out_.intercept, &out_.weighted_n_node_samples, &out_.impurity})
            v->reserve(static_cast<size_t>(most));
        if (most * p_ <= MOST_COEF) out_.coef.reserve(static_cast<size_t>(most * p_));
    }

    // Appends a node of `count` rows with the given statistics and its model (into beta,
    // d entries); returns its position and the model's objective in J. A model fitted
    // before to the same statistics (known, with its objective known_J) is taken as it is.
    int64_t add_node(int64_t count, const Stats& node, std::vector<double>& beta, double& J,
                     std::vector<double>* known = nullptr, double known_J = 0.0) {
        const int64_t id = static_cast<int64_t>(out_.feature.size());
        out_.children_left.push_back(-1);
        out_.children_right.push_back(-1);
        out_.feature.push_back(-1);
        out_.threshold.push_back(-1.0);
        out_.n_node_samples.push_back(count);
        if (known != nullptr && !known->empty()) {
            beta = std::move(*known);
            J = known_J;
        } else {
            beta.assign(static_cast<size_t>(d_), 0.0);
            std::vector<double> scratch(static_cast<size_t>(2 * d_ * d_));
            J = ridge_fit(node, cfg_.reg_lambda, beta.data(), scratch.data());
        }
        double pen = 0.0;
        for (int64_t j = 1; j < d_; ++j) pen += beta[j] * beta[j];
        pen *= cfg_.reg_lambda * node.sw();
        out_.weighted_n_node_samples.push_back(node.sw());
        out_.impurity.push_back(node.sw() > 0.0 ? std::max(0.0, J - pen) / node.sw() : 0.0);
        // raw-scale model: slope_j = b_j / s_j, intercept = b_0 - sum slope_j m_j
        double icpt = beta[0];
        for (int64_t j = 0; j < p_; ++j) {
            const double slope = beta[j + 1] / scale_[j];
            out_.coef.push_back(slope);
            icpt -= slope * mean_[j];
        }
        out_.intercept.push_back(icpt);
        return id;
    }

    // Appends the node of the given rows (whose statistics are known) and its
    // subtree; returns the node's position.
    int64_t grow(const GlmRows& rows, Stats node, int64_t depth, NodeHist hist = NodeHist()) {
        std::vector<double> beta;
        double J = 0.0;
        const int64_t id = add_node(static_cast<int64_t>(rows.size()), node, beta, J, &hist.beta, hist.J);
        const int64_t m = static_cast<int64_t>(rows.size());
        if (depth >= cfg_.max_depth || m < 2 * cfg_.min_samples_leaf || p_ == 0) return leaf(rows, id);
        const Candidate best = find_split(rows, node, beta, J, depth == 0, hist);
        hist.tot = GlmSums();
        if (best.feature < 0) return leaf(rows, id);

        // children at the greatest depth are leaves: the split notes their rows' leaves
        // (left at id + 1, right at id + 2) and keeps only the smaller child's rows
        const bool leaves = depth + 1 >= cfg_.max_depth;
        GlmRows left, right;
        const int64_t n_left = split_rows(rows, best, left, right, leaves ? id + 1 : -1);
        // one sweep over the smaller child; the other child's sums are the difference
        const bool left_small = n_left <= m - n_left;
        const GlmRows& small_rows = left_small ? left : right;
        const int64_t n_small = left_small ? n_left : m - n_left;
        const int64_t min_rows = 2 * cfg_.min_samples_leaf;
        // both children are searched below (the smaller one swept)
        const bool search_children = cfg_.simplified && !leaves && n_small >= min_rows && m - n_small >= min_rows;
        Packed packed;
        Packed* keep = search_children && keeps_rows(n_small) ? &packed : nullptr;
        Stats small_side;
        if (cache_ != nullptr && depth == 0) {
            // a root split comes back in later trees: its smaller child's U'WU is kept
            const auto key = std::make_pair(best.feature, best.threshold);
            auto it = cache_->child_gram.find(key);
            if (it != cache_->child_gram.end()) {
                small_side = response_stats(it->second, small_rows);
            } else {
                small_side = node_stats(small_rows, keep);
                const size_t limit =
                    std::min(CACHED_SPLITS, CACHED_SPLIT_BYTES / (sizeof(double) * small_side.G.size()));
                if (cache_->child_gram.size() < limit) cache_->child_gram.emplace(key, small_side.G);
            }
        } else {
            small_side = node_stats(small_rows, keep);
        }
        Stats other(d_);
        other.diff(node, small_side);
        node = Stats();
        out_.feature[id] = best.feature;
        out_.threshold[id] = best.threshold;
        NodeHist small_hist, other_hist;
        if (search_children) {
            // both children are searched: the larger one's sums without the response are
            // the parent's minus the smaller one's, so it sweeps only its residual sums
            std::vector<double> b(static_cast<size_t>(d_)), work(static_cast<size_t>(2 * d_ * d_));
            small_hist.J = ridge_fit(small_side, cfg_.reg_lambda, b.data(), work.data());
            // below the root the larger child's residual sums are the root's (from its sums
            // with y and the cached cross sums) less the smaller child's, for the larger
            // child's model, which the smaller child's sweep takes as well
            const bool from_root = !hist.ytot.empty() && cache_ != nullptr && !cache_->root_cross.empty();
            std::vector<double> b_other;
            GlmSums other_small;
            if (from_root) {
                b_other.assign(static_cast<size_t>(d_), 0.0);
                other_hist.J = ridge_fit(other, cfg_.reg_lambda, b_other.data(), work.data());
            }
            const int64_t nb = bins_->offset[p_];
            small_hist.fixed.resize(static_cast<size_t>(nb * 4));
            other_hist.fixed = std::move(hist.fixed);
            if (from_root) other_hist.tot.resize(hist.ytot.size());
            small_hist.first.resize(static_cast<size_t>(p_));
            if (from_root) other_hist.first.resize(static_cast<size_t>(p_));
            // feature by feature as the smaller child's sums are complete: both children's sums
            // without the response, the larger one's residual sums where they come from the
            // root's, and the screening of each child whose sums are all known
            const PerFeature per_feature = [&](int64_t j, const GlmSums& tot) {
                const int64_t b0 = bins_->offset[j], b1 = bins_->offset[j + 1];
                fixed_part_of(tot, small_hist.fixed, b0, b1);
                for (int64_t k = b0 * 4; k < b1 * 4; ++k) other_hist.fixed[k] -= small_hist.fixed[k];
                small_hist.first[j] = best_in_bins(j, tot, first_grid());
                if (!from_root) return;
                residual_bins_of(j, hist.ytot, b_other, other_hist.tot);
                for (int64_t q = b0; q < b1; ++q) {
                    double* t = other_hist.tot.data() + q * H;
                    const double* f = other_hist.fixed.data() + q * 4;
                    t[0] = f[0];
                    t[1] = f[1];
                    t[2] = f[2];
                    t[3] -= other_small[q * 2];
                    t[4] -= other_small[q * 2 + 1];
                    t[5] = f[3];
                }
                other_hist.first[j] = best_in_bins(j, other_hist.tot, first_grid());
            };
            small_hist.tot = histogram(small_rows, b, nullptr, from_root ? &b_other : nullptr, &other_small, nullptr,
                                       packed.v != nullptr ? &packed : nullptr, &per_feature);
            packed = Packed();
            // the children's models are these: their nodes take them
            small_hist.beta = std::move(b);
            other_hist.beta = std::move(b_other);
            if (from_root) {
                // both children's fine searches in one run
                NodeHist* both[2] = {&small_hist, &other_hist};
                fine_search(both, 2);
            }
        }
        hist = NodeHist();
        if (leaves) {
            std::vector<double> b;
            double J_child = 0.0;
            out_.children_left[id] = add_node(n_left, left_small ? small_side : other, b, J_child);
            out_.children_right[id] = add_node(m - n_left, left_small ? other : small_side, b, J_child);
            return id;
        }
        const int64_t l = grow(left, left_small ? std::move(small_side) : std::move(other), depth + 1,
                               left_small ? std::move(small_hist) : std::move(other_hist));
        out_.children_left[id] = l;
        const int64_t r = grow(right, left_small ? std::move(other) : std::move(small_side), depth + 1,
                               left_small ? std::move(other_hist) : std::move(small_hist));
        out_.children_right[id] = r;
        return id;
    }
};

}  // namespace glmtree_detail

// Grows one GLM tree on the row-major n x p matrix X with response y and
// non-negative weights w (positive total). A NaN or infinite value in X or y
// throws std::invalid_argument. custom_offsets (p + 1 entries, or
// null) gives for feature j the candidate thresholds
// custom_values[custom_offsets[j] .. custom_offsets[j + 1]); a feature without
// entries uses the quantile grids. A cache (or null) carries what the fits of
// one boosting run on the same X, w and custom points share. fitted (n
// entries, or null) receives the tree's prediction of every row of X.
inline void glmtree_fit(const double* X, const double* y, const double* w, int64_t n, int64_t p,
                        const GlmTreeConfig& cfg, const int64_t* custom_offsets, const double* custom_values,
                        GlmTreeOut& out, GlmTreeCache* cache = nullptr, double* fitted = nullptr) {
    out = GlmTreeOut();
    glmtree_detail::Grower g(X, y, w, n, p, cfg, custom_offsets, custom_values, out, cache, fitted);
    g.run();
}

// The same for a booster of squared loss that updates its response in place: y (n
// entries) is first lessened by the rate times the prediction of the cache's pending
// tree, if it holds one (the updated response is what the tree is fitted on, and is
// left in y), and the grown tree is left pending in the cache with `rate` for the next
// fit. The cache must be made for the weights w.
inline void glmtree_fit_deferred(const double* X, double* y, const double* w, int64_t n, int64_t p,
                                 const GlmTreeConfig& cfg, const int64_t* custom_offsets,
                                 const double* custom_values, GlmTreeOut& out, GlmTreeCache& cache, double rate) {
    if (!cache.same_weights) throw std::invalid_argument("A deferred update needs the cache of its weights.");
    out = GlmTreeOut();
    glmtree_detail::Grower g(X, y, w, n, p, cfg, custom_offsets, custom_values, out, &cache, nullptr, y, rate, true);
    g.run();
}

// Leaf (node position) and prediction of every row of the row-major n x p
// matrix X with the grown tree's node arrays (coef: n_nodes x p). Rows are
// split among up to n_threads threads (a thread per PREDICT_ROWS rows at
// least). Returns false when a prediction is not finite.
inline bool glmtree_predict(const double* X, int64_t n, int64_t p, const int64_t* left, const int64_t* right,
                            const int64_t* feature, const double* threshold, const double* coef,
                            const double* intercept, int64_t* leaf, double* pred, int64_t n_threads) {
    constexpr int64_t PREDICT_ROWS = 25000;
    const int64_t n_chunks = (n + glmtree_detail::CHUNK - 1) / glmtree_detail::CHUNK;
    std::atomic<bool> finite{true};
    // threads are started only where the rows repay it
    glmtree_detail::Pool pool(std::max<int64_t>(1, std::min(n_threads, n / PREDICT_ROWS)));
    pool.run(n_chunks, [&](int64_t ch) {
        const int64_t lo = ch * glmtree_detail::CHUNK, hi = std::min(n, lo + glmtree_detail::CHUNK);
        bool ok = true;
        for (int64_t i = lo; i < hi; ++i) {
            const double* x = X + i * p;
            const int64_t node = glmtree_detail::route(x, left, right, feature, threshold);
            const double acc = glmtree_detail::node_value(x, coef + node * p, intercept[node], p);
            leaf[i] = node;
            pred[i] = acc;
            ok &= std::isfinite(acc);
        }
        if (!ok) finite.store(false);
    });
    return finite.load();
}

// out (m x p, row-major) = the rows `rows` of the row-major matrix X (p columns), copied
// on up to n_threads threads: a booster's training and validation rows, once a run.
inline void glmtree_take_rows(const double* X, int64_t p, const int64_t* rows, int64_t m, double* out,
                              int64_t n_threads) {
    constexpr int64_t TAKE_ROWS = 4096;  // rows per task
    // the copy's time goes mostly to faulting in the fresh output: more threads than this
    // only wait on each other there
    constexpr int64_t TAKE_THREADS = 8;
    const int64_t n_tasks = (m + TAKE_ROWS - 1) / TAKE_ROWS;
    glmtree_detail::Pool pool(std::max<int64_t>(1, std::min({n_threads, n_tasks, TAKE_THREADS})));
    pool.run(n_tasks, [&](int64_t t) {
        const int64_t lo = t * TAKE_ROWS, hi = std::min(m, lo + TAKE_ROWS);
        for (int64_t k = lo; k < hi; ++k)
            std::memcpy(out + k * p, X + rows[k] * p, static_cast<size_t>(p) * sizeof(double));
    });
}

inline void glmtree_column_range(const double* X, int64_t n, int64_t p, double* lo, double* hi, double* zero) {
    glmtree_detail::column_range_rows(X, n, p, lo, hi, zero);
}

// The weighted mean log loss -sum w ll / sum w of n rows of labels y and probabilities p
// (w null: the plain mean), ll = y log p + (1 - y) log(1 - p) at p clipped to
// [1e-7, 1 - 1e-7]; the weights' sum in `weight`.
inline double glmtree_log_loss(const double* y, const double* p, const double* w, int64_t n, double& weight) {
    double sums[2];
    glmtree_detail::log_likelihood_sums(y, p, w, n, sums);
    weight = sums[1];
    return -sums[0] / sums[1];
}

namespace glmtree_detail {
// The workers of a boosting run's cache, made for n_threads where it has none of that count.
inline Pool& cache_pool(GlmTreeCache& cache, int64_t n_threads) {
    const int64_t threads = std::max<int64_t>(1, n_threads);
    if (!cache.pool || cache.pool_threads != threads) {
        cache.pool = std::make_shared<Pool>(threads);
        cache.pool_threads = threads;
    }
    return *cache.pool;
}
}  // namespace glmtree_detail

// A squared-loss booster's tree (node arrays as glmtree_predict takes them) on rows checked
// before: each row's residual z less rate times the tree's prediction (clipped to [lo, hi]
// with `clip`), and into terms the row's weight times its new residual squared, (z z) w,
// whose sum over the weights' is the rows' weighted mean squared residual as NumPy's
// average takes it. One pass on the cache's workers (made for n_threads where it has none
// of that count), in place of a prediction and three passes over its result.
inline void glmtree_update_rows(const double* X, int64_t n, int64_t p, const int64_t* left, const int64_t* right,
                                const int64_t* feature, const double* threshold, const double* coef,
                                const double* intercept, double rate, bool clip, double lo, double hi,
                                const double* w, double* z, double* terms, GlmTreeCache& cache, int64_t n_threads) {
    // small tasks: a booster's few validation rows still spread evenly over the threads
    constexpr int64_t ROWS = glmtree_detail::VAL_ROWS;
    const int64_t n_tasks = (n + ROWS - 1) / ROWS;
    glmtree_detail::cache_pool(cache, n_threads).run(n_tasks, [&](int64_t t) {
        const int64_t r0 = t * ROWS, r1 = std::min(n, r0 + ROWS);
        double f[ROWS];
        glmtree_detail::routed_values(X, r0, r1, p, left, right, feature, threshold, coef, intercept, clip, lo, hi, f);
        for (int64_t i = r0; i < r1; ++i) {
            const double r = z[i] - f[i - r0] * rate;
            z[i] = r;
            terms[i] = (r * r) * w[i];
        }
    });
}

}  // namespace pvx
