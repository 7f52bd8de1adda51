// Forest proximity and k-medoids on precomputed distances.
// Header-only and reentrant; every array is contiguous row-major unless a
// stride is given.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "pvx_parallel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PVX_CLUSTER_AVX2 1
#endif

namespace pvx {

namespace detail {

// Per tree: the sorted distinct leaves of the reference rows; a row's code in
// that tree is the position of its leaf there, or `miss` when no reference row
// shares the leaf (then the row matches none in this tree).
struct LeafCodes {
    std::vector<std::vector<int64_t>> uniq;
    int64_t max_codes = 0;
};

inline LeafCodes leaf_codes(const int64_t* L, int64_t rs, int64_t cs, int64_t T, const int64_t* ref, int64_t m) {
    LeafCodes lc;
    lc.uniq.resize(T);
    std::vector<int64_t> buf(m);
    for (int64_t t = 0; t < T; ++t) {
        for (int64_t j = 0; j < m; ++j) buf[j] = L[ref[j] * rs + t * cs];
        std::sort(buf.begin(), buf.end());
        buf.erase(std::unique(buf.begin(), buf.end()), buf.end());
        lc.uniq[t].assign(buf.begin(), buf.end());
        lc.max_codes = std::max<int64_t>(lc.max_codes, static_cast<int64_t>(buf.size()));
        buf.resize(m);
    }
    return lc;
}

inline int64_t code_of(const std::vector<int64_t>& u, int64_t leaf) {
    auto it = std::lower_bound(u.begin(), u.end(), leaf);
    return (it != u.end() && *it == leaf) ? static_cast<int64_t>(it - u.begin()) : -1;
}

// Matches of one row against the reference codes of trees [t0, t1): uint8
// counters, so at most 255 trees per call.
inline void count_u8(const uint8_t* rc, int64_t mp, const int64_t* row_codes, int64_t t0, int64_t t1,
                     uint8_t* acc) {
    for (int64_t t = t0; t < t1; ++t) {
        const int64_t c = row_codes[t];
        if (c < 0) continue;
        const uint8_t* r = rc + t * mp;
#if defined(__SSE2__)
        const __m128i cv = _mm_set1_epi8(static_cast<char>(c));
        for (int64_t j = 0; j < mp; j += 16) {
            __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(acc + j));
            __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(r + j));
            // equal lanes are all ones (-1): subtracting counts them
            a = _mm_sub_epi8(a, _mm_cmpeq_epi8(v, cv));
            _mm_store_si128(reinterpret_cast<__m128i*>(acc + j), a);
        }
#else
        const uint8_t cc = static_cast<uint8_t>(c);
        for (int64_t j = 0; j < mp; ++j) acc[j] += (r[j] == cc);
#endif
    }
}

#if defined(PVX_CLUSTER_AVX2)
// The same count, 32 lanes at a time; mp is a multiple of 32.
__attribute__((target("avx2"))) inline void count_u8_avx2(const uint8_t* rc, int64_t mp, const int64_t* row_codes,
                                                          int64_t t0, int64_t t1, uint8_t* acc) {
    for (int64_t t = t0; t < t1; ++t) {
        const int64_t c = row_codes[t];
        if (c < 0) continue;
        const uint8_t* r = rc + t * mp;
        const __m256i cv = _mm256_set1_epi8(static_cast<char>(c));
        for (int64_t j = 0; j < mp; j += 32) {
            __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + j));
            __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(r + j));
            a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(v, cv));
            _mm256_store_si256(reinterpret_cast<__m256i*>(acc + j), a);
        }
    }
}

inline bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// 32-byte aligned byte buffer.
struct Aligned {
    std::vector<uint8_t> raw;
    uint8_t* p = nullptr;
    explicit Aligned(size_t n) : raw(n + 32, 0) {
        uintptr_t a = reinterpret_cast<uintptr_t>(raw.data());
        p = raw.data() + ((32 - (a & 31)) & 31);
    }
};

}  // namespace detail

