#ifndef COMPASS_QMSC_DIRECTION_H
#define COMPASS_QMSC_DIRECTION_H

#include <cstdint>

// Orientation of the device from the calibrated magnetic vector and the
// acceleration: yaw, pitch and roll in 1/64 degree, the field's inclination
// and magnitudes, the orientation matrix (rows N, E, D of length 16384).

constexpr int16_t kDirYawValid = 1;
constexpr int16_t kDirPitchRollValid = 2;

int16_t QMSC_Direction6D(const int16_t h[3], const int16_t a[3], const int16_t d[3], const int16_t hlayout[9],
                         const int16_t alayout[9], int16_t* yaw, int16_t* inclination, int16_t* hr, int16_t* hr_horiz,
                         int16_t* ar, int16_t* pitch180, int16_t* pitch90, int16_t* roll180, int16_t* roll90,
                         int16_t mat[9], int16_t quat[4]);
int16_t QMSC_SmoothAngle(int16_t next, int16_t old, int16_t factor);
int16_t QMSC_NormalizeVector(int16_t v[3], int16_t* length);
void QMSC_RotateVector(int16_t v[3], const int16_t m[9]);
void QMSC_BuildFrame(const int16_t h[3], const int16_t a[3], int16_t mat[9]);
int16_t QMSC_CalcTiltAngles(const int16_t mat[9], int16_t* a, int16_t* b, int16_t* c);
int16_t QMSC_CalcHeading(const int16_t mat[9], int16_t* yaw);
int16_t QMSC_CalcAzimuth(const int16_t mat[9], const int16_t d[3], int16_t* yaw);
void QMSC_CalcInclination(const int16_t h[3], const int16_t a[3], int16_t* inclination);
int16_t QMSC_CalcPitchRoll(const int16_t mat[9], int16_t* pitch180, int16_t* pitch90, int16_t* roll180,
                           int16_t* roll90);
int16_t QMSC_MatrixToQuaternion(const int16_t mat[9], int16_t quat[4]);

#endif
