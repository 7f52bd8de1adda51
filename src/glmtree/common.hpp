// The settings of a GLM-tree fit, the grown tree as node arrays, the work sizes of the
// kernel, how a row of X finds its leaf and that leaf's value, and the fetch of a row
// ahead of its use: what every other part of the kernel and its callers share.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "glmtree/vectors.hpp"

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

// Asks for row i's X, y and w ahead of their use: a node's rows are scattered over X.
PVX_GLMTREE_INLINE void fetch_row(const double* X, const double* y, const double* w, int64_t p, int64_t i) {
    const char* xa = reinterpret_cast<const char*>(X + i * p);
    for (int64_t b = 0; b < p * 8; b += 64) __builtin_prefetch(xa + b);
    __builtin_prefetch(y + i);
    __builtin_prefetch(w + i);
}
}  // namespace glmtree_detail

}  // namespace pvx
