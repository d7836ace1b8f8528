// Both daemons as separate processes against the sensor simulator while the
// simulated device moves: the reported attitude against the simulator's
// truth, the report rate against the requested delay, and cycles that lose
// their orientation or acceleration reading.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SimHarness.h"

namespace {

struct Program {
    const char* name;
    const char* path;
    const char* chip;
    int accelZ;  // acceleration reported while the orientation flag is 0
};

const Program kPrograms[] = {
    {"qmvd7163", QMVD7163_PATH, "7163", 720},
    {"qmvd7175", QMVD7175_PATH, "7175", -720},
};

// One daemon with its own simulator, sensor opened.
struct Rig {
    explicit Rig(const Program& p, const std::string& setup) : prog(p), sim(root.path(), p.chip) {
        MakeDirs(root.file("/data/misc/qmvd"));
        sim.command(setup);
        daemon = std::make_unique<DaemonProcess>(p.path, root.path());
        EXPECT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_OPEN"));
        sim.command(R"({"cmd":"open"})");
    }
    ~Rig() {
        sim.command(R"({"cmd":"close"})");
        sim.waitBlocked("MSENSOR_REQ_WAIT_OPEN", 5000);
    }
    std::vector<const cJSON*> results(const cJSON* recs) { return RecordsNamed(recs, "MSENSOR_REQ_SET_RESULT"); }
    JsonPtr resultsSince(int since) {
        JsonPtr r = sim.command(R"({"cmd":"records","request":"MSENSOR_REQ_SET_RESULT","since":)" +
                                std::to_string(since) + "}");
        return JsonPtr(r ? cJSON_DetachItemFromObject(r.get(), "records") : nullptr, cJSON_Delete);
    }
    // Polls (with a bound) until count results arrived after record index
    // since; returns every record from there.
    JsonPtr collect(int since, size_t count, int timeoutMs = 10000) {
        for (int waited = 0; waited <= timeoutMs; waited += 50) {
            JsonPtr r = resultsSince(since);
            if (r && cJSON_GetArraySize(r.get()) >= static_cast<int>(count)) break;
            usleep(50000);
        }
        return sim.records(since);
    }
    // Polls (with a bound) until a result stamped at or after the simulator's
    // time t has arrived.
    JsonPtr collectUntil(double t, int timeoutMs) {
        for (int waited = 0; waited <= timeoutMs; waited += 50) {
            JsonPtr r = resultsSince(std::max(0, sim.recordCount() - 40));
            int n = r ? cJSON_GetArraySize(r.get()) : 0;
            if (n > 0 && cJSON_GetObjectItem(cJSON_GetArrayItem(r.get(), n - 1), "time")->valuedouble >= t) break;
            usleep(50000);
        }
        return sim.records(0);
    }

