#include "CVerDatsetEngine.h"

#include <cstring>
#include <vector>

#include "JsonReply.h"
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

std::string Gbk(const CVString& s) {
    const int units = s.GetLength();
    if (units == 0) return std::string();
    std::string out(static_cast<size_t>(units) * 2 + 1, '\0');
    const int n = VUtil_WideCharToMultiByte(0, s, units, &out[0], static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Quotes, backslashes and control bytes are escaped; the two bytes of a GBK
// character pass as they are, whatever the second one is.
void AppendQuoted(std::string& out, const std::string& gbk) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < gbk.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(gbk[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size()) {
            out += gbk[i];
            out += gbk[++i];
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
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
    m_dir = dir;
    CVFile file;
    std::vector<char> text;
    if (file.Open(dir + kFileName, CVFile::kRead)) {
        const long length = file.GetLength();
        if (length > 0 && length <= kMaxFileBytes) {
            text.resize(static_cast<size_t>(length));
            if (file.Read(text.data(), static_cast<unsigned long>(length)) != static_cast<unsigned long>(length)) text.clear();
        }
        file.Close();
    }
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
        if (subType < 0) return;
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
        AppendQuoted(out, Gbk(records[i].fileName));
        out += ",\"a\":";
        AppendQuoted(out, Gbk(records[i].version));
        out += i + 1 < records.GetSize() ? "},\r\n" : "}\r\n";
    }
    out += "]";
    out += '\0';
    return out;
}

// Written beside the file and renamed over it, so that a failed save leaves
// the former file whole.
int CVerDatsetEngine::Save() {
    const std::string bytes = Serialise(m_local);
    const CVString path = m_dir + kFileName;
    const CVString temporary = path + ".tmp";
    CVFile file;
    if (!file.Open(temporary, CVFile::kWrite | CVFile::kCreate)) return 0;
    const bool written = file.Write(bytes.data(), static_cast<unsigned long>(bytes.size())) == bytes.size() &&
                         file.Flush() == 0;
    const bool closed = file.Close() == 0;
    if (!written || !closed || !CVFile::Rename(temporary, path)) {
        CVFile::Remove(temporary);
        return 0;
    }
    return 1;
}

int CVerDatsetEngine::SetUpdatedFlag(const CVString& name) {
    const int local = Find(m_local, name);
    const int service = Find(m_service, name);
    if (local < 0 || service < 0) return 0;
    const CVString previous = m_local[local].version;
    m_local[local].version = m_service[service].version;
    if (!Save()) {
        m_local[local].version = previous;
        return 0;
    }
    return 1;
}

}  // namespace zmengine
