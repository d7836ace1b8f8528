/*
 * Runs the compass measuring loop: each cycle triggers one single measurement, reads its eight
 * bytes, fetches an acceleration, computes the heading, reports it and sleeps for what is left of
 * the interval. Processing splits by chip: the QM7163 goes through GetMagneticVector and
 * CalcDirection, the other chip through MeasuringEventProcess and ConvertLayout. Both paths keep
 * their state in the parameter block, where the working offset sits beside a stored copy per
 * formation. InitMeasure has to run before the first cycle, because it loads that stored copy and
 * clears the counters that pace the offset estimation.
 */
#include "measure/MeasureThread.h"

#include <android/log.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "algorithm/QMSC_Decomp.h"
#include "algorithm/QMSC_Direction.h"
#include "algorithm/QMSC_Hdoe.h"
#include "console/ConsoleIO.h"
#include "daemon/ChipProfile.h"
#include "driver/QMD_Driver.h"

std::atomic<int> g_compassStopFlag{0};
std::atomic<int> g_compassExitFlag{0};

// Rows must stay in ascending order, since LookupInterval takes the first one that is long enough.
// Interval times decimation is 100 to 125 ms in each row (10000 x 10, 60000 x 2, 125000 x 1), so a
// path that uses the decimation estimates the offset at about the same rate at every interval.
const CompassIntervalRow CompassIntervalTable[8] = {
    {10000, 10}, {12500, 8}, {20000, 5}, {25000, 4}, {50000, 2}, {60000, 2}, {100000, 1}, {125000, 1},
};