    const Program& prog;
    TempRoot root;
    SensorSim sim;
    std::unique_ptr<DaemonProcess> daemon;
};

int value(const cJSON* rec, int i) { return cJSON_GetArrayItem(cJSON_GetObjectItem(rec, "values"), i)->valueint; }

double truth(const cJSON* rec, const char* what) {
    return cJSON_GetObjectItem(cJSON_GetObjectItem(rec, "truth"), what)->valuedouble;
}

double angleDiff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

TEST(CompassTracking, ReportRateFollowsTheRequestedDelay) {
    std::vector<std::unique_ptr<Rig>> rigs;
    for (const Program& p : kPrograms)
        rigs.push_back(std::make_unique<Rig>(p, R"({"cmd":"set","orient_flag":0,"measure_ms":0.5})"));
    struct Window {
        int delayMs;
        size_t count;
    } windows[] = {{125, 14}, {60, 22}, {20, 45}, {10, 70}};
    for (const Window& w : windows) {
        std::vector<int> since;
        for (auto& r : rigs) {
            r->sim.command(R"({"cmd":"set","delay_ms":)" + std::to_string(w.delayMs) + "}");
            since.push_back(r->sim.recordCount());
        }
        for (size_t i = 0; i < rigs.size(); ++i) {
            Rig& r = *rigs[i];
            SCOPED_TRACE(std::string(r.prog.name) + " delay " + std::to_string(w.delayMs));
            JsonPtr recs = r.collect(since[i], w.count + 4);
            auto res = r.results(recs.get());
            ASSERT_GE(res.size(), w.count + 4);
            // The first reports still run at the old interval.
            double t0 = cJSON_GetObjectItem(res[3], "time")->valuedouble;
            double t1 = cJSON_GetObjectItem(res.back(), "time")->valuedouble;
            double period = (t1 - t0) / static_cast<double>(res.size() - 4) * 1000.0;
            EXPECT_NEAR(period, w.delayMs, w.delayMs * 0.05);
            for (const cJSON* e : res) {
                EXPECT_EQ(value(e, 3), 25);
                EXPECT_EQ(value(e, 5), 3);
                EXPECT_EQ(value(e, 6), 0);
                EXPECT_EQ(value(e, 7), 0);
                EXPECT_EQ(value(e, 8), r.prog.accelZ);
            }
        }
    }
}

TEST(CompassTracking, LostOrientationOrAccelerationSkipsOnlyThatCycle) {
    for (const char* request : {"GSENSOR_REQ_READ_XYZ", "MSENSOR_REQ_GET_ORIENT_FLAG"}) {
        std::vector<std::unique_ptr<Rig>> rigs;
        for (const Program& p : kPrograms)
            rigs.push_back(std::make_unique<Rig>(p, R"({"cmd":"set","orient_flag":1,"delay_ms":10,"measure_ms":0.5})"));
        std::vector<int> since;
        for (auto& r : rigs) {
            r->collect(0, 3);
            since.push_back(r->sim.recordCount());
            r->sim.command(std::string(R"({"cmd":"fail","count":1,"request":")") + request + "\"}");
        }
        for (size_t i = 0; i < rigs.size(); ++i) {
            Rig& r = *rigs[i];
            SCOPED_TRACE(std::string(r.prog.name) + " " + request);
            JsonPtr recs = r.collect(since[i], 10);
            int failedAt = -1, after = 0;
            const cJSON* e;
            cJSON_ArrayForEach(e, recs.get()) {
                if (cJSON_GetObjectItem(e, "injected") != nullptr) failedAt = RecordInt(e, "index");
                if (failedAt >= 0 && RecordText(e, "request") == "MSENSOR_REQ_SET_RESULT") ++after;
            }
            EXPECT_GE(failedAt, 0) << "the failure was not injected";
            EXPECT_GE(after, 5) << "reports stopped after the failure";
            EXPECT_NE(r.daemon->log().find("cycle skipped"), std::string::npos);
        }
    }
}

// A tumble through many attitudes lets offset estimation find the hard-iron
// offset; then a hold, a yaw sweep at 10 degrees per second and a tilted hold.
std::string trackingScript(double* sweepStart, double* sweepEnd, double* end) {
    const double tumble[][3] = {
        {0, 0, 0},      {90, 40, 30},   {200, -50, 60}, {300, 20, -70}, {45, 70, -20},  {160, -30, -50},
        {250, 60, 40},  {330, -60, 10}, {20, 10, 80},   {120, -70, -30}, {210, 30, -60}, {290, -20, 50},
        {60, 50, 20},   {180, -40, -80}, {270, 75, 0},  {10, -10, -40}, {100, 35, 65},  {230, -55, -15},
        {320, 15, 35},  {0, 0, 0},
    };
    std::string s = R"({"cmd":"set","script":[)";
    double t = 0;
    char buf[96];
    for (const auto& k : tumble) {
        std::snprintf(buf, sizeof buf, "[%.2f,%.0f,%.0f,%.0f],", t, k[0], k[1], k[2]);
        s += buf;
        t += 0.25;
    }
    t -= 0.25;
    *sweepStart = t + 1.5;
    *sweepEnd = *sweepStart + 3.0;
    std::snprintf(buf, sizeof buf, "[%.2f,0,0,0],[%.2f,30,0,0],[%.2f,30,20,-15],[%.2f,30,20,-15]]}", *sweepStart,
                  *sweepEnd, *sweepEnd + 0.5, *sweepEnd + 2.5);
    s += buf;
    *end = *sweepEnd + 2.5;
    return s;
}

TEST(CompassTracking, ReportedAttitudeTracksTheTruth) {
    double sweepStart, sweepEnd, end;
    std::string script = trackingScript(&sweepStart, &sweepEnd, &end);
    std::vector<std::unique_ptr<Rig>> rigs;
    const std::string setup =
        R"({"cmd":"set","orient_flag":1,"delay_ms":10,"measure_ms":0.5,"offset":[15,-20,10],"noise":0.1})";
    for (const Program& p : kPrograms) rigs.push_back(std::make_unique<Rig>(p, setup));
    for (auto& r : rigs) r->sim.command(script);
    for (auto& r : rigs) {
        SCOPED_TRACE(r->prog.name);
        JsonPtr recs = r->collectUntil(end, 20000);
        // The heading is smoothed (a sixteenth of each small turn per cycle):
        // during the sweep it follows 16 cycles behind, 1.6 degrees at 10
        // degrees per second.
        struct Phase {
            const char* what;
            double from, to, yawLag;
            double worst[3] = {0, 0, 0};
            int n = 0;
        } phases[] = {
            {"level hold", sweepStart - 0.8, sweepStart, 0.0},
            {"sweep", sweepStart + 0.5, sweepEnd, 1.6},
            {"tilted hold", sweepEnd + 1.2, end - 0.2, 0.0},
        };
        int level = 0;
        for (const cJSON* e : r->results(recs.get())) {
            double t = cJSON_GetObjectItem(e, "time")->valuedouble;
            if (t >= sweepStart - 1.0 && level == 0) level = value(e, 4);
            for (Phase& ph : phases) {
                if (t < ph.from || t > ph.to) continue;
                double got[3] = {value(e, 0) / 64.0, value(e, 1) / 64.0, value(e, 2) / 64.0};
                double want[3] = {truth(e, "yaw") - ph.yawLag, truth(e, "pitch"), truth(e, "roll")};
                for (int k = 0; k < 3; ++k) ph.worst[k] = std::max(ph.worst[k], angleDiff(got[k], want[k]));
                ++ph.n;
            }
        }
        EXPECT_GE(level, 1) << "no offset estimate before the hold";
        for (const Phase& ph : phases) {
            SCOPED_TRACE(ph.what);
            EXPECT_GT(ph.n, 20);
            EXPECT_LE(ph.worst[0], 2.0) << "yaw";
            EXPECT_LE(ph.worst[1], 2.0) << "pitch";
            EXPECT_LE(ph.worst[2], 2.0) << "roll";
            std::printf("%s %s: worst yaw %.2f pitch %.2f roll %.2f over %d reports\n", r->prog.name, ph.what,
                        ph.worst[0], ph.worst[1], ph.worst[2], ph.n);
        }
    }
}

// At the default 125 ms interval, with a hard-iron offset about four times
// the field: after a calibration tumble, headings held 3 s each at three
// pitches. The simulator compares the last report of each hold with its
// truth, and with the heading that the reported vectors give before the
// angle is smoothed: by the end of a hold the smoothing has caught up.
TEST(CompassTracking, HeldHeadingsSettleOnTheTruthAtTheDefaultRate) {
    std::vector<std::unique_ptr<Rig>> rigs;
    const std::string setup =
        R"({"cmd":"set","orient_flag":1,"delay_ms":125,"measure_ms":0.5,"offset":[110,-130,95],"noise":0.3})";
    for (const Program& p : kPrograms) rigs.push_back(std::make_unique<Rig>(p, setup));
    double end = 0;
    for (auto& r : rigs) {
        JsonPtr reply = r->sim.command(
            R"({"cmd":"headings","calibration":30,"hold":3,"step":10,"count":6,"pitches":[-30,0,30]})");
        ASSERT_TRUE(reply);
        end = cJSON_GetObjectItem(reply.get(), "end")->valuedouble;
    }
    for (auto& r : rigs) {
        SCOPED_TRACE(r->prog.name);
        r->collectUntil(end, static_cast<int>(end * 1000) + 20000);
        JsonPtr errors = r->sim.command(R"({"cmd":"heading_errors"})");
        ASSERT_TRUE(errors);
        auto stat = [&](const char* what, const char* which) {
            return cJSON_GetObjectItem(cJSON_GetObjectItem(errors.get(), what), which)->valuedouble;
        };
        EXPECT_EQ(cJSON_GetObjectItem(errors.get(), "missing")->valueint, 0);
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(errors.get(), "holds")), 18);
        EXPECT_LE(stat("field_ut", "median"), 1.0) << "the offset estimate did not converge";
        EXPECT_LE(stat("reported", "median"), 2.0);
        EXPECT_LE(stat("reported", "worst"), 5.0);
        EXPECT_LE(stat("smoothing", "median"), 0.5) << "the smoothed heading lags at the end of the holds";
        std::printf("%s: heading error median %.2f worst %.2f, from the vectors %.2f / %.2f, smoothing lag "
                    "%.2f / %.2f deg, field error %.2f / %.2f uT\n",
                    r->prog.name, stat("reported", "median"), stat("reported", "worst"), stat("vectors", "median"),
                    stat("vectors", "worst"), stat("smoothing", "median"), stat("smoothing", "worst"),
                    stat("field_ut", "median"), stat("field_ut", "worst"));
    }
}

