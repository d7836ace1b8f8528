// Both daemons as separate processes against the sensor simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "SimHarness.h"

namespace {

// Ties together what a test needs for one daemon: the name shown in failure traces, the path of
// the executable to start and the chip the simulator has to play.
struct Program {
    const char* name;
    const char* path;
    const char* chip;
};

const Program k7163 = {"qmvd7163", QMVD7163_PATH, "7163"};
const Program k7175 = {"qmvd7175", QMVD7175_PATH, "7175"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A process exit status keeps only the low eight bits, so a daemon ending with -2 is seen as 254
// and one ending with -6 as 250.
int exitByte(int code) { return code & 0xFF; }

// Ends a daemon that is waiting in the driver.
int stopDaemon(DaemonProcess& d) {
    d.signal(SIGTERM);
    return d.wait();
}

// Gives each test a fresh root directory. Tests that loop over cases make their own TempRoot per
// pass instead, so that files and simulator state from one case cannot reach the next.
class DaemonTest : public ::testing::Test {
protected:
    std::string settingsPath() const { return root.file("/data/misc/qmvd/qmvd_set.txt"); }
    TempRoot root;
};

TEST_F(DaemonTest, StartLinesAndSelfTestReport) {
    struct Case {
        const Program* p;
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {&k7163,
         {"-s", "anything"},
         {"I/QMVD2: QM7163/B for Android v20110826 (Library: v1.0.0.809) started.\n", "I/QMVD2: Debug: ON\n",
          "I/QMVD2: Debug level: 4\n", "I/QMVD2: Output to: stdout\n", "E/QMVD2: get layout data: 2, 1, 1.\n",
          "E/QMVD2: ----tevran---------qmvd7163 demon: cal_val =1.\n"}},
        {&k7175,
         {"-x"},
         {"I/QMVD2: QM7175/B for Android v 2.0.0.---- (Library: v1.2.2.1126) started.\n\n",
          "E/QMVD2: get layout data: 2, 1, 1.\n", "E/QMVD2: ----tevran---------qmvd7175 demon: cal_val =1.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p->name);
        TempRoot r;
        SensorSim sim(r.path(), c.p->chip);
        DaemonProcess d(c.p->path, r.path(), c.args);
        // Being blocked in the open wait shows that start-up is over, so the log read next already
        // holds the start lines.
        ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_OPEN"));
        std::string log = d.log();
        size_t pos = 0;
        for (const std::string& line : c.lines) {
            // Each search starts where the last match ended, so the lines must come in this order
            // but others may stand between them. A missing line leaves pos alone, and the
            // remaining ones are still checked.
            size_t at = log.find(line, pos);
            EXPECT_NE(at, std::string::npos) << "missing in order: " << line << "\nlog:\n" << log;
            if (at != std::string::npos) pos = at + line.size();
        }
        JsonPtr recs = sim.records();
        auto verdicts = RecordsNamed(recs.get(), "MSENSOR_REQ_SELFTEST_RESULT");
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(RecordInt(verdicts[0], "value"), 1);
        EXPECT_EQ(stopDaemon(d), 0);
    }
}

// A passing self-test sends 1, a sensor whose asa values are off ([255,128,128]) sends -1, and a
// request that fails during the test sends 0. In each case the daemon goes on to the open wait, so
// a bad verdict does not stop it from starting. The last case skips three mode settings and fails
// the fourth, which puts the fault inside the self-test and not in the fuse ROM read.
TEST_F(DaemonTest, SelfTestVerdictReachesTheDriver) {
    struct Case {
        const Program* p;
        const char* setup;
        int verdict;
        std::vector<std::string> lines;
    } cases[] = {
        {&k7163, nullptr, 1, {}},
        {&k7163, R"({"cmd":"set","asa":[255,128,128]})", -1, {}},
        {&k7163,
         R"({"cmd":"fail","request":"MSENSOR_REQ_RESET"})",
         0,
         {"E/QMVD2: QMD_ResetQM7163:296 ioctl Error (Input/output error).\n",
          "E/QMVD2: FctShipmntTestProcess_Body:427 Error.\n"}},
        {&k7175, R"({"cmd":"set","asa":[255,128,128]})", -1, {}},
        // The fuse ROM read takes the first three mode settings.
        {&k7175, R"({"cmd":"fail","request":"MSENSOR_REQ_SET_MODE","skip":3,"count":1})", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.p->name) + " " + (c.setup ? c.setup : "all pass"));
        TempRoot r;
        SensorSim sim(r.path(), c.p->chip);
        // The fault is set before the daemon is started, because the self-test runs during
        // start-up and would otherwise be over too soon.
        if (c.setup != nullptr) sim.command(c.setup);
        DaemonProcess d(c.p->path, r.path());
        ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_OPEN"));
        JsonPtr recs = sim.records();
        auto verdicts = RecordsNamed(recs.get(), "MSENSOR_REQ_SELFTEST_RESULT");
        // Exactly one verdict is expected, also when the self-test breaks off after a failed
        // request.
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(RecordInt(verdicts[0], "value"), c.verdict);
        EXPECT_EQ(RecordText(verdicts[0], "code"), "0x80028325");
        EXPECT_TRUE(contains(d.log(), std::string("demon: cal_val =") + std::to_string(c.verdict) + ".\n"));
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(d.log(), line)) << line;
        JsonPtr st = sim.state();
        // Whatever the verdict, the astc value must be back at 0 by the time the daemon waits for
        // an open.
        EXPECT_EQ(cJSON_GetObjectItem(st.get(), "astc")->valueint, 0);
        stopDaemon(d);
    }
}

// The two programs number the same failure differently: a failed fuse ROM read is -3 for qmvd7163
// and -2 for qmvd7175, and a failed open wait is -4 and -3. Each case breaks one stage of the
// start and checks the code for that stage.
TEST_F(DaemonTest, StartFailuresGiveEachProgramsExitCode) {
    struct Case {
        const char* what;
        const Program* p;
        const char* devices;  // nullptr: no simulator at all
        const char* setup;
        int code;
        const char* line;
    } cases[] = {
        {"no devices", &k7163, nullptr, nullptr, -2, "I/QMVD2: QM7163/B for Android end (-2).\n"},
        {"no devices", &k7175, nullptr, nullptr, -1, "E/QMVD2: qmvd2 : Device initialization failed.\n\n"},
        {"no accelerometer", &k7163, "msensor", nullptr, -2, nullptr},
        {"no accelerometer", &k7175, "msensor", nullptr, -1, nullptr},
        {"bad layout kind", &k7175, "msensor,gsensor", R"({"cmd":"set","layout":[0,1,1]})", -1, nullptr},
        {"fuse ROM read fails", &k7163, "msensor,gsensor", R"({"cmd":"fail","request":"MSENSOR_REQ_READ"})", -3,
         "I/QMVD2: QM7163/B for Android end (-3).\n"},
        {"fuse ROM read fails", &k7175, "msensor,gsensor", R"({"cmd":"fail","request":"MSENSOR_REQ_READ"})", -2,
         "E/QMVD2: qmvd2 : Fuse ROM read failed.\n\n"},
        {"fuse ROM mode fails", &k7163, "msensor,gsensor",
         R"({"cmd":"fail","request":"MSENSOR_REQ_SET_MODE","skip":1})", -3, nullptr},
        {"open wait fails", &k7163, "msensor,gsensor", R"({"cmd":"fail","request":"MSENSOR_REQ_WAIT_OPEN"})", -4,
         nullptr},
        {"open wait fails", &k7175, "msensor,gsensor", R"({"cmd":"fail","request":"MSENSOR_REQ_WAIT_OPEN"})", -3,
         "I/QMVD2: QM7175/B for Android end.\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.p->name) + ": " + c.what);
        TempRoot r;
        // The simulator is held by pointer because the "no devices" cases run without one, which
        // leaves the daemon a root with no devices in it.
        std::unique_ptr<SensorSim> sim;
        if (c.devices != nullptr) {
            sim = std::make_unique<SensorSim>(r.path(), c.p->chip, c.devices);
            if (c.setup != nullptr) sim->command(c.setup);
        }
        DaemonProcess d(c.p->path, r.path());
        // There is no waitBlocked here, since in these cases the daemon ends by itself and needs
        // no signal.
        EXPECT_EQ(d.wait(), exitByte(c.code));
        if (c.line != nullptr) {
            EXPECT_TRUE(contains(d.log(), c.line)) << d.log();
        }
        if (sim) {
            // Every opened device was closed again.
            EXPECT_TRUE(sim->waitRecords([](const cJSON* recs) {
                // Closes are compared with opens and not with a fixed number, because a case may
                // have only one device. With "msensor" alone, the one that did open must still be
                // closed.
                return RecordsNamed(recs, "open").size() == RecordsNamed(recs, "close").size();
            }));
        }
    }
}

// One daemon process goes through a suspend and three open/close cycles, with the settings file
// absent, then valid, then corrupt. The file is changed while the daemon sits in the open wait, so
// each cycle also shows that the settings are read again at every open and not just at start-up.
TEST_F(DaemonTest, OpenCloseCyclesKeepTheSettings) {
    // Ten lines for each of two forms make the 20 lines expected below. The text is compared byte
    // for byte after a cycle, so order and spacing must match what the daemon writes. The 70000
    // does not fit in 16 bits and shows that HBASE values are kept wider than that.
    const std::string seeded7163 =
        "HSUC_HDST_FORM0 = 2\nHSUC_HO_FORM0.x = -120\nHSUC_HO_FORM0.y = 35\nHSUC_HO_FORM0.z = 9\n"
        "HFLUCV_HREF_FORM0.x = 10\nHFLUCV_HREF_FORM0.y = -20\nHFLUCV_HREF_FORM0.z = 30\n"
        "HSUC_HBASE_FORM0.x = 70000\nHSUC_HBASE_FORM0.y = -5\nHSUC_HBASE_FORM0.z = 0\n"
        "HSUC_HDST_FORM1 = 0\nHSUC_HO_FORM1.x = 0\nHSUC_HO_FORM1.y = 0\nHSUC_HO_FORM1.z = 0\n"
        "HFLUCV_HREF_FORM1.x = 0\nHFLUCV_HREF_FORM1.y = 0\nHFLUCV_HREF_FORM1.z = 0\n"
        "HSUC_HBASE_FORM1.x = 0\nHSUC_HBASE_FORM1.y = 0\nHSUC_HBASE_FORM1.z = 1\n";
    // The 7175 file has no HSUC_HBASE lines, so each form takes seven lines and the whole file 14.
    const std::string seeded7175 =
        "HSUC_HDST_FORM0 = 1\nHSUC_HO_FORM0.x = 5\nHSUC_HO_FORM0.y = 6\nHSUC_HO_FORM0.z = 7\n"
        "HFLUCV_HREF_FORM0.x = 8\nHFLUCV_HREF_FORM0.y = 9\nHFLUCV_HREF_FORM0.z = 10\n"
        "HSUC_HDST_FORM1 = 3\nHSUC_HO_FORM1.x = -1\nHSUC_HO_FORM1.y = -2\nHSUC_HO_FORM1.z = -3\n"
        "HFLUCV_HREF_FORM1.x = 0\nHFLUCV_HREF_FORM1.y = 0\nHFLUCV_HREF_FORM1.z = 0\n";
    struct Case {
        const Program* p;
        const std::string* seeded;
        int lines;
        const char* opened;
        const char* closed;
        const char* suspended;
    } cases[] = {
        {&k7163, &seeded7163, 20, "I/QMVD2: Compass Opened.\n", "I/QMVD2: Compass Closed.\n", "I/QMVD2: Suspended.\n"},
        {&k7175, &seeded7175, 14, "I/QMVD2: qmvd2 : Compass Opened.\n\n", "I/QMVD2: qmvd2 : Compass Closed.\n\n",
         "I/QMVD2: qmvd2 : Suspended.\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p->name);
        TempRoot r;
        MakeDirs(r.file("/data/misc/qmvd"));
        const std::string settings = r.file("/data/misc/qmvd/qmvd_set.txt");
        SensorSim sim(r.path(), c.p->chip);
        DaemonProcess d(c.p->path, r.path());
        ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_OPEN"));

        // Status 0 from the open wait: waits again without measuring.
        sim.command(R"({"cmd":"suspend"})");
        // A wait is recorded once it has ended, so one record means the suspend was taken. Without
        // this step the waitBlocked below could be satisfied by the first wait, still blocked
        // before the suspend reached it.
        ASSERT_TRUE(sim.waitRecords([](const cJSON* recs) {
            return RecordsNamed(recs, "MSENSOR_REQ_WAIT_OPEN").size() == 1;
        }));
        ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_OPEN"));
        EXPECT_TRUE(contains(d.log(), c.suspended));
        // A suspend alone must not create the settings file, which also leaves it absent for the
        // first cycle.
        EXPECT_FALSE(std::filesystem::exists(settings));

        // One open/close cycle; the settings are saved before the next wait.
        size_t cycles = 0;
        // Opens, waits until the daemon blocks in the close wait, closes, and returns once it is
        // back in the open wait. Because the save comes before that wait, the file can be read or
        // replaced as soon as this returns. An ASSERT in here leaves only the lambda and not the
        // test.
        auto cycle = [&] {
            ++cycles;
            sim.command(R"({"cmd":"open"})");
            ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_CLOSE"));
            sim.command(R"({"cmd":"close"})");
            ASSERT_TRUE(sim.waitRecords([&](const cJSON* recs) {
                // Records pile up over the life of the simulator, so the finished close waits are
                // matched against the running count: the third cycle needs three.
                return RecordsNamed(recs, "MSENSOR_REQ_WAIT_CLOSE").size() == cycles;
            }));
            ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_OPEN"));
        };

        // No settings file yet: starts from zero and writes a complete file.
        cycle();
        // This all-zero file is kept as the reference for the corrupt case at the end.
        std::string written = ReadFile(settings);
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), c.lines);
        EXPECT_TRUE(contains(written, "HSUC_HO_FORM0.x = 0\n"));
        EXPECT_TRUE(contains(d.log(), c.opened));
        EXPECT_TRUE(contains(d.log(), c.closed));

        // Stored values come back out unchanged after a cycle.
        WriteFile(settings, *c.seeded);
        // The cycle before this one left zeros, so getting the seeded text back proves that it was
        // loaded at the open and then saved again.
        cycle();
        EXPECT_EQ(ReadFile(settings), *c.seeded);

        // A corrupt file clears the stored calibration.
        WriteFile(settings, "HSUC_HDST_FORM0 = 3\ngarbage\n");
        cycle();
        EXPECT_EQ(ReadFile(settings), written);
        stopDaemon(d);
    }
}

// A failed close wait ends the daemon with -6, seen as 250, but the settings must be saved first
// so that the calibration of the open session is not lost.
TEST_F(DaemonTest, CloseWaitFailureSavesAndEnds) {
    for (const Program* p : {&k7163, &k7175}) {
        SCOPED_TRACE(p->name);
        TempRoot r;
        MakeDirs(r.file("/data/misc/qmvd"));
        SensorSim sim(r.path(), p->chip);
        // The fault is in place before the daemon starts and stays dormant until the open below
        // leads it into the close wait.
        sim.command(R"({"cmd":"fail","request":"MSENSOR_REQ_WAIT_CLOSE"})");
        DaemonProcess d(p->path, r.path());
        ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_OPEN"));
        sim.command(R"({"cmd":"open"})");
        EXPECT_EQ(d.wait(), exitByte(-6));
        EXPECT_TRUE(std::filesystem::exists(r.file("/data/misc/qmvd/qmvd_set.txt")));
    }
}

// A stop signal (SIGTERM for both programs, SIGINT for qmvd7163) ends the
// daemon the same way whichever driver wait it cuts short: while the sensor
// is open the measurement stops and the settings are saved as on a close;
// the exit status is 0 and both devices are closed.
TEST_F(DaemonTest, StopSignalEndsCleanlyWithOneStatus) {
    // closedLine is null in the cases where the sensor was never opened. SIGINT is sent only to
    // qmvd7163, while SIGTERM goes to both programs.
    struct Case {
        const Program* p;
        int sig;
        bool open;
        const char* signalLine;
        const char* closedLine;
        const char* endLine;
    } cases[] = {
        {&k7163, SIGINT, true, "I/QMVD2: SIGINT signal\n", "I/QMVD2: Compass Closed.\n",
         "I/QMVD2: QM7163/B for Android end (0).\n"},
        {&k7163, SIGINT, false, "I/QMVD2: SIGINT signal\n", nullptr, "I/QMVD2: QM7163/B for Android end (0).\n"},
        {&k7163, SIGTERM, true, "I/QMVD2: SIGTERM signal\n", "I/QMVD2: Compass Closed.\n",
         "I/QMVD2: QM7163/B for Android end (0).\n"},
        {&k7163, SIGTERM, false, "I/QMVD2: SIGTERM signal\n", nullptr, "I/QMVD2: QM7163/B for Android end (0).\n"},
        {&k7175, SIGTERM, true, "I/QMVD2: SIGTERM signal\n", "I/QMVD2: qmvd2 : Compass Closed.\n\n",
         "I/QMVD2: QM7175/B for Android end.\n\n"},
        {&k7175, SIGTERM, false, "I/QMVD2: SIGTERM signal\n", nullptr, "I/QMVD2: QM7175/B for Android end.\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.p->name) + (c.sig == SIGINT ? " SIGINT" : " SIGTERM") +
                     (c.open ? " while open" : " while waiting for the open"));
        TempRoot r;
        MakeDirs(r.file("/data/misc/qmvd"));
        const std::string settings = r.file("/data/misc/qmvd/qmvd_set.txt");
        SensorSim sim(r.path(), c.p->chip);
        // A 20 ms measuring interval and a 0.5 ms measurement make results arrive quickly, so
        // waiting for three of them takes little time.
        sim.command(R"({"cmd":"set","delay_ms":20,"measure_ms":0.5})");
        DaemonProcess d(c.p->path, r.path());
        ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_OPEN"));
        if (c.open) {
            sim.command(R"({"cmd":"open"})");
            // Two things are awaited before the signal: main blocked in the close wait, and
            // results arriving from the measurement. The signal then has both a wait to cut short
            // and a measurement to stop.
            ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_CLOSE"));
            // The measurement runs before the signal.
            ASSERT_TRUE(sim.waitRecords(
                [](const cJSON* recs) { return RecordsNamed(recs, "MSENSOR_REQ_SET_RESULT").size() >= 3; }));
        }
        d.signal(c.sig);
        EXPECT_EQ(d.wait(), 0);
        std::string log = d.log();
        size_t sig = log.find(c.signalLine);
        EXPECT_NE(sig, std::string::npos) << log;
        EXPECT_TRUE(contains(log, c.endLine)) << log;
        if (c.open) {
            size_t closed = log.find(c.closedLine);
            EXPECT_NE(closed, std::string::npos) << log;
            // The signal must be logged before the close, which shows that the close followed from
            // the signal and not from the driver.
            EXPECT_LT(sig, closed);
            EXPECT_TRUE(std::filesystem::exists(settings));
            // The chip was powered down when the measurement stopped.
            JsonPtr recs = sim.records();
            auto modes = RecordsNamed(recs.get(), "MSENSOR_REQ_SET_MODE");
            ASSERT_FALSE(modes.empty());
            // The last mode set must be 0. Earlier settings do not matter, as measuring changes
            // the mode many times.
            EXPECT_EQ(RecordInt(modes.back(), "mode"), 0);
        } else {
            // With no open there was nothing to measure, so the stop must not leave a settings
            // file behind.
            EXPECT_FALSE(std::filesystem::exists(settings));
        }
        // Two closes, one for the magnetometer and one for the accelerometer, are due in both the
        // open and the waiting cases.
        EXPECT_TRUE(sim.waitRecords([](const cJSON* recs) { return RecordsNamed(recs, "close").size() == 2; }));
    }
}

// A stop signal that arrives while main is busy in another request, just
// before it blocks in the open wait, still ends the daemon.
TEST_F(DaemonTest, StopSignalJustBeforeTheOpenWaitEndsTheDaemon) {
    for (const Program* p : {&k7163, &k7175}) {
        SCOPED_TRACE(p->name);
        TempRoot r;
        SensorSim sim(r.path(), p->chip);
        // The self-test result is the last request before the open wait. Holding it for 3000 ms
        // gives a wide window in which the signal can arrive while the daemon is busy but not yet
        // waiting.
        sim.command(R"({"cmd":"fail","request":"MSENSOR_REQ_SELFTEST_RESULT","delay_ms":3000,"count":1})");
        DaemonProcess d(p->path, r.path());
        ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_SELFTEST_RESULT"));
        // The open wait has not begun, so the signal cannot interrupt it. The daemon has to
        // remember the stop and check it before waiting, or it would block with nobody left to
        // wake it.
        d.signal(p == &k7163 ? SIGINT : SIGTERM);
        // The limit of 5000 leaves room for the 3000 ms hold, so the test passes whether or not
        // the signal cuts the held request short.
        EXPECT_EQ(d.wait(5000), 0);
        if (p == &k7163) {
            EXPECT_TRUE(contains(d.log(), "I/QMVD2: QM7163/B for Android end (0).\n"));
        }
        JsonPtr recs = sim.records();
        // No open wait on record means that the stop was noticed before the wait and did not
        // merely end it.
        EXPECT_TRUE(RecordsNamed(recs.get(), "MSENSOR_REQ_WAIT_OPEN").empty());
    }
}

// qmvd7175 -s: SIGTERM at the menu quits; during a console measurement it
// ends the run as the Enter key does (chip powered down, settings saved).
TEST_F(DaemonTest, SigtermEndsTheQmvd7175Console) {
    for (bool measuring : {false, true}) {
        SCOPED_TRACE(measuring ? "measuring" : "at the menu");
        TempRoot r;
        MakeDirs(r.file("/data/misc/qmvd"));
        SensorSim sim(r.path(), "7175");
        sim.command(R"({"cmd":"set","delay_ms":20,"measure_ms":0.5})");
        DaemonProcess d(k7175.path, r.path(), {"-s"}, true);
        // With -s the program stops at its menu and not in the open wait, so the self-test record
        // is the sign that start-up is done.
        ASSERT_TRUE(sim.waitRecords([](const cJSON* recs) {
            return !RecordsNamed(recs, "MSENSOR_REQ_SELFTEST_RESULT").empty();
        }));
        if (measuring) {
            // "1" is the menu's measuring choice. Eight data reads are then awaited, so the signal
            // lands in a measurement that is well under way.
            d.writeStdin("1\n");
            ASSERT_TRUE(sim.waitRecords(
                [](const cJSON* recs) { return RecordsNamed(recs, "MSENSOR_REQ_GET_DATA").size() >= 8; }));
        }
        d.signal(SIGTERM);
        EXPECT_EQ(d.wait(5000), 0);
        // The file must exist exactly when a measurement ran: quitting from the menu saves
        // nothing.
        EXPECT_EQ(std::filesystem::exists(r.file("/data/misc/qmvd/qmvd_set.txt")), measuring);
        if (measuring) {
            JsonPtr recs = sim.records();
            auto modes = RecordsNamed(recs.get(), "MSENSOR_REQ_SET_MODE");
            ASSERT_FALSE(modes.empty());
            EXPECT_EQ(RecordInt(modes.back(), "mode"), 0);
        }
    }
}

// qmvd7163's traces reach standard output while it runs, not only at exit.
TEST_F(DaemonTest, Qmvd7163TracesAppearWhileItRuns) {
    SensorSim sim(root.path(), "7163");
    DaemonProcess d(k7163.path, root.path());
    ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_OPEN"));
    // The output is read while the daemon is still blocked in the open wait. Standard output that
    // is not a terminal is fully buffered by default, so without flushing these traces would stay
    // in the process until it exits.
    std::string out = d.out();
    EXPECT_TRUE(contains(out, "ECS_IOCTL_GET_LAYOUT:0x800c8317\n")) << out;
    // Either trace will do, as both are written during start-up, before the open wait.
    EXPECT_TRUE(contains(out, "Factory shipment test was passed.") || contains(out, "ReadQM7163FUSEROM: asa(dec)="));
    stopDaemon(d);
}

// A temporary settings file left by a save that was killed is removed at
// the next start.
TEST_F(DaemonTest, StartRemovesALeftoverTemporarySettingsFile) {
    for (const Program* p : {&k7163, &k7175}) {
        SCOPED_TRACE(p->name);
        TempRoot r;
        MakeDirs(r.file("/data/misc/qmvd"));
        const std::string tmp = r.file("/data/misc/qmvd/qmvd_set.txt.tmp");
        // The text breaks off in the middle of a name, as a save killed halfway would leave it.
        WriteFile(tmp, "HSUC_HDST_FORM0 = 1\nHSUC_HO_FO");
        SensorSim sim(r.path(), p->chip);
        DaemonProcess d(p->path, r.path());
        ASSERT_TRUE(sim.waitBlocked("MSENSOR_REQ_WAIT_OPEN"));
        // The file is checked at the first open wait, before any cycle could save settings, so its
        // removal must be part of start-up.
        EXPECT_FALSE(std::filesystem::exists(tmp));
        stopDaemon(d);
    }
}

}  // namespace