namespace {

constexpr int16_t kFlucThreshold = 2500;
constexpr int16_t kSmoothing = 4128;
constexpr int16_t kNormTarget = 833;
// Number of measurements after a formation change during which no offset is estimated.
constexpr int16_t kSuspendCycles = 8;
const char kLoop[] = "MeasureSNGLoop";

// The QM7163 passes these fixed matrices to the direction step; the other chip takes its matrices
// per formation from the block.
const int16_t kMagMatrix7163[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
const int16_t kAccMatrix7163[9] = {0, -1, 0, 1, 0, 0, 0, 0, -1};

// Row-major matrices for ApplyLayout, pattern n at index n - 1. Pattern 2 turns (1, 2, 3) into (2,
// -1, 3). Patterns 1 to 4 keep z and turn x and y by quarter turns; pattern n + 4 equals pattern n
// applied after negating the input x and z, a relation ConvertLayout uses.
const int16_t kPatterns[8][9] = {
    {1, 0, 0, 0, 1, 0, 0, 0, 1},   {0, 1, 0, -1, 0, 0, 0, 0, 1},  {-1, 0, 0, 0, -1, 0, 0, 0, 1},
    {0, -1, 0, 1, 0, 0, 0, 0, 1},  {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 1, 0, 1, 0, 0, 0, 0, -1},
    {1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, -1, 0, -1, 0, 0, 0, 0, -1},
};

// The last vector the layout conversion succeeded with in this run.
int16_t g_lastConverted[3] = {0, 0, 0};

// Loads the stored calibration of b->form into the working fields, so form must be set first. The
// copies come before the library calls because the estimator is restarted from b->ho and b->hdst.
void restoreFormation(CompassParameterBlock* b) {
    const int f = b->form;
    std::memcpy(b->ho, b->ho_form[f], sizeof b->ho);
    for (int k = 0; k < 3; ++k) b->ho32[k] = b->ho[k];
    b->hdst = b->hdst_form[f];
    std::memcpy(b->hbase, b->hbase_form[f], sizeof b->hbase);
    QMSC_InitDataBuffer(b->hdata);
    QMSC_HDOEChangeLevel(&b->hdoe, nullptr, nullptr, 1, b->ho, b->hdst);
    QMSC_InitFluctuationCheck(&b->fluc, b->href_form[f], kFlucThreshold);
}

// Restarts the estimator from the current offset and drops hdst to 0. The stored per-formation
// calibration is left alone, so restoreFormation can still bring back the last accepted offset.
void resetEstimation(CompassParameterBlock* b) {
    QMSC_HDOEInit(&b->hdoe, b->ho, 0, 1);
    b->hdst = 0;
}

// An accepted offset becomes the formation's stored calibration.
void storeCalibration(CompassParameterBlock* b) {
    const int f = b->form;
    std::memcpy(b->ho_form[f], b->ho, sizeof b->ho);
    b->hdst_form[f] = b->hdst;
    std::memcpy(b->href_form[f], b->fluc.reference, sizeof b->fluc.reference);
    // Here the offset goes with a base, so the two are stored together; restoring one without the
    // other would give a mismatched pair.
    if (CompassProfile().hasMagneticBase) {
        for (int k = 0; k < 3; ++k) b->ho32[k] = b->ho[k];
        std::memcpy(b->hbase_form[f], b->hbase, sizeof b->hbase);
    }
}

// Runs the estimator on one call in every decimation calls. A call_count of 0, as set at the
// start, lets the next call through at once; with decimation 10 the nine calls after it only count
// down and the tenth estimates again.
void estimate(CompassParameterBlock* b, int16_t decimation) {
    if (--b->call_count > 0) return;
    if (QMSC_HDOEStep(&b->hdoe, b->hdata, b->hn, 0, 1, b->ho, &b->hdst) > 0) storeCalibration(b);
    b->call_count = decimation;
}

// The smoothing moves the heading by a sixteenth of a small turn per step.
// Taken once per cycle, its settling time would grow with the interval, from
// about 0.16 s at 10 ms to 2 s at 125 ms, where a 10 degree turn is still 2
// degrees short after 3 s; one step per 10 ms of the interval keeps the
// settling time of the shortest interval at every rate.
int g_smoothingSteps = 1;

// Whole multiples of the shortest interval count: 60000 us gives 6 steps, 12500 us gives 1, and 0
// gives 1.
void setSmoothingInterval(int32_t interval_us) {
    const int32_t shortest = CompassIntervalTable[0].interval_us;
    g_smoothingSteps = interval_us > shortest ? static_cast<int>(interval_us / shortest) : 1;
}

// The previous yaw is saved first because QMSC_Direction6D writes the new, unsmoothed one into
// b->yaw. Each smoothing step then starts from the result of the step before and heads for that
// same new value.
int16_t smoothDirection(CompassParameterBlock* b, const int16_t* hlayout, const int16_t* alayout) {
    int16_t yaw = b->yaw;
    int16_t drs = QMSC_Direction6D(b->hvec, b->avec, b->dvec, hlayout, alayout, &b->yaw, &b->inclination, &b->hr,
                                   &b->hr_horiz, &b->ar, &b->pitch180, &b->pitch90, &b->roll180, &b->roll90, b->mat,
                                   b->quat);
    for (int i = 0; i < g_smoothingSteps; ++i) yaw = QMSC_SmoothAngle(b->yaw, yaw, kSmoothing);
    b->yaw = yaw;
    return drs;
}

// When ok comes back false the returned number means nothing, so callers must test ok first. The
// monotonic clock is used because setting the wall clock does not make it jump.
int64_t monotonicMicros(bool* ok) {
    timespec t;
    *ok = ::clock_gettime(CLOCK_MONOTONIC, &t) == 0;
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// If the delay cannot be read, the row keeps its values and the loop goes on at the former rate.
void refreshInterval(CompassIntervalRow* row) {
    int32_t us = 0;
    if (QMD_ReadDelay(&us)) {
        LookupInterval(us, row);
    } else if (CompassIs7163()) {
        CompassErrorSiteStdout(kLoop, 784);
    }
}

// A cycle whose orientation or acceleration could not be read is dropped;
// the run goes on with the next one.
void logSkipped(const char* what) {
    __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s: %s failed, cycle skipped.", kLoop, what);
}

// One measurement's processing, direction and report. false: the run ends.
bool processCycle(CompassParameterBlock* b, const int16_t data[8], CompassIntervalRow* row) {
    if (CompassIs7163()) {
        // Decimation is fixed at 1 here, so on this chip the offset is estimated in each cycle
        // that gets that far, whatever the interval.
        int16_t status = GetMagneticVector(data, b, GetFormation(), 1);
        if (status == kMagReady) {
            CalcDirection(b);
            if (b->suspend_count > 0) {
                // The interval is not refreshed while the estimation is suspended, but the
                // direction is still reported.
                std::printf("Suspend cycle count = %d\n", b->suspend_count);
            } else if (b->call_count <= 1) {
                refreshInterval(row);
            }
            ReportResult(b);
        } else if (status != kMagFormation) {
            __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "GetMagneticVector has failed (0x%04X).\n", status);
            std::printf("GetMagneticVector has failed (0x%04X).\n", status);
        }
        // Failures on this chip cost one cycle only; the run goes on.
        return true;
    }
    int16_t status = MeasuringEventProcess(data, b, GetFormation(), static_cast<int16_t>(row->decimation),
                                           kSuspendCycles);
    // Must follow MeasuringEventProcess, which computes the direction from hvec as it was before
    // this conversion. Only the reported vector is changed by it, not the heading.
    ConvertLayout(b);
    if (status == kEventReady) {
        // A count of 1 or less means that the next call estimates, so a new interval and its
        // decimation take over at the end of a countdown and not in the middle of one.
        if (b->suspend_count <= 0 && b->call_count <= 1) refreshInterval(row);
        ReportResult(b);
    } else if (status == kEventFormation) {
        // The new formation's calibration is loaded at once on this chip, whereas
        // GetMagneticVector waits until its suspension has run out.
        ReinitMeasure(b);
    } else if (status == kEventFailed) {
        __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "MeasuringEventProcess has failed.\n");
        return false;
    }
    return true;
}

}  // namespace

