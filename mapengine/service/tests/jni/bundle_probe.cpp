// Beside the bridge for its Bundle JVM test: a recording search control
// that stands where the real one will be, and a store of parsed replies that
// getNewBundle reads through it.
#include <jni.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BridgeState.h"
#include "JsonObjParser.h"
#include "JsonReply.h"
#include "SearchControlApi.h"
#include "VCMMap.h"
#include "VSysInfo.h"

using namespace zmengine;

namespace {

// Keeps null and empty apart: null gives "null", "" gives "x" and "A1" gives "x4131". Hex also
// keeps the log line ASCII whatever encoding the bytes are in.
std::string Hex(const char* text) {
    if (!text) return "null";
    std::string out = "x";
    char b[3];
    for (const char* p = text; *p; ++p) {
        // Without the unsigned cast a byte above 7f would be sign-extended to ffffffxx and cut to
        // "ff" by the three-byte buffer.
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*p));
        out += b;
    }
    return out;
}

// Three bytes per UTF-16 unit is the worst case in UTF-8: a surrogate pair takes four bytes for
// two units. The extra byte leaves room for a terminator.
std::string Utf8(const CVString& s) {
    std::string out(static_cast<size_t>(s.GetLength()) * 3 + 1, '\0');
    const unsigned short* units = s;
    const int n = s.IsEmpty() ? 0
                              : VUtil_WideCharToMultiByte(65001, units, s.GetLength(), &out[0],
                                                          static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // Rebuilding from c_str() ends the text at its first zero byte, so a terminator counted by the
    // conversion does not stay in the string.
    return std::string(out.c_str());
}

// Fixed six decimals make coordinates comparable as text: 1.5 is written as "1.500000".
std::string Num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.6f", v);
    return b;
}

std::string Node(const tag_RPNode& n) {
    return "node(" + std::to_string(n.kind) + "," + Num(n.x) + "," + Num(n.y) + "," + Hex(n.uid) + "," +
           Hex(n.name) + ")";
}

// Each search request becomes one text line in m_calls and is answered with 1. The first pointer
// argument is left out of the line. Results take the other road: Store puts one parsed record
// here, and GetSearchResult hands it out to whoever asks for its type.
class RecordingSearch : public IVSearchReceiver, public ISearchControl {
public:
    long MsgProc(unsigned int, unsigned int, unsigned long) override { return 0; }
    void RepeatLastReq() override {}

