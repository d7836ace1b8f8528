// The adaptor with probes for the JVM tests (java/tests/dmclient): natives of
// the class com.quenor.android.dmclient.harness.Probe raise core and plug-in
// events on the DM thread as their senders would, read device information
// there, stop the DM thread, and report what reached the plug-in adaptor.
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "DMClientAdaptor.h"
#include "DM_Task.h"
#include "JniAppAdaptor.h"
#include "PDS_DMAppToolsAgent.h"
#include "PDS_DMProfile.h"
#include "PLang_Status.h"
#include "PPMS_Event.h"
#include "PPMS_ISvrContext.h"

// Test requests become callbacks on the DM thread: a native packs its integers into pointer
// arguments, onDMThread queues the function, and that function builds the data, calls the
// adaptor's handler and notes a line in g_log. Plug-in answers and alerts end up in the same log,
// because their receiving functions are defined here. A true result from such a native means only
// that the event was accepted; the handler has returned once a line such as "raised 1020" appears.
// Stopping the thread and asking for its id bypass the queue.
extern "C" void *JniProbe_pstProfile(void);
extern "C" void JniProbe_freePstProfile(void *p);

namespace {

// Guards g_log: written on the DM thread and by answering natives, read by
// Java threads.
std::mutex g_lock;
// Grows for the life of the library, as nothing here clears it; a test has to look past the lines
// it has already read.
std::string g_log;

// Lines are kept ASCII (other bytes as \xHH) so Java can take the log as it is.
void note(const std::string &line)
{
    std::string safe;
    // Read as unsigned char so that bytes from 0x80 up compare as large values. As a signed char
    // 0xF0 would be negative, pass the ASCII test and go out unescaped.
    for (unsigned char c : line) {
        if (c < 0x80) {
            safe += static_cast<char>(c);
        } else {
            // Four characters and the terminator are needed, for example \xF0 for the byte 0xF0.
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            safe += hex;
        }
    }
    // Locked only once the text is ready; line and newline are then added together, so lines from
    // two threads cannot mix.
    std::lock_guard<std::mutex> g(g_lock);
    g_log += safe + "\n";
}

// Makes a malloc copy including the terminator: "srv" takes four units. The byte count comes from
// PLang_UChar, which must therefore be as wide as char16_t. A character outside the BMP counts as
// two units.
PLang_UChar *units(const std::u16string &s)
{
    auto *out = static_cast<PLang_UChar *>(malloc((s.size() + 1) * sizeof(PLang_UChar)));
    memcpy(out, s.c_str(), (s.size() + 1) * sizeof(PLang_UChar));
    return out;
}

// Makes UTF-16 text fit for the log. A null pointer shows as "null", and every unit from 128 up
// becomes one question mark, so a character outside the BMP shows as two.
std::string narrow(const PLang_UChar *s)
{
    if (s == nullptr)
        return "null";
    std::string out;
    for (; *s != 0; ++s)
        out += *s < 128 ? static_cast<char>(*s) : '?';
    return out;
}

// Runs fn(arg) on the DM thread through its event queue.
bool onDMThread(PPMS_CallbackFn fn, void *arg1, void *arg2)
{
    PPMS_ISvrContext *ctx = nullptr;
    DMClientAdaptor_getCurrentSvr(&ctx);
    auto *ev = static_cast<PPMS_CallbackEvent *>(calloc(1, sizeof(PPMS_CallbackEvent)));
    // Covers a missing server context and a failed allocation alike; free accepts null, so one
    // exit serves both.
    if (ctx == nullptr || ev == nullptr) {
        free(ev);
        return false;
    }
    ev->type = PPMS_EVT_CALLBACK;
    ev->function = fn;
    // The arguments are carried as bare pointers and nothing here would release them. The natives
    // below pass plain numbers, which need no owner.
    ev->arg1 = arg1;
    ev->arg2 = arg2;
    return PPMS_ISvrContext_sendSvrEvent(ctx, ev) == PLANG_OK;
}

// The record of a core event, as its sender fills it. Variant 1 leaves the
// record out where the event allows that.
void *coreRecord(uint32_t id, int variant)
{
    // The id decides what the returned pointer is: an allocated record, a plain number in pointer
    // form, or null. The records come from calloc, so members not set below are zero or null.
    switch (id) {
    case 1000: {
        auto *r = static_cast<PDS_SessionIndInfo *>(calloc(1, sizeof(PDS_SessionIndInfo)));
        *r = {7, 8, 9, 10, 1};
        return r;
    }
    case 1001:
    case 1003: {
        // Variant 1 raises the event without a record, the case where the handler receives null.
        if (variant == 1)
            return nullptr;
        auto *r = static_cast<PDS_ExecConfirmInfo *>(calloc(1, sizeof(PDS_ExecConfirmInfo)));
        *r = {1, 3, 99};
        return r;
    }
    case 1002: {
        auto *r = static_cast<PDS_DownloadStatusInfo *>(calloc(1, sizeof(PDS_DownloadStatusInfo)));
        *r = {2, 5, 1000, 250, 77, 1};
        return r;
    }
    case 1007: {
        auto *a = static_cast<PDS_DMAppTA_UserAlert *>(calloc(1, sizeof(PDS_DMAppTA_UserAlert)));
        // An alert text from a server with a character outside the BMP.
        a->displayMessage = units(u"Update \U0001F600 now?");
        // Entries 0 and 1 stay null, so the option list has a gap before its text; with any other
        // variant there are no options at all.
        if (variant == 0)
            a->options[2] = units(u"Later \U00010348");
        a->alertType = 1101;
        a->minDisplayTime = 5;
        a->maxDisplayTime = 30;
        a->maxLength = 12;
        a->echoType = 1;
        a->defaultResponse = units(u"yes");
        a->inputType = 2;
        return a;
    }
    case 1009: {
        auto *r = static_cast<PDS_SANIndInfo *>(calloc(1, sizeof(PDS_SANIndInfo)));
        r->sanType = 3;
        r->serverId = strdup("srv");
        return r;
    }
    // From here to 1027 the pointer value itself is the datum, so it must be neither dereferenced
    // nor freed. The 0 of event 1027 cannot be told from a null pointer.
    case 1014: return reinterpret_cast<void *>(uintptr_t{4});
    case 1015: return reinterpret_cast<void *>(uintptr_t{1});
    case 1016: return reinterpret_cast<void *>(uintptr_t{2});
    case 1021: return reinterpret_cast<void *>(uintptr_t{4});
    case 1024: return reinterpret_cast<void *>(uintptr_t{6});
    case 1027: return reinterpret_cast<void *>(uintptr_t{0});
    case 1018: {
        if (variant == 1)
            return nullptr;
        auto *r = static_cast<PDS_PendingReqInfo *>(calloc(1, sizeof(PDS_PendingReqInfo)));
        *r = {1, 2, 3, 4};
        return r;
    }
    case 1020: {
        auto *list = static_cast<PDS_DMProfileInfoList *>(calloc(1, sizeof(PDS_DMProfileInfoList)));
        // Variant 1 gives an empty list: the count is 0, yet the array is still allocated, with
        // both slots null.
        int n = variant == 1 ? 0 : 2;
        list->count = static_cast<uint32_t>(n);
        list->profiles = static_cast<PDS_DMProfileInfo **>(calloc(2, sizeof(void *)));
        for (int i = 0; i < n; ++i) {
            auto *p = static_cast<PDS_DMProfileInfo *>(calloc(1, sizeof(PDS_DMProfileInfo)));
            p->profileId = static_cast<uint16_t>(i + 1);
            p->proxyId = 3;
            p->napId = 4;
            p->lastSessionStatus = 200;
            p->lastSessionStartTime = 1767225600;
            p->enabled = 1;
            p->pwcProfileName = units(i == 0 ? u"Main \U0001F600" : u"Spare");
            p->pwcServerID = units(u"srv");
            p->pwcServerAuthName = units(u"user");
            p->pwcServerAuthSecret = units(u"s3cret");
            // Only the first profile has a client secret, so one list covers a secret that is
            // present and one that is absent. Client user name, address and port are null in both.
            p->pwcClientAuthSecret = i == 0 ? units(u"cl1ent") : nullptr;
            list->profiles[i] = p;
        }
        return list;
    }
    case 1026:
        return variant == 1 ? JniProbe_pstProfile() : nullptr;
    case 1023: {
        auto *r = static_cast<PDS_UpdateStatusInfo *>(calloc(1, sizeof(PDS_UpdateStatusInfo)));
        r->spare = strdup("x");
        // The top bit is set, so a 32-bit signed reading would give -2147483647 instead of
        // 2147483649.
        r->dateAndTime = 0x80000001u;
        r->firmwareVersion = units(u"FW-2.\U0001F600");
        r->resultCode = 200;
        r->status = 1;
        return r;
    }
    // An unknown id is still raised, with null as its data.
    default:
        return nullptr;
    }
}

// Releases what coreRecord built for event 1020: the members of each profile, then the profile,
// then the array and the list. With a count of 0 the loop is skipped and the two outer blocks
// still go.
void destroyList(PDS_DMProfileInfoList *list)
{
    for (uint32_t i = 0; i < list->count; ++i) {
        PDS_DMProfileInfo_clear(list->profiles[i]);
        free(list->profiles[i]);
    }
    free(list->profiles);
    free(list);
}

// Runs on the DM thread and calls the handler directly, so the handler has returned before
// anything is released.
DM_Status raiseCore(void *id, void *variant, void *)
{
    auto event = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id));
    void *data = coreRecord(event, static_cast<int>(reinterpret_cast<intptr_t>(variant)));
    jniappadaptorHandleAppResp(nullptr, event, data);
    // The list of event 1020 and the profile of event 1026 stay with the raiser and are freed
    // here; the other records are not touched again after the call.
    if (event == 1020)
        destroyList(static_cast<PDS_DMProfileInfoList *>(data));
    if (event == 1026 && data != nullptr)
        JniProbe_freePstProfile(data);
    // Noted last, so a test that sees this line knows that the handler is done and the list is
    // gone.
    note("raised " + std::to_string(event));
    return PLANG_OK;
}

