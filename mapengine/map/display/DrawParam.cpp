/*
 * Loads the display styles and the image resources from JSON files in one directory. Both loaders
 * take the same path: LoadFile reads the whole text, EachObject walks the array, and the Take
 * helpers copy single fields. Styles are then handed out by position, images by their 16-bit id.
 * Resident images are loaded while the configuration is parsed; the others exist just between
 * GetImgResHandle and DestroyImgRes.
 */
#include "DrawParam.h"

#include <cjson/cJSON.h>

#include "JsonReply.h"
#include "VFile.h"
#include "VMem.h"

namespace zmengine {

namespace {

// Style and image files are small; anything larger is not one of them.
const long kMaxFileBytes = 1 << 20;

// LoadFile treats kNoMemory alone as failure; a missing file counts as one without text.
enum ReadResult { kNoFile, kNoMemory, kRead };

// The whole file in an engine block (the caller frees it).
ReadResult ReadFile(const CVString& path, char*& text, unsigned& length) {
    text = nullptr;
    length = 0;
    CVFile file;
    if (!file.Open(path, CVFile::kRead)) return kNoFile;
    const long n = file.GetLength();
    // An empty or oversized file is reported as read with null text, so the parser simply finds no
    // objects.
    if (n <= 0 || n > kMaxFileBytes) return kRead;
    text = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(n)));
    if (!text) return kNoMemory;
    if (file.Read(text, static_cast<unsigned long>(n)) != static_cast<unsigned long>(n)) {
        CVMem::Deallocate(text);
        text = nullptr;
        return kRead;
    }
    length = static_cast<unsigned>(n);
    return kRead;
}

// A key that the object lacks keeps the value it had (the previous object's).
// Numbers beyond what a field can hold are clamped to its 64-bit image
// first (the low bits are kept as a narrow integer type keeps them).
template <class T>
void TakeInt(const cJSON* o, const char* key, T& field) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (!cJSON_IsNumber(v) || v->valuedouble != v->valuedouble) return;
    const double d = v->valuedouble;
    // The clamp keeps the conversion from double defined. After it, 65537 lands in a 16-bit field
    // as 1, and 2.9 as 2.
    const long long n = d >= 9.2e18 ? 9200000000000000000LL : d <= -9.2e18 ? -9200000000000000000LL
                                                                         : static_cast<long long>(d);
    field = static_cast<T>(static_cast<unsigned long long>(n));
}

void TakeFloat(const cJSON* o, const char* key, float& field) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
    if (!cJSON_IsNumber(v) || v->valuedouble != v->valuedouble) return;
    const double d = v->valuedouble;
    // The limit lies just under the largest float, so the narrowing cannot overflow.
    field = d > 3e38 ? 3e38f : d < -3e38 ? -3e38f : static_cast<float>(d);
}

// Runs each(object) on every object of a JSON array; nothing for other text.
template <class F>
void EachObject(const char* text, unsigned length, F&& each) {
    if (!text || length == 0) return;
    cJSON* root = JsonParseGbk(text, length);
    if (cJSON_IsArray(root))
        for (const cJSON* o = root->child; o; o = o->next)
            if (cJSON_IsObject(o)) each(o);
    // The objects passed to each belong to this tree, so a callback must not keep pointers into
    // it.
    if (root) cJSON_Delete(root);
}

// Reads directory + name and hands the text to parse; 0 only when the text
// could not be given memory.
template <class F>
int LoadFile(const CVString& directory, const char* name, F&& parse) {
    char* text = nullptr;
    unsigned length = 0;
    const ReadResult r = ReadFile(directory + name, text, length);
    if (r == kNoMemory) return 0;
    parse(text, length);
    CVMem::Deallocate(text);
    return 1;
}

