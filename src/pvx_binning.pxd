from libc.stdint cimport int64_t

cdef extern from "pvx_binning.hpp" namespace "pvx" nogil:
    const int64_t MISSING_BIN
    void assign_bins(const double* x, int64_t n, int64_t stride, const double* e, int64_t n_inner,
                     int64_t* codes)
    void bin_counts(const int64_t* codes, int64_t n, int64_t n_bins, int64_t* counts)
    void bin_aggregate(const int64_t* codes, const double* values, int64_t values_stride,
                       const double* weights, int64_t weights_stride, int64_t n, int64_t n_bins,
                       double* wsum, double* sum, double* sumsq)
    void table_finite_range(const double* X, int64_t n, int64_t rs, int64_t cs, const int64_t* cols,
                            int64_t n_cols, double* lo, double* hi, int64_t* count, int64_t n_threads)
    void table_uniform_edges(const double* X, int64_t n, int64_t rs, int64_t cs, const int64_t* cols,
                             int64_t n_cols, int64_t n_bins, double* out, int64_t* n_out,
                             int64_t n_threads) except +
    void table_quantile_edges(const double* X, int64_t n, int64_t rs, int64_t cs, const int64_t* cols,
                              int64_t n_cols, int64_t n_bins, double* out, int64_t* n_out,
                              int64_t n_threads) except +
    void table_assign_bins(const double* X, int64_t n, int64_t rs, int64_t cs, const int64_t* cols,
                           int64_t n_cols, const double* edges, const int64_t* offsets, int64_t* codes,
                           int64_t n_threads)
