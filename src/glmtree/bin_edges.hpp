// A run's bin edges and every row's bins (the third layer of Grower): the values at evenly
// spaced ranks of an evenly spaced sample of each column (every value where few enough), by
// a radix selection over waves of columns on every thread where the sample is long, else
// by selection; then every row's bin of every feature by the bucketed lookup. Made once a
// boosting run and kept in its cache (see bins.hpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "pvx_binning.hpp"
#include "glmtree/bins.hpp"
#include "glmtree/node_model.hpp"

namespace pvx {
namespace glmtree_detail {

class EdgeSelection : public NodeModel {
public:
    using NodeModel::NodeModel;

protected:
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
};

}  // namespace glmtree_detail
}  // namespace pvx
