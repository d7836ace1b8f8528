/*
 * Turns one raw reading into a vector, puts it at the front of a 32-slot history and averages the
 * newest entries, while QMSC_VNorm separately removes an offset and rescales. On chips with a
 * magnetic base the history holds differences from hbase, so moving the base also clears the
 * history. QMSC_InitDataBuffer has to fill the history before the first reading, because the
 * averaging tells used slots from unused ones by the empty mark alone.
 */
#include "algorithm/QMSC_Decomp.h"

#include <cstring>

#include "algorithm/QMSC_Math.h"
#include "daemon/ChipProfile.h"

bool QMSC_IsEmpty(const int16_t v[3]) { return v[0] == kQmscEmpty && v[1] == kQmscEmpty && v[2] == kQmscEmpty; }

void QMSC_InitDataBuffer(int16_t hdata[32][3]) {
    for (int i = 0; i < 32; ++i)
        for (int k = 0; k < 3; ++k) hdata[i][k] = kQmscEmpty;
}

// Slot 0 is the newest; the last count entries drop off the end. src is read after the move, so it
// must not lie inside buffer.
void QMSC_ShiftBuffer(const int16_t src[][3], int16_t length, int16_t count, int16_t buffer[][3]) {
    if (count <= 0 || count > length) return;
    std::memmove(buffer[count], buffer[0], sizeof(buffer[0]) * static_cast<size_t>(length - count));
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) buffer[i][k] = src[i][k];
}

void QMSC_BufferStats(const int16_t v[][3], int16_t count, int16_t max[3], int16_t min[3], int16_t centre[3],
                      int16_t span[3]) {
    int32_t hx = -32768, hy = -32768, hz = -32768, lx = 32767, ly = 32767, lz = 32767;
    for (int i = 0; i < count; ++i) {
        const int32_t x = v[i][0], y = v[i][1], z = v[i][2];
        hx = x > hx ? x : hx;
        hy = y > hy ? y : hy;
        hz = z > hz ? z : hz;
        lx = x < lx ? x : lx;
        ly = y < ly ? y : ly;
        lz = z < lz ? z : lz;
    }
    const int32_t hi[3] = {hx, hy, hz}, lo[3] = {lx, ly, lz};
    for (int k = 0; k < 3; ++k) {
        max[k] = static_cast<int16_t>(hi[k]);
        min[k] = static_cast<int16_t>(lo[k]);
        // The midpoint from halved bounds, plus 1 when either is odd: 5 and 3 give 2 + 1 + 1 = 4
        // exactly, 5 and 2 round up to 4.
        centre[k] = static_cast<int16_t>((hi[k] >> 1) + (lo[k] >> 1) + (((hi[k] | lo[k]) & 1) ? 1 : 0));
        int32_t d = static_cast<int32_t>(hi[k]) - lo[k];
        span[k] = static_cast<int16_t>(d > 32767 ? 32767 : d);
    }
}

namespace {

// Low byte first. The masks strip any sign extension from bytes held in int16: 0x34 and 0xFF give
// 0xFF34, which is -204.
int16_t axisValue(const int16_t data[8], int axis) {
    return static_cast<int16_t>(static_cast<uint16_t>((data[1 + 2 * axis] & 0xFF) | ((data[2 + 2 * axis] & 0xFF) << 8)));
}

bool isPowerOfTwoUpTo32(int16_t n) { return n == 1 || n == 2 || n == 4 || n == 8 || n == 16 || n == 32; }

}  // namespace

