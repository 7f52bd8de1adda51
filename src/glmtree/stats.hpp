// Sufficient statistics of a node's weighted least squares and the solves on them: the
// ridge fit of a node's model by a Cholesky factorisation that drops collinear columns,
// the same fit for four sides at once in vector lanes (the full criterion's refits), and
// the 2 x 2 line fit of the simplified criterion.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "glmtree/vectors.hpp"

namespace pvx {
namespace glmtree_detail {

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

}  // namespace glmtree_detail
}  // namespace pvx