// Share of trees in which row i of the leaf-index matrix L (n x T, strides rs
// and cs in elements) and reference row ref[j] fall into different leaves:
// out[i * m + j] = mismatches / T, the hamming distance of the two leaf
// vectors. Leaves are recoded per tree to small integers so that the
// comparisons run on bytes, 16 or 32 at a time.
inline void leaf_disagreement(const int64_t* L, int64_t n, int64_t rs, int64_t cs, int64_t T, const int64_t* ref,
                              int64_t m, double* out, int64_t n_threads = 1) {
    if (n <= 0 || m <= 0) return;
    if (T <= 0) {
        std::fill(out, out + n * m, std::numeric_limits<double>::quiet_NaN());
        return;
    }
    detail::LeafCodes lc = detail::leaf_codes(L, rs, cs, T, ref, m);
    const double inv_t = static_cast<double>(T);
    const int threads = clamp_threads(n_threads, n);
    StopFlag stop;
    if (lc.max_codes <= 255) {
        const int64_t mp = (m + 31) / 32 * 32;
        detail::Aligned rc(static_cast<size_t>(T * mp));
        for (int64_t t = 0; t < T; ++t) {
            uint8_t* r = rc.p + t * mp;
            for (int64_t j = 0; j < m; ++j)
                r[j] = static_cast<uint8_t>(detail::code_of(lc.uniq[t], L[ref[j] * rs + t * cs]));
            // padding lanes never match a code below 255
            for (int64_t j = m; j < mp; ++j) r[j] = 255;
        }
        FirstFailure failure;
#if defined(_OPENMP)
#pragma omp parallel num_threads(threads)
#endif
        try {
            // scratch of one thread
            std::vector<int64_t> row_codes(T);
            std::vector<uint32_t> total(m);
            detail::Aligned acc(static_cast<size_t>(mp));
#if defined(_OPENMP)
#pragma omp for schedule(dynamic, 64)
#endif
            for (int64_t i = 0; i < n; ++i) {
                if (stop.tick(T * m / 16 + 1)) continue;
                for (int64_t t = 0; t < T; ++t) row_codes[t] = detail::code_of(lc.uniq[t], L[i * rs + t * cs]);
                std::fill(total.begin(), total.end(), 0u);
                for (int64_t t0 = 0; t0 < T; t0 += 255) {
                    const int64_t t1 = std::min<int64_t>(T, t0 + 255);
                    std::memset(acc.p, 0, static_cast<size_t>(mp));
#if defined(PVX_CLUSTER_AVX2)
                    if (detail::has_avx2())
                        detail::count_u8_avx2(rc.p, mp, row_codes.data(), t0, t1, acc.p);
                    else
#endif
                        detail::count_u8(rc.p, mp, row_codes.data(), t0, t1, acc.p);
                    for (int64_t j = 0; j < m; ++j) total[j] += acc.p[j];
                }
                double* o = out + i * m;
                for (int64_t j = 0; j < m; ++j)
                    o[j] = static_cast<double>(T - static_cast<int64_t>(total[j])) / inv_t;
            }
        } catch (...) {
            failure.record();
        }
        failure.rethrow();
        stop.throw_if_stopped();
        return;
    }
    // many distinct leaves per tree: 32-bit codes
    std::vector<int32_t> rc(static_cast<size_t>(T * m));
    for (int64_t t = 0; t < T; ++t)
        for (int64_t j = 0; j < m; ++j)
            rc[t * m + j] = static_cast<int32_t>(detail::code_of(lc.uniq[t], L[ref[j] * rs + t * cs]));
    FirstFailure failure;
#if defined(_OPENMP)
#pragma omp parallel num_threads(threads)
#endif
    try {
        std::vector<uint32_t> total(m);
#if defined(_OPENMP)
#pragma omp for schedule(dynamic, 64)
#endif
        for (int64_t i = 0; i < n; ++i) {
            if (stop.tick(T * m / 4 + 1)) continue;
            std::fill(total.begin(), total.end(), 0u);
            for (int64_t t = 0; t < T; ++t) {
                const int64_t c = detail::code_of(lc.uniq[t], L[i * rs + t * cs]);
                if (c < 0) continue;
                const int32_t cc = static_cast<int32_t>(c);
                const int32_t* r = rc.data() + t * m;
                for (int64_t j = 0; j < m; ++j) total[j] += (r[j] == cc);
            }
            double* o = out + i * m;
            for (int64_t j = 0; j < m; ++j) o[j] = static_cast<double>(T - static_cast<int64_t>(total[j])) / inv_t;
        }
    } catch (...) {
        failure.record();
    }
    failure.rethrow();
    stop.throw_if_stopped();
}

// Nearest and second-nearest medoid of every point for the distances D (n x n,
// D[medoid * n + j] read): labels[j] is the position in `med` of the nearest
// medoid, the first one on ties. second may be null. Returns the total cost.
inline double kmedoids_assign(const double* D, int64_t n, const int64_t* med, int64_t k, int64_t* labels,
                              double* nearest, double* second) {
    const double inf = std::numeric_limits<double>::infinity();
    double cost = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        double d1 = inf, d2 = inf;
        int64_t l = 0;
        for (int64_t q = 0; q < k; ++q) {
            const double d = D[med[q] * n + j];
            if (d < d1) {
                d2 = d1;
                d1 = d;
                l = q;
            } else if (d < d2) {
                d2 = d;
            }
        }
        labels[j] = l;
        if (nearest) nearest[j] = d1;
        if (second) second[j] = d2;
        cost += d1;
    }
    return cost;
}

// Start medoids: the k points with the smallest sum of distances to all
// points, in ascending order of that sum (lower index first on ties).
inline void kmedoids_heuristic_init(const double* D, int64_t n, int64_t k, int64_t* med) {
    std::vector<double> s(n, 0.0);
    for (int64_t i = 0; i < n; ++i) {
        const double* r = D + i * n;
        double acc = 0.0;
        for (int64_t j = 0; j < n; ++j) acc += r[j];
        s[i] = acc;
    }
    std::vector<int64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return s[a] < s[b]; });
    for (int64_t q = 0; q < k; ++q) med[q] = order[q];
}