// Passes null through, because strdup must not be given a null pointer.
char *copy(const char *s) { return s != nullptr ? strdup(s) : nullptr; }

DM_Status raisePlugin(void *id, void *variant, void *)
{
    auto event = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id));
    auto v = static_cast<int>(reinterpret_cast<intptr_t>(variant));
    void *data = nullptr;
    // Static, so that the pointers in a request stay valid after this function has returned. All
    // parameter requests share these three records, and raising the next one replaces their texts.
    static PDS_PluginParamInfo params[3];
    static PDS_PluginParamInfo *slots[3] = {&params[0], &params[1], &params[2]};
    if (event == 208 || event == 212) {
        auto *r = static_cast<PDS_PluginExecReq *>(calloc(1, sizeof(PDS_PluginExecReq)));
        // A made-up reference that differs by variant and is never a real address. If it comes
        // back unchanged in an answer, the log shows it in decimal: variant 1 gives 0x5001, logged
        // as 20481.
        r->pluginReference = reinterpret_cast<void *>(uintptr_t{0x5000 + static_cast<unsigned>(v)});
        r->pusLocURI = units(u"./LAWMO/Operations/FullyLock");
        r->pusCorrelator = units(v == 0 ? u"corr-A" : u"corr-B");
        // Variant 0 carries event data with a four-byte UTF-8 character; any other variant carries
        // none.
        r->pszEvtData = copy(v == 0 ? "data \xF0\x9F\x98\x80" : nullptr);
        r->eParameterID = 3;
        data = r;
    } else if (event == 209 || event == 210 || event == 213 || event == 214) {
        data = reinterpret_cast<void *>(uintptr_t{7});
    } else if (event >= 227 && event <= 231) {
        // This range has to be tested before the wider 200 to 231 below, which would otherwise
        // give these events a parameter request.
        data = nullptr;
    } else if (event >= 200 && event <= 231) {
        for (uint32_t i = 0; i < 3; ++i) {
            // Frees the texts of the previous request; on the first one the static records are
            // zero, and freeing null does nothing.
            free(params[i].pszParamValue);
            free(params[i].pszProfileName);
            // The ids are 10, 11 and 12, and the middle record's value is a single four-byte UTF-8
            // character.
            params[i] = {10 + i, copy("prof"), copy(i == 1 ? "\xF0\x90\x8D\x88" : "old"), 0};
        }
        auto *r = static_cast<PDS_PluginReqData *>(calloc(1, sizeof(PDS_PluginReqData)));
        r->pluginReference = reinterpret_cast<void *>(uintptr_t{0x4000 + static_cast<unsigned>(v)});
        r->params = slots;
        // Variant 9 announces no parameters although the array pointer is set, so the count alone
        // must decide.
        r->count = v == 9 ? 0 : 3;
        data = r;
    }
    jniappadaptorHandlePluginRequest(event, data);
    note("raised " + std::to_string(event));
    return PLANG_OK;
}

