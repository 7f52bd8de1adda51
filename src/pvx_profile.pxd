from libc.stdint cimport int64_t

cdef extern from "pvx_profile.hpp" namespace "pvx" nogil:
    const int64_t PROFILE_SLOTS
    void numeric_profiles(const double* const* cols, int64_t n_cols, const int64_t* rows, int64_t n,
                          double* out, int64_t n_threads) except +
    int64_t duplicate_rows(const void* const* cols, const int* kinds, int64_t n_cols, const int64_t* rows,
                           int64_t n, int64_t n_threads) except +
