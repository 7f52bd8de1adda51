// What the fits of one boosting run share (GlmTreeCache): the workers, the bins, and for
// the same weights the standardisation and every sum that does not involve the response;
// a deferred tree whose prediction the next fit takes; and a two-class logistic
// booster's arrays. How a fit fills and reuses it is in cache_reuse.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "glmtree/bins.hpp"
#include "glmtree/memory.hpp"
#include "glmtree/pool.hpp"

namespace pvx {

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

}  // namespace pvx
