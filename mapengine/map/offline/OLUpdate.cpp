/*
 * Keeps the offline map's bookkeeping as JSON files in one folder and as lists in memory: city
 * records with a local and a server side, versions, city lists and the wifilog. Loading a folder
 * stores its path, empties the list and parses the file; Save later writes to that stored path, so
 * the load must come first. The city records also feed a count of how often each grid name is
 * listed, and the undone ones can be handed to a queue. A new city list goes straight to disk and
 * is read back only at the next access.
 */
#include "OLUpdate.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "JsonReply.h"
#include "OLFileText.h"
#include "VFile.h"
#include "VStrUtil.h"

namespace zmengine {

namespace {

// 8 * 1048576 = 8388608 bytes, the limit handed to OLReadFile for every file parsed here.
const long kMaxFileBytes = 8L << 20;
const char kUpdateFile[] = "OfflineUpdate.dat";
const char kWifilogFile[] = "OfflineWifilog.dat";
const char kVersionFile[] = "OfflineVersion.dat";
// The name is the same for every city list, so two lists of one folder must not be installed at
// the same time.
const char kTemporaryFile[] = "UpdateTmp.dat";


// Returns null for an empty read, for text that does not parse and for lack of memory, so callers
// test one thing only. The caller owns the tree and must free it with cJSON_Delete.
cJSON* ParseFile(const CVString& path) {
    try {
        const std::vector<char> text = OLReadFile(path, kMaxFileBytes);
        return text.empty() ? nullptr : JsonParseGbk(text.data(), static_cast<unsigned>(text.size()));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The written file ends with a zero byte.
int WriteText(const CVString& path, std::string text) {
    text += '\0';
    return OLWriteFile(path, text);
}

// The longest value, -9223372036854775808, takes 20 characters and the ending zero, which fits the
// 24 bytes.
std::string Decimal(long long v) {
    char b[24];
    std::snprintf(b, sizeof b, "%lld", v);
    return b;
}

// A number of a file as an int32, saturated (NaN reads as 0).
int32_t Clamp32(double v) {
    // NaN is the one value that differs from itself. It and the out-of-range values must be caught
    // before the cast, which is undefined for them: 3e9 becomes 2147483647, while -1.9 simply
    // truncates to -1.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The readers take numbers and texts alike, as the files have held both.
bool ReadInt(const cJSON* o, const char* key, int32_t& out) {
    // A missing key yields null, which both type tests reject, so the result is false and out
    // keeps its value.
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (cJSON_IsNumber(v)) {
        out = Clamp32(v->valuedouble);
        return true;
    }
    if (cJSON_IsString(v)) {
        // Text counts as present even without digits: "12ab" reads as 12 and "ab" as 0, both with
        // true.
        out = Clamp32(static_cast<double>(std::strtoll(v->valuestring, nullptr, 10)));
        return true;
    }
    return false;
}

bool ReadText(const cJSON* o, const char* key, CVString& out) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (cJSON_IsString(v)) {
        out = CVString(v->valuestring);
        return true;
    }
    if (cJSON_IsNumber(v)) {
        // Numbers pass through Clamp32, so a fraction is lost: 2.7 becomes the text "2".
        out = CVString(Decimal(Clamp32(v->valuedouble)).c_str());
        return true;
    }
    return false;
}

// One side of a record, keys with the side's letter ('l' or 's') first;
// false when a key other than the update flag is missing or the grid list
// is empty.
bool ReadElement(const cJSON* o, char side, COLUpdateElement& e) {
    char k[8];
    // Each call overwrites the one buffer k, so a key must be used up before the next is built.
    // The || chain below guarantees that by finishing one read before starting the next.
    auto key = [&](const char* rest) {
        std::snprintf(k, sizeof k, "%c%s", side, rest);
        return k;
    };
    int32_t state = 0;
    // The chain stops at the first missing key and leaves e partly filled, so callers must not use
    // e after a false.
    if (!ReadInt(o, key("i"), e.id) || !ReadText(o, key("n"), e.name) || !ReadInt(o, key("r"), e.ratio) ||
        !ReadInt(o, key("u"), e.size) || !ReadInt(o, key("l"), state) || !ReadInt(o, key("x"), e.x) ||
        !ReadInt(o, key("y"), e.y) || !ReadText(o, key("dv"), e.picVersion) ||
        !ReadText(o, key("mv"), e.taskVersion) || !ReadInt(o, key("b"), e.gridKind) ||
        !ReadInt(o, key("s"), e.firstLevel) || !ReadInt(o, key("e"), e.lastLevel) ||
        !ReadText(o, key("cv"), e.cityVersion))
        return false;
    // The state is a single byte in the element, so it is read through an int32 that ReadInt can
    // write to.
    e.state = static_cast<uint8_t>(state);
    // The one optional key: a record without it still loads, with the flag at 0.
    if (!ReadInt(o, key("up"), e.updateFlag)) e.updateFlag = 0;
    const cJSON* grids = cJSON_GetObjectItemCaseSensitive(o, key("t"));
    if (!cJSON_IsArray(grids)) return false;
    for (const cJSON* g = grids->child; g; g = g->next) {
        CVString name;
        // An entry without a usable "d" is dropped alone; the side fails only if no name remains.
        if (ReadText(g, "d", name)) e.grids.SetAtGrow(e.grids.GetSize(), name);
    }
    e.savedRatio = e.ratio;
    return e.grids.GetSize() > 0;
}

void Pair(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

// Writes the keys that ReadElement looks for, so a field added to one must be added to the other.
// The mix of quoted and bare numbers is harmless to the readers, which accept both.
void WriteElement(std::string& out, char side, const COLUpdateElement& e) {
    char k[8];
    auto key = [&](const char* rest) {
        std::snprintf(k, sizeof k, "%c%s", side, rest);
        return k;
    };
    // With side 'l', an id of 131 comes out as "li":"131", whereas number() would leave the value
    // bare.
    auto quotedNumber = [&](const char* rest, int32_t v) {
        Pair(out, key(rest));
        out += '"' + Decimal(v) + "\",";
    };
    auto number = [&](const char* rest, long long v) {
        Pair(out, key(rest));
        out += Decimal(v) + ",";
    };
    auto text = [&](const char* rest, const CVString& v) {
        Pair(out, key(rest));
        OLAppendQuoted(out, v);
        out += ',';
    };
    quotedNumber("i", e.id);
    text("n", e.name);
    number("r", e.ratio);
    number("u", e.size);
    number("l", e.state);
    number("x", e.x);
    number("y", e.y);
    text("dv", e.picVersion);
    text("mv", e.taskVersion);
    quotedNumber("b", e.gridKind);
    quotedNumber("s", e.firstLevel);
    quotedNumber("e", e.lastLevel);
    text("cv", e.cityVersion);
    quotedNumber("up", e.updateFlag);
    Pair(out, key("t"));
    out += "\r\n  [\r\n";
    for (int i = 0; i < e.grids.GetSize(); ++i) {
        out += "    {\"d\":";
        OLAppendQuoted(out, e.grids[i]);
        out += i + 1 < e.grids.GetSize() ? "},\r\n" : "}\r\n";
    }
    // The server side follows the local one inside the same object, so only the local list ends
    // with a comma.
    out += side == 'l' ? "  ],\r\n " : "  ]\r\n";
}

// The texts are built in throwing containers: no memory fails the load or
// the save, which leaves the former file.
template <class F>
int NoMemoryIsFailure(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace

COLUpdateElement& COLUpdateElement::operator=(const COLUpdateElement& o) {
    // Keeps grids.Copy from running with the array as its own source.
    if (this == &o) return *this;
    id = o.id;
    name = o.name;
    ratio = o.ratio;
    state = o.state;
    x = o.x;
    y = o.y;
    size = o.size;
    picVersion = o.picVersion;
    taskVersion = o.taskVersion;
    gridKind = o.gridKind;
    firstLevel = o.firstLevel;
    lastLevel = o.lastLevel;
    updateFlag = o.updateFlag;
    cityVersion = o.cityVersion;
    // savedRatio is deliberately absent from this list: the target keeps its own, and code that
    // needs it must set it after copying. Any new field has to be added here by hand.
    grids.Copy(o.grids);
    return *this;
}

// ---------------------------------------------------------------- version

std::string COLVersion::Serialise(const COLVersionRecord& v) {
    std::string out = "{\"d\":";
    OLAppendQuoted(out, v.picVersion);
    out += ",\"m\":";
    OLAppendQuoted(out, v.taskVersion);
    out += ",\"c\":";
    OLAppendQuoted(out, v.cityVersion);
    out += '}';
    return out;
}

// Any JSON object counts as success, even with keys missing. The folder is stored before the file
// is read, so Save has its target even after a failed load.
int COLVersion::Init(const CVString& dir) {
    m_dir = dir;
    m_record.Release();
    cJSON* root = ParseFile(OLPath(dir, kVersionFile));
    const bool ok = cJSON_IsObject(root);
    if (ok) {
        ReadText(root, "d", m_record.picVersion);
        ReadText(root, "m", m_record.taskVersion);
        ReadText(root, "c", m_record.cityVersion);
    }
    if (root) cJSON_Delete(root);
    return ok ? 1 : 0;
}

int COLVersion::Save() {
    return NoMemoryIsFailure([&] { return WriteText(OLPath(m_dir, kVersionFile), Serialise(m_record)); });
}

// ---------------------------------------------------------------- city lists

int COLCityList::Init(const CVString& dir, int highDensity) {
    m_dir = dir;
    m_bHigh = highDensity;
    // Cleared before the parse, so a file that cannot be read is tried once per install and not
    // again at each access.
    m_bUpdated = 0;
    m_list.SetSize(0);
    cJSON* root = ParseFile(OLPath(dir, m_fileName));
    const bool ok = cJSON_IsArray(root);
    if (ok) {
        // The file holds two sizes per city; the density picks which one fills the record, and an
        // entry without that one is skipped.
        const char* sizeKey = highDensity ? "sh" : "sl";
        for (const cJSON* o = root->child; o; o = o->next) {
            COLSearchRecord r;
            if (!ReadInt(o, "i", r.cityId) || !ReadText(o, "n", r.name) || !ReadInt(o, sizeKey, r.size)) continue;
            m_list.SetAtGrow(m_list.GetSize(), r);
        }
    }
    if (root) cJSON_Delete(root);
    return ok ? 1 : 0;
}

// Installs a downloaded list on disk only. The folder must already be set by the other Init, since
// both paths are built from m_dir.
int COLCityList::Init(const char* bytes, int length) {
    if (!bytes || length <= 0) return 0;
    // Bytes that are no list leave the former list in place.
    cJSON* root = JsonParseGbk(bytes, static_cast<unsigned>(length));
    const bool list = cJSON_IsArray(root);
    if (root) cJSON_Delete(root);
    if (!list) return 0;
    const CVString temporary = OLPath(m_dir, kTemporaryFile);
    const CVString target = OLPath(m_dir, m_fileName);
    if (temporary.IsEmpty() || target.IsEmpty()) return 0;
    CVFile file;
    if (!file.Open(temporary, CVFile::kWrite | CVFile::kCreate)) return 0;
    const bool written = file.Write(bytes, static_cast<unsigned long>(length)) == static_cast<unsigned long>(length) &&
                         file.Flush() == 0;
    // Closed even when the write failed, and before the rename or the removal touches the file.
    const bool closed = file.Close() == 0;
    // The rename replaces the list in one step, so the former list stays
    // whole until the new one is complete.
    if (!written || !closed || !CVFile::Rename(temporary, target)) {
        CVFile::Remove(temporary);
        return 0;
    }
    // The list in memory is still the former one; the next GetData or Find reloads it.
    m_bUpdated = 1;
    return 1;
}

void COLCityList::ReloadWhenFlagged() {
    // Init clears the flag, so one install causes one reload.
    if (m_bUpdated) Init(m_dir, m_bHigh);
}

COLSearchRecords& COLCityList::GetData() {
    ReloadWhenFlagged();
    return m_list;
}

// Answers 1 or 0 and not a position, unlike COLUpdate::Find.
int COLSearch::Find(int cityId) {
    ReloadWhenFlagged();
    for (int i = 0; i < m_list.GetSize(); ++i)
        if (m_list[i].cityId == cityId) return 1;
    return 0;
}

// An empty text matches every city. The result lives in m_found, which the next call empties and
// refills, so a caller that needs it longer must copy it.
COLSearchRecords& COLSearch::Find(const CVString& text) {
    ReloadWhenFlagged();
    m_found.SetSize(0);
    for (int i = 0; i < m_list.GetSize(); ++i)
        if (text.IsEmpty() || m_list[i].name.Find(static_cast<const unsigned short*>(text)) >= 0)
            m_found.SetAtGrow(m_found.GetSize(), m_list[i]);
    return m_found;
}

// ---------------------------------------------------------------- wifilog

std::string COLWifilog::Serialise(const CVArray<COLWifilogRecord, COLWifilogRecord&>& list) {
    std::string out = "[\r\n";
    for (int i = 0; i < list.GetSize(); ++i) {
        out += "{\"i\":" + Decimal(list[i].cityId);
        out += i + 1 < list.GetSize() ? "},\r\n" : "}\r\n";
    }
    out += ']';
    return out;
}

int COLWifilog::Init(const CVString& dir) {
    m_dir = dir;
    m_list.SetSize(0);
    cJSON* root = ParseFile(OLPath(dir, kWifilogFile));
    const bool ok = cJSON_IsArray(root);
    if (ok) {
        for (const cJSON* o = root->child; o; o = o->next) {
            COLWifilogRecord r;
            if (ReadInt(o, "i", r.cityId)) m_list.SetAtGrow(m_list.GetSize(), r);
        }
    }
    if (root) cJSON_Delete(root);
    return ok ? 1 : 0;
}

int COLWifilog::Save() {
    return NoMemoryIsFailure([&] { return WriteText(OLPath(m_dir, kWifilogFile), Serialise(m_list)); });
}

// Returns 1 for the first entry of an empty list, 2 for a later one and 0 for a city already
// listed. Only memory changes until Save.
int COLWifilog::Add(const COLWifilogRecord& r) {
    COLWifilogRecord copy = r;
    if (m_list.GetSize() == 0) {
        m_list.SetAtGrow(0, copy);
        return 1;
    }
    for (int i = 0; i < m_list.GetSize(); ++i)
        if (m_list[i].cityId == r.cityId) return 0;
    m_list.SetAtGrow(m_list.GetSize(), copy);
    return 2;
}

// ---------------------------------------------------------------- counts

void COLQuote::IncreaseRef(const CVString& name) {
    void* v = nullptr;
    // The map's pointer slot holds the count itself, not an address, so it must never be
    // dereferenced or freed. An unknown name starts from 0.
    const intptr_t n = m_refs.Lookup(name, v) ? reinterpret_cast<intptr_t>(v) : 0;
    m_refs.SetAt(name, reinterpret_cast<void*>(n + 1));
}

int COLQuote::DecreaseRef(const CVString& name) {
    void* v = nullptr;
    if (!m_refs.Lookup(name, v)) return 0;
    const intptr_t n = reinterpret_cast<intptr_t>(v);
    // The count stops at 0 and the name stays in the map, so a further call still returns 1; 0
    // means the name was never counted.
    m_refs.SetAt(name, reinterpret_cast<void*>(n > 0 ? n - 1 : 0));
    return 1;
}

int COLQuote::GetRefereAt(const CVString& name) const {
    void* v = nullptr;
    return m_refs.Lookup(name, v) ? static_cast<int>(reinterpret_cast<intptr_t>(v)) : 0;
}

// ---------------------------------------------------------------- records

std::string COLUpdate::Serialise(const COLUpdateRecords& records) {
    std::string out = "[\r\n";
    for (int i = 0; i < records.GetSize(); ++i) {
        out += '{';
        WriteElement(out, 'l', records[i].local);
        WriteElement(out, 's', records[i].server);
        out += i + 1 < records.GetSize() ? "},\r\n" : "}\r\n";
    }
    out += ']';
    return out;
}

// Records and counts are dropped together, because Init derives the counts from the records.
void COLUpdate::Release() {
    m_records.SetSize(0);
    m_quote.Release();
}

int COLUpdate::Init(const CVString& dir) {
    m_dir = dir;
    Release();
    cJSON* root = ParseFile(OLPath(dir, kUpdateFile));
    const bool ok = cJSON_IsArray(root);
    if (ok) {
        for (const cJSON* o = root->child; o; o = o->next) {
            COLUpdateRecord r;
            // Both sides must be readable; otherwise the whole record is skipped and its grids are
            // not counted.
            if (!ReadElement(o, 'l', r.local) || !ReadElement(o, 's', r.server)) continue;
            const int at = m_records.GetSize();
            m_records.SetAtGrow(at, r);
            if (m_records.GetSize() != at + 1) continue;  // no memory for it
            // Only the local side counts. A grid name listed by two cities ends at 2, which shows
            // that it is shared.
            for (int g = 0; g < r.local.grids.GetSize(); ++g) m_quote.IncreaseRef(r.local.grids[g]);
            // The copy does not take the saved ratio.
            m_records[at].local.savedRatio = r.local.ratio;
            m_records[at].server.savedRatio = r.server.ratio;
        }
    }
    if (root) cJSON_Delete(root);
    return ok ? 1 : 0;
}

int OLReadRecordFile(const CVString& path, COLUpdateRecord& r) {
    cJSON* root = ParseFile(path);
    // A package file must hold an array of exactly one record.
    bool ok = cJSON_IsArray(root) && cJSON_GetArraySize(root) == 1;
    if (ok) {
        // From here the caller's former record is gone, even if a side then fails to read and the
        // result is 0.
        r = COLUpdateRecord();
        ok = ReadElement(root->child, 'l', r.local) && ReadElement(root->child, 's', r.server);
    }
    if (root) cJSON_Delete(root);
    if (!ok) return 0;
    // Whole percents in a package, 1/100 percent on the device.
    r.local.ratio = Clamp32(100.0 * r.local.ratio);
    // A package's 45 becomes 4500. Multiplying as double and clamping keeps an oversized ratio
    // from overflowing the int32.
    r.server.ratio = Clamp32(100.0 * r.server.ratio);
    // ReadElement saved the ratio before the scaling, so both saved values are set again.
    r.local.savedRatio = r.local.ratio;
    r.server.savedRatio = r.server.ratio;
    return 1;
}

int COLUpdate::Save() {
    return NoMemoryIsFailure([&] { return WriteText(OLPath(m_dir, kUpdateFile), Serialise(m_records)); });
}

void COLUpdate::GetUndone(COLUpdateRecords& out) {
    for (int i = 0; i < m_records.GetSize(); ++i) {
        COLUpdateRecord& r = m_records[i];
        // An interrupted download goes back to waiting, in the stored record as well as in the
        // copy, and moves to the front. Waiting A, downloading B and waiting C give B, A, C. The
        // list passed in is not emptied first.
        if (r.local.state == COLUpdateElement::kDownloading) {
            r.local.state = COLUpdateElement::kWaiting;
            out.InsertAt(0, r);
        } else if (r.local.state == COLUpdateElement::kWaiting) {
            out.SetAtGrow(out.GetSize(), r);
        }
    }
}

// The position holds only until the records change, for instance by Init or Release.
int COLUpdate::Find(int localId) const {
    for (int i = 0; i < m_records.GetSize(); ++i)
        if (m_records[i].local.id == localId) return i;
    return -1;
}

// ---------------------------------------------------------------- queue

void COLQueue::AddTail(const COLUpdateRecord& r) {
    // SetAtGrow is given a local copy because r is const.
    COLUpdateRecord copy = r;
    m_list.SetAtGrow(m_list.GetSize(), copy);
}

void COLQueue::AddTail(const COLUpdateRecords& records) {
    // Duplicates are not checked, so a city can be queued twice.
    for (int i = 0; i < records.GetSize(); ++i) AddTail(records[i]);
}

int COLQueue::GetHead(COLUpdateRecord& out) {
    // On an empty queue out stays untouched.
    if (m_list.GetSize() == 0) return 0;
    out = m_list[0];
    m_list.RemoveAt(0);
    return 1;
}

int COLQueue::RemoveFirst(int localId) {
    for (int i = 0; i < m_list.GetSize(); ++i) {
        if (m_list[i].local.id == localId) {
            // Only the first match goes, so a city queued twice stays queued once. Returning at
            // once also avoids walking on over shifted positions.
            m_list.RemoveAt(i);
            return 1;
        }
    }
    return 0;
}

}  // namespace zmengine
