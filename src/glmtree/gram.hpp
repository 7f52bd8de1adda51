// The products U'WU of a block of rows in register tiles: the rows standardised and laid
// out once, padded to whole vectors, then every tile of the upper triangle held in
// registers over all the rows (in their order), on AVX-512 where the processor has it and
// four-wide vectors otherwise, both giving the same sums. Also the centred products of
// consecutive rows that the standardisation takes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "glmtree/common.hpp"
#include "glmtree/vectors.hpp"

namespace pvx {
namespace glmtree_detail {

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

}  // namespace glmtree_detail
}  // namespace pvx
