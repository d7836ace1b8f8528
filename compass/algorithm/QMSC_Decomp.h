#ifndef COMPASS_QMSC_DECOMP_H
#define COMPASS_QMSC_DECOMP_H

#include <cstdint>

// Raw measurement bytes to magnetic vectors in 0.06 uT, the history that
// offset estimation works on, and the offset removal.

constexpr int16_t kQmscEmpty = 32767;  // all three components: an unused slot

bool QMSC_IsEmpty(const int16_t v[3]);
void QMSC_InitDataBuffer(int16_t hdata[32][3]);
// data: ST1, HXL, HXH, HYL, HYH, HZL, HZH, ST2. hbase and base_changed are
// used by chips with a magnetic base only (may be null otherwise).
int16_t QMSC_Decomp(const int16_t data[8], int16_t n, const int16_t asa[3], int16_t hdata[32][3], int32_t hbase[3],
                    int16_t* hn, int16_t have[3], int16_t* overrun, int16_t* data_error, int16_t* overflow,
                    int16_t* base_changed);
void QMSC_ShiftBuffer(const int16_t src[][3], int16_t length, int16_t count, int16_t buffer[][3]);
void QMSC_BufferStats(const int16_t v[][3], int16_t count, int16_t max[3], int16_t min[3], int16_t centre[3],
                      int16_t span[3]);
int16_t QMSC_VNorm(const int16_t have[3], const int16_t ho[3], const int16_t hs[3], int16_t target, int16_t out[3]);

#endif