// Rounds a request up to the next interval in the table: 15000 gives the 20000 row. Requests of
// 10000 or less, zero and negative ones included, give the first row, and those above 125000 give
// the last. The result is 1 in all cases.
int16_t LookupInterval(int32_t request_us, CompassIntervalRow* out) {
    for (const CompassIntervalRow& r : CompassIntervalTable) {
        if (r.interval_us >= request_us) {
            *out = r;
            return 1;
        }
    }
    *out = CompassIntervalTable[7];
    return 1;
}

// With an interval of 20000, an elapsed time of 5000 leaves 15000 and one of 30000 leaves 0. A
// negative elapsed time is capped at the full interval.
int64_t RemainingSleep(int64_t interval_us, int64_t elapsed_us) {
    int64_t s = interval_us - elapsed_us;
    if (s < 0) return 0;
    return s > interval_us ? interval_us : s;
}

// Selects slot 0 of the per-formation arrays.
int16_t GetFormation() { return 0; }
int16_t OpenFormation() { return 1; }
void CloseFormation() {}

// Brings the chip to a known idle state before touching the block, so a return of 0 leaves the
// block as it was.
int16_t InitMeasure(CompassParameterBlock* b) {
    if (CompassProfile().resetBeforeMeasuring) {
        if (!QMD_ResetQM7163()) {
            CompassErrorSite("InitQM7163_Measure", 331);
            return 0;
        }
    } else if (!QMD_SetChipMode(kModePowerDown)) {
        return 0;
    }
    // Must precede restoreFormation, which uses form as its index.
    b->form = GetFormation();
    restoreFormation(b);
    b->suspend_count = 0;
    b->call_count = 0;
    return 1;
}

// Leaves suspend_count alone on purpose of order: MeasuringEventProcess has just set it, and
// clearing it here would let the estimation start before the new formation has settled.
int16_t ReinitMeasure(CompassParameterBlock* b) {
    restoreFormation(b);
    b->call_count = 0;
    return 1;
}

int16_t FetchAcceleration(CompassParameterBlock* b) { return QMD_ReadAccel(b->avec) ? 1 : 0; }

// Returns 0 and leaves v untouched for a pattern outside 1 to 8.
int16_t ApplyLayout(int32_t pattern, int16_t v[3]) {
    if (pattern < 1 || pattern > 8) return 0;
    const int16_t* m = kPatterns[pattern - 1];
    // A separate result is needed, as each output component may read input components that writing
    // in place would already have replaced.
    int16_t r[3];
    for (int i = 0; i < 3; ++i) r[i] = static_cast<int16_t>(m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2]);
    std::memcpy(v, r, sizeof r);
    return 1;
}