DM_Status readDevice(void *id, void *, void *)
{
    auto req = static_cast<int32_t>(reinterpret_cast<intptr_t>(id));
    // Starts as nulls, so a slot the handler leaves alone is logged as "null" and freeing it does
    // nothing.
    PLang_UChar *slots[5] = {};
    jniappadaptorHandleGenericAppRequest(slots, req);
    std::string line = "device " + std::to_string(req);
    // Request 1013 is logged with four values, any other with five. The texts belong to this
    // function once the handler has filled them in, so each is freed after it is copied.
    for (int i = 0; i < (req == 1013 ? 4 : 5); ++i) {
        line += " " + narrow(slots[i]);
        free(slots[i]);
    }
    note(line);
    return PLANG_OK;
}

// Sets the timeout on the DM thread, in order with the raised events; a test should wait for
// "timeout set" before it relies on the new value.
DM_Status setTimeout(void *ms, void *, void *)
{
    jniappadaptor_setPluginAnswerTimeoutMs(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ms)));
    note("timeout set");
    return PLANG_OK;
}

} // namespace

extern "C" {

// Where the plug-in answers go in this probe: the log.
DM_Status PDS_pluginAdaptor_handleResponse(void *ref, PDS_PluginParamInfo **records, uint32_t count, uint32_t event)
{
    // A whole line reads, for example, "response 208 ref 20481 count 0"; each record then adds its
    // id, value and status in brackets.
    std::string line = "response " + std::to_string(event) + " ref " + std::to_string(reinterpret_cast<uintptr_t>(ref)) +
                       " count " + std::to_string(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (records[i] == nullptr) {
            // A null record keeps its place as [-], so the position in the line still tells which
            // parameter went unanswered.
            line += " [-]";
            continue;
        }
        line += " [" + std::to_string(records[i]->uiParameterID) + " " +
                (records[i]->pszParamValue != nullptr ? records[i]->pszParamValue : "null") + " " +
                std::to_string(records[i]->uiResponseStatusCode) + "]";
    }
    note(line);
    return PLANG_OK;
}

// Logs the four texts in a fixed order, with "null" for an absent one. The alert itself must not
// be null; it is only read here.
DM_Status PDS_pluginAdaptor_writeGenericAlert(PDS_DM_PLUGIN_GENERICALERT_S *a)
{
    note("alert " + narrow(a->sourceURI) + " " + narrow(a->alertType) + " " + narrow(a->correlator) + " " +
         narrow(a->resultCode));
    return PLANG_OK;
}

// For the other probe files.
void JniProbe_note(const char *line) { note(line); }
// Gives other probe files the queueing function, which is itself local to this file.
bool JniProbe_onDMThread(PPMS_CallbackFn fn, void *arg1, void *arg2) { return onDMThread(fn, arg1, arg2); }
// The rest of the plug-in client adaptor, which the management objects
// call: with the answers going to the log, nothing is kept for them.
uint32_t PDS_pluginAdaptor_takeAnswers(uintptr_t, uint32_t, PDS_PluginParamInfo **, uint32_t) { return 0; }
void PDS_pluginAdaptor_dropAnswers(void) {}
DM_Status PDS_pluginAdaptor_regBehavior(void *) { return PLANG_FAILURE; }

// Builds the name by which the JVM finds the native, so package, class and method must match the
// Java side exactly. An underscore in a method name would have to be written as _1.
#define PROBE(ret, name) JNIEXPORT ret JNICALL Java_com_quenor_android_dmclient_harness_Probe_##name

PROBE(jboolean, raiseCoreEvent)(JNIEnv *, jclass, jint id, jint variant)
{
    // The id travels as an unsigned number and the variant as a signed one, matching the casts in
    // raiseCore, so a negative variant arrives intact.
    return onDMThread(raiseCore, reinterpret_cast<void *>(static_cast<uintptr_t>(id)),
                      reinterpret_cast<void *>(static_cast<intptr_t>(variant)));
}

PROBE(jboolean, raisePluginEvent)(JNIEnv *, jclass, jint id, jint variant)
{
    return onDMThread(raisePlugin, reinterpret_cast<void *>(static_cast<uintptr_t>(id)),
                      reinterpret_cast<void *>(static_cast<intptr_t>(variant)));
}

PROBE(jboolean, readDeviceInfo)(JNIEnv *, jclass, jint request)
{
    return onDMThread(readDevice, reinterpret_cast<void *>(static_cast<intptr_t>(request)), nullptr);
}

PROBE(jboolean, setPluginTimeoutMs)(JNIEnv *, jclass, jint ms)
{
    // The handler reads the value as unsigned 32 bits: 500 stays 500, while -1 would arrive as
    // 4294967295.
    return onDMThread(setTimeout, reinterpret_cast<void *>(static_cast<uintptr_t>(ms)), nullptr);
}

// Called directly on the Java thread, not through the queue, and returns the status of the
// request.
PROBE(jint, stopDMThread)(JNIEnv *, jclass) { return static_cast<jint>(dm_task_requestStop()); }

// Gives the kernel thread id only while the task reports that it is waiting; 0 means it is not
// waiting at that moment, so a test may have to ask again.
PROBE(jint, dmThreadTid)(JNIEnv *, jclass) { return dm_task_isWaiting() ? dm_task_kernelThreadId() : 0; }

PROBE(jstring, log)(JNIEnv *env, jclass)
{
    // Held until the Java string is made, so the DM thread cannot move or extend the buffer during
    // the copy.
    std::lock_guard<std::mutex> g(g_lock);
    // NewStringUTF expects modified UTF-8, in which four-byte sequences are not valid; the
    // escaping in note keeps them out. The whole log is returned each time.
    return env->NewStringUTF(g_log.c_str());
}

} // extern "C"
