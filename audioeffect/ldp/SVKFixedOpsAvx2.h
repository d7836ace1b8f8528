// The element operations of SVKFixedOps.h on eight 32-bit lanes, for x86-64
// processors with AVX2 (chosen at run time; the plain loops stay for every
// other processor). Each gives the bits of its scalar form.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SVK_FIXED_AVX2 1

#include <immintrin.h>

#include <cstdint>

namespace svkfixed {

inline bool haveAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

__attribute__((target("avx2"))) inline __m256i load8(const int32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void store8(int32_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// mulTable31: the even and odd lanes' 64-bit products, each shifted so that
// bits 31 to 62 land in its own lane.
__attribute__((target("avx2"))) inline __m256i mulTable31x8(__m256i t, __m256i b)
{
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(t, b), 31);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(t, 32), _mm256_srli_epi64(b, 32)), 1);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// mulHigh31: the shifted product reads -2^31 in its low word only when it
// is 2^31 (both factors -2^31), which saturates to 2^31 - 1.
__attribute__((target("avx2"))) inline __m256i mulHigh31x8(__m256i a, __m256i b)
{
    const __m256i p = mulTable31x8(a, b);
    return _mm256_add_epi32(p, _mm256_cmpeq_epi32(p, _mm256_set1_epi32(INT32_MIN)));
}

}  // namespace svkfixed

#endif
