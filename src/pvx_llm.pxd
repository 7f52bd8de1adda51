from libc.stdint cimport int64_t, uint8_t

cdef extern from "pvx_llm.h" namespace "pvx" nogil:
    int64_t group_patterns(const uint8_t* pattern, int64_t n, int64_t h, int64_t* group_out,
                           int64_t* first_out)