template <class T>
T* ByPosition(const CVArray<T, T&>& table, int id, int first) {
    // Id 63 with first 60 is index 3. The result points into the table itself and must not be used
    // after UnInitDrawParam.
    const int i = id - first;
    return (i >= 0 && i < table.GetSize()) ? &table[i] : nullptr;
}

CDispImgResMan* g_imgResMan = nullptr;

}  // namespace

void CDrawParam::ParsePointStyles(const char* text, unsigned length, CVArray<PointStyle, PointStyle&>& out) {
    // Lives outside the callback so that a record without a key inherits the previous record's
    // value. Records are appended, so the caller clears the table beforehand.
    PointStyle s;
    EachObject(text, length, [&](const cJSON* o) {
        TakeInt(o, "id", s.id);
        TakeInt(o, "srcID", s.srcId);
        TakeInt(o, "width", s.width);
        TakeInt(o, "height", s.height);
        out.SetAtGrow(out.GetSize(), s);
    });
}

void CDrawParam::ParseLineStyles(const char* text, unsigned length, CVArray<tagLineStyle, tagLineStyle&>& out) {
    tagLineStyle s = {};
    int r = 0, g = 0, b = 0;
    EachObject(text, length, [&](const cJSON* o) {
        TakeInt(o, "id", s.id);
        TakeInt(o, "r", r);
        TakeInt(o, "g", g);
        TakeInt(o, "b", b);
        const unsigned ur = static_cast<unsigned>(r), ug = static_cast<unsigned>(g), ub = static_cast<unsigned>(b);
        // Packs five bits per channel: red at bit 11, green at bit 6, blue at bit 0, with bit 5
        // left clear. White gives 0xFFDF, and (255, 128, 0) gives 0xFC00. The unsigned copies keep
        // the shifts defined for negative input.
        s.colour = static_cast<int32_t>(((ur << 8) & 0xF800) | ((ug << 3) & 0x7C0) | ((ub & 0xFF) >> 3));
        TakeInt(o, "weight", s.weight);
        TakeInt(o, "endcap", s.endCap);
        TakeFloat(o, "opacity", s.opacity);
        TakeInt(o, "startArrow", s.startArrow);
        TakeInt(o, "endArrow", s.endArrow);
        TakeInt(o, "dashstyle", s.dashStyle);
        out.SetAtGrow(out.GetSize(), s);
    });
}

int CDrawParam::InitDrawParam(CVString& directory) {
    UnInitDrawParam();
    // Both files are tried before the results are combined, so a failure on the points does not
    // stop the lines from loading. Absent files leave empty tables and still return 1.
    const int points = LoadFile(directory, "/point.sty",
                                [this](const char* t, unsigned n) { ParsePointStyles(t, n, m_points); });
    const int lines =
        LoadFile(directory, "/line.sty", [this](const char* t, unsigned n) { ParseLineStyles(t, n, m_lines); });
    return points && lines;
}

void CDrawParam::UnInitDrawParam() {
    m_points.SetSize(0);
    m_lines.SetSize(0);
    m_surfaces.SetSize(0);
    m_texts.SetSize(0);
}

PointStyle* CDrawParam::GetPointDrawParam(int id) const { return ByPosition(m_points, id, kFirstPoint); }
tagLineStyle* CDrawParam::GetLineDrawParam(int id) const { return ByPosition(m_lines, id, kFirstLine); }
tagSurfaceStyle* CDrawParam::GetSurfaceDrawParam(int id) const { return ByPosition(m_surfaces, id, kFirstSurface); }
tagTextStyle* CDrawParam::GetTextDrawParam(int id) const { return ByPosition(m_texts, id, kFirstText); }

