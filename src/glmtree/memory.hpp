// Memory of the GLM-tree kernel: vectors whose new entries are left unset (large per-bin
// sums and row lists are written in full by the threads that use them: zeroing them first
// would cost a pass on the calling thread and fault their pages in there), blocks on a
// cache line for the wide-vector products, and a block kept for reuse from tree to tree.
// The other kernels take a few buffers a call and fill them anyway, so plain vectors serve
// them; these stay with the GLM tree, whose fits allocate per node and per tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace pvx {

// An allocator whose vectors leave new entries unset (resize does not fill): per-bin sums
// are written in full by the runs that take them, on the workers, not zeroed beforehand.
// ALIGN (bytes, 0: the default) sets where its blocks start.
template <class T, size_t ALIGN = 0>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U, ALIGN>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U, ALIGN>&) noexcept {}
    T* allocate(size_t n) {
        if (ALIGN == 0) return std::allocator<T>::allocate(n);
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(ALIGN)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (ALIGN == 0)
            std::allocator<T>::deallocate(p, n);
        else
            ::operator delete(p, std::align_val_t(ALIGN));
    }
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... A>
    void construct(U* at, A&&... a) {
        ::new (static_cast<void*>(at)) U(std::forward<A>(a)...);
    }
};
using GlmSums = std::vector<double, UnsetAllocator<double>>;
// The same on a cache line, for the few long-kept blocks the kernels read in wide vectors
// (a row's vectors then lie in one line each: split loads and stores cost the tiles); every
// vector of sums so aligned would raise a fit's peak memory
using LineSums = std::vector<double, UnsetAllocator<double, 64>>;
// a node's rows (positions in X), likewise written in full where they are taken
using GlmRows = std::vector<int64_t, UnsetAllocator<int64_t>>;

// A block of doubles kept for reuse, grown when a larger one is asked for. Blocks of a
// megabyte or more would otherwise be mapped afresh and unmapped at every tree, each time
// faulting in their pages and stopping every worker thread to flush their mappings.
struct GlmScratch {
    LineSums v;
    // at least n doubles on a cache line, their values left as they are
    double* take(size_t n) {
        if (v.size() < n) {
            v = LineSums();
            v.resize(std::max<size_t>(1, n));
        }
        return v.data();
    }
};

}  // namespace pvx
