/*
 * Keeps two lists of configuration file versions, the local one read from disk and the one the
 * service sent, and queues a download for known files that are in both with different versions.
 * The directory must be loaded first: that load empties both lists, and the service load compares
 * against the local one. A service load leaves the local list as it is; SetUpdatedFlag copies one
 * version over and saves it.
 */
#include "CVerDatsetEngine.h"

#include <cstring>
#include <vector>

#include "JsonReply.h"
#include "OLFileText.h"
#include "VCMMap.h"
#include "VFile.h"

namespace zmengine {

namespace {

const char kFileName[] = "VerDatset.dat";
const long kMaxFileBytes = 1 << 20;

bool Same(const CVString& a, const CVString& b) { return a.Compare(static_cast<const unsigned short*>(b)) == 0; }

int Find(const CVArray<CVerDatsetRecord, CVerDatsetRecord&>& list, const CVString& name) {
    for (int i = 0; i < list.GetSize(); ++i)
        if (Same(list[i].fileName, name)) return i;
    return -1;
}

void Append(CVArray<CVerDatsetRecord, CVerDatsetRecord&>& list, const CVString& name, const CVString& version) {
    CVerDatsetRecord r;
    r.fileName = name;
    r.version = version;
    list.SetAtGrow(list.GetSize(), r);
}

// Objects with "f" and with "a" (else "d") as texts; null for other JSON.
template <class F>
bool EachRecord(cJSON* root, F&& take) {
    // A null root, from text that is empty or does not parse, fails here as well. An empty array
    // passes, so a file holding [] leaves the local list empty and does not bring in the defaults.
    if (!cJSON_IsArray(root)) return false;
    for (cJSON* o = root->child; o; o = o->next) {
        const cJSON* f = cJSON_GetObjectItemCaseSensitive(o, "f");
        const cJSON* a = cJSON_GetObjectItemCaseSensitive(o, "a");
        if (!cJSON_IsString(a)) a = cJSON_GetObjectItemCaseSensitive(o, "d");
        if (!cJSON_IsString(f) || !cJSON_IsString(a)) continue;
        take(CVString(f->valuestring), CVString(a->valuestring));
    }
    return true;
}

}  // namespace

CVerDatsetEngine::CVerDatsetEngine() : m_pQueue(nullptr) {}

CVerDatsetEngine::~CVerDatsetEngine() { Release(); }

int CVerDatsetEngine::SubTypeOf(const CVString& name) {
    static const struct {
        const char* name;
        int subType;
    } kTypes[] = {{"OfflineHotcity.dat", 3}, {"OfflineSearch.dat", 4}, {"CMRequire.dat", 1}, {"MPZoomCtl.dat", 2},
                  {"VerDatset.dat", 0}};
    for (const auto& t : kTypes)
        if (Same(name, CVString(t.name))) return t.subType;
    return -1;
}

void CVerDatsetEngine::InitDefault() {
    Append(m_local, CVString("OfflineHotcity.dat"), CVString("1.0.0"));
    Append(m_local, CVString("OfflineSearch.dat"), CVString("1.0.0"));
}

int CVerDatsetEngine::Release() {
    m_local.SetSize(0);
    m_service.SetSize(0);
    return 1;
}

int CVerDatsetEngine::LoadVerDatsetData(const CVString& dir) {
    Release();
    // Set before the read, so that Save has a path even when the file is missing and the defaults
    // are used. The 0 returned in that case still leaves a usable local list.
    m_dir = dir;
    const std::vector<char> text = OLReadFile(OLPath(dir, kFileName), kMaxFileBytes);
    cJSON* root = text.empty() ? nullptr : JsonParseGbk(text.data(), static_cast<unsigned>(text.size()));
    const bool parsed =
        EachRecord(root, [this](const CVString& f, const CVString& a) { Append(m_local, f, a); });
    if (root) cJSON_Delete(root);
    if (!parsed) {
        m_local.SetSize(0);
        InitDefault();
        return 0;
    }
    return 1;
}

int CVerDatsetEngine::LoadVerDatsetData(char* bytes, int length) {
    if (!bytes || length <= 0) return 0;
    cJSON* root = JsonParseGbk(bytes, static_cast<unsigned>(length));
    const bool parsed = EachRecord(root, [this](const CVString& f, const CVString& a) {
        Append(m_service, f, a);
        const int subType = SubTypeOf(f);
        // 0 is a real sub-type, that of VerDatset.dat, so the test is for negative values.
        if (subType < 0) return;
        // Versions are compared as texts and for difference only. With 1.0.0 local and 1.0.1 from
        // the service, OfflineHotcity.dat is queued with sub-type 3; a file missing from the local
        // list is not queued.
        for (int i = 0; i < m_local.GetSize(); ++i)
            if (Same(m_local[i].fileName, f) && !Same(m_local[i].version, a) && m_pQueue)
                m_pQueue->AddConfigureFileTask(f, subType);
    });
    if (root) cJSON_Delete(root);
    return parsed ? 1 : 0;
}

std::string CVerDatsetEngine::Serialise(const CVArray<CVerDatsetRecord, CVerDatsetRecord&>& records) {
    std::string out = "[\r\n";
    for (int i = 0; i < records.GetSize(); ++i) {
        out += "{\"f\":";
        OLAppendQuoted(out, records[i].fileName);
        out += ",\"a\":";
        OLAppendQuoted(out, records[i].version);
        out += i + 1 < records.GetSize() ? "},\r\n" : "}\r\n";
    }
    out += "]";
    // Appended as a char: a string literal holding just a zero byte would add nothing.
    out += '\0';
    return out;
}

int CVerDatsetEngine::Save() { return OLWriteFile(OLPath(m_dir, kFileName), Serialise(m_local)); }

int CVerDatsetEngine::SetUpdatedFlag(const CVString& name) {
    const int local = Find(m_local, name);
    const int service = Find(m_service, name);
    if (local < 0 || service < 0) return 0;
    const CVString previous = m_local[local].version;
    m_local[local].version = m_service[service].version;
    // A failed save puts the former version back, so that memory does not claim a version that was
    // not stored.
    if (!Save()) {
        m_local[local].version = previous;
        return 0;
    }
    return 1;
}

}  // namespace zmengine
