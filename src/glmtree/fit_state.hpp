// One fit's inputs and the state its parts share (the first layer of Grower, see
// grower.hpp): the rows, the settings, the caller's outputs, the boosting cache (for X
// alone, and for these weights too), the workers, the bins and the standardisation, and the
// run of tasks on the workers with its Ctrl-C polls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "glmtree/bins.hpp"
#include "glmtree/cache.hpp"
#include "glmtree/common.hpp"
#include "glmtree/memory.hpp"
#include "glmtree/pool.hpp"

namespace pvx {
namespace glmtree_detail {

class FitState {
public:
    FitState(const double* X, const double* y, const double* w, int64_t n, int64_t p, const GlmTreeConfig& cfg,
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

protected:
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

    // Whether the root is searched for a split, and whether with the simplified criterion.
    bool splits() const { return cfg_.max_depth > 0 && p_ > 0 && n_ >= 2 * cfg_.min_samples_leaf; }
    bool searched() const { return cfg_.simplified && splits(); }
    bool notes_leaves() const { return fitted_ != nullptr || defer_ || logit_ != nullptr; }
};

}  // namespace glmtree_detail
}  // namespace pvx