int CDispImgResMan::ParseImgRes(const char* text, unsigned length) {
    // Kept across records: one without an id reuses the previous key and so replaces that record's
    // image.
    unsigned short key = 0;
    int ok = 1;
    EachObject(text, length, [&](const cJSON* o) {
        TakeInt(o, "id", key);
        tagImgRes* res = V_New<tagImgRes>(1);
        if (!res) {
            ok = 0;
            return;
        }
        const cJSON* src = cJSON_GetObjectItemCaseSensitive(o, "src");
        if (cJSON_IsString(src)) res->src = CVString(src->valuestring);
        TakeInt(o, "resident", res->resident);
        int type = 0;
        TakeInt(o, "type", type);
        // Just the low byte survives the cast. A type other than BMP or PNG is stored, but
        // BuildImgRes returns 0 for it.
        res->type = static_cast<ERESTYPE>(type);
        TakeInt(o, "w", res->width);
        TakeInt(o, "h", res->height);
        if (res->resident == 1) BuildImgRes(res);
        void* old = nullptr;
        // On a duplicate id the last record wins, and the earlier one is freed before its entry is
        // overwritten.
        if (m_images.Lookup(key, old)) V_Delete(static_cast<tagImgRes*>(old));
        m_images.SetAt(key, res);
    });
    return ok;
}

int CDispImgResMan::LoadImgRes(CVString& directory) {
    // LoadFile would report a missing file as success, so its presence is tested first.
    CVFile probe;
    if (!probe.Open(directory + "/imgres.cfg", CVFile::kRead)) return 0;
    probe.Close();
    // Must precede the parse, because resident images are loaded from m_dir during it.
    m_dir = directory;
    return LoadFile(directory, "/imgres.cfg", [this](const char* t, unsigned n) { ParseImgRes(t, n); });
}

int CDispImgResMan::BuildImgRes(tagImgRes* res) {
    if (!res || m_dir.IsEmpty()) return 0;
    const CVString path = m_dir + "/" + res->src;
    switch (res->type) {
        case RES_BMP: return res->bitmap.LoadBitmap(path);
        case RES_PNG: return res->bitmap.LoadPng(path);
        default: return 0;
    }
}

CVBitmap* CDispImgResMan::GetImgResHandle(unsigned long id, int& width, int& height, ERESTYPE& type) {
    void* p = nullptr;
    // Ids beyond 16 bits are refused before narrowing; otherwise 65646 would find image 110.
    if (id > 0xFFFF || !m_images.Lookup(static_cast<unsigned short>(id), p) || !p) return nullptr;
    tagImgRes* res = static_cast<tagImgRes*>(p);
    type = res->type;
    // Other images are loaded from file on each call. A resident one is returned even if its load
    // failed, which is why Blit checks for a bitmap.
    if (res->resident != 1 && !BuildImgRes(res)) return nullptr;
    // The size comes from the configuration, not from the loaded file, and is set on success only.
    width = res->width;
    height = res->height;
    return &res->bitmap;
}

void CDispImgResMan::DestroyImgRes(unsigned long id) {
    void* p = nullptr;
    if (id > 0xFFFF || !m_images.Lookup(static_cast<unsigned short>(id), p) || !p) return;
    tagImgRes* res = static_cast<tagImgRes*>(p);
    if (res->resident != 1) res->bitmap.DeleteBitmap();
}

int CDispImgResMan::UnLoadImgRes() {
    void* pos = m_images.GetStartPosition();
    while (pos) {
        unsigned short key = 0;
        void* p = nullptr;
        m_images.GetNextAssoc(pos, key, p);
        // Frees the records while the entries stay in place, so the iteration remains valid; the
        // map is emptied afterwards.
        V_Delete(static_cast<tagImgRes*>(p));
    }
    m_images.RemoveAll();
    // With no directory, BuildImgRes refuses to load until LoadImgRes runs again.
    m_dir = CVString();
    return 1;
}

CDispImgResMan* GetDispImgResMan() { return g_imgResMan; }
// Stores the pointer without taking ownership; it has to be replaced or set to null before that
// manager is destroyed.
void SetDispImgResMan(CDispImgResMan* man) { g_imgResMan = man; }

}  // namespace zmengine
