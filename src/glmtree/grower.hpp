// Growth of one GLM tree. Grower is built in layers, each in its own header and each
// using only those below it: FitState (fit_state.hpp), NodeModel (node_model.hpp),
// EdgeSelection (bin_edges.hpp), NodeHistogram (histogram.hpp), FullSums (full_sums.hpp),
// CachedSums (cache_reuse.hpp), SplitSearch (split_search.hpp). Here the fit's steps: the
// root's statistics (from the cache where it holds them), the bins, the nodes grown depth
// first, each split sending its rows left or right by their bins and its smaller child
// swept, the larger taking its sums as the parent's less the smaller's; then the tree's
// prediction of its rows or the booster's pass.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "glmtree/split_search.hpp"

namespace pvx {
namespace glmtree_detail {

class Grower : public SplitSearch {
public:
    using SplitSearch::SplitSearch;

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
}  // namespace pvx
