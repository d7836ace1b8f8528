// A plug-in for tests: it writes one line per call ("<description> <slot>
// <unique id>") to the file named by DRM_TEST_TRACE and serves a fixed mime
// type and file suffix. Decryption is a XOR with 0x5a so round trips can be
// checked. Two misbehaviours on request, for the service's checks: unit id 2
// makes Decrypt replace the output record with one of its own, and offset 99
// makes ReadDecrypted claim more bytes than it was asked for. Info that
// carries attributes is answered with them ("key=value;" in key order), and
// converted data comes back XORed with 0x5a at offset -1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugins/DrmPluginEngine.h"

namespace {

using android::String8;
using namespace drm;

// One line "<description> <slot> <unique id>", with " <detail>" when given.
void trace(const char* slot, int32_t uniqueId, const char* detail = nullptr) {
    // With the variable unset or empty the plug-in still works and just writes nothing.
    const char* file = getenv("DRM_TEST_TRACE");
    if (file == nullptr || file[0] == '\0') return;
    // Opening for append and closing again for each line puts it in the file at once, so another
    // process can read it while the plug-in is still loaded.
    if (FILE* f = fopen(file, "a")) {
        fprintf(f, "%s %s %d%s%s\n", PLUGIN_DESCRIPTION, slot, uniqueId, detail ? " " : "", detail ? detail : "");
        fclose(f);
    }
}

// Any record with Keys() and Get() will do. An empty value keeps its "=": a set to "" and b set to
// "x" give "a=;b=x;".
template <typename Record>
String8 attributesOf(const Record& record) {
    String8 text;
    DrmKeyIterator keys = record.Keys();
    while (keys.HasNext()) {
        const String8 key = keys.Next();
        text.append(key);
        text.append("=");
        text.append(record.Get(key));
        text.append(";");
    }
    return text;
}

// The caller gets two things to free, the record and the array it points at.
DrmDataBuffer* copyOf(const String8& text) {
    // One byte at least, so an empty text also has an array that can be freed, with length 0.
    char* bytes = new char[text.size() > 0 ? text.size() : 1];
    memcpy(bytes, text.string(), text.size());
    return new DrmDataBuffer(bytes, static_cast<int32_t>(text.size()));
}

// Answers the same for any client id and keeps no sessions, so a refusal or a limit seen through
// the service cannot stem from this engine. The only state is the sink.
class RecordingEngine : public DrmPluginEngine {
public:
    int32_t InitializeClient(int32_t id) override { return traced("InitializeClient", id, 0); }
    int32_t SetInfoListener(int32_t id, DrmInfoEventSink* sink) override {
        // One sink for the whole engine: the last one set receives the events of all clients, told
        // apart by the id in the event.
        mSink = sink;
        return traced("SetInfoListener", id, 0);
    }
    int32_t TerminateClient(int32_t id) override { return traced("TerminateClient", id, 0); }
    DrmConstraintsRecord* GetConstraints(int32_t id, const String8&, int32_t) override {
        trace("GetConstraints", id);
        return nullptr;
    }
    DrmMetadataRecord* GetMetadata(int32_t id, const String8&) override {
        trace("GetMetadata", id);
        return nullptr;
    }
    bool CanHandle(int32_t id, const String8& path) override {
        trace("CanHandle", id);
        // A match anywhere in the path counts: the alpha build takes "/sdcard/alpha.alp" and
        // declines "/sdcard/movie.alp".
        return strstr(path.string(), PLUGIN_DESCRIPTION) != nullptr;
    }
    // Raises an event for the caller while the core's call is still running.
    DrmInfoStatusRecord* ProcessInfo(int32_t id, const DrmInfoRecord* info) override {
        trace("ProcessInfo", id);
        // Raised before the attributes are looked at, so an info without any is enough to make an
        // event.
        if (mSink != nullptr) mSink->OnInfo(DrmEventRecord(id, 1, String8(PLUGIN_DESCRIPTION)));
        if (info->GetCount() == 0) return nullptr;
        return new DrmInfoStatusRecord(0, info->GetInfoType(), copyOf(attributesOf(*info)), info->GetMimeType());
    }
    DrmInfoRecord* AcquireInfo(int32_t id, const DrmInfoRequestRecord* request) override {
        trace("AcquireInfo", id);
        if (request->GetCount() == 0) return nullptr;
        DrmDataBuffer* bytes = copyOf(String8(PLUGIN_DESCRIPTION));
        auto* info = new DrmInfoRecord(request->GetInfoType(), *bytes, request->GetMimeType());
        // Only the small record goes. The info still points at the array, which is left for the
        // receiver to free.
        delete bytes;
        DrmKeyIterator keys = request->Keys();
        while (keys.HasNext()) {
            const String8 key = keys.Next();
            info->Put(key, request->Get(key));
        }
        return info;
    }
    // The texts as the engine got them, "|" between them.
    int32_t SaveRights(int32_t id, const DrmRightsRecord& rights, const String8& rightsPath,
                       const String8& contentPath) override {
        String8 fields;
        // Empty texts show as bars side by side: an empty account and rights path give
        // "|application/x-alpha||sub||/c".
        for (const String8& text : {rights.GetMimeType(), rights.GetAccountId(), rights.GetSubscriptionId(),
                                    rightsPath, contentPath}) {
            fields.append("|");
            fields.append(text);
        }
        trace("SaveRightsFields", id, fields.string());
        return traced("SaveRights", id, 0);
    }
    String8 GetOriginalMimeType(int32_t id, const String8&) override {
        trace("GetOriginalMimeType", id);
        return String8(PLUGIN_MIME);
    }
    int32_t GetObjectType(int32_t id, const String8&, const String8&) override {
        // Not 0, so a test can tell this answer from the 0 that a refused call gives.
        return traced("GetObjectType", id, 1);
    }
    int32_t CheckRightsStatus(int32_t id, const String8&, int32_t) override {
        return traced("CheckRightsStatus", id, 0);
    }
    int32_t ConsumeRights(int32_t id, DrmDecryptHandle*, int32_t, bool) override {
        return traced("ConsumeRights", id, 0);
    }
    int32_t SetPlaybackStatus(int32_t id, DrmDecryptHandle*, int32_t, int64_t) override {
        return traced("SetPlaybackStatus", id, 0);
    }
    bool ValidateAction(int32_t id, const String8&, int32_t, const DrmActionDescription&) override {
        trace("ValidateAction", id);
        return true;
    }
    int32_t RemoveRights(int32_t id, const String8&) override { return traced("RemoveRights", id, 0); }
    int32_t RemoveAllRights(int32_t id) override { return traced("RemoveAllRights", id, 0); }
    int32_t OpenConvertSession(int32_t id, int32_t) override {
        return traced("OpenConvertSession", id, 0);
    }
    DrmConvertedStatusRecord* ConvertData(int32_t id, int32_t, const DrmDataBuffer* input) override {
        trace("ConvertData", id);
        // Absent data or a negative length is turned into an empty text; otherwise the length
        // decides, so zero bytes are kept.
        String8 converted(input->data != nullptr ? input->data : "", input->length > 0 ? input->length : 0);
        DrmDataBuffer* out = copyOf(converted);
        // The same XOR undoes itself: 'o' is 0x6f, travels as 0x35 and comes back as 0x6f.
        for (int32_t i = 0; i < out->length; ++i) out->data[i] = static_cast<char>(out->data[i] ^ 0x5a);
        return new DrmConvertedStatusRecord(0, out, -1);
    }
    DrmConvertedStatusRecord* CloseConvertSession(int32_t id, int32_t) override {
        trace("CloseConvertSession", id);
        return nullptr;
    }
    DrmPluginSupportInfo* GetSupportInfo(int32_t id) override {
        trace("GetSupportInfo", id);
        auto* info = new DrmPluginSupportInfo();
        info->AddMimeType(String8(PLUGIN_MIME));
        info->AddFileSuffix(String8(PLUGIN_SUFFIX));
        info->SetDescription(String8(PLUGIN_DESCRIPTION));
        return info;
    }
    int32_t OpenDecryptSessionFd(int32_t id, DrmDecryptHandle* handle, int, int64_t,
                                 int64_t) override {
        handle->mimeType = String8(PLUGIN_MIME);
        return traced("OpenDecryptSessionFd", id, 0);
    }
    int32_t OpenDecryptSessionUri(int32_t id, DrmDecryptHandle* handle, const char*) override {
        handle->mimeType = String8(PLUGIN_MIME);
        return traced("OpenDecryptSessionUri", id, 0);
    }
    int32_t CloseDecryptSession(int32_t id, DrmDecryptHandle* handle) override {
        // The handle belongs to the engine from here on, so the caller must not use or free it
        // after the call.
        delete handle;
        return traced("CloseDecryptSession", id, 0);
    }
    int32_t InitDecryptUnit(int32_t id, DrmDecryptHandle*, int32_t, const DrmDataBuffer*) override {
        return traced("InitDecryptUnit", id, 0);
    }
    int32_t Decrypt(int32_t id, DrmDecryptHandle*, int32_t unitId, const DrmDataBuffer* input,
                    DrmDataBuffer** output, DrmDataBuffer*) override {
        trace("Decrypt", id);
        // The caller's record is left unfreed and only the pointer to it is overwritten. The
        // caller has to remember its own record and release both.
        if (unitId == 2) {
            char* own = new char[input->length > 0 ? input->length : 1];
            *output = new DrmDataBuffer(own, input->length);
        }
        DrmDataBuffer* out = *output;
        // The smaller length wins: 3 bytes into room for 16 give 3, into room for 2 give 2. For
        // unit id 2 the new record is as long as the input, so nothing is cut.
        const int32_t n = input->length < out->length ? input->length : out->length;
        for (int32_t i = 0; i < n; ++i) out->data[i] = static_cast<char>(input->data[i] ^ 0x5a);
        out->length = n;
        return 0;
    }
    int32_t FinalizeDecryptUnit(int32_t id, DrmDecryptHandle*, int32_t) override {
        return traced("FinalizeDecryptUnit", id, 0);
    }
    int32_t ReadDecrypted(int32_t id, DrmDecryptHandle*, void* buffer, int32_t count,
                          int64_t offset) override {
        trace("ReadDecrypted", id);
        for (int32_t i = 0; i < count; ++i) {
            // The text depends on the offset alone: 5 bytes from 0 are "abcde", and 4 bytes from
            // 99 are "vwxy", as 99 % 26 is 21.
            static_cast<char*>(buffer)[i] = static_cast<char>('a' + (offset + i) % 26);
        }
        // Only the claim is too large: for a count of 4 at offset 99 it answers 104, with 4 bytes
        // written.
        return offset == 99 ? count + 100 : count;
    }

private:
    static int32_t traced(const char* slot, int32_t id, int32_t answer) {
        trace(slot, id);
        return answer;
    }

    DrmInfoEventSink* mSink = nullptr;
};

}  // namespace

// C linkage keeps the plain name "create", by which the library's entry can be looked up, and the
// visibility attribute exports it even from a build that hides symbols. No client exists yet, so
// the trace line carries id 0.
extern "C" __attribute__((visibility("default"))) DrmPluginEngine* create() {
    trace("create", 0);
    return new RecordingEngine();
}

#ifndef WITHOUT_DESTROY
// The engine is deleted inside the library that made it, so new and delete come from the same
// side. Builds with WITHOUT_DESTROY lack this entry.
extern "C" __attribute__((visibility("default"))) void destroy(DrmPluginEngine* engine) {
    trace("destroy", 0);
    delete engine;
}
#endif
