// Reproducible pseudo-random samples for the stage tests.
#pragma once

#include <cstdint>
#include <vector>

// n samples of a linear congruential sequence, scaled down by 2^shift.
inline std::vector<int32_t> noise(int n, uint32_t seed, int shift)
{
    std::vector<int32_t> v(n);
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<int32_t>(seed) >> shift;
    }
    return v;
}