int16_t QMSC_Decomp(const int16_t data[8], int16_t n, const int16_t asa[3], int16_t hdata[32][3], int32_t hbase[3],
                    int16_t* hn, int16_t have[3], int16_t* overrun, int16_t* data_error, int16_t* overflow,
                    int16_t* base_changed) {
    const CompassChipProfile& p = CompassProfile();
    if (!isPowerOfTwoUpTo32(n)) return 0;
    // Set ahead of the error return here; without a magnetic base a failed reading leaves the
    // caller's hn as it was.
    if (p.hasMagneticBase) *hn = 1;
    *overrun = static_cast<int16_t>((data[0] >> 1) & 1);
    *data_error = static_cast<int16_t>((data[7] >> 2) & 1);
    *overflow = static_cast<int16_t>((data[7] >> 3) & 1);
    if (base_changed != nullptr) *base_changed = 0;
    // A bad reading still returns 1, so callers must look at the flags; have and the history stay
    // untouched.
    if (*data_error || *overflow) return 1;

    int32_t v[3];
    for (int k = 0; k < 3; ++k) {
        int32_t raw = axisValue(data, k);
        // An asa of 128 gives 256, a gain of exactly 1 once 8 bits are shifted out.
        int32_t factor = (asa[k] & 0xFF) + 128;
        if (p.selectableWidth) {
            int shift = (data[7] & 0x10) ? 10 : 8;
            v[k] = (raw * 10 * factor) >> shift;
        } else {
            int16_t scaled = static_cast<int16_t>(raw * 5);
            v[k] = static_cast<int16_t>((scaled * factor) >> 8);
        }
    }
    if (!p.hasMagneticBase) *hn = 1;

    int16_t fresh[1][3];
    if (p.hasMagneticBase && hbase != nullptr) {
        int32_t d[3];
        bool moved = false;
        for (int k = 0; k < 3; ++k) {
            d[k] = v[k] - hbase[k];
            // One unsigned compare covers both ends: -29999 becomes 0 and stays, 30000 becomes
            // 59999 and counts as moved.
            if (static_cast<uint32_t>(d[k] + 29999) > 59998u) moved = true;
        }
        if (moved) {
            if (base_changed != nullptr) *base_changed = 1;
            // Old differences mean nothing against the new base, so the history restarts with this
            // reading as zero.
            QMSC_InitDataBuffer(hdata);
            for (int k = 0; k < 3; ++k) {
                hbase[k] = v[k];
                fresh[0][k] = 0;
            }
        } else {
            for (int k = 0; k < 3; ++k) fresh[0][k] = static_cast<int16_t>(d[k]);
        }
    } else {
        for (int k = 0; k < 3; ++k) fresh[0][k] = static_cast<int16_t>(v[k]);
    }
    QMSC_ShiftBuffer(fresh, 32, 1, hdata);

    // The largest power-of-two count of valid vectors, up to n.
    int count = n, shift = 0;
    // Slots fill from the front, so a used slot 2k - 1 proves the first 2k are used. With n = 8
    // and five vectors, slot 7 is empty and count becomes 4.
    for (int k = 1; k < n; k *= 2) {
        if (QMSC_IsEmpty(hdata[2 * k - 1])) {
            count = k;
            break;
        }
    }
    for (int c = count; c > 1; c >>= 1) ++shift;
    int32_t sx = 0, sy = 0, sz = 0;
    for (int i = 0; i < count; ++i) {
        sx += hdata[i][0];
        sy += hdata[i][1];
        sz += hdata[i][2];
    }
    have[0] = static_cast<int16_t>(sx >> shift);
    have[1] = static_cast<int16_t>(sy >> shift);
    have[2] = static_cast<int16_t>(sz >> shift);
    return 1;
}

int16_t QMSC_VNorm(const int16_t have[3], const int16_t ho[3], const int16_t hs[3], int16_t target, int16_t out[3]) {
    const bool checks = CompassProfile().libChecksDivisors;
    if (checks && target <= 0) return 0;
    // The daemon passes one divisor for all three axes: its quotient is
    // formed once.
    int16_t e = 0, m = 0, divisor = 0;
    for (int i = 0; i < 3; ++i) {
        if (checks && hs[i] <= 0) return 0;
        // The test on i is needed when divisors go unchecked: hs[0] of 0 would match the initial
        // divisor and skip the division.
        if (i == 0 || hs[i] != divisor) {
            divisor = hs[i];
            m = QMSC_DivNorm(target, divisor, &e);
        }
        int64_t p = static_cast<int64_t>(m) * (static_cast<int32_t>(have[i]) - ho[i]);
        if (e >= -14) {
            int s = e + 15 > 62 ? 62 : e + 15;
            p = (p >> s) + ((p >> (s - 1)) & 1);
        }
        // Failure on a later axis leaves the earlier elements of out already written.
        if (p < -32768 || p > 32767) return 0;
        out[i] = static_cast<int16_t>(p);
    }
    return 1;
}
