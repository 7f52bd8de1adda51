// A node's model (the second layer of Grower): the standardisation of the features and the
// root's statistics from one sweep of X (chunks of rows centred on their own means, merged
// pairwise), a node's statistics from its rows in register tiles (or, where its U'WU is
// known, its sums with the response alone), and the node's ridge model appended to the
// tree in the raw scale of X.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "glmtree/fit_state.hpp"
#include "glmtree/gram.hpp"
#include "glmtree/stats.hpp"
#include "glmtree/sweeps.hpp"
#include "glmtree/vectors.hpp"

namespace pvx {
namespace glmtree_detail {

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

class NodeModel : public FitState {
public:
    using FitState::FitState;

protected:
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

    // A node's rows standardised, (1, z, y) and zero padding, stride padded_stride(d + 1),
    // in the order of its rows: kept from its U'WU for its sweep, which then reads them
    // rather than gathering its rows of X a second time.
    struct Packed {
        const double* v = nullptr;  // in row_scratch()
        int64_t stride = 0;
    };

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
};

}  // namespace glmtree_detail
}  // namespace pvx
