// The map service's geometry strings and the base64 that shares their
// alphabet.
#include <cstring>

#include "ComplexPt.h"

namespace zmengine {

const char _base_chars_[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

const size_t kAbsBlock = 13;    // '=' then 6 x digits and 6 y digits
const size_t kDeltaBlock = 8;   // 4 dx digits and 4 dy digits
const size_t kCornerField = 16; // a 15-character point text and its '|'
const uint32_t kDeltaMax = 0x800000;

// A 4-digit delta is a 24-bit quantity; values above 0x800000 stand for the
// negative deltas 0x800000 - v.
int32_t DeltaValue(uint32_t v) {
    // 0x800000 itself still counts as positive, +8388608. A raw value of 0x800001 gives -1 and
    // 0xFFFFFF gives -8388607, so negative deltas are sign plus magnitude rather than two's
    // complement.
    return v <= kDeltaMax ? static_cast<int32_t>(v) : static_cast<int32_t>(kDeltaMax) - static_cast<int32_t>(v);
}

// Copies up to n characters (fewer when the text ends first) and a NUL.
void CopyBlock(char* dst, const char* src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
}

}  // namespace

int _char2num_(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Reads x from characters 1 to 6 and y from 7 to 12; character 0 is skipped unchecked.
// "=BAAAAAABAAAA" gives x = 1, y = 64. A bad digit returns -10 - i for x or -20 - i for y, and p
// is written only after all twelve digits pass.
int _decode_6byte_(const char* s, _VPoint& p) {
    if (!s || std::strlen(s) < kAbsBlock) return -1;
    // Unsigned: a digit 63 in the top place exceeds 31 bits; the value keeps
    // its low 32 bits, read back as a signed coordinate.
    uint32_t x = 0, y = 0, place = 1;
    // Six digits hold 36 bits, so the top digit's upper four fall away: twelve '/' digits give x =
    // y = -1.
    for (int i = 0; i < 6; ++i, place *= 64u) {
        const int dx = _char2num_(s[1 + i]);
        if (dx < 0) return -10 - i;
        const int dy = _char2num_(s[7 + i]);
        if (dy < 0) return -20 - i;
        x += static_cast<uint32_t>(dx) * place;
        y += static_cast<uint32_t>(dy) * place;
    }
    p.x = static_cast<int32_t>(x);
    p.y = static_cast<int32_t>(y);
    return 0;
}

// Moves p instead of replacing it, so p must hold the previous point on entry. "BAAgAAAA" steps x
// by -1, since 1 + 32 * 64^3 is 0x800001. On a bad digit p keeps its old value.
int _decode_4byte_(const char* s, _VPoint& p) {
    if (!s || std::strlen(s) < kDeltaBlock) return -1;
    uint32_t dx = 0, dy = 0, place = 1;
    for (int i = 0; i < 4; ++i, place *= 64u) {
        const int cx = _char2num_(s[i]);
        if (cx < 0) return -10 - i;
        const int cy = _char2num_(s[4 + i]);
        if (cy < 0) return -20 - i;
        dx += static_cast<uint32_t>(cx) * place;
        dy += static_cast<uint32_t>(cy) * place;
    }
    p.x = VAdd(p.x, DeltaValue(dx));
    p.y = VAdd(p.y, DeltaValue(dy));
    return 0;
}

// Walks the blocks after the type marker with a running position: '=' sets it, a delta block moves
// it, and ';' stores the points gathered so far as one part. Returns -1 for a null or too short
// input, 0 for a wrong marker or a broken block, 1 at the end of the text; parts stored before a
// failure stay in g.
int decode_geo_diff(const char* s, CComplexPt* g) {
    if (!g || !s) return -1;
    const size_t len = std::strlen(s);
    if (len < 2) return -1;
    const int type = g->GetType();
    const char want = type == VECTOR_POINT ? '.' : type == VECTOR_LINE ? '-' : '*';
    if (type == VECTOR_NONE || s[0] != want) return 0;

    _VPoint at = {0, 0};
    CVPointArray part;
    char block[kAbsBlock + 1];
    size_t i = 1;
    while (i < len) {
        const char c = s[i];
        if (c == '=') {
            if (len - i < kAbsBlock) return 0;
            CopyBlock(block, s + i, kAbsBlock);
            if (_decode_6byte_(block, at) != 0) return 0;
            part.SetAtGrow(part.GetSize(), at);
            i += kAbsBlock;
        } else if (c == ';') {
            // The running position is not reset here, so a following part may open with a delta
            // from the last point of this one.
            g->AddPart(&part);
            part.SetSize(0);
            ++i;
        } else {
            if (len - i < kDeltaBlock) return 0;
            CopyBlock(block, s + i, kDeltaBlock);
            if (_decode_4byte_(block, at) != 0) return 0;
            part.SetAtGrow(part.GetSize(), at);
            i += kDeltaBlock;
        }
    }
    return 1;
}

int CComplexPt::JsonToComplexPt(char* text, EVECTORTYPE t) {
    if (!text) return 0;
    Clean();
    // Must come before decode_geo_diff, which reads the type back from this object to pick the
    // marker it expects.
    SetType(t);

    // Fields are pointers into text, which is not cut at the '|'; a field therefore runs on to the
    // end of the text, and CopyBlock limits what the block decoder sees.
    CVArray<char*, char*> fields;
    fields.SetAtGrow(0, text);
    for (char* c = text; *c; ++c)
        if (*c == '|') fields.SetAtGrow(fields.GetSize(), c + 1);

    char block[kAbsBlock + 1];
    if (fields.GetSize() == 1) {
        if (t != VECTOR_POINT || !text[0]) return 0;
        _VPoint p = {0, 0};
        CopyBlock(block, text + 1, kAbsBlock);
        if (_decode_6byte_(block, p) != 0) return 0;
        CVPointArray one;
        one.SetAtGrow(0, p);
        return AddPart(&one) ? t : 0;
    }
    if (fields.GetSize() != 3) return 0;
    if (fields[1] - fields[0] != static_cast<long>(kCornerField) &&
        fields[2] - fields[1] != static_cast<long>(kCornerField))
        return 0;
    _VPoint lo = {0, 0}, hi = {0, 0};
    for (int f = 0; f < 2; ++f) {
        if (!fields[f][0]) return 0;
        CopyBlock(block, fields[f] + 1, kAbsBlock);
        if (_decode_6byte_(block, f == 0 ? lo : hi) != 0) return 0;
    }
    m_mbr.minx = lo.x;
    m_mbr.miny = lo.y;
    m_mbr.maxx = hi.x;
    m_mbr.maxy = hi.y;
    return decode_geo_diff(fields[2], this);
}

// out needs 4 characters for each started group of 3 input bytes, plus the NUL: "abc" becomes
// "YWJj" and "a" becomes "YQ==".
void encode(char* out, const char* in) {
    if (!out || !in) return;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(in);
    size_t n = std::strlen(in), o = 0, i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t(s[i]) << 16) | (uint32_t(s[i + 1]) << 8) | s[i + 2];
        out[o++] = _base_chars_[(v >> 18) & 63];
        out[o++] = _base_chars_[(v >> 12) & 63];
        out[o++] = _base_chars_[(v >> 6) & 63];
        out[o++] = _base_chars_[v & 63];
    }
    if (n - i == 1) {
        const uint32_t v = uint32_t(s[i]) << 16;
        out[o++] = _base_chars_[(v >> 18) & 63];
        out[o++] = _base_chars_[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (n - i == 2) {
        const uint32_t v = (uint32_t(s[i]) << 16) | (uint32_t(s[i + 1]) << 8);
        out[o++] = _base_chars_[(v >> 18) & 63];
        out[o++] = _base_chars_[(v >> 12) & 63];
        out[o++] = _base_chars_[(v >> 6) & 63];
        out[o++] = '=';
    }
    out[o] = '\0';
}

bool is_base64_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int decode(char* out, const char* in) {
    if (!out) return -1;
    if (!in) return -2;
    int written = 0, k = 0;
    uint32_t group = 0;
    // The first '=' or foreign character ends the input without an error, and the test keeps
    // _char2num_ from returning -1 here.
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(in); *s && *s != '=' && is_base64_char(*s); ++s) {
        group = (group << 6) | static_cast<uint32_t>(_char2num_(static_cast<char>(*s)));
        if (++k == 4) {
            out[written++] = static_cast<char>(group >> 16);
            out[written++] = static_cast<char>(group >> 8);
            out[written++] = static_cast<char>(group);
            group = 0;
            k = 0;
        }
    }
    // A final group of k characters carries k - 1 whole bytes.
    if (k > 1) {
        // The missing digits are shifted in as zeros: "YQ" leaves group 0x610, which becomes
        // 0x610000 and yields the byte 0x61. A lone character holds just 6 bits and is dropped.
        group <<= 6 * (4 - k);
        out[written++] = static_cast<char>(group >> 16);
        if (k == 3) out[written++] = static_cast<char>(group >> 8);
    }
    return written;
}

}  // namespace zmengine
