// The median of a bench's repeated figures: the middle one, or the mean of
// the middle two; 0 for none.
#pragma once

#include <algorithm>
#include <vector>

namespace qiwu::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace qiwu::bench
