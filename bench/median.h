// The median that the benchmarks print: of the values given, 0 for none.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vt::bench {

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace vt::bench
