// The public entry points of the GLM-tree kernel, as src/pvx_glmtree.pxd declares them:
// a tree's fit (and a deferred one for a squared-loss booster), prediction, the rows a
// booster takes, the columns' ranges, the log loss, and a booster's residual update.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "glmtree/cache.hpp"
#include "glmtree/common.hpp"
#include "glmtree/grower.hpp"
#include "glmtree/logistic.hpp"
#include "glmtree/pool.hpp"

namespace pvx {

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
