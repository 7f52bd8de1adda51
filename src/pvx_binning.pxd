from libc.stdint cimport int64_t

cdef extern from "pvx_binning.hpp" namespace "pvx" nogil:
    const int64_t MISSING_BIN
    int64_t finite_range(const double* x, int64_t n, int64_t stride, double* lo, double* hi)
    int64_t uniform_edges(const double* x, int64_t n, int64_t stride, int64_t n_bins, double* out)
    int64_t quantiles(const double* x, int64_t n, int64_t stride, const double* q, int64_t n_q, double* out)
    int64_t quantile_edges(const double* x, int64_t n, int64_t stride, int64_t n_bins, double* out)
    void assign_bins(const double* x, int64_t n, int64_t stride, const double* e, int64_t n_inner,
                     int64_t* codes)
    void bin_counts(const int64_t* codes, int64_t n, int64_t n_bins, int64_t* counts)
    void bin_aggregate(const int64_t* codes, const double* values, int64_t values_stride,
                       const double* weights, int64_t weights_stride, int64_t n, int64_t n_bins,
                       double* wsum, double* sum, double* sumsq)
