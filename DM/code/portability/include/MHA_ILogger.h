/* The client's logger. A log site records where it is and the message's
 * level, then logs for a registered module:
 *
 *     DM_LOG(MHA_MODULE_DM, 3, "session %d started", id);
 *
 * Only modules registered with MHA_ILogger_Create are written; each message
 * is formatted with the portability layer's formatter into at most 255
 * bytes and goes to the Android log at INFO priority with the tag "DMCORE"
 * as "\n <level>: <source file>: <line>: <message>" (the message alone when
 * no source file was recorded). The level is printed, never filtered on.
 *
 * Passwords, nonces, keys and other credentials are never handed to a log
 * site: a site that reports such a field writes its name, not its value. */
#ifndef MHA_ILOGGER_H
#define MHA_ILOGGER_H

#include "DM_Types.h"

DM_BEGIN_DECLS

#define MHA_MODULE_DM 0x4010000u
#define MHA_MODULE_FOTA 0x4020000u
#define MHA_LOGGER_ENTRIES 10u
#define MHA_LOGGER_FAILED 0xFFFFFFFFu

/* Levels of the log sites. */
#define MHA_LEVEL_RESOURCE 0
#define MHA_LEVEL_ERROR 1
#define MHA_LEVEL_FLOW 3
#define MHA_LEVEL_DETAIL 4

/* Call-site state, written by every log site right before its call. */
extern const char *g_pFilename;
extern int32_t g_lineNum;
extern int32_t g_messageLogLevel;

void MHA_Logger_setLoggingInfo(const char *sourceFile, int32_t line);
void MHA_Logger_setLevel(int32_t level);
DM_Status MHA_ILogger_logImpl(uint32_t module, uint32_t subModule, const char *format, ...);

/* Registers module in the first free entry with its log file opened (kept
 * open, never written); with a null path and flag 0 the file is named by
 * the module id in hexadecimal. Returns the module id, or 0xFFFFFFFF (with
 * a path or flag) when the file cannot be opened or no entry is free. */
uint32_t MHA_ILogger_Create(uint32_t module, const char *logFilePath, uint32_t flag);
DM_Status MHA_ILogger_destroy(uint32_t module, uint32_t subModule);
DM_Status MHA_ILogger_setLogLevel(uint32_t module, uint32_t subModule, int32_t level);
DM_Status MHA_ILogger_getLogLevel(uint32_t module, uint32_t subModule, int32_t *level);

/* The client's two modules with the log file "DMLog.txt" in the data
 * directory, at level 4: what the client adaptor's start registers and its
 * end releases. 0 when both were registered. */
DM_Status MHA_ILogger_createClientLoggers(void);
DM_Status MHA_ILogger_destroyClientLoggers(void);

/* Sites name their file by its base name; a build path never reaches the
 * log (MHA_Logger_setLoggingInfo also keeps only the part after the last
 * "/"). */
#ifdef __FILE_NAME__
#define DM_LOG_FILE __FILE_NAME__
#else
#define DM_LOG_FILE __FILE__
#endif

#define DM_LOG(module, level, ...)                                                                                  \
    do {                                                                                                            \
        MHA_Logger_setLoggingInfo(DM_LOG_FILE, __LINE__);                                                           \
        MHA_Logger_setLevel(level);                                                                                 \
        MHA_ILogger_logImpl((module), 0, __VA_ARGS__);                                                              \
    } while (0)

/* The service layer: the process-wide timer service (provided by the timer
 * library, which registers its start and end here) and the log service. */
typedef DM_Status (*PSvc_ServiceFn)(void);
void PSvc_setTimerService(PSvc_ServiceFn init, PSvc_ServiceFn uninit);
DM_Status PLogSvc_InitLogSvc(const char *configName);
DM_Status PLogSvc_DestroyLogSvc(void);

DM_END_DECLS

#endif
