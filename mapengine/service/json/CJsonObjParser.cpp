// Reply structure, item readers, places, cities and the single-object
// results.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "JsonObjParser.h"
#include "JsonTools.h"
#include "VCMMap.h"
#include "VStrUtil.h"

namespace zmengine {

// ---------------------------------------------------------------- helpers

cJSON* JsonChild(cJSON* object, const char* key) {
    // Every look-up by key goes through this test, so readers may pass a missing or wrongly typed
    // parent and simply find nothing. That is what lets calls such as JsonArray(JsonObject(reply,
    // "center"), "poi") be nested without checks.
    if (!object || !key || !cJSON_IsObject(object)) return nullptr;
    return cJSON_GetObjectItem(object, key);
}

namespace {

// Key equality as cJSON_GetObjectItem has it: the C library's lower case of
// each byte, asked only where the bytes differ.
bool SameKey(const char* a, const char* b) {
    // Equal bytes skip the tolower calls, and the end is found only when both strings end
    // together. If one is shorter, its zero differs from the other's byte and the result is false.
    for (;; ++a, ++b) {
        if (*a == *b) {
            if (!*a) return true;
        } else if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
}

}  // namespace

// Looks up several keys in one walk over the members. found[k] belongs to keys[k] and is null when
// the key is absent. The keys must differ even without regard to case, since a member is given to
// the first free key it matches.
void JsonMembers(cJSON* object, const char* const* keys, int count, cJSON** found) {
    for (int k = 0; k < count; ++k) found[k] = nullptr;
    if (!object || !cJSON_IsObject(object)) return;
    int left = count;
    for (cJSON* c = object->child; c && left > 0; c = c->next) {
        if (!c->string) continue;
        for (int k = 0; k < count; ++k)
            if (!found[k] && keys[k] && SameKey(keys[k], c->string)) {
                // The first member with a name wins, as in a single look-up, because a filled slot
                // is not tested again. `left` ends the walk as soon as every key has been found.
                found[k] = c;
                --left;
                break;
            }
    }
}

cJSON* JsonObject(cJSON* object, const char* key) {
    cJSON* c = JsonChild(object, key);
    // The cJSON type tests accept null and answer false, so a missing member and one of the wrong
    // type both give null.
    return cJSON_IsObject(c) ? c : nullptr;
}

cJSON* JsonArray(cJSON* object, const char* key) {
    cJSON* c = JsonChild(object, key);
    return cJSON_IsArray(c) ? c : nullptr;
}

const char* JsonString(cJSON* object, const char* key) {
    cJSON* c = JsonChild(object, key);
    // The text belongs to the parsed tree: it must not be freed and is valid only as long as the
    // reply is.
    return cJSON_IsString(c) && c->valuestring ? c->valuestring : nullptr;
}

uint32_t JsonToUnsigned(double v) {
    if (!(v > 0)) return 0;  // negatives and NaN
    // Clamped because converting a double outside the target's range is undefined in C++. In range
    // the fraction is cut: 3.9 gives 3.
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

int JsonAtoi(const char* text) {
    if (!text) return 0;
    // Reading stops at the first character that is not part of the number, which the callers use
    // to read "12_345" or "7$" without cutting the text. Parsing as long long leaves room to
    // clamp: "4000000000" gives 2147483647. Text without a number gives 0.
    const long long v = std::strtoll(text, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

// Copies at most size - 1 bytes, always ends with a zero and treats a null source as "". Longer
// text is cut without notice, and strncpy fills the rest of the field with zeros.
void CopyText(char* dst, int size, const char* src) {
    if (!dst || size < 1) return;
    if (!src) src = "";
    std::strncpy(dst, src, static_cast<size_t>(size - 1));
    dst[size - 1] = 0;
}

int JsonNumberIs(cJSON* object, const char* key, int value) {
    cJSON* c = JsonChild(object, key);
    // A missing key, or the text "1" instead of the number 1, counts as not equal.
    return cJSON_IsNumber(c) && c->valueint == value ? 1 : 0;
}

// ---------------------------------------------------------------- item readers

namespace {

// The readers behind the item readers, on the member itself.
int ReadInt(cJSON* c, int& out) {
    // Cleared first, so a missing or non-numeric member overwrites an earlier value with 0.
    // Callers that want to keep their value read into a local first, as is done for "dis".
    out = 0;
    if (!cJSON_IsNumber(c)) return 0;
    out = c->valueint;
    return 1;
}

int ReadText(cJSON* c, char* dst, int size, int dedupe) {
    // On failure `dst` keeps its contents, unlike the number readers, which clear theirs.
    if (!dst || size < 2) return 0;
    if (!cJSON_IsString(c) || !c->valuestring) return 0;
    // Changes the string inside the parsed tree, so a later read of the same member sees the
    // shortened text. Done before the copy so that repeated parts don't use up the room in `dst`.
    if (dedupe) CJsonObjParser::DeleteSameStringInAddr(c->valuestring);
    CopyText(dst, size, c->valuestring);
    return 1;
}

// Tells the kind of shape from the text's length and a few marker characters, then leaves the
// decoding to JsonToComplexPt. Returns 0 for text that fits no form, without touching `geometry`.
int ReadGeometry(cJSON* c, CComplexPt& geometry) {
    if (!cJSON_IsString(c) || !c->valuestring) return 0;
    char* text = c->valuestring;
    const size_t n = std::strlen(text);
    if (n <= 14) return 0;
    EVECTORTYPE type = VECTOR_NONE;
    // Exactly 15 bytes is a single point. Longer text is judged by the byte at index 32, and the
    // length is tested first so that the index stays inside the text. Text of 16 to 32 bytes can
    // only pass the last test, which asks for '.' at index 0 and ';' at index 14.
    if (n == 15) {
        type = VECTOR_POINT;
    } else if (n > 32 && text[32] == '-') {
        type = VECTOR_LINE;
    } else if (n > 32 && text[32] == '*') {
        type = VECTOR_AREA;
    } else if (text[0] == '.' && text[14] == ';') {
        type = VECTOR_POINT;
    } else {
        return 0;
    }
    return geometry.JsonToComplexPt(text, type);
}

}  // namespace

int CJsonObjParser::GetJsonItem(cJSON* object, const char* key, int& out) {
    return ReadInt(JsonChild(object, key), out);
}

int CJsonObjParser::GetJsonItem(cJSON* object, const char* key, long& out) {
    // Read as an int, so the value has the range of an int even where long is wider.
    int v = 0;
    const int r = GetJsonItem(object, key, v);
    out = v;
    return r;
}

int CJsonObjParser::GetJsonItem(cJSON* object, const char* key, unsigned long& out) {
    out = 0;
    cJSON* c = JsonChild(object, key);
    if (!cJSON_IsNumber(c)) return 0;
    // Taken from valuedouble because valueint ends at the int limit: 3000000000 comes through
    // whole here.
    out = JsonToUnsigned(c->valuedouble);
    return 1;
}

int CJsonObjParser::GetJsonItem(cJSON* object, const char* key, double& out) {
    out = 0;
    cJSON* c = JsonChild(object, key);
    if (!cJSON_IsNumber(c)) return 0;
    // Goes through the unsigned conversion, so the result is a whole number from 0 to 4294967295:
    // 12.7 gives 12.0 and -3 gives 0.
    out = static_cast<double>(JsonToUnsigned(c->valuedouble));
    return 1;
}

int CJsonObjParser::GetJsonItem(cJSON* object, const char* key, char* dst, int size, int dedupe) {
    if (!dst || size < 2) return 0;
    return ReadText(JsonChild(object, key), dst, size, dedupe);
}

int CJsonObjParser::GetJsonItem(cJSON* object, const char* key, CComplexPt& geometry) {
    return ReadGeometry(JsonChild(object, key), geometry);
}

int CJsonObjParser::GetJsonItem(cJSON* object, const char* key,
                                CVArray<tag_PoiClaInfo, tag_PoiClaInfo&>& classes) {
    cJSON* a = JsonArray(object, key);
    if (!a) return 0;
    // Appends to what `classes` already holds. Elements that are not pairs are skipped, and the
    // result is 1 even if none was added.
    for (cJSON* e = a->child; e; e = e->next) {
        tag_PoiClaInfo cla;
        if (GetClaFromJson(e, cla)) classes.SetAtGrow(classes.GetSize(), cla);
    }
    return 1;
}

int CJsonObjParser::GetClaFromJson(cJSON* pair, tag_PoiClaInfo& out) {
    if (!cJSON_IsArray(pair) || cJSON_GetArraySize(pair) != 2) return 0;
    // The two elements are told apart by type, not position, so [5, "x"] and ["x", 5] give the
    // same class. If one type is missing, that field keeps its value.
    for (cJSON* e = pair->child; e; e = e->next) {
        if (cJSON_IsNumber(e)) out.code = e->valueint;
        if (cJSON_IsString(e) && e->valuestring) CopyText(out.name, sizeof out.name, e->valuestring);
    }
    return 1;
}

int CJsonObjParser::GetJsonArrayItem(cJSON* array, int index, int& out) {
    if (!cJSON_IsArray(array) || index < 0) return 0;
    // An index past the end gives null, which the number test turns into 0. On failure `out` is
    // left alone here, unlike in the reader for object members.
    cJSON* e = cJSON_GetArrayItem(array, index);
    if (!cJSON_IsNumber(e)) return 0;
    out = e->valueint;
    return 1;
}

int CJsonObjParser::GetResultType(cJSON* reply, EN_APP_RESULT_TYPE& type) {
    cJSON* result = JsonObject(reply, "result");
    int v = 0;
    // `type` is assigned only on success, so the caller must test the return value before using
    // it.
    if (!result || !GetJsonItem(result, "type", v)) return 0;
    type = static_cast<EN_APP_RESULT_TYPE>(v);
    return 1;
}

int CJsonObjParser::GetErrNo(cJSON* reply, int& error) {
    error = 0;
    cJSON* result = JsonObject(reply, "result");
    if (!result) return 0;
    // The return value tells only whether "result" exists. A result without "error" gives 1 with
    // error 0, the same as an explicit 0.
    GetJsonItem(result, "error", error);
    return 1;
}

int CJsonObjParser::GetStringText(cJSON* object, const char* key, CVString& out) {
    const char* s = JsonString(object, key);
    if (!s) return 0;
    out = s;
    return 1;
}

// ---------------------------------------------------------------- text helpers

int CJsonObjParser::int2PoiType(int poiType) { return poiType >= 1 && poiType <= 4 ? poiType : 0; }

// Cuts the text at the first byte outside ASCII, so "010-1234" followed by a Chinese word keeps
// just the number. The return value is the length before the cut.
int CJsonObjParser::ProcessTelNum(char* text) {
    if (!text) return 0;
    const int n = static_cast<int>(std::strlen(text));
    for (int i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            text[i] = 0;
            break;
        }
    return n;
}

// Drops a ';' part when it equals the part kept just before it. Only neighbours are compared:
// "A;A;B;A" becomes "A;B;A". Text without ';' is left as it is.
void CJsonObjParser::DeleteSameStringInAddr(char* text) {
    if (!text || !std::strchr(text, ';')) return;
    // Parts are compared with the one kept before them; the kept text is
    // never longer than what has been read, so it is written in place.
    char* out = text;
    const char* kept = nullptr;
    size_t keptLen = 0;
    const char* p = text;
    bool first = true;
    for (;;) {
        const char* end = std::strchr(p, ';');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // The first part is kept without a comparison, since `kept` is still null then. Lengths
        // are compared before the bytes, so memcmp stays inside both parts.
        if (first || len != keptLen || std::memcmp(p, kept, len) != 0) {
            if (!first) *out++ = ';';
            // Source and target can overlap once a part has been dropped, so this must be memmove.
            std::memmove(out, p, len);
            // Points at the copy in the output, not at the part as read, because later writes may
            // overwrite the place it was read from.
            kept = out;
            keptLen = len;
            out += len;
            first = false;
        }
        if (!end) break;
        p = end + 1;
    }
    *out = 0;
}

int CJsonObjParser::String2ExtType(const char* name) {
    // The index is the result and is stored as srcKind. GetPoiExtFromJson tests for 5, which is
    // "dt_stop", so the order must not change and new names belong at the end, with the loop bound
    // raised to match.
    static const char* const kNames[] = {"ctrip_hotel", "ctrip_site",  "dianping",     "house_new",
                                         "house_ershou", "dt_stop",    "general_ext",  "biaozhu_data"};
    if (!name) return -1;
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(name, kNames[i]) == 0) return i;
    return -1;
}

int CJsonObjParser::IsEscapedQuotes(char c) {
    return c == '"' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't' ? 1 : 0;
}

// ---------------------------------------------------------------- places

int CJsonObjParser::GetPoiContentFromJson(cJSON* object, tag_PoiInfo& poi) {
    // The only way to fail, and it comes before any write. GetPoiArray relies on this to use the
    // same slot again for the next element. Missing members don't fail the place.
    if (!cJSON_IsObject(object)) return 0;
    // Read in this order, each key as its own look-up would find it; a list
    // holds hundreds of these, so the members are walked once.
    enum { kGeo, kPoiType, kName, kUid, kDis, kAddr, kTel, kDetail, kKeys };
    // Must stay in the order of the enum above, since the enum values index both the names and the
    // members found.
    static const char* const kNames[kKeys] = {"geo", "poiType", "name", "uid", "dis", "addr", "tel", "detail"};
    cJSON* m[kKeys];
    JsonMembers(object, kNames, kKeys, m);
    ReadGeometry(m[kGeo], poi.geo);
    ReadInt(m[kPoiType], poi.poiType);
    ReadText(m[kName], poi.name, sizeof poi.name, 0);
    ReadText(m[kUid], poi.uid, sizeof poi.uid, 0);
    int dis = 0;
    // Read through a local so that a place without "dis" keeps the distance it had; reading
    // straight into the record would set it to 0.
    if (ReadInt(m[kDis], dis)) poi.distance = dis;
    ReadText(m[kAddr], poi.addr, sizeof poi.addr, 1);
    if (ReadText(m[kTel], poi.tel, sizeof poi.tel, 0)) ProcessTelNum(poi.tel);
    // Only the number 1 sets the flag; any other value leaves it as it was.
    if (cJSON_IsNumber(m[kDetail]) && m[kDetail]->valueint == 1) poi.detail = 1;
    // Has to follow the read of poiType. Values outside 1 to 4 become kind 0, while poiType keeps
    // the raw number.
    poi.kind = int2PoiType(poi.poiType);
    return 1;
}

int CJsonObjParser::GetPoiArray(cJSON* array, RecList<tag_PoiInfo>& pois) {
    if (!cJSON_IsArray(array)) return 0;
    // Places are read into their slots: one allocation for the list and no
    // copies of the records; slots left over are dropped at the end.
    const int base = pois.GetSize();
    // Room is made for every element, objects or not. With 3 places held and 5 elements, one of
    // them not an object, the list grows to 8 and is cut back to 7.
    const int room = cJSON_GetArraySize(array);
    if (room > 0 && !pois.SetSize(base + room)) return 0;
    int n = base;
    for (cJSON* e = array->child; e && n < base + room; e = e->next)
        if (GetPoiContentFromJson(e, pois[n])) ++n;
    pois.SetSize(n);
    return 1;
}

// The common part of the place searches. Returns 0 without "result", 1 when there is no "content"
// list and 2 when places were read; the callers turn this into their own success value.
int CJsonObjParser::ParsePoiSearch(cJSON* reply, tag_PoiRst& rst, int kind, int withKeyword) {
    cJSON* result = JsonObject(reply, "result");
    if (!result) return 0;
    rst.kind = static_cast<int8_t>(kind);
    GetJsonItem(result, "total", rst.total);
    int opGel = 0;
    GetJsonItem(result, "op_gel", opGel);
    rst.opGel = opGel != 0;
    if (withKeyword) GetJsonItem(result, "wd", rst.keyword, sizeof rst.keyword, 0);
    GetPsrsFromJson(JsonObject(reply, "psrs"), rst.psrs);
    GetSuggestQueryFromJson(JsonArray(reply, "suggest_query"), rst.suggestQuery);
    // When the reply brings no corrections, the suggested queries take their place, so readers can
    // look at psrs alone. Both must have been read before this line.
    if (rst.psrs.count == 0) rst.psrs = rst.suggestQuery;
    cJSON* content = JsonArray(reply, "content");
    if (!content) return 1;
    // Counts all elements of the list, while `pois` holds only those that were objects, so the two
    // can differ.
    rst.count = cJSON_GetArraySize(content);
    GetPoiArray(content, rst.pois);
    return 2;
}

int CJsonObjParser::ParsePoiListRst(cJSON* reply, tag_PoiRst& rst) {
    return WholeOrNothing([&]() -> int {
        // A reply without places is still a success here: both 1 and 2 become 1.
        return ParsePoiSearch(reply, rst, 0, 1) ? 1 : 0;
    });
}

int CJsonObjParser::ParseCircumSearchRst(cJSON* reply, tag_PoiRst& rst) {
    return WholeOrNothing([&]() -> int {
        const int r = ParsePoiSearch(reply, rst, 1, 0);
        // Without a place list the centre is not needed, and 1 or 0 is passed on as it is. Once
        // there are places, a missing "center" list fails the parse.
        if (r != 2) return r;
        cJSON* centre = JsonArray(JsonObject(reply, "center"), "poi");
        if (!centre) return 0;
        GetPoiArray(centre, rst.centerPois);
        return 1;
    });
}

int CJsonObjParser::ParseAreaSearchRst(cJSON* reply, tag_PoiRst& rst) {
    return WholeOrNothing([&]() -> int {
        return ParsePoiSearch(reply, rst, 2, 0) ? 1 : 0;
    });
}

// Reads one total and one place list for each keyword. `counts` and `poiLists` grow together, and
// the position in them identifies the keyword.
int CJsonObjParser::ParseAreaMultiSearchRst(cJSON* reply, tag_MultiPoiRst& rst) {
    return WholeOrNothing([&]() -> int {
        cJSON* totals = JsonArray(JsonObject(reply, "result"), "result_array");
        if (!totals) return 0;
        rst.kind = 5;
        for (cJSON* e = totals->child; e; e = e->next) {
            // Skipping an element would move the later totals to the wrong keyword, so one that is
            // not an object fails the whole parse.
            if (!cJSON_IsObject(e)) return 0;
            int total = 0;
            GetJsonItem(e, "total", total);
            rst.totals.SetAtGrow(rst.totals.GetSize(), total);
        }
        cJSON* content = JsonArray(reply, "content");
        if (!content) return 1;
        for (cJSON* e = content->child; e; e = e->next) {
            RecList<tag_PoiInfo> list;
            int count = 0;
            if (cJSON_IsArray(e)) {
                count = cJSON_GetArraySize(e);
                GetPoiArray(e, list);
            }
            // Appended even when the element is not a list: it then adds a count of 0 and an empty
            // list, which keeps the positions in step.
            rst.counts.SetAtGrow(rst.counts.GetSize(), count);
            rst.poiLists.SetAtGrow(rst.poiLists.GetSize(), list);
        }
        return 1;
    });
}

int CJsonObjParser::GetPsrsFromJson(cJSON* object, tag_Psrs& psrs) {
    if (!cJSON_IsObject(object)) return 0;
    // The count is the number the reply states, not the number of texts read. It is stored even
    // when "SEResult" is missing and the function returns 0.
    GetJsonItem(object, "SENum", psrs.count);
    cJSON* a = JsonArray(object, "SEResult");
    if (!a) return 0;
    for (cJSON* e = a->child; e; e = e->next)
        if (cJSON_IsString(e) && e->valuestring) psrs.texts.SetAtGrow(psrs.texts.GetSize(), CVString(e->valuestring));
    return 1;
}

int CJsonObjParser::GetSuggestQueryFromJson(cJSON* array, tag_Psrs& psrs) {
    if (!cJSON_IsArray(array)) return 0;
    // Counts all elements, including those without a "query" text, so it can exceed the size of
    // `texts`.
    psrs.count = cJSON_GetArraySize(array);
    for (cJSON* e = array->child; e; e = e->next) {
        const char* q = JsonString(e, "query");
        if (q) psrs.texts.SetAtGrow(psrs.texts.GetSize(), CVString(q));
    }
    return 1;
}

int CJsonObjParser::GetBlinfoFromJson(cJSON* object, tag_BusLineInfo& line) {
    if (!cJSON_IsObject(object)) return 0;
    GetJsonItem(object, "addr", line.addr, sizeof line.addr, 1);
    GetJsonItem(object, "name", line.name, sizeof line.name, 0);
    GetJsonItem(object, "uid", line.uid, sizeof line.uid, 0);
    return 1;
}

// Reads a single place in detail. Most fields are optional; what can fail the parse is missing
// content, or missing bus lines for a kind that needs them.
int CJsonObjParser::ParsePoiDeInfo(cJSON* reply, tag_PoiDeInfo& info) {
    return WholeOrNothing([&]() -> int {
        cJSON* content = JsonChild(reply, "content");
        if (!content) return 0;
        tag_PoiInfo& poi = info.poi;
        GetJsonItem(content, "poiType", poi.poiType);
        GetJsonItem(content, "uid", poi.uid, sizeof poi.uid, 0);
        GetJsonItem(content, "name", poi.name, sizeof poi.name, 0);
        GetJsonItem(content, "addr", poi.addr, sizeof poi.addr, 1);
        if (GetJsonItem(content, "tel", poi.tel, sizeof poi.tel, 0)) ProcessTelNum(poi.tel);
        GetJsonItem(content, "zip", poi.zip, sizeof poi.zip, 0);
        GetJsonItem(content, "geo", poi.geo);
        cJSON* ext = JsonObject(content, "ext");
        if (ext) GetPoiExtFromJson(ext, info.ext);
        poi.kind = int2PoiType(poi.poiType);
        // Kinds 1 and 3 must bring a "blinfo" list, though it may be empty. For other kinds the
        // list is not looked at.
        if (poi.kind == 1 || poi.kind == 3) {
            cJSON* lines = JsonArray(content, "blinfo");
            if (!lines) return 0;
            for (cJSON* e = lines->child; e; e = e->next) {
                tag_BusLineInfo line;
                if (GetBlinfoFromJson(e, line)) poi.buslines.SetAtGrow(poi.buslines.GetSize(), line);
            }
        }
        return 1;
    });
}

// `second` is the key of the text that goes into `info`: "info" for detail rows, "link" for title
// links. An element needs both a title and that text, or it is skipped.
int CJsonObjParser::GetExtItems(cJSON* array, const char* second, RecList<tag_PoiExtItem>& items) {
    if (!cJSON_IsArray(array)) return 0;
    for (cJSON* e = array->child; e; e = e->next) {
        const char* title = JsonString(e, "title");
        const char* text = JsonString(e, second);
        if (!title || !text) continue;
        tag_PoiExtItem item;
        item.title = title;
        item.info = text;
        items.SetAtGrow(items.GetSize(), item);
    }
    return 1;
}

int CJsonObjParser::GetExtLineInfo(cJSON* array, RecList<tag_SubWayLineInfo>& lines) {
    if (!cJSON_IsArray(array)) return 0;
    for (cJSON* e = array->child; e; e = e->next) {
        if (!cJSON_IsObject(e)) continue;
        // A fresh record for each element, so a missing field can't carry over the text of the
        // line before. An object with none of the fields still adds a line.
        tag_SubWayLineInfo line;
        GetJsonItem(e, "line_name", line.lineName, sizeof line.lineName, 0);
        GetJsonItem(e, "terminals", line.terminals, sizeof line.terminals, 0);
        GetJsonItem(e, "first_time", line.firstTime, sizeof line.firstTime, 0);
        GetJsonItem(e, "last_time", line.lastTime, sizeof line.lastTime, 0);
        GetJsonItem(e, "uid", line.uid, sizeof line.uid, 0);
        lines.SetAtGrow(lines.GetSize(), line);
    }
    return 1;
}

int CJsonObjParser::GetExtAroundInfo(cJSON* array, RecList<tag_SubWayAroundInfo>& exits) {
    if (!cJSON_IsArray(array)) return 0;
    for (cJSON* e = array->child; e; e = e->next) {
        if (cJSON_IsArray(e)) {
            // Nested lists are flattened: the recursion appends to the same `exits`, so [[a, b],
            // c] gives a, b, c in that order.
            GetExtAroundInfo(e, exits);
            continue;
        }
        tag_SubWayAroundInfo exit;
        // An exit without a name is dropped; the other two texts are optional.
        if (!GetStringText(e, "exit_name", exit.exitName)) continue;
        GetStringText(e, "exit_round", exit.exitRound);
        GetStringText(e, "bs_info", exit.busStop);
        exits.SetAtGrow(exits.GetSize(), exit);
    }
    return 1;
}

int CJsonObjParser::GetPoiExtFromJson(cJSON* object, tag_PoiExtInfo& ext) {
    if (!cJSON_IsObject(object)) return 0;
    const char* src = JsonString(object, "src_name");
    // An unknown name gives -1, which becomes 255 as a uint8_t, so unknown and missing sources
    // look the same to readers.
    ext.srcKind = src ? static_cast<uint8_t>(String2ExtType(src)) : 255;
    GetExtItems(JsonArray(object, "detail_info"), "info", ext.details);
    GetExtItems(JsonArray(object, "title_link"), "link", ext.titleLinks);
    cJSON* pics = JsonArray(object, "pic");
    if (pics)
        for (cJSON* e = pics->child; e; e = e->next)
            if (cJSON_IsString(e) && e->valuestring) ext.pictures.SetAtGrow(ext.pictures.GetSize(), CVString(e->valuestring));
    GetStringText(object, "price", ext.price);
    // "around_info" has a different form for each source: named exits for kind 5, title and info
    // rows for the rest. The kind must therefore be known before the list is read.
    if (ext.srcKind == 5) {
        GetExtLineInfo(JsonArray(object, "line_info"), ext.subwayLines);
        GetExtAroundInfo(JsonArray(object, "around_info"), ext.subwayExits);
    } else {
        GetExtItems(JsonArray(object, "around_info"), "info", ext.around);
    }
    return 1;
}

// ---------------------------------------------------------------- cities

static void ReadSupportFlags(cJSON* object, tag_CityQueryRst& city) {
    // Shared by the three city readers. A missing flag is stored as 0, so an earlier value is
    // overwritten.
    city.supBus = JsonNumberIs(object, "sup_bus", 1);
    city.supSubway = JsonNumberIs(object, "sup_subway", 1);
    city.supTraffic = JsonNumberIs(object, "sup_lukuang", 1);
}

// Here the name comes as "cname" and the type as "city_type", and "uid" is a text. The centre city
// reply uses other keys for the same record.
int CJsonObjParser::ParseCityQueryRst(cJSON* reply, tag_CityQueryRst& city) {
    return WholeOrNothing([&]() -> int {
        cJSON* content = JsonChild(reply, "content");
        if (!content) return 0;
        GetJsonItem(content, "cname", city.name, sizeof city.name, 0);
        GetJsonItem(content, "city_type", city.cityType);
        GetJsonItem(content, "code", city.code);
        GetJsonItem(content, "level", city.level);
        GetJsonItem(content, "uid", city.uid, sizeof city.uid, 0);
        GetJsonItem(content, "geo", city.geo);
        ReadSupportFlags(content, city);
        return 1;
    });
}

int CJsonObjParser::ParseCenterCityRst(cJSON* reply, tag_CityQueryRst& city) {
    return WholeOrNothing([&]() -> int {
        cJSON* content = JsonObject(reply, "content");
        if (!content) return 0;
        GetJsonItem(content, "name", city.name, sizeof city.name, 0);
        ReadSupportFlags(content, city);
        GetJsonItem(content, "type", city.cityType);
        // In this reply "uid" is a number and holds the city code; city.uid is not filled.
        GetJsonItem(content, "uid", city.code);
        return 1;
    });
}

// Uses "name" and "type" like the centre city reply, but takes the code from "code". Works on the
// object itself, so the caller picks it out of the reply.
int CJsonObjParser::GetCurrentCityFromJson(cJSON* object, tag_CityQueryRst& city) {
    if (!cJSON_IsObject(object)) return 0;
    GetJsonItem(object, "code", city.code);
    GetJsonItem(object, "geo", city.geo);
    GetJsonItem(object, "level", city.level);
    GetJsonItem(object, "name", city.name, sizeof city.name, 0);
    ReadSupportFlags(object, city);
    GetJsonItem(object, "type", city.cityType);
    return 1;
}

int CJsonObjParser::GetCityInfoFromJson(cJSON* object, tag_CityInfo& city) {
    if (!cJSON_IsObject(object)) return 0;
    GetJsonItem(object, "code", city.code);
    GetJsonItem(object, "name", city.name, sizeof city.name, 0);
    GetJsonItem(object, "num", city.num);
    return 1;
}

int CJsonObjParser::GetCityInfoArrayFromJson(cJSON* array, RecList<tag_CityInfo>& cities) {
    if (!cJSON_IsArray(array)) return 0;
    for (cJSON* e = array->child; e; e = e->next) {
        tag_CityInfo city;
        if (GetCityInfoFromJson(e, city)) cities.SetAtGrow(cities.GetSize(), city);
    }
    return 1;
}

int CJsonObjParser::ParseCityList(cJSON* reply, tag_CityListRst& list) {
    return WholeOrNothing([&]() -> int {
        cJSON* result = JsonObject(reply, "result");
        if (!result) return 0;
        list.currentNull = JsonNumberIs(result, "current_null", 1);
        // A reply without a city list still succeeds and adds no cities.
        GetCityInfoArrayFromJson(JsonArray(reply, "content"), list.cities);
        // Taken from the cities actually stored, so elements that were not objects are not
        // counted. The Bundle converter sends this as iTotal.
        list.count = list.cities.GetSize();
        return 1;
    });
}

// ---------------------------------------------------------------- single objects

int CJsonObjParser::ParseEspecialQueryRst(cJSON* reply, tag_EspecailQueryRst& rst) {
    return WholeOrNothing([&]() -> int {
        cJSON* content = JsonArray(reply, "content");
        if (!content || cJSON_GetArraySize(content) < 2) return 0;
        cJSON* point = content->child;
        if (!cJSON_IsString(point) || !point->valuestring) return 0;
        const char* comma = std::strchr(point->valuestring, ',');
        if (!comma) return 0;
        char x[20] = {};
        size_t n = static_cast<size_t>(comma - point->valuestring);
        // x is copied out up to the comma, at most 19 bytes, so the zeroed 20-byte buffer always
        // stays terminated. y needs no copy because it runs to the end of the text.
        std::memcpy(x, point->valuestring, n < 19 ? n : 19);
        rst.x = std::atof(x);
        rst.y = std::atof(comma + 1);
        cJSON* level = point->next;
        // The level is expected as text; a number in its place gives 0.
        rst.level = cJSON_IsString(level) && level->valuestring ? JsonAtoi(level->valuestring) : 0;
        return 1;
    });
}

int CJsonObjParser::ParseDistrictRst(cJSON* reply, tag_EspecailQueryRst& rst, tag_CityQueryRst& city) {
    return WholeOrNothing([&]() -> int {
        if (!JsonObject(reply, "result")) return 0;
        cJSON* content = JsonArray(reply, "content");
        if (!content || !content->child) return 0;
        tag_PoiInfo poi;
        if (!GetPoiContentFromJson(content->child, poi) || poi.geo.GetPartContentSize(0) < 1) return 0;
        const _VPoint p = poi.geo.GetPartPt(0, 0);
        // The level comes from `city`, which the caller must have filled before; it is only read
        // here.
        rst.level = city.level;
        // From geometry units back to map units, a hundredth, so the result has the same scale as
        // the point in ParseEspecialQueryRst.
        rst.x = static_cast<double>(p.x / 100);
        rst.y = static_cast<double>(p.y / 100);
        return 1;
    });
}

int CJsonObjParser::ParseSuggestRst(cJSON* reply, tag_SuggestionResult& rst) {
    return WholeOrNothing([&]() -> int {
        const char* q = JsonString(reply, "q");
        // A reply without a query is an empty result, not an error.
        if (!q) return 1;
        rst.query = q;
        GetJsonItem(reply, "p", rst.p);
        GetJsonItem(reply, "t", rst.t);
        cJSON* s = JsonArray(reply, "s");
        if (!s) return 1;
        for (cJSON* e = s->child; e; e = e->next) {
            if (!cJSON_IsString(e) || !e->valuestring) continue;
            const char* text = e->valuestring;
            // The '$' marks: the first four cut the parts, the last two hold the
            // number.
            const char* marks[4] = {};
            int count = 0;
            const char* last = nullptr;
            const char* beforeLast = nullptr;
            for (const char* c = text; *c; ++c) {
                if (*c != '$') continue;
                if (count < 4) marks[count] = c;
                ++count;
                // The order matters: beforeLast has to take the old mark before `last` moves on.
                // With at least four marks both are set when the loop ends.
                beforeLast = last;
                last = c;
            }
            if (count < 4) continue;
            // The number stands between the last two marks. In "city$area$road$name$7$" the parts
            // are city, area, road and name, and reading starts after the fourth '$' and stops at
            // the fifth, giving 7.
            rst.numbers.SetAtGrow(rst.numbers.GetSize(), JsonAtoi(beforeLast + 1));
            CVString parts[4];
            const char* from = text;
            for (int k = 0; k < 4; ++k) {
                const size_t len = static_cast<size_t>(marks[k] - from);
                // A part ends at a '$', not at a zero, so it is copied into a terminated buffer
                // before it becomes a string. The buffer is freed right after the assignment.
                char* piece = static_cast<char*>(CVMem::Allocate(len + 1));
                if (!piece) return 0;
                std::memcpy(piece, from, len);
                piece[len] = 0;
                parts[k] = piece;
                CVMem::Deallocate(piece);
                from = marks[k] + 1;
            }
            int k = -1;
            // Searches from the last part back, so the most specific part that contains the query
            // wins. An empty query matches at once with k = 3.
            for (int i = 3; i >= 0; --i)
                if (rst.query.IsEmpty() || parts[i].Find(static_cast<const unsigned short*>(rst.query)) >= 0) {
                    k = i;
                    break;
                }
            CVString display, prefix;
            if (k < 0) {
                // The query is in none of the parts: the last part is shown and the first three
                // become the prefix. With an empty last part there is nothing to show.
                if (parts[3].IsEmpty()) continue;
                display = parts[3];
                prefix = parts[0] + parts[1] + parts[2];
            } else {
                // The display text starts at the matching part. For the query "road" in city,
                // area, road, name, k is 2: the prefix is "cityarea" and the display text
                // "roadname".
                for (int i = 0; i < 4; ++i) (i < k ? prefix : display) += parts[i];
            }
            rst.displays.SetAtGrow(rst.displays.GetSize(), display);
            rst.prefixes.SetAtGrow(rst.prefixes.GetSize(), prefix);
            rst.firsts.SetAtGrow(rst.firsts.GetSize(), parts[0]);
            rst.seconds.SetAtGrow(rst.seconds.GetSize(), parts[1]);
            rst.thirds.SetAtGrow(rst.thirds.GetSize(), parts[2]);
        }
        return 1;
    });
}

int CJsonObjParser::ParseShortUrl(cJSON* reply, CVString& url) {
    return WholeOrNothing([&]() -> int {
        const char* state = JsonString(reply, "state");
        const char* text = JsonString(reply, "url");
        // The state must be exactly "success"; unlike the keys, the value is compared with regard
        // to case. `url` stays untouched on failure.
        if (!state || std::strcmp(state, "success") != 0 || !text) return 0;
        url = text;
        return 1;
    });
}

// Converts a UTF-8 text to code page 0 in place; the result is never longer.
static void Utf8ToGbkInPlace(char* text, int size) {
    const unsigned n = static_cast<unsigned>(std::strlen(text));
    if (n == 0) return;
    unsigned count = 0;
    char* gbk = Utf8ToAnsic(text, n, count);
    // If the conversion fails, the text stays in UTF-8 as it arrived.
    if (!gbk) return;
    CopyText(text, size, gbk);
    // The converted text is a separate buffer owned by this function, so it is released once it
    // has been copied back.
    V_Delete(gbk);
}

int CJsonObjParser::ParsePoiRGCInfo(cJSON* reply, tag_PoiInfo& poi) {
    return WholeOrNothing([&]() -> int {
        cJSON* content = JsonObject(reply, "content");
        const char* point = JsonString(content, "point");
        // Also covers a missing "content", because the look-up on a null parent finds nothing.
        if (!point) return 0;
        const char* bar = std::strchr(point, '|');
        if (!bar) return 0;
        char x[20] = {};
        const size_t n = static_cast<size_t>(bar - point);
        std::memcpy(x, point, n < 19 ? n : 19);
        CVPointArray part;
        // The point comes as "x|y" in whole map units and is stored in geometry units:
        // "12950000|4825000" becomes 1295000000 and 482500000. Multiplying by a double keeps the
        // product from overflowing an int before the conversion.
        part.SetAtGrow(0, _VPoint{VTruncToInt32(JsonAtoi(x) * 100.0), VTruncToInt32(JsonAtoi(bar + 1) * 100.0)});
        poi.geo.AddPart(&part);
        // Converted only after a successful read, so text already in the record is not converted a
        // second time.
        if (GetJsonItem(content, "title", poi.name, sizeof poi.name, 0)) Utf8ToGbkInPlace(poi.name, sizeof poi.name);
        if (GetJsonItem(content, "content", poi.addr, sizeof poi.addr, 0)) Utf8ToGbkInPlace(poi.addr, sizeof poi.addr);
        return 1;
    });
}

int CJsonObjParser::ParsePoiBkgDataRst(cJSON* reply, tag_PoiBkgDataRst& rst) {
    return WholeOrNothing([&]() -> int {
        cJSON* result = JsonObject(reply, "result");
        if (!result) return 0;
        // Cells and keyword are cleared first so that a record used before doesn't mix old tiles
        // with new ones. This happens only once "result" is known to exist.
        rst.cells.SetSize(0);
        rst.keyword.Empty();
        GetJsonItem(result, "count", rst.count);
        GetJsonItem(result, "error", rst.error);
        GetStringText(result, "wd", rst.keyword);
        cJSON* content = JsonArray(reply, "content");
        if (!content) return 1;
        for (cJSON* e = content->child; e; e = e->next) {
            if (!cJSON_IsObject(e)) continue;
            const char* tile = JsonString(e, "tileid");
            if (!tile) continue;
            // A tile id has three numbers joined by '_'. Both separators must be there, or the
            // element is skipped.
            const char* u1 = std::strchr(tile, '_');
            const char* u2 = u1 ? std::strchr(u1 + 1, '_') : nullptr;
            if (!u2) continue;
            cJSON* uids = JsonArray(e, "uids");
            if (!uids) return 1;
            tag_PoiBkgDataElem cell;
            // Each read stops at the next '_', so "12_345_67" gives 12, 345 and 67 without
            // splitting the text.
            cell.tileId[0] = JsonAtoi(tile);
            cell.tileId[1] = JsonAtoi(u1 + 1);
            cell.tileId[2] = JsonAtoi(u2 + 1);
            for (cJSON* p = uids->child; p; p = p->next) {
                if (!cJSON_IsObject(p)) continue;
                // Places are appended to the cell first and the cell to the record afterwards, so
                // a tile is stored complete, even if its list is empty.
                tag_PoiBkgBaseData base;
                GetJsonItem(p, "x", base.x);
                GetJsonItem(p, "y", base.y);
                GetJsonItem(p, "uid", base.uid, sizeof base.uid, 0);
                GetJsonItem(p, "name", base.name, sizeof base.name, 0);
                cell.pois.SetAtGrow(cell.pois.GetSize(), base);
            }
            rst.cells.SetAtGrow(rst.cells.GetSize(), cell);
        }
        return 1;
    });
}

}  // namespace zmengine
