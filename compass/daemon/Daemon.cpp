#include "daemon/Daemon.h"

#include <android/log.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "algorithm/QMSC_Version.h"
#include "console/Console.h"
#include "daemon/ChipProfile.h"
#include "driver/QMD_Driver.h"
#include "measure/MeasureThread.h"
#include "selftest/SelfTest.h"
#include "settings/Settings.h"

namespace {

// The stop signal that arrived and is not logged yet (0: none).
volatile sig_atomic_t g_signalSeen = 0;
// A stop signal has arrived in this run.
volatile sig_atomic_t g_stopSignalled = 0;

// A stop signal that lands after main has looked at the exit flag but before it
// blocks in the driver would otherwise go unnoticed until the next open or
// close. The handler wakes a watcher through a pipe; the watcher keeps
// interrupting main's driver wait (with a signal whose handler does nothing)
// until main has left the mode loop.
int g_signalPipe[2] = {-1, -1};
pthread_t g_mainThread;
std::atomic<int> g_inDriverWait{0};
std::atomic<int> g_modeLoopDone{0};
constexpr int kWakeSignal = SIGUSR2;

void wakeHandler(int) {}

void* signalWatcher(void*) {
    for (;;) {
        pollfd p = {g_signalPipe[0], POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno == EINTR) continue;
        break;
    }
    while (g_modeLoopDone.load() == 0) {
        if (g_inDriverWait.load() != 0) pthread_kill(g_mainThread, kWakeSignal);
        ::usleep(5000);
    }
    return nullptr;
}

// A driver wait of main; fails at once once a stop signal has asked the loop
// to end.
bool driverWait(int16_t (*wait)(int32_t*), int32_t* status) {
    g_inDriverWait.store(1);
    bool ok = g_compassExitFlag.load() == 0 && wait(status) == 1;
    g_inDriverWait.store(0);
    return ok;
}

// The handler only sets flags; the line about the signal is logged by main
// once the interrupted request has returned.
void noteSignal() {
    int seen = g_signalSeen;
    if (seen != 0) {
        g_signalSeen = 0;
        __android_log_print(ANDROID_LOG_INFO, kCompassLogTag, "%s signal", seen == SIGINT ? "SIGINT" : "SIGTERM");
    }
}

void logInfo(const char* text) {
    const CompassChipProfile& p = CompassProfile();
    __android_log_print(ANDROID_LOG_INFO, kCompassLogTag, "%s%s%s", p.msgPrefix, text, p.msgSuffix);
}

void logError7175(const char* text) {
    if (!CompassIs7163()) __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s", text);
}

// Threads other than main never take the stop signals, so a signal always
// reaches main's driver wait.
bool startThread(pthread_t* thread, void* (*entry)(void*), void* arg) {
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, kWakeSignal);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    int rc = pthread_create(thread, nullptr, entry, arg);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc == 0;
}

bool startMeasureThread(pthread_t* thread, CompassParameterBlock* block) {
    return startThread(thread, MeasureThreadEntry, block);
}

// No SA_RESTART: the signals have to end the driver wait main is blocked in.
void handle(int signal, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(signal, &sa, nullptr);
}

// Installs the stop-signal handlers (also over a disposition inherited as
// ignored); true when the watcher runs beside them.
bool installSignalHandler(pthread_t* watcher) {
    g_mainThread = pthread_self();
    g_modeLoopDone.store(0);
    handle(kWakeSignal, wakeHandler);
    bool piped = ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0;
    if (CompassProfile().handlesSigint) handle(SIGINT, SignalHandler);
    handle(SIGTERM, SignalHandler);
    return piped && startThread(watcher, signalWatcher, nullptr);
}

void stopSignalWatcher(pthread_t watcher) {
    g_modeLoopDone.store(1);
    const char c = 0;
    (void)!::write(g_signalPipe[1], &c, 1);
    pthread_join(watcher, nullptr);
}