// Turns one raw measurement into hvec. The checks run in a fixed order and the first that applies
// decides the status, so hvec belongs to this measurement only when the result is kMagReady.
int16_t GetMagneticVector(const int16_t data[8], CompassParameterBlock* b, int16_t formation, int16_t decimation) {
    int32_t oldBase[3];
    // QMSC_Decomp receives hbase to work on, and the old value is needed below to carry the offset
    // over to a moved base.
    std::memcpy(oldBase, b->hbase, sizeof oldBase);
    // The stored calibration is loaded in the cycle where the countdown reaches zero, before the
    // data is decomposed, so that this measurement already uses it.
    if (b->suspend_count > 0 && --b->suspend_count == 0) restoreFormation(b);

    int16_t have[3], overrun, dataError, overflow, moved;
    if (!QMSC_Decomp(data, b->decomp_n, b->asa, b->hdata, b->hbase, &b->hn, have, &overrun, &dataError, &overflow,
                     &moved)) {
        std::fprintf(stderr,
                     "QMSC_Decomp7163 failed.\n  ST1=0x%02X, ST2=0x%02X\n  XYZ(HEX)=%02X,%02X,%02X,%02X,%02X,%02X\n"
                     "  asa(dec)=%d,%d,%d\n  hbase(dec)=%ld,%ld,%ld\n",
                     data[0], data[7], data[1], data[2], data[3], data[4], data[5], data[6], b->asa[0], b->asa[1],
                     b->asa[2], static_cast<long>(b->hbase[0]), static_cast<long>(b->hbase[1]),
                     static_cast<long>(b->hbase[2]));
        return kMagDecompFailed;
    }
    // Tested before data error and overflow, so a formation change is noticed even when the
    // measurement itself is unusable.
    if (formation != b->form) {
        b->form = formation;
        b->suspend_count = kSuspendCycles;
        b->call_count = 0;
        return kMagFormation;
    }
    if (dataError) return kMagDataError;
    if (overflow) {
        if (b->suspend_count <= 0) resetEstimation(b);
        return kMagOverflow;
    }
    if (moved) {
        int16_t clipped = 0;
        // The offset is carried over from the old base to the new one. If a component had to be
        // clipped, the status is 0x18 instead of 0x10.
        QMSC_UpdateBase(oldBase, b->hbase, b->ho, b->ho32, &clipped);
        const int16_t zero[3] = {0, 0, 0};
        // The reference held until now belonged to the old base, so the check starts again from
        // zero.
        QMSC_InitFluctuationCheck(&b->fluc, zero, kFlucThreshold);
        if (b->suspend_count <= 0) resetEstimation(b);
        return clipped ? kMagBaseClipped : kMagBase;
    }
    if (b->suspend_count <= 0) {
        if (QMSC_CheckFluctuation(&b->fluc, b->hdata[0]) == 1) {
            resetEstimation(b);
            return kMagFluctuation;
        }
        estimate(b, decimation);
    }
    if (!QMSC_VNorm(have, b->ho, b->hs, kNormTarget, b->hvec)) {
        std::fprintf(stderr, "QMSC_VNorm failed.\n  have=%6d,%6d,%6d  ho=%6d,%6d,%6d  hs=%6d,%6d,%6d\n", have[0],
                     have[1], have[2], b->ho[0], b->ho[1], b->ho[2], b->hs[0], b->hs[1], b->hs[2]);
        return kMagNormFailed;
    }
    // A layout outside 1 to 8 leaves hvec unrotated and the measurement still counts as ready.
    ApplyLayout(b->layout, b->hvec);
    return kMagReady;
}

int16_t CalcDirection(CompassParameterBlock* b) {
    b->drs = smoothDirection(b, kMagMatrix7163, kAccMatrix7163);
    // Anything but 3 is only logged; the caller still reports the block.
    if (b->drs != 3) {
        std::fprintf(stderr, "QMSC_Direction6D failed (0x%02x).\n  hvec=%d,%d,%d  avec=%d,%d,%d  dvec=%d,%d,%d\n",
                     b->drs, b->hvec[0], b->hvec[1], b->hvec[2], b->avec[0], b->avec[1], b->avec[2], b->dvec[0],
                     b->dvec[1], b->dvec[2]);
    }
    // The roll sign is turned only when the direction step marks pitch and roll as valid;
    // otherwise a roll kept from an earlier cycle would flip back. BuildResultRecord relies on
    // this sign and negates roll90 for the other chip alone.
    if (b->drs & kDirPitchRollValid) {
        b->roll180 = static_cast<int16_t>(-b->roll180);
        b->roll90 = static_cast<int16_t>(-b->roll90);
    }
    return 0;
}