// qmvd7175 -s: the self-test from the menu, then a console measurement that
// a released Enter ends, while another key is ignored; the chip is powered
// down, the settings are saved and "q" quits.
TEST(CompassConsole, Qmvd7175MeasurementEndsOnEnter) {
    TempRoot root;
    MakeDirs(root.file("/data/misc/qmvd"));
    SensorSim sim(root.path(), "7175");
    sim.command(R"({"cmd":"set","delay_ms":20,"measure_ms":0.5})");
    DaemonProcess d(QMVD7175_PATH, root.path(), {"-s"}, true);
    ASSERT_TRUE(sim.waitRecords([](const cJSON* r) { return !RecordsNamed(r, "MSENSOR_REQ_SELFTEST_RESULT").empty(); }));
    int beforeTest = sim.recordCount();
    d.writeStdin("t\n");
    // The console self-test writes the self-test field on and off again.
    ASSERT_TRUE(sim.waitRecords([&](const cJSON* r) {
        int writes = 0;
        for (const cJSON* e : RecordsNamed(r, "MSENSOR_REQ_WRITE"))
            if (RecordInt(e, "index") > beforeTest) ++writes;
        return writes == 2;
    }));
    d.writeStdin("1\n");
    // The key device is read once the measurement runs.
    bool reader = false;
    for (int waited = 0; waited < 10000 && !reader; waited += 20) {
        reader = sim.tryCommand(R"({"cmd":"key","code":30})");
        if (!reader) usleep(20000);
    }
    ASSERT_TRUE(reader);
    int afterOtherKey = sim.recordCount();
    // Measurements go on after the other key.
    ASSERT_TRUE(sim.waitRecords([&](const cJSON* r) {
        int n = 0;
        for (const cJSON* e : RecordsNamed(r, "MSENSOR_REQ_GET_DATA"))
            if (RecordInt(e, "index") > afterOtherKey) ++n;
        return n >= 10;
    }));
    EXPECT_FALSE(std::filesystem::exists(root.file("/data/misc/qmvd/qmvd_set.txt")));
    sim.command(R"({"cmd":"key","code":28})");
    const std::string settings = root.file("/data/misc/qmvd/qmvd_set.txt");
    for (int waited = 0; waited < 10000 && !std::filesystem::exists(settings); waited += 20) usleep(20000);
    EXPECT_TRUE(std::filesystem::exists(settings));
    JsonPtr recs = sim.records(afterOtherKey);
    auto modes = RecordsNamed(recs.get(), "MSENSOR_REQ_SET_MODE");
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(RecordInt(modes.back(), "mode"), 0) << "the chip is powered down at the end";
    EXPECT_TRUE(RecordsNamed(recs.get(), "MSENSOR_REQ_SET_RESULT").empty()) << "console results are not reported";
    d.writeStdin("q\n");
    EXPECT_EQ(d.wait(5000), 0);
    EXPECT_NE(d.log().find("qmvd2 : Setting file can't be read.\n"), std::string::npos);
}

// qmvd7175 with a layout value outside 1..8: the complaint is logged and the
// reported magnetic vector is the last one converted in this run (none yet).
TEST(CompassTracking, Qmvd7175WithABadLayoutReportsNoMagneticVector) {
    Rig r(kPrograms[1], R"({"cmd":"set","layout":[2,9,9],"delay_ms":20,"measure_ms":0.5})");
    JsonPtr recs = r.collect(0, 5);
    auto res = r.results(recs.get());
    ASSERT_GE(res.size(), 5u);
    for (const cJSON* e : res) {
        EXPECT_EQ(value(e, 9), 0);
        EXPECT_EQ(value(e, 10), 0);
        EXPECT_EQ(value(e, 11), 0);
    }
    EXPECT_NE(r.daemon->log().find("[QMV]: Please make sure your Layout form0 of QM7173 setting in HWLayoutConfig~!\n"),
              std::string::npos);
}

}  // namespace
