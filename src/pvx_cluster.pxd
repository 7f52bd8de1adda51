from libc.stdint cimport int64_t

cdef extern from "pvx_cluster.hpp" namespace "pvx" nogil:
    void leaf_disagreement(const int64_t* L, int64_t n, int64_t rs, int64_t cs, int64_t T, const int64_t* ref,
                           int64_t m, double* out, int64_t n_threads) except +
    double kmedoids_assign(const double* D, int64_t n, const int64_t* med, int64_t k, int64_t* labels,
                           double* nearest, double* second)
    void kmedoids_heuristic_init(const double* D, int64_t n, int64_t k, int64_t* med) except +
    void kmedoids_build_init(const double* D, int64_t n, int64_t k, int64_t* med) except +
    int64_t kmedoids_alternate(const double* D, int64_t n, int64_t k, int64_t max_iter, int64_t* med,
                               int64_t* labels) except +
    int64_t kmedoids_pam(const double* D, int64_t n, int64_t k, int64_t max_iter, int64_t* med,
                         int64_t* labels) except +
