// Raw predictions of an additive ensemble of numerical decision trees on rows of
// which one column is permuted, without a permuted copy of the rows.
//
// The trees come as one array of nodes, tree t holding nodes [start[t], start[t+1])
// with its root first. A row goes left at a node when its value is NaN and the node
// sends missing values left, or when it is not NaN and at most the node's threshold.
// A row's raw prediction starts at 0 + baseline and adds the trees' leaf values one
// tree after another, the order of a gradient-boosting model's own predict, so that
// the sums are that model's to the last bit. Every row is worked out by one thread
// alone: the results do not depend on the thread count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pvx_parallel.hpp"

namespace pvx {

// A node packed for routing (32 bytes, the layout the caller builds it in). A leaf
// is its own left and right child, so that rows take the same number of steps down
// a tree whatever leaf they reach.
struct ForestNode {
    double threshold;      // a value at most this goes left
    int64_t offset;        // of the tested column in a row: its index times the column stride
    int32_t child[2];      // left, right: indices into all nodes
    int32_t missing_left;  // 1 sends NaN left
    int32_t unused;
};

struct Forest {
    const int64_t* start;     // n_trees + 1 offsets into the nodes
    int64_t n_trees;
    const ForestNode* nodes;
    const uint8_t* is_leaf;
    const int32_t* depth;     // of a node below its tree's root
    const double* value;      // output of a leaf
};

namespace detail {

// Rows a task takes through all trees together: their independent paths keep the
// processor busy while one path waits on its next node, and a tree's nodes stay hot.
constexpr int64_t FOREST_BLOCK = 64;

// The child that value xv goes to, without a branch: a taken or skipped jump per
// step would be a guess that rows of shuffled values miss half the time.
inline int64_t child_of(const ForestNode& nd, double xv) {
    const int32_t left = static_cast<int32_t>(xv <= nd.threshold) | (static_cast<int32_t>(xv != xv) & nd.missing_left);
    return nd.child[1 - left];
}

// x when the condition is false, else y, as a select of bits rather than a jump.
inline double pick(bool cond, double x, double y) {
    int64_t a, b;
    std::memcpy(&a, &x, sizeof a);
    std::memcpy(&b, &y, sizeof b);
    const int64_t mask = -static_cast<int64_t>(cond);
    const int64_t c = (a & ~mask) | (b & mask);
    double out;
    std::memcpy(&out, &c, sizeof out);
    return out;
}

struct TreeShape {
    int64_t depth;      // deepest leaf
    int64_t col_depth;  // shallowest split on the permuted column, -1 for none
};

inline std::vector<TreeShape> forest_shapes(const Forest& f, int64_t col_offset) {
    std::vector<TreeShape> shapes(static_cast<size_t>(f.n_trees));
    for (int64_t t = 0; t < f.n_trees; ++t) {
        TreeShape s{0, -1};
        for (int64_t j = f.start[t]; j < f.start[t + 1]; ++j) {
            s.depth = std::max<int64_t>(s.depth, f.depth[j]);
            if (!f.is_leaf[j] && f.nodes[j].offset == col_offset && (s.col_depth < 0 || f.depth[j] < s.col_depth))
                s.col_depth = f.depth[j];
        }
        shapes[static_cast<size_t>(t)] = s;
    }
    return shapes;
}

}  // namespace detail

// Raw predictions of `count` permutations of the column at `col_offset` in a row of
// the n rows of X (row i at x + i * rs): in raw[r * n + i], row i of X with its
// value of the column taken from row perm[r * n + i]. Each tree takes a row down to
// its first split on the column, or to a leaf, once for all repeats; the rows that
// reached a split go on with each repeat's value.
inline void forest_permuted(const double* x, int64_t n, int64_t rs, const Forest& f, double baseline,
                            int64_t col_offset, const int64_t* perm, int64_t count, double* raw, int64_t n_threads) {
    const std::vector<detail::TreeShape> shapes = detail::forest_shapes(f, col_offset);
    const int64_t B = detail::FOREST_BLOCK;
    const ForestNode* nd = f.nodes;
    for_each_task(
        (n + B - 1) / B, n_threads, [&](int64_t) { return B * count * f.n_trees; },
        [&](int64_t b) {
            const int64_t i0 = b * B, m = std::min(B, n - b * B);
            const double* xb = x + i0 * rs;
            // sums of the block's own: the rows of raw that neighbouring blocks share a cache line in
            // are written once, not once a tree
            std::vector<double> scratch(static_cast<size_t>(2 * count * B));
            double* values = scratch.data();
            double* sums = values + count * B;
            int64_t entry[detail::FOREST_BLOCK], k[detail::FOREST_BLOCK], rows[detail::FOREST_BLOCK];
            for (int64_t r = 0; r < count; ++r)
                for (int64_t i = 0; i < m; ++i) {
                    values[r * B + i] = x[perm[r * n + i0 + i] * rs + col_offset];
                    sums[r * B + i] = 0.0 + baseline;
                }
            for (int64_t t = 0; t < f.n_trees; ++t) {
                const detail::TreeShape s = shapes[t];
                // the path that all repeats of a row share
                std::fill(entry, entry + m, f.start[t]);
                for (int64_t d = 0; d < s.depth; ++d)
                    for (int64_t i = 0; i < m; ++i) {
                        const ForestNode& node = nd[entry[i]];
                        const int64_t next = detail::child_of(node, xb[i * rs + node.offset]);
                        entry[i] = node.offset == col_offset ? entry[i] : next;
                    }
                // rows at a leaf add it to every repeat; the others go on with each repeat's value,
                // no split on the column above its shallowest one: as many steps are left at most
                int64_t active = 0;
                for (int64_t i = 0; i < m; ++i) {
                    if (f.is_leaf[entry[i]]) {
                        const double v = f.value[entry[i]];
                        for (int64_t r = 0; r < count; ++r) sums[r * B + i] += v;
                    } else {
                        rows[active++] = i;
                    }
                }
                if (active == 0) continue;
                const int64_t steps = s.depth - s.col_depth;
                for (int64_t r = 0; r < count; ++r) {
                    const double* v = values + r * B;
                    for (int64_t a = 0; a < active; ++a) k[a] = entry[rows[a]];
                    for (int64_t d = 0; d < steps; ++d)
                        for (int64_t a = 0; a < active; ++a) {
                            const ForestNode& node = nd[k[a]];
                            const int64_t i = rows[a];
                            k[a] = detail::child_of(node, detail::pick(node.offset == col_offset,
                                                                       xb[i * rs + node.offset], v[i]));
                        }
                    double* out = sums + r * B;
                    for (int64_t a = 0; a < active; ++a) out[rows[a]] += f.value[k[a]];
                }
            }
            for (int64_t r = 0; r < count; ++r) std::copy(sums + r * B, sums + r * B + m, raw + r * n + i0);
        });
}

}  // namespace pvx
