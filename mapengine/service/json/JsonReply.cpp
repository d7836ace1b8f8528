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

namespace {

// The escapes the text needs. Most replies need none, so this walk is kept
// tight: the gap between two strings is mostly a colon or a comma, so it
// is read byte by byte before a search for the next quote takes over.
unsigned CountEscapes(const unsigned char* s, unsigned n) {
    unsigned extra = 0;
    unsigned i = 0;
    while (i < n) {
        const unsigned near = n - i < 16 ? n : i + 16;
        while (i < near && s[i] != '"') ++i;
        if (i == near) {
            const void* q = std::memchr(s + i, '"', n - i);
            if (!q) break;
            i = static_cast<unsigned>(static_cast<const unsigned char*>(q) - s);
        }
        ++i;
        while (i < n) {
            const unsigned char c = s[i];
            if (c == '"') {
                ++i;
                break;
            }
            if (c == '\\' || c >= 0x80) {
                if (i + 1 >= n) return extra;
                if (c >= 0x80 && (s[i + 1] == '\\' || s[i + 1] == '"')) ++extra;
                i += 2;
            } else {
                ++i;
            }
        }
    }
    return extra;
}

// The same walk, writing: out has room for n + the escapes + 1.
unsigned WriteEscaped(const unsigned char* s, unsigned n, char* out) {
    unsigned o = 0;
    bool inString = false;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        out[o++] = static_cast<char>(c);
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
        } else if (c == '\\' || c >= 0x80) {
            if (i + 1 >= n) break;
            const unsigned char t = s[++i];
            if (c >= 0x80 && (t == '\\' || t == '"')) out[o++] = '\\';
            out[o++] = static_cast<char>(t);
        }
    }
    out[o] = 0;
    return o;
}

// The pre-pass over n bytes already known to hold no zero byte.
char* EscapeWithin(const char* text, unsigned n, unsigned& outLength, int& unchanged) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned extra = CountEscapes(s, n);
    if (extra == 0) {
        unchanged = 1;
        return nullptr;
    }
    char* out = static_cast<char*>(CVMem::Allocate(n + extra + 1));
    if (!out) return nullptr;
    outLength = WriteEscaped(s, n, out);
    return out;
}

}  // namespace

char* JsonEscapeGbkTrailBytes(const char* text, unsigned length, unsigned& outLength, int* unchanged) {
    outLength = 0;
    if (unchanged) *unchanged = 0;
    if (!text) return nullptr;
    int same = 0;
    char* out = EscapeWithin(text, BoundedLength(text, length), outLength, same);
    if (unchanged) *unchanged = same;
    return out;
}

cJSON* JsonParseGbk(const char* text, unsigned length) {
    if (!text) return nullptr;
    JsonInstallHooks();
    const unsigned n = BoundedLength(text, length);
    unsigned escapedLength = 0;
    int unchanged = 0;
    char* escaped = EscapeWithin(text, n, escapedLength, unchanged);
    if (unchanged) return cJSON_ParseWithLength(text, n);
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
