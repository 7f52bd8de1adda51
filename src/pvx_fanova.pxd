from libc.stdint cimport int64_t

cdef extern from "pvx_fanova.h" namespace "pvx" nogil:
    void fill_cells_1d(const int64_t* lb, const int64_t* ub, const double* vals, int64_t n_boxes,
                       int64_t n_ch, int64_t K, double* out)
    void fill_cells_2d(const int64_t* lb1, const int64_t* ub1, const int64_t* lb2, const int64_t* ub2,
                       const double* vals, int64_t n_boxes, int64_t n_ch, int64_t K1, int64_t K2,
                       double* out)
    int64_t purify_2d(double* values, const double* weights, int64_t K1, int64_t K2, double tol,
                      int64_t max_iter, double* row_out, double* col_out)
    void soft_leaf_sums(const double* x, int64_t x_stride, int64_t n, const double* lower,
                        const double* upper, const double* rows, int64_t n_leaves, int64_t m,
                        double temperature, double* out)