    int ForceSearchPOI(void*, const CVString& key, int cityIndex, int page, int count, const char* city) override {
        return Log("ForceSearchPOI " + Utf8(key) + " " + std::to_string(cityIndex) + " " + std::to_string(page) +
                   " " + std::to_string(count) + " " + Hex(city));
    }
    int CircumSearchPOI(void*, const CVString& key, int radius, const CVString& uid, int cityIndex, int page,
                        int count, const char* city) override {
        return Log("CircumSearchPOI " + Utf8(key) + " " + std::to_string(radius) + " " + Utf8(uid) + " " +
                   std::to_string(cityIndex) + " " + std::to_string(page) + " " + std::to_string(count) + " " +
                   Hex(city));
    }
    int AreaSearchPOI(void*, const CVString& key, const _VDPoint& c1, const _VDPoint& c2, int cityIndex, int page,
                      int count, const char* city) override {
        return Log("AreaSearchPOI " + Utf8(key) + " " + Num(c1.x) + " " + Num(c1.y) + " " + Num(c2.x) + " " +
                   Num(c2.y) + " " + std::to_string(cityIndex) + " " + std::to_string(page) + " " +
                   std::to_string(count) + " " + Hex(city));
    }
    // The line has the shape of AreaSearchPOI's with keyCount added straight after the key.
    int AreaMultiSearchPOI(void*, const CVString& key, int keyCount, const _VDPoint& c1, const _VDPoint& c2,
                           int cityIndex, int page, int count, const char* city) override {
        return Log("AreaMultiSearchPOI " + Utf8(key) + " " + std::to_string(keyCount) + " " + Num(c1.x) + " " +
                   Num(c1.y) + " " + Num(c2.x) + " " + Num(c2.y) + " " + std::to_string(cityIndex) + " " +
                   std::to_string(page) + " " + std::to_string(count) + " " + Hex(city));
    }
    int OfflineTaskSearch(void*, int a, int cityId) override {
        return Log("OfflineTaskSearch " + std::to_string(a) + " " + std::to_string(cityId));
    }
    int ReverseGeocodingSearch(void*, const _VPoint& p) override {
        return Log("ReverseGeocodingSearch " + std::to_string(p.x) + " " + std::to_string(p.y));
    }
    int GeocodingSearch(void*, const CVString& address, int cityIndex, const char* city) override {
        return Log("GeocodingSearch " + Utf8(address) + " " + std::to_string(cityIndex) + " " + Hex(city));
    }
    // The nodes arrive by reference and are turned into text during the call, so later changes to
    // them do not alter the recorded line.
    int RoutePlanByBus(void*, tag_RPNode& s, tag_RPNode& e, int policy, int cityIndex, const char* city) override {
        return Log("RoutePlanByBus " + Node(s) + " " + Node(e) + " " + std::to_string(policy) + " " +
                   std::to_string(cityIndex) + " " + Hex(city));
    }
    int RoutePlanByCar(void*, int a, int b, int c, tag_RPNode& s, tag_RPNode& e, int policy, const char* text,
                       const char* sc, const char* ec) override {
        return Log("RoutePlanByCar " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                   Node(s) + " " + Node(e) + " " + std::to_string(policy) + " " + Hex(text) + " " + Hex(sc) + " " +
                   Hex(ec));
    }
    int RoutePlanByFoot(void*, int a, int b, int c, tag_RPNode& s, tag_RPNode& e, const char* text, const char* sc,
                        const char* ec) override {
        return Log("RoutePlanByFoot " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
                   " " + Node(s) + " " + Node(e) + " " + Hex(text) + " " + Hex(sc) + " " + Hex(ec));
    }
    // The caller gets a borrowed pointer: m_record keeps ownership, and the next Store destroys
    // the record behind it. A type other than the stored one gives null, as does any request
    // before the first Store.
    const void* GetSearchResult(int resultType) override {
        return resultType == m_type ? m_record.get() : nullptr;
    }

    // The vector has no lock, so recording and takeCalls must not run at the same time.
    int Log(const std::string& call) {
        m_calls.push_back(call);
        return 1;
    }

    std::vector<std::string> m_calls;
    int m_type = -1;
    // A shared_ptr<void> made from a shared_ptr<R> keeps R's deleter, so replacing the record
    // destroys it as its real type.
    std::shared_ptr<void> m_record;
};

// Null until MakeDouble has run; the natives below check it before use.
RecordingSearch* g_double = nullptr;

IVSearchReceiver* MakeDouble() {
    // A second creation returns the same object, so calls and the stored record carry over from
    // the first.
    if (!g_double) g_double = new RecordingSearch();
    return g_double;
}

template <class R, class F>
int Store(int type, cJSON* tree, F parse) {
    // Takes over the tree and frees it on return. The caller must have checked g_double, which is
    // used here without a test.
    std::shared_ptr<R> r = std::make_shared<R>();
    const int ok = parse(*r);
    // The record is stored even when the parser answered 0, so what a failed parse left behind can
    // be read too.
    g_double->m_type = type;
    g_double->m_record = r;
    // The tree may go only after parse has run, because the callbacks read it through their
    // captured pointer.
    cJSON_Delete(tree);
    return ok;
}

}  // namespace

