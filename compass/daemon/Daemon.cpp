#include "daemon/Daemon.h"

#include <android/log.h>

#include <pthread.h>
#include <signal.h>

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

std::atomic<int> g_compassExitFlag{0};

namespace {

volatile sig_atomic_t g_sigintSeen = 0;

// The handler only sets flags; the line about the signal is logged by main
// once the interrupted request has returned.
void noteSignal() {
    if (g_sigintSeen) {
        g_sigintSeen = 0;
        __android_log_print(ANDROID_LOG_INFO, kCompassLogTag, "SIGINT signal");
    }
}

void logInfo(const char* text) {
    const CompassChipProfile& p = CompassProfile();
    __android_log_print(ANDROID_LOG_INFO, kCompassLogTag, "%s%s%s", p.msgPrefix, text, p.msgSuffix);
}

void logError7175(const char* text) {
    if (!CompassIs7163()) __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s", text);
}

void installSignalHandler() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SignalHandler;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: the signal has to end the driver wait main is blocked in.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
}

bool startMeasureThread(pthread_t* thread, CompassParameterBlock* block) {
    // The measurement thread never takes SIGINT, so the signal always reaches
    // main's driver wait.
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    int rc = pthread_create(thread, nullptr, MeasureThreadEntry, block);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc == 0;
}

int modeLoop(CompassParameterBlock* block) {
    const CompassChipProfile& p = CompassProfile();
    int code = 0;
    while (g_compassExitFlag.load() == 0) {
        int32_t status = 0;
        if (!QMD_WaitOpen(&status)) {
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
        bool closeFailed = !QMD_WaitClose(&status);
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
    return code;
}

}  // namespace

void SignalHandler(int signal) {
    if (signal != SIGINT) return;
    g_sigintSeen = 1;
    g_compassStopFlag.store(1);
    g_compassExitFlag.store(1);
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
    if (p.consoleArgument) {
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], "-s", 2) == 0) g_compassConsoleMode = 1;
        }
    }
    LogStarted();
    if (p.handlesSigint) installSignalHandler();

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
        }
    }
    QMD_CloseDevices();
    LogStopped(code);
    std::fflush(stdout);
    return code;
}
