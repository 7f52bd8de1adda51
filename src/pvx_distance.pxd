from libc.stdint cimport int64_t

cdef extern from "pvx_distance.hpp" namespace "pvx" nogil:
    double ks_sorted(const double* a, int64_t na, const double* b, int64_t nb)
    double wasserstein1_sorted(const double* a, int64_t na, const double* b, int64_t nb)
    double psi_counts(const int64_t* ca, const int64_t* cb, int64_t n_bins, double eps)
    void density_grid(const double* x, int64_t n, double lo, double step, int64_t n_grid, double bw,
                      double* out)
