from libc.stdint cimport int64_t
from libcpp cimport bool

cdef extern from "pvx_drift.hpp" namespace "pvx" nogil:
    const int DRIFT_PSI
    const int DRIFT_WD1
    const int DRIFT_KS
    void drift_columns(const double* const* x, const int64_t* nx, const int64_t* sx, const double* const* y,
                       const int64_t* ny, const int64_t* sy, int64_t n_cols, int metric, bool psi_quantile,
                       int64_t n_bins, double eps, int64_t bw_subsample, int64_t n_grid, double* scores,
                       double* grid, double* curves, int64_t n_threads) except +
