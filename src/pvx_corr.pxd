from libc.stdint cimport int64_t

cdef extern from "pvx_corr.hpp" namespace "pvx" nogil:
    void association_matrix(const double* cols, int64_t p, int64_t n, const int* kinds,
                            int method, double* out, int64_t n_threads) except +
