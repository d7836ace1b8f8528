// The module logger and the service layer's start and end.
#include "MHA_ILogger.h"
#include "PIO_File.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "Posal.h"

#include <android/log.h>

#include <cstring>
#include <initializer_list>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// Keeps a small fixed table of loggers keyed by module and submodule, and a start count for the
// service layer. A logger must be created before its lines appear: logging looks the pair up,
// formats the text, adds the source position last set and sends the result to the Android log. An
// opened file handle stays with its table entry until that entry is destroyed. The timer service
// is reached through two function pointers, which must be registered before the layer's first
// start to take part in it.
constexpr uint32_t kLineBytes = 255;
const char kTag[] = "DMCORE";
const char kLogFile[] = "DMLog.txt";

struct Entry {
    uint8_t used;
    int32_t level;
    PIO_FileHandle *file;
    uint32_t module;
    uint32_t subModule;
};

// Filled by the client adaptor's start on the DM thread; not locked.
Entry gLoggers[MHA_LOGGER_ENTRIES];

// The first match in table order wins, so with two entries for one pair the earlier slot answers.
Entry *find(uint32_t module, uint32_t subModule)
{
    for (Entry &e : gLoggers)
        if (e.used != 0 && e.module == module && e.subModule == subModule)
            return &e;
    return nullptr;
}

uint32_t gPSvcStarts;
PSvc_ServiceFn gTimerInit;
PSvc_ServiceFn gTimerUninit;

} // namespace

