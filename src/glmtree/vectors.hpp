// The vector types of the GLM-tree kernel (GCC vector extensions, four doubles to a
// 256-bit register), their loads and stores at any alignment, and the attribute that
// builds a loop twice. Without GCC the loops take their scalar branches.
#pragma once

#include <cstring>

// The hottest loops get a second, AVX2 build chosen at load time where the
// processor has it (GCC on x86-64 Linux); elsewhere the portable build only.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define PVX_GLMTREE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PVX_GLMTREE_CLONES
#endif

#if defined(__GNUC__)
typedef double V4 __attribute__((vector_size(32)));
typedef double V2 __attribute__((vector_size(16)));
#define PVX_GLMTREE_INLINE __attribute__((always_inline)) inline
#else
#define PVX_GLMTREE_INLINE inline
#endif

namespace pvx {
namespace glmtree_detail {

#if defined(__GNUC__)
// four doubles from or to memory of any alignment
__attribute__((always_inline)) inline V4 load4(const double* a) {
    V4 v;
    std::memcpy(&v, a, sizeof v);
    return v;
}
__attribute__((always_inline)) inline void store4(double* a, V4 v) { std::memcpy(a, &v, sizeof v); }
#endif

}  // namespace glmtree_detail
}  // namespace pvx