int modeLoop(CompassParameterBlock* block) {
    const CompassChipProfile& p = CompassProfile();
    int code = 0;
    while (g_compassExitFlag.load() == 0) {
        int32_t status = 0;
        if (!driverWait(QMD_WaitOpen, &status)) {
            noteSignal();
            code = p.exitOpenWait;
            break;
        }
        noteSignal();
        if (status == 0) {
            logInfo("Suspended.");
            continue;
        }
        logInfo("Compass Opened.");
        if (!LoadParameters(block)) {
            logError7175("qmvd2 : Setting file can't be read.\n");
            ResetCalibration(block);
        }
        logError7175("qmvd2 : startClone.\n");
        g_compassStopFlag.store(0);
        pthread_t thread;
        if (!startMeasureThread(&thread, block)) {
            logError7175("qmvd2 : startClone error.\n");
            code = p.exitThread;
            break;
        }
        bool closeFailed = !driverWait(QMD_WaitClose, &status);
        noteSignal();
        g_compassStopFlag.store(1);
        pthread_join(thread, nullptr);
        logInfo("Compass Closed.");
        if (!SaveParameters(block)) logError7175("qmvd2 : Setting file can't be saved.\n");
        if (closeFailed) {
            code = p.exitCloseWait;
            g_compassExitFlag.store(1);
            break;
        }
    }
    // Whichever request the signal cut short, a stop asked for by a signal
    // ends with one status.
    if (g_stopSignalled) code = kCompassSignalExitCode;
    return code;
}

}  // namespace

void SignalHandler(int signal) {
    if (signal != SIGTERM && !(signal == SIGINT && CompassProfile().handlesSigint)) return;
    g_signalSeen = signal;
    g_stopSignalled = 1;
    g_compassStopFlag.store(1);
    g_compassExitFlag.store(1);
    if (g_signalPipe[1] >= 0) {
        const char c = 1;
        (void)!::write(g_signalPipe[1], &c, 1);
    }
}

void LogStarted() {
    const CompassChipProfile& p = CompassProfile();
    int minor = QMSC_VersionMinor();
    __android_log_print(ANDROID_LOG_INFO, kCompassLogTag, p.startLine, static_cast<int>(QMSC_VersionMajor()), minor,
                        minor, static_cast<int>(QMSC_VersionBuild()));
    if (p.extraStartLines) {
        __android_log_print(ANDROID_LOG_INFO, kCompassLogTag, "Debug: %s", "ON");
        __android_log_print(ANDROID_LOG_INFO, kCompassLogTag, "Debug level: %d", 4);
        __android_log_print(ANDROID_LOG_INFO, kCompassLogTag, "Output to: %s", "stdout");
    }
}

void LogStopped(int code) {
    const CompassChipProfile& p = CompassProfile();
    if (CompassIs7163()) {
        __android_log_print(ANDROID_LOG_INFO, kCompassLogTag, p.stopLine, code);
    } else {
        __android_log_print(ANDROID_LOG_INFO, kCompassLogTag, "%s", p.stopLine);
    }
}

void* MeasureThreadEntry(void* block) {
    MeasureSNGLoop(static_cast<CompassParameterBlock*>(block));
    return nullptr;
}

int CompassMain(int argc, char** argv) {
    const CompassChipProfile& p = CompassProfile();
    // Traces on standard output are read while the daemon runs and must not
    // be lost when it is killed.
    if (CompassIs7163()) std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (p.consoleArgument) {
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], "-s", 2) == 0) g_compassConsoleMode = 1;
        }
    }
    LogStarted();
    pthread_t watcher;
    bool watching = installSignalHandler(&watcher);
    RemoveSettingsTemporary();

    CompassParameterBlock block;
    int code = 0;
    if (QMD_OpenDevices() != 1) {
        logError7175("qmvd2 : Device initialization failed.\n");
        code = p.exitDevices;
    } else {
        InitParameterBlock(&block);
        if (CompassIs7163()) {
            block.outbit = 0;
            block.layout = QMD_GetLayoutValues().kind2First;
        }
        if (!FuseRomReadSucceeded(ReadFUSEROM(&block))) {
            logError7175("qmvd2 : Fuse ROM read failed.\n");
            code = p.exitFuse;
        } else {
            int16_t result = FctShipmntTestProcess_Body(&block);
            __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, p.calValLine, static_cast<int>(result));
            if (!QMD_SetSelfTestResult(&result)) {
                __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s", p.ioctlFailedLine);
            }
            code = g_compassConsoleMode ? ConsoleLoop(&block) : modeLoop(&block);
            noteSignal();
        }
    }
    if (watching) stopSignalWatcher(watcher);
    QMD_CloseDevices();
    LogStopped(code);
    std::fflush(stdout);
    return code;
}
