/*
 * Sorts its own copy of the measurements and picks figures by index, so at least one value is
 * needed.
 */
#pragma once

#include <algorithm>
#include <vector>

// The spread of a benchmark's measurements.
struct Spread {
    double mean = 0;
    double median = 0;
    double p95 = 0;
    double slowest = 0;
};

inline Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    Spread s;
    for (const double v : values) s.mean += v;
    s.mean /= double(values.size());
    s.median = values[values.size() / 2];
    // Of 60 values this takes index 57, the third largest; up to 20 values it equals the slowest.
    s.p95 = values[values.size() * 95 / 100];
    s.slowest = values.back();
    return s;
}
