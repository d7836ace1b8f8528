// Runs +2^27 (left) and -2^27 (right) impulses through an equaliser
// instance and prints the two responses, one line per sample; half their
// difference cancels the offset the truncating recursion builds up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "SVKPEQ.h"

inline int printPeqImpulseResponse(void* peq, int length)
{
    std::vector<int32_t> left(length, 0), right(length, 0);
    left[0] = 1 << 27;
    right[0] = -(1 << 27);
    void* ch[2] = {left.data(), right.data()};
    if (SVKPEQ_API_Process(peq, ch, 1, 2, ch, 1, 2, length) != 0) {
        return 1;
    }
    for (int i = 0; i < length; ++i) {
        std::printf("%d %d\n", left[i], right[i]);
    }
    return 0;
}
