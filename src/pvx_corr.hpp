// Pairwise association measures between the columns of a table.
//
// Columns arrive as one C-contiguous (p x n) block of doubles: row c of the
// block is column c of the table. A numerical column holds its values; a
// categorical column holds integer codes 0, 1, ... stored as doubles. NaN and
// +-inf mark a missing cell. Every pair is computed over the rows where both
// cells are present.
//
// Measures: numerical/numerical by `method` (Pearson, Spearman, Kendall's
// tau-b, Chatterjee's xi), categorical/categorical by the symmetric
// uncertainty coefficient, numerical/categorical by the correlation ratio.
// A pair with fewer than two usable rows, or where either side is constant on
// those rows, gives NaN.
//
// The measures live in src/corr/: columns.hpp (the columns and the helpers pairs share),
// ordered.hpp (numerical pairs), categorical.hpp (pairs with a categorical column); this file
// holds the matrix of every pair, spread over threads.

#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "pvx_parallel.hpp"

#include "corr/categorical.hpp"
#include "corr/ordered.hpp"

namespace pvx {

enum CorrMethod : int { CORR_PEARSON = 0, CORR_SPEARMAN = 1, CORR_KENDALL = 2, CORR_XICOR = 3 };
enum ColumnKind : int { KIND_NUMERICAL = 0, KIND_CATEGORICAL = 1 };

// Fill the p x p row-major `out` with the association of every pair of columns,
// on `n_threads` threads (the result does not depend on their number).
// For xi, out[i * p + j] = xi(x = column i, y = column j); every other measure
// is symmetric. The diagonal is 1 for a column with at least two distinct
// present values and NaN otherwise.
inline void association_matrix(const double* cols, int64_t p, int64_t n, const int* kinds,
                               int method, double* out, int64_t n_threads = 1) {
    using namespace corr_detail;
    if (method < CORR_PEARSON || method > CORR_XICOR) throw std::invalid_argument("unknown correlation method");
    if (n > static_cast<int64_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("too many rows for the correlation kernel");
    std::vector<Column> col(p);
    const int prep_threads = clamp_threads(n_threads, p);
    StopFlag stop;
    FirstFailure failure;
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic, 1) num_threads(prep_threads)
#endif
    for (int64_t c = 0; c < p; ++c) {
        if (stop.tick(n)) continue;
        try {
            Column& k = col[c];
            k.values = cols + c * n;
            k.categorical = kinds[c] == KIND_CATEGORICAL;
            k.n_valid = 0;
            double lo = 0.0, hi = 0.0;
            for (int64_t r = 0; r < n; ++r) {
                const double v = k.values[r];
                if (!present(v)) continue;
                if (k.n_valid == 0) lo = hi = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                ++k.n_valid;
            }
            k.complete = k.n_valid == n;
            k.constant = k.n_valid < 2 || lo == hi;
            if (k.categorical) {
                build_codes_categorical(k, n);
            } else if (method != CORR_PEARSON) {
                // one generator per column: the tie order does not depend on the threads
                std::mt19937_64 rng(static_cast<uint64_t>(c));
                build_dense_numerical(k, n, method == CORR_XICOR || method == CORR_KENDALL, &rng);
            }
        } catch (...) {
            failure.record();
        }
    }
    failure.rethrow();
    stop.throw_if_stopped();
    // numerical columns paired with each other by method need extra views
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic, 1) num_threads(prep_threads)
#endif
    for (int64_t c = 0; c < p; ++c) {
        Column& k = col[c];
        if (k.categorical || !k.complete || n < 2) continue;
        if (method == CORR_PEARSON) {
            centre(k.values, n, k.centred, k.ss);
        } else if (method == CORR_SPEARMAN) {
            std::vector<int32_t> all(n);
            std::iota(all.begin(), all.end(), 0);
            std::vector<double> ranks;
            average_ranks(k.dense, k.levels, all.data(), n, ranks);
            centre(ranks.data(), n, k.centred_rank, k.ss_rank);
        }
    }
    for (int64_t c = 0; c < p; ++c) {
        Column& k = col[c];
        if (method == CORR_KENDALL && !k.categorical && k.complete) {
            std::vector<int64_t> count(static_cast<size_t>(k.levels), 0);
            for (int32_t l : k.dense) ++count[l];
            for (int64_t t : count) k.tied_pairs += corr_detail::pairs_of(t);
        }
    }
    if (stop.poll()) throw Interrupted();
    const int threads = clamp_threads(n_threads, p);
    // one row i of the matrix per task: cells (i, j > i) and their mirrors are its own
#if defined(_OPENMP)
#pragma omp parallel num_threads(threads)
#endif
    {
        std::vector<int32_t> rows, seq, buf;
#if defined(_OPENMP)
#pragma omp for schedule(dynamic, 1)
#endif
        for (int64_t i = 0; i < p; ++i) {
          try {
            out[i * p + i] = col[i].constant ? kNaN : 1.0;
            for (int64_t j = i + 1; j < p; ++j) {
                if (stop.tick(n)) break;
                const Column& a = col[i];
                const Column& b = col[j];
                double v_ij, v_ji;
                if (a.categorical && b.categorical) {
                    v_ij = v_ji = theil_pair(a, b, n, rows);
                } else if (a.categorical) {
                    v_ij = v_ji = eta_pair(b, a, n, rows);
                } else if (b.categorical) {
                    v_ij = v_ji = eta_pair(a, b, n, rows);
                } else if (method == CORR_PEARSON) {
                    v_ij = v_ji = pearson_pair(a, b, n, rows);
                } else if (method == CORR_SPEARMAN) {
                    v_ij = v_ji = spearman_pair(a, b, n, rows);
                } else if (method == CORR_KENDALL) {
                    v_ij = v_ji = kendall_pair(a, b, n, rows, seq, buf);
                } else {
                    v_ij = xicor_pair(a, b, n);
                    v_ji = xicor_pair(b, a, n);
                }
                out[i * p + j] = v_ij;
                out[j * p + i] = v_ji;
            }
          } catch (...) {
            failure.record();
          }
        }
    }
    failure.rethrow();
    stop.throw_if_stopped();
}

}  // namespace pvx
