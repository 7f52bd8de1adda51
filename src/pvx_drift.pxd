from libc.stdint cimport int64_t
from libcpp cimport bool

cdef extern from "pvx_drift.hpp" namespace "pvx" nogil:
    const int DRIFT_PSI
    const int DRIFT_WD1
    const int DRIFT_KS
    void drift_scores(const double* const* x, const int64_t* nx, const double* const* y, const int64_t* ny,
                      int64_t n_cols, int metric, bool psi_quantile, int64_t n_bins, double eps,
                      double* const* xs, double* const* ys, double* scores, int64_t n_threads) except +
    void density_curves(const double* const* v, const int64_t* n, int64_t n_curves, const double* lo,
                        const double* step, const double* bw, int64_t n_grid, double* out,
                        int64_t n_threads) except +