int16_t MeasuringEventProcess(const int16_t data[8], CompassParameterBlock* b, int16_t formation,
                              int16_t decimation, int16_t rearm) {
    int16_t have[3], overrun, dataError, overflow;
    // This path works without a base, hence the two null arguments.
    if (!QMSC_Decomp(data, b->decomp_n, b->asa, b->hdata, nullptr, &b->hn, have, &overrun, &dataError, &overflow,
                     nullptr))
        return kEventFailed;
    if (formation != b->form) {
        b->suspend_count = rearm;
        b->form = formation;
        return kEventFormation;
    }
    if (dataError) return kEventDataError;
    // While suspended, the overflow and fluctuation checks and the estimation are skipped, and the
    // direction is computed with the offset already loaded.
    if (b->suspend_count > 0) {
        --b->suspend_count;
    } else {
        // Runs before overflow is tested, so the checker sees overflowing samples too; if both
        // conditions hold, overflow is the status returned.
        bool fluctuated = QMSC_CheckFluctuation(&b->fluc, b->hdata[0]) == 1;
        if (overflow) {
            resetEstimation(b);
            return kEventOverflow;
        }
        if (fluctuated) {
            resetEstimation(b);
            return kEventFluctuation;
        }
        estimate(b, decimation);
    }
    // kEventFailed ends the whole run in processCycle, unlike a failed normalisation on the
    // QM7163.
    if (!QMSC_VNorm(have, b->ho, b->hs, kNormTarget, b->hvec)) return kEventFailed;
    b->drs = smoothDirection(b, b->hlayout[b->form], b->alayout[b->form]);
    return kEventReady;
}

void ConvertLayout(CompassParameterBlock* b) {
    QMD_LayoutValues lv = QMD_GetLayoutValues();
    int kind2 = b->form == 0 ? lv.kind2First : lv.kind2Second;
    int kind1 = b->form == 0 ? lv.kind1First : lv.kind1Second;
    int pattern;
    const char* complaint;
    // A nonzero second-kind value wins over the first kind, even when it is out of range and
    // ApplyLayout then refuses it.
    if (kind2 != 0) {
        pattern = kind2;
        complaint = "[QMV]: Please make sure your Layout form0 of QM7173 setting in HWLayoutConfig~!\n";
    } else {
        // Moves a first-kind pattern by four places around the table: 1 becomes 5, 4 becomes 8, 5
        // becomes 1 and 8 becomes 4. Values outside 1 to 8 pass through unchanged, so that
        // ApplyLayout rejects them.
        pattern = kind1 >= 1 && kind1 <= 8 ? ((kind1 + 3) % 8) + 1 : kind1;
        complaint = "[QMV]: Please make sure your Layout form0 of QM7173S setting in HWLayoutConfig~!\n";
    }
    if (ApplyLayout(pattern, b->hvec)) {
        std::memcpy(g_lastConverted, b->hvec, sizeof g_lastConverted);
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s", complaint);
        // Until a conversion has succeeded in this run, this yields zeros.
        std::memcpy(b->hvec, g_lastConverted, sizeof g_lastConverted);
    }
}

void BuildResultRecord(const CompassParameterBlock* b, int16_t out[12]) {
    out[0] = b->yaw;
    out[1] = b->pitch180;
    // Both chips report roll90 with the sign opposite to the direction step's: a roll of 30 goes
    // out as -30, negated in CalcDirection for the QM7163 and here for the other chip.
    out[2] = CompassIs7163() ? b->roll90 : static_cast<int16_t>(-b->roll90);
    out[3] = 25;
    out[4] = static_cast<int16_t>(b->hdst);
    out[5] = 3;
    for (int k = 0; k < 3; ++k) {
        out[6 + k] = b->avec[k];
        out[9 + k] = b->hvec[k];
    }
}

void ReportResult(CompassParameterBlock* b) {
    // In console mode the result is shown and not handed to the driver.
    if (g_compassConsoleMode) {
        ShowMeasurement(b);
        return;
    }
    int16_t record[12];
    BuildResultRecord(b, record);
    QMD_SetResult(record);
}

