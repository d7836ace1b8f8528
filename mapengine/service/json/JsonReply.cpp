#include "JsonReply.h"

#include <cstring>
#include <mutex>

#include "VCMMap.h"
#include "VMem.h"

namespace zmengine {

namespace {

void* EngineMalloc(size_t n) { return CVMem::Allocate(static_cast<unsigned long>(n ? n : 1)); }
void EngineFree(void* p) { CVMem::Deallocate(p); }

// The text's length up to its first zero byte, at most length.
unsigned BoundedLength(const char* text, unsigned length) {
    const void* z = std::memchr(text, 0, length);
    return z ? static_cast<unsigned>(static_cast<const char*>(z) - text) : length;
}

}  // namespace

void JsonInstallHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        cJSON_Hooks hooks = {EngineMalloc, EngineFree};
        cJSON_InitHooks(&hooks);
    });
}

char* JsonEscapeGbkTrailBytes(const char* text, unsigned length, unsigned& outLength, int* unchanged) {
    outLength = 0;
    if (unchanged) *unchanged = 0;
    if (!text) return nullptr;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned n = BoundedLength(text, length);

    // Two walks over the same states: the first counts the escapes, the
    // second writes them.
    unsigned extra = 0;
    char* out = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        unsigned o = 0;
        bool inString = false;
        for (unsigned i = 0; i < n; ++i) {
            const unsigned char c = s[i];
            if (out) out[o] = static_cast<char>(c);
            ++o;
            if (!inString) {
                if (c == '"') inString = true;
                continue;
            }
            if (c == '"') {
                inString = false;
            } else if (c == '\\' || c >= 0x80) {
                if (i + 1 >= n) break;
                const unsigned char t = s[++i];
                if (c >= 0x80 && (t == '\\' || t == '"')) {
                    if (out) out[o] = '\\';
                    ++o;
                    if (!pass) ++extra;
                }
                if (out) out[o] = static_cast<char>(t);
                ++o;
            }
        }
        if (pass == 0) {
            if (extra == 0) {
                if (unchanged) *unchanged = 1;
                return nullptr;
            }
            out = static_cast<char*>(CVMem::Allocate(n + extra + 1));
            if (!out) return nullptr;
        } else {
            out[o] = 0;
            outLength = o;
        }
    }
    return out;
}

cJSON* JsonParseGbk(const char* text, unsigned length) {
    if (!text) return nullptr;
    JsonInstallHooks();
    unsigned escapedLength = 0;
    int unchanged = 0;
    char* escaped = JsonEscapeGbkTrailBytes(text, length, escapedLength, &unchanged);
    if (unchanged) return cJSON_ParseWithLength(text, BoundedLength(text, length));
    if (!escaped) return nullptr;
    cJSON* tree = cJSON_ParseWithLength(escaped, escapedLength);
    CVMem::Deallocate(escaped);
    return tree;
}

cJSON* JsonParseReply(const char* utf8, unsigned length) {
    if (!utf8 || length == 0) return nullptr;
    unsigned count = 0;
    char* gbk = Utf8ToAnsic(utf8, length, count);
    if (!gbk) return nullptr;
    cJSON* tree = JsonParseGbk(gbk, count ? count - 1 : 0);
    V_Delete(gbk);
    return tree;
}

cJSON* JsonParseUtf8(const char* text, unsigned length) {
    if (!text) return nullptr;
    JsonInstallHooks();
    return cJSON_ParseWithLength(text, BoundedLength(text, length));
}

}  // namespace zmengine