extern "C" {

const char *g_pFilename;
int32_t g_lineNum;
int32_t g_messageLogLevel;

void MHA_Logger_setLoggingInfo(const char *sourceFile, int32_t line)
{
    // Cuts the directory part: "src/log/a.cpp" becomes "a.cpp", and a path without a slash stays
    // whole. The result points into the caller's text, which must therefore outlive later log
    // calls.
    const char *slash = sourceFile != nullptr ? strrchr(sourceFile, '/') : nullptr;
    g_pFilename = slash != nullptr ? slash + 1 : sourceFile;
    g_lineNum = line;
}

void MHA_Logger_setLevel(int32_t level) { g_messageLogLevel = level; }

DM_Status MHA_ILogger_logImpl(uint32_t module, uint32_t subModule, const char *format, ...)
{
    // A pair without a logger is silently dropped and still reported as PLANG_OK, so callers need
    // not check first.
    if (find(module, subModule) == nullptr)
        return PLANG_OK;
    char message[kLineBytes] = {};
    char line[kLineBytes] = {};
    uint32_t count = 0;
    va_list args;
    va_start(args, format);
    DM_Status st = format == nullptr ? PLANG_E_NULL : PLang_String_vprintf(message, kLineBytes, &count, format, args);
    va_end(args);
    // A full buffer is the cut of a long message, not a failure.
    if (st != PLANG_OK && st != PLANG_E_FULL)
        return st;
    const char *text = message;
    // The position persists until the next setLoggingInfo call. While no file name is set, the
    // bare message is written without the prefix.
    if (g_pFilename != nullptr) {
        PLang_String_printf(line, kLineBytes, &count, "\n %d: %s: %d: %s", g_messageLogLevel, g_pFilename, g_lineNum,
                            message);
        text = line;
    }
    // The line as it stands: what printing it through "%s" would give, for
    // a line far below the log's record limit, without formatting it again.
    __android_log_write(ANDROID_LOG_INFO, kTag, text);
    return PLANG_OK;
}

uint32_t MHA_ILogger_Create(uint32_t module, const char *logFilePath, uint32_t flag)
{
    // With no path and a zero flag, the file is named after the module in hex: module 0x1F gives
    // "1f". Eight digits and the terminator fit the 16 bytes.
    bool generated = logFilePath == nullptr && flag == 0;
    char name[16];
    if (generated) {
        snprintf(name, sizeof name, "%x", module);
        logFilePath = name;
    }
    // A logger with a generated name returns its module id even when it could not be opened; with
    // a caller's path the failure is MHA_LOGGER_FAILED.
    uint32_t failed = generated ? module : MHA_LOGGER_FAILED;
    Entry *slot = nullptr;
    for (Entry &e : gLoggers) {
        if (e.used == 0) {
            slot = &e;
            break;
        }
    }
    if (slot == nullptr || logFilePath == nullptr)
        return failed;
    PIO_FileHandle *file = PIO_FILE_OPEN(PIO_File_getFileMgr(), logFilePath, PIO_FILE_MODE_READWRITE);
    if (file == nullptr)
        return failed;
    // The slot is filled after the open has succeeded, so a failed open leaves it free for the
    // next call.
    slot->file = file;
    slot->used = 1;
    slot->level = MHA_LEVEL_DETAIL;
    slot->module = module;
    slot->subModule = 0;
    return module;
}

DM_Status MHA_ILogger_destroy(uint32_t module, uint32_t subModule)
{
    Entry *e = find(module, subModule);
    if (e != nullptr) {
        // The handle must be released before the entry is cleared, because the entry holds the
        // reference to it.
        PIO_FILE_RELEASE(e->file);
        *e = Entry{};
    }
    return PLANG_OK;
}

DM_Status MHA_ILogger_setLogLevel(uint32_t module, uint32_t subModule, int32_t level)
{
    Entry *e = find(module, subModule);
    if (e == nullptr)
        return PLANG_FAILURE;
    e->level = level;
    return PLANG_OK;
}

DM_Status MHA_ILogger_getLogLevel(uint32_t module, uint32_t subModule, int32_t *level)
{
    Entry *e = find(module, subModule);
    if (e == nullptr || level == nullptr)
        return PLANG_FAILURE;
    *level = e->level;
    return PLANG_OK;
}

DM_Status MHA_ILogger_createClientLoggers(void)
{
    PLang_Char *path = nullptr;
    DM_Status st = PIO_DataDir_getPath(kLogFile, &path);
    if (st != PLANG_OK)
        return st;
    st = PLANG_OK;
    // One module failing does not stop the other from being tried; the flag of 1 makes a failure
    // come back as MHA_LOGGER_FAILED.
    for (uint32_t module : {MHA_MODULE_DM, MHA_MODULE_FOTA}) {
        if (MHA_ILogger_Create(module, path, 1) == MHA_LOGGER_FAILED)
            st = PLANG_FAILURE;
        else
            MHA_ILogger_setLogLevel(module, 0, MHA_LEVEL_DETAIL);
    }
    PLang_String_destoryString(path);
    return st;
}

DM_Status MHA_ILogger_destroyClientLoggers(void)
{
    MHA_ILogger_destroy(MHA_MODULE_DM, 0);
    MHA_ILogger_destroy(MHA_MODULE_FOTA, 0);
    return PLANG_OK;
}

void PSvc_setTimerService(PSvc_ServiceFn init, PSvc_ServiceFn uninit)
{
    gTimerInit = init;
    gTimerUninit = uninit;
}

DM_Status PLogSvc_InitLogSvc(const char *) { return PLANG_OK; }
DM_Status PLogSvc_DestroyLogSvc(void) { return PLANG_OK; }

DM_Status PSvc_initPSvc(void)
{
    // Nested starts just raise the count. PSvc_uninitPSvc does not count down, so a single call
    // ends the layer however often it was started.
    if (gPSvcStarts++ > 0)
        return PLANG_OK;
    // Without a registered timer service this part counts as successful. The log service starts
    // even if the timers failed, and both statuses are combined.
    DM_Status timers = gTimerInit != nullptr ? gTimerInit() : PLANG_OK;
    return timers | PLogSvc_InitLogSvc("config.txt");
}

// The count starts again from zero, so that a later start of the layer
// brings the timer service back.
DM_Status PSvc_uninitPSvc(void)
{
    if (gPSvcStarts == 0)
        return PLANG_OK;
    gPSvcStarts = 0;
    if (gTimerUninit != nullptr)
        gTimerUninit();
    return PLogSvc_DestroyLogSvc();
}

} // extern "C"