void MeasureSNGLoop(CompassParameterBlock* b) {
    const CompassChipProfile& p = CompassProfile();
    const bool is63 = CompassIs7163();
    if (!is63) {
        OpenKeyDevice();
        OpenFormation();
    }
    std::memset(g_lastConverted, 0, sizeof g_lastConverted);
    CompassIntervalRow row;
    // The run starts at the longest interval and keeps it until a cycle has read the requested
    // delay.
    LookupInterval(125000, &row);
    bool powerDown = true;
    if (!InitMeasure(b)) {
        if (!is63) return;
    } else {
        // Computed once, so a change of outbit takes effect with the next run.
        const uint8_t mode = CompassModeByte(kModeSingle, b->outbit);
        // Each cycle is timed from its planned start, so that a late wake-up
        // does not push every later cycle back; a cycle more than one
        // interval late starts a new schedule instead of catching up.
        int64_t planned = -1;
        for (;;) {
            if (is63 && g_compassStopFlag.load() == 1) break;
            setSmoothingInterval(row.interval_us);
            bool clockOk;
            int64_t t1 = monotonicMicros(&clockOk);
            if (!clockOk) {
                if (is63) CompassErrorSite(kLoop, 704);
                logSkipped("clock");
            } else if (planned >= 0 && t1 >= planned && t1 - planned < row.interval_us) {
                // Waking 3 ms late with a 10 ms interval sets t1 back by 3 ms, so this cycle's
                // sleep gets 3 ms shorter and the schedule holds.
                t1 = planned;
            }
            // A stop signal can cut a driver call short: that is a stop, and
            // a stop powers the chip down, as the stop key does.
            if (!QMD_SetChipMode(mode)) {
                if (is63) CompassErrorSite(kLoop, 710);
                powerDown = is63 || g_compassExitFlag.load() != 0;
                break;
            }
            uint8_t raw[8];
            if (!QMD_ReadMeasurement(raw)) {
                if (is63) CompassErrorSite(kLoop, 717);
                powerDown = is63 || g_compassExitFlag.load() != 0;
                break;
            }
            int16_t data[8];
            // The bytes are widened without sign, giving 0 to 255; QMSC_Decomp gets them one per
            // element.
            for (int i = 0; i < 8; ++i) data[i] = raw[i];
            if (is63) {
                std::printf("%s: bData(Hex)=", kLoop);
                for (int i = 0; i < 8; ++i) std::printf("%02x,", raw[i]);
                std::printf("\n");
            }
            bool skip = false;
            int32_t flag = 0;
            if (!QMD_GetOrientFlag(&flag)) {
                if (is63) CompassErrorSiteStdout(kLoop, 735);
                logSkipped("orientation flag");
                skip = true;
            } else if (static_cast<int16_t>(flag & 0xFFFF) == 0) {
                std::memcpy(b->avec, p.accelDefault, sizeof b->avec);
            } else if (!FetchAcceleration(b)) {
                logSkipped("acceleration");
                skip = true;
            }
            if (!skip && is63) std::printf("acc data: %d, %d, %d\n", b->avec[0], b->avec[1], b->avec[2]);
            if (!skip && !processCycle(b, data, &row)) break;
            if (!is63) {
                int key = PollStopRequest();
                if (key == 1) break;
                if (key < 0) {
                    __android_log_print(ANDROID_LOG_DEBUG, kCompassLogTag, "Bad key code.\n");
                    break;
                }
            }
            bool clock2Ok;
            int64_t t2 = monotonicMicros(&clock2Ok);
            int64_t sleep = row.interval_us;
            // A schedule needs both clock readings. If either failed, the cycle sleeps the full
            // interval and the next one starts a new schedule.
            planned = -1;
            if (clockOk && clock2Ok) {
                sleep = RemainingSleep(row.interval_us, t2 - t1);
                planned = t2 + sleep;
            } else if (!clock2Ok) {
                if (is63) CompassErrorSiteStdout(kLoop, 820);
                logSkipped("clock");
            }
            if (is63) std::printf("Sleep %d usec.\n", static_cast<int>(sleep));
            ::usleep(static_cast<useconds_t>(sleep));
        }
    }
    // Puts the smoothing back to one step, so that the last interval of this run does not carry
    // over to later direction calls.
    setSmoothingInterval(0);
    if (powerDown && !QMD_SetChipMode(kModePowerDown) && is63) CompassErrorSite(kLoop, 839);
    if (!is63) {
        CloseFormation();
        CloseKeyDevice();
    }
}