extern "C" {

// The double becomes what initSearchCC creates.
JNIEXPORT void JNICALL Java_com_zorvan_mapapi_bridge_BundleProbe_installSearchDouble(JNIEnv*, jclass) {
    // Static because SetEngineMakers receives its address, which must stay valid after this call
    // returns.
    static tagEngineMakers makers;
    // Starting from the current makers leaves every entry but the search one as it was.
    makers = EngineMakers();
    makers.search = MakeDouble;
    SetEngineMakers(&makers);
}

// The recorded calls since the last read.
JNIEXPORT jobjectArray JNICALL Java_com_zorvan_mapapi_bridge_BundleProbe_takeCalls(JNIEnv* env, jclass) {
    std::vector<std::string> calls;
    // The swap hands over the lines and empties the recording in one step. Without a double the
    // result is an empty array.
    if (g_double) calls.swap(g_double->m_calls);
    jclass str = env->FindClass("java/lang/String");
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(calls.size()), str, nullptr);
    for (size_t i = 0; i < calls.size(); ++i) {
        jstring s = env->NewStringUTF(calls[i].c_str());
        env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
        // Released inside the loop so that a long recording does not fill the local reference
        // table.
        env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(str);
    return out;
}

// Parses a UTF-8 reply as the search engine would and stores the record as
// the double's result of that type; the parser's answer, or -1.
JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_bridge_BundleProbe_storeReply(JNIEnv* env, jclass, jint type,
                                                                         jbyteArray reply, jint page) {
    // The double exists once the engine has called MakeDouble; installing the makers alone is not
    // enough.
    if (!g_double) return -1;
    const jsize n = env->GetArrayLength(reply);
    std::string text(static_cast<size_t>(n), '\0');
    env->GetByteArrayRegion(reply, 0, n, reinterpret_cast<jbyte*>(&text[0]));
    // The length goes along with the bytes, as a reply array from Java carries no terminator.
    cJSON* tree = JsonParseReply(text.data(), static_cast<unsigned>(text.size()));
    if (!tree) return -1;
    CJsonObjParser p;
    // Needed by the parsers of types 35 and 44; its value is not passed back to Java.
    int error = 0;
    switch (type) {
    case 7:
        return Store<tag_CityListRst>(type, tree, [&](tag_CityListRst& r) { return p.ParseCityList(tree, r); });
    case 11:
    case 12:
    case 21:
        return Store<tag_PoiRst>(type, tree, [&](tag_PoiRst& r) {
            // The page is not among the parser's arguments, so it is put into the record
            // beforehand.
            r.pageIndex = page;
            return type == 11 ? p.ParsePoiListRst(tree, r)
                              : type == 12 ? p.ParseCircumSearchRst(tree, r) : p.ParseAreaSearchRst(tree, r);
        });
    case 35:
        // Record and parser names cross here: type 35 fills a tag_RGCInfo through ParseGCRst,
        // while 44 fills a tag_PoiRst through ParseRGCRst.
        return Store<tag_RGCInfo>(type, tree, [&](tag_RGCInfo& r) { return p.ParseGCRst(tree, r, error); });
    case 44:
        return Store<tag_PoiRst>(type, tree, [&](tag_PoiRst& r) { return p.ParseRGCRst(tree, r, error); });
    case 45:
        return Store<tag_MultiPoiRst>(type, tree, [&](tag_MultiPoiRst& r) {
            r.pageIndex = page;
            return p.ParseAreaMultiSearchRst(tree, r);
        });
    case 14:
        return Store<tag_BusRouteRst>(type, tree, [&](tag_BusRouteRst& r) { return p.ParseBusRouteRst(tree, r); });
    case 20:
    case 31:
        // Foot routes share the car route record; the type picks just the parser.
        return Store<tag_CarRouteRst>(type, tree, [&](tag_CarRouteRst& r) {
            return type == 20 ? p.ParseCarRouteRst(tree, r) : p.ParseFootRouteRst(tree, r);
        });
    case 23:
        return Store<tag_RouteAddrRst>(type, tree, [&](tag_RouteAddrRst& r) { return p.ParseRouteAddrRst(tree, r); });
    default:
        // Store is not reached on this path, so the tree is freed here. The double keeps its
        // earlier record.
        cJSON_Delete(tree);
        return -1;
    }
}

// The offline-download permission in the system information.
JNIEXPORT jint JNICALL Java_com_zorvan_mapapi_bridge_BundleProbe_offlinePermission(JNIEnv*, jclass) {
    CVMainGlobalMan* man = GetGlobalMan();
    // -1 stands for an engine without a global manager or system information.
    return man && man->m_pSysInfo ? man->m_pSysInfo->m_nOfflinePermission : -1;
}

}  // extern "C"
