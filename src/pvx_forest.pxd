from libc.stdint cimport int32_t, int64_t, uint8_t

cdef extern from "pvx_forest.hpp" namespace "pvx" nogil:
    cdef cppclass ForestNode:
        pass
    cdef cppclass Forest:
        const int64_t* start
        int64_t n_trees
        const ForestNode* nodes
        const uint8_t* is_leaf
        const int32_t* depth
        const double* value
    void forest_permuted(const double* x, int64_t n, int64_t rs, const Forest& f, double baseline,
                         int64_t col_offset, const int64_t* perm, int64_t count, double* raw,
                         int64_t n_threads) except +