// Greedy start of partitioning around medoids: the point of least summed
// distance first, then each time the point that lowers the total distance to
// the nearest chosen medoid most (lower index first on ties).
inline void kmedoids_build_init(const double* D, int64_t n, int64_t k, int64_t* med) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> d1(n, inf);
    std::vector<char> chosen(n, 0);
    StopFlag stop;
    for (int64_t q = 0; q < k; ++q) {
        double best = -inf;
        int64_t arg = -1;
        for (int64_t h = 0; h < n; ++h) {
            if (chosen[h]) continue;
            if (stop.tick(n)) throw Interrupted();
            const double* r = D + h * n;
            double gain = 0.0;
            if (q == 0) {
                for (int64_t j = 0; j < n; ++j) gain -= r[j];
            } else {
                for (int64_t j = 0; j < n; ++j) gain += std::max(d1[j] - r[j], 0.0);
            }
            if (gain > best) {
                best = gain;
                arg = h;
            }
        }
        if (arg < 0) {
            // no finite gain (the caller refuses non-finite distances): the first free point
            for (arg = 0; arg < n && chosen[arg]; ++arg) {
            }
            if (arg >= n) return;
        }
        med[q] = arg;
        chosen[arg] = 1;
        const double* r = D + arg * n;
        for (int64_t j = 0; j < n; ++j) d1[j] = std::min(d1[j], r[j]);
    }
}

// Alternating (Voronoi) iteration: assign every point to its nearest medoid,
// then move each medoid to the member of its cluster with the least summed
// distance to the other members, until no medoid moves. An empty cluster keeps
// its medoid. Returns the number of iterations run.
inline int64_t kmedoids_alternate(const double* D, int64_t n, int64_t k, int64_t max_iter, int64_t* med,
                                  int64_t* labels) {
    std::vector<int64_t> members;
    StopFlag stop;
    int64_t it = 0;
    for (; it < max_iter; ++it) {
        if (stop.tick(n * k)) throw Interrupted();
        kmedoids_assign(D, n, med, k, labels, nullptr, nullptr);
        bool moved = false;
        for (int64_t q = 0; q < k; ++q) {
            members.clear();
            for (int64_t j = 0; j < n; ++j)
                if (labels[j] == q) members.push_back(j);
            if (members.empty()) continue;
            double best = std::numeric_limits<double>::infinity(), current = best;
            int64_t arg = med[q];
            for (int64_t a : members) {
                if (stop.tick(static_cast<int64_t>(members.size()))) throw Interrupted();
                const double* r = D + a * n;
                double c = 0.0;
                for (int64_t b : members) c += r[b];
                if (c < best) {
                    best = c;
                    arg = a;
                }
                if (a == med[q]) current = c;
            }
            if (best < current && arg != med[q]) {
                med[q] = arg;
                moved = true;
            }
        }
        if (!moved) {
            ++it;
            break;
        }
    }
    kmedoids_assign(D, n, med, k, labels, nullptr, nullptr);
    return it;
}

// Partitioning around medoids, swap phase: each iteration makes the one swap
// (medoid, non-medoid) that lowers the total distance to the nearest medoid
// most, until no swap lowers it. The change of every swap with candidate h is
// found in one pass over the points from their nearest and second-nearest
// medoid distances. Returns the number of iterations run.
inline int64_t kmedoids_pam(const double* D, int64_t n, int64_t k, int64_t max_iter, int64_t* med,
                            int64_t* labels) {
    std::vector<double> d1(n), d2(n), delta(k);
    std::vector<char> is_med(n, 0);
    StopFlag stop;
    int64_t it = 0;
    for (; it < max_iter; ++it) {
        const double cost = kmedoids_assign(D, n, med, k, labels, d1.data(), d2.data());
        std::fill(is_med.begin(), is_med.end(), 0);
        for (int64_t q = 0; q < k; ++q) is_med[med[q]] = 1;
        double best = 0.0;
        int64_t best_q = -1, best_h = -1;
        for (int64_t h = 0; h < n; ++h) {
            if (is_med[h]) continue;
            if (stop.tick(n)) throw Interrupted();
            const double* r = D + h * n;
            double common = 0.0;
            std::fill(delta.begin(), delta.end(), 0.0);
            for (int64_t j = 0; j < n; ++j) {
                const double dh = r[j];
                const double keep = std::min(dh - d1[j], 0.0);
                common += keep;
                // losing j's own medoid sends j to h or to its second medoid
                delta[labels[j]] += std::min(dh, d2[j]) - d1[j] - keep;
            }
            for (int64_t q = 0; q < k; ++q) {
                const double change = common + delta[q];
                if (change < best) {
                    best = change;
                    best_q = q;
                    best_h = h;
                }
            }
        }
        // a change lost in rounding is no improvement: stop instead of cycling
        if (best_q < 0 || best >= -1e-12 * std::max(1.0, std::fabs(cost))) {
            ++it;
            break;
        }
        med[best_q] = best_h;
    }
    kmedoids_assign(D, n, med, k, labels, nullptr, nullptr);
    return it;
}

}  // namespace pvx
