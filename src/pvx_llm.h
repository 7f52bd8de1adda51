// Grouping of rows by their activation pattern: the rows of a ReLU network that
// switch on the same hidden units share one local linear model. Header-only and
// reentrant; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace pvx {

// pattern is n x h (row-major, one byte per unit, 0 or 1). Writes the group of
// every row to group_out (groups numbered by first occurrence) and the first
// row of every group to first_out (room for n entries); returns the number of
// groups. Equal hashes are confirmed by comparing the whole pattern.
inline int64_t group_patterns(const uint8_t* pattern, int64_t n, int64_t h, int64_t* group_out,
                              int64_t* first_out) {
    std::unordered_map<std::string, int64_t> seen;
    seen.reserve(static_cast<size_t>(n < 1024 ? n : 1024));
    int64_t n_groups = 0;
    std::string key;
    for (int64_t i = 0; i < n; ++i) {
        key.assign(reinterpret_cast<const char*>(pattern + i * h), static_cast<size_t>(h));
        auto found = seen.find(key);
        if (found == seen.end()) {
            seen.emplace(key, n_groups);
            first_out[n_groups] = i;
            group_out[i] = n_groups++;
        } else {
            group_out[i] = found->second;
        }
    }
    return n_groups;
}

}  // namespace pvx
