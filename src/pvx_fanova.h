// Kernels of the tree unwrappers: filling effect cells from leaf boxes,
// purifying constant interaction tables, and the soft-split leaf sums of
// neural trees. Header-only and reentrant; nothing is kept between calls.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pvx {

// Adds the values of every box to the cells it covers. Box i covers the cells
// [lb[i], ub[i]) and carries n_ch values vals[i * n_ch + c]; out is K x n_ch,
// row-major, and is added to. A difference array and one prefix sum replace a
// range update per box.
inline void fill_cells_1d(const int64_t* lb, const int64_t* ub, const double* vals, int64_t n_boxes,
                          int64_t n_ch, int64_t K, double* out) {
    std::vector<double> diff(static_cast<size_t>((K + 1) * n_ch), 0.0);
    for (int64_t i = 0; i < n_boxes; ++i) {
        const int64_t a = lb[i], b = ub[i];
        if (a >= b || a < 0 || b > K) continue;
        for (int64_t c = 0; c < n_ch; ++c) {
            diff[a * n_ch + c] += vals[i * n_ch + c];
            diff[b * n_ch + c] -= vals[i * n_ch + c];
        }
    }
    for (int64_t c = 0; c < n_ch; ++c) {
        double run = 0.0;
        for (int64_t k = 0; k < K; ++k) {
            run += diff[k * n_ch + c];
            out[k * n_ch + c] += run;
        }
    }
}

// The same over K1 x K2 cells: box i covers rows [lb1, ub1) and columns
// [lb2, ub2); out is K1 x K2 x n_ch, row-major, and is added to.
inline void fill_cells_2d(const int64_t* lb1, const int64_t* ub1, const int64_t* lb2, const int64_t* ub2,
                          const double* vals, int64_t n_boxes, int64_t n_ch, int64_t K1, int64_t K2,
                          double* out) {
    const int64_t W = K2 + 1;
    std::vector<double> diff(static_cast<size_t>((K1 + 1) * W * n_ch), 0.0);
    auto at = [&](int64_t r, int64_t q, int64_t c) -> double& { return diff[(r * W + q) * n_ch + c]; };
    for (int64_t i = 0; i < n_boxes; ++i) {
        const int64_t r0 = lb1[i], r1 = ub1[i], q0 = lb2[i], q1 = ub2[i];
        if (r0 >= r1 || q0 >= q1 || r0 < 0 || q0 < 0 || r1 > K1 || q1 > K2) continue;
        for (int64_t c = 0; c < n_ch; ++c) {
            const double v = vals[i * n_ch + c];
            at(r0, q0, c) += v;
            at(r0, q1, c) -= v;
            at(r1, q0, c) -= v;
            at(r1, q1, c) += v;
        }
    }
    // prefix sums along columns, then along rows
    for (int64_t r = 0; r <= K1; ++r)
        for (int64_t q = 1; q <= K2; ++q)
            for (int64_t c = 0; c < n_ch; ++c) at(r, q, c) += at(r, q - 1, c);
    for (int64_t r = 1; r <= K1; ++r)
        for (int64_t q = 0; q <= K2; ++q)
            for (int64_t c = 0; c < n_ch; ++c) at(r, q, c) += at(r - 1, q, c);
    for (int64_t r = 0; r < K1; ++r)
        for (int64_t q = 0; q < K2; ++q)
            for (int64_t c = 0; c < n_ch; ++c) out[(r * K2 + q) * n_ch + c] += at(r, q, c);
}

// Moves the weighted row means of a K1 x K2 table of constants (row-major,
// changed in place) into row_out (K1, added to) and its weighted column means
// into col_out (K2, added to), round after round, until the largest mean moved
// in a round is below tol or max_iter rounds have run. Rows and columns
// without weight move nothing. Returns the number of rounds run.
inline int64_t purify_2d(double* values, const double* weights, int64_t K1, int64_t K2, double tol,
                         int64_t max_iter, double* row_out, double* col_out) {
    int64_t round = 0;
    while (round < max_iter) {
        ++round;
        double moved = 0.0;
        for (int64_t r = 0; r < K1; ++r) {
            double ws = 0.0, s = 0.0;
            for (int64_t q = 0; q < K2; ++q) {
                ws += weights[r * K2 + q];
                s += weights[r * K2 + q] * values[r * K2 + q];
            }
            if (ws <= 0.0) continue;
            const double m = s / ws;
            for (int64_t q = 0; q < K2; ++q) values[r * K2 + q] -= m;
            row_out[r] += m;
            moved = std::max(moved, std::fabs(m));
        }
        for (int64_t q = 0; q < K2; ++q) {
            double ws = 0.0, s = 0.0;
            for (int64_t r = 0; r < K1; ++r) {
                ws += weights[r * K2 + q];
                s += weights[r * K2 + q] * values[r * K2 + q];
            }
            if (ws <= 0.0) continue;
            const double m = s / ws;
            for (int64_t r = 0; r < K1; ++r) values[r * K2 + q] -= m;
            col_out[q] += m;
            moved = std::max(moved, std::fabs(m));
        }
        if (moved < tol) break;
    }
    return round;
}

// Soft-split leaf sums of a depth-one neural tree over n rows: leaf i weighs
// 1 - sigmoid((x - upper_i) / T) when its lower end is -inf (a left leaf) and
// sigmoid((x - lower_i) / T) otherwise (a right leaf whose upper end is
// +inf; a leaf with both ends finite is weighted as a right leaf, the only
// form depth-one trees leave out). out (n x m, row-major) receives
// sum_i w_i(x) * rows[i, :]; rows is n_leaves x m.
inline void soft_leaf_sums(const double* x, int64_t x_stride, int64_t n, const double* lower,
                           const double* upper, const double* rows, int64_t n_leaves, int64_t m,
                           double temperature, double* out) {
    std::fill(out, out + n * m, 0.0);
    for (int64_t i = 0; i < n_leaves; ++i) {
        const bool left = std::isinf(lower[i]) && lower[i] < 0;
        const double t = left ? upper[i] : lower[i];
        const double* row = rows + i * m;
        for (int64_t r = 0; r < n; ++r) {
            const double s = 1.0 / (1.0 + std::exp(-(x[r * x_stride] - t) / temperature));
            const double w = left ? 1.0 - s : s;
            double* o = out + r * m;
            for (int64_t c = 0; c < m; ++c) o[c] += w * row[c];
        }
    }
}

}  // namespace pvx
