#include "VCMMap.h"

#include <cstring>

#include "VGlobalMan.h"
#include "VMem.h"
#include "VString.h"

namespace zmengine {

namespace {

unsigned Get16(const char* p) {
    return static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8;
}

// The byte count of a lax UTF-8 character from its lead byte, and the bits
// the lead byte gives its code point: below 0xC0 a byte stands for itself.
inline int LaxUtf8Lead(unsigned b, unsigned& cp) {
    if (b < 0xC0) {
        cp = b;
        return 1;
    }
    const int len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
    cp = b & (0x7Fu >> len);
    return len;
}

const CVCMMap* Map() {
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    return man ? man->m_pCMMap : nullptr;
}

}  // namespace

CVCMMap::CVCMMap()
    : m_mmHeader(), m_wmHeader(), m_pMMSections(nullptr), m_pWMSections(nullptr), m_pWMCells(nullptr) {}

CVCMMap::~CVCMMap() {
    ReleaseData(EV_MULTIBYTE_TO_WIDE);
    ReleaseData(EV_WIDE_TO_MULTIBYTE);
}

int CVCMMap::InitVCMMap(unsigned short*) {
    InitializeMapData(reinterpret_cast<const char*>(g_MPData), EV_MULTIBYTE_TO_WIDE);
    InitializeMapData(reinterpret_cast<const char*>(g_WPData), EV_WIDE_TO_MULTIBYTE);
    return 1;
}

int CVCMMap::InitializeMapData(const char* data, EVConversionType type) {
    if (type != EV_MULTIBYTE_TO_WIDE && type != EV_WIDE_TO_MULTIBYTE) return 1;
    ReleaseData(type);
    Header& h = type == EV_MULTIBYTE_TO_WIDE ? m_mmHeader : m_wmHeader;
    Section*& sections = type == EV_MULTIBYTE_TO_WIDE ? m_pMMSections : m_pWMSections;
    h.magic = static_cast<uint16_t>(Get16(data));
    h.version = static_cast<uint16_t>(Get16(data + 2));
    h.sectionCount = static_cast<uint16_t>(Get16(data + 4));
    h.reserved = static_cast<uint16_t>(Get16(data + 6));
    if (h.sectionCount == 0) return 1;
    const size_t bytes = sizeof(Section) * h.sectionCount;
    sections = static_cast<Section*>(CVMem::Allocate(bytes));
    if (!sections) return 1;
    std::memset(sections, 0, bytes);
    const char* values = data + 8 + 4 * h.sectionCount;
    for (unsigned i = 0; i < h.sectionCount; ++i) {
        Section& s = sections[i];
        s.first = static_cast<uint16_t>(Get16(data + 8 + 4 * i));
        s.count = static_cast<uint16_t>(Get16(data + 10 + 4 * i));
        if (s.count == 0) continue;
        // A section whose values cannot be had stays without them, so its
        // codes convert to nothing.
        s.values = static_cast<uint16_t*>(CVMem::Allocate(2ul * s.count));
        if (s.values)
            for (unsigned k = 0; k < s.count; ++k) s.values[k] = static_cast<uint16_t>(Get16(values + 2 * k));
        values += 2 * s.count;
    }
    if (type == EV_WIDE_TO_MULTIBYTE) BuildWideCells();
    return 1;
}

void CVCMMap::BuildWideCells() {
    const unsigned kUnits = 0x10000;
    m_pWMCells = static_cast<uint16_t*>(CVMem::Allocate(2ul * kUnits));
    if (!m_pWMCells) return;  // conversions then search the sections
    std::memset(m_pWMCells, 0xFF, 2ul * kUnits);
    const Section* s = m_pWMSections;
    const unsigned n = m_wmHeader.sectionCount;
    // Copying the sections gives what the search finds only when they are in
    // order and apart; other data is read through the search itself.
    bool ordered = true;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned end = s[i].first + s[i].count;
        if (end > kUnits || (i + 1 < n && end > s[i + 1].first)) ordered = false;
    }
    auto keep = [](int cell) { return cell >= 0 && cell != 0xFFFF && (cell < 0x80 || cell > 0xFF); };
    if (ordered) {
        for (unsigned i = 0; i < n; ++i) {
            if (!s[i].values) continue;
            for (unsigned k = 0; k < s[i].count; ++k)
                if (keep(s[i].values[k])) m_pWMCells[s[i].first + k] = s[i].values[k];
        }
        return;
    }
    for (unsigned u = 0x80; u < kUnits; ++u) {
        const int cell = Lookup(static_cast<unsigned short>(u), EV_WIDE_TO_MULTIBYTE);
        if (keep(cell)) m_pWMCells[u] = static_cast<uint16_t>(cell);
    }
}

int CVCMMap::FindSectionIndex(unsigned short code, EVConversionType type) const {
    if (type != EV_MULTIBYTE_TO_WIDE && type != EV_WIDE_TO_MULTIBYTE) return -1;
    const Section* s = type == EV_MULTIBYTE_TO_WIDE ? m_pMMSections : m_pWMSections;
    const int n = (type == EV_MULTIBYTE_TO_WIDE ? m_mmHeader : m_wmHeader).sectionCount;
    if (!s || n == 0) return -1;
    auto holds = [&](int i) { return code >= s[i].first && code < s[i].first + s[i].count; };
    if (code < s[0].first || code >= s[n - 1].first + s[n - 1].count) return -1;
    if (holds(0)) return 0;
    if (holds(n - 1)) return n - 1;
    int lo = 0, hi = n - 2;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (holds(mid)) return mid;
        if (s[mid].first > code)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

int CVCMMap::Lookup(unsigned short code, EVConversionType type) const {
    const int i = FindSectionIndex(code, type);
    if (i < 0) return -1;
    const Section& s = (type == EV_MULTIBYTE_TO_WIDE ? m_pMMSections : m_pWMSections)[i];
    return s.values ? s.values[code - s.first] : -1;
}

void CVCMMap::ReleaseData(EVConversionType type) {
    if (type != EV_MULTIBYTE_TO_WIDE && type != EV_WIDE_TO_MULTIBYTE) return;
    if (type == EV_WIDE_TO_MULTIBYTE) {
        CVMem::Deallocate(m_pWMCells);
        m_pWMCells = nullptr;
    }
    Section*& sections = type == EV_MULTIBYTE_TO_WIDE ? m_pMMSections : m_pWMSections;
    if (!sections) return;
    const unsigned n = (type == EV_MULTIBYTE_TO_WIDE ? m_mmHeader : m_wmHeader).sectionCount;
    for (unsigned i = 0; i < n; ++i) CVMem::Deallocate(sections[i].values);
    CVMem::Deallocate(sections);
    sections = nullptr;
}

int VUtil_MultiByteToWideChar(unsigned int codePage, const char* src, int srcLength,
                              unsigned short* dst, int dstSize) {
    if (!src || srcLength <= 0) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    int i = 0, out = 0;
    if (codePage == 0) {
        const CVCMMap* map = Map();
        while (i < srcLength && s[i]) {
            const unsigned b = s[i];
            int unit;
            if (b < 0x80) {
                unit = static_cast<int>(b);
                i += 1;
            } else if (b == 0x80) {
                unit = 0x20AC;
                i += 1;
            } else if (b == 0xFF) {
                // Skipped with its follower when writing too, so that the
                // count stays an upper bound of what is written; a follower
                // that is the end of the text is not stepped over.
                i += i + 1 < srcLength && s[i + 1] ? 2 : 1;
                continue;
            } else {
                if (i + 1 >= srcLength) break;  // lead byte cut off by the end
                const unsigned code = b << 8 | s[i + 1];
                i += 2;
                if (!dst) {
                    ++out;
                    continue;
                }
                unit = map ? map->Lookup(static_cast<unsigned short>(code), EV_MULTIBYTE_TO_WIDE) : -1;
                if (unit < 0 || unit == 0xFFFF) continue;
            }
            if (dst) {
                if (out >= dstSize) break;
                dst[out] = static_cast<unsigned short>(unit);
            }
            ++out;
        }
        return out;
    }
    // UTF-8, decoded laxly: continuation bytes are not checked and only the
    // low 16 bits of a code point are kept.
    while (i < srcLength && s[i]) {
        unsigned cp;
        const int len = LaxUtf8Lead(s[i], cp);
        if (len > srcLength - i) break;
        for (int k = 1; k < len; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
        if (dst) {
            if (out >= dstSize) break;
            dst[out] = static_cast<unsigned short>(cp & 0xFFFF);
        }
        ++out;
        i += len;
    }
    return i;
}

int VUtil_WideCharToMultiByte(unsigned int codePage, const unsigned short* src, int srcLength,
                              char* dst, int dstSize, const char*, int*) {
    if (!src) return 0;
    int out = 0;
    const CVCMMap* map = codePage == 0 ? Map() : nullptr;
    unsigned char bytes[3];
    for (int i = 0; (srcLength < 0 || i < srcLength) && src[i]; ++i) {
        const unsigned u = src[i];
        int n;
        if (u < 0x80) {
            bytes[0] = static_cast<unsigned char>(u);
            n = 1;
        } else if (codePage == 0) {
            const int cell = map ? map->Lookup(static_cast<unsigned short>(u), EV_WIDE_TO_MULTIBYTE) : -1;
            if (cell < 0 || cell == 0xFFFF || (cell >= 0x80 && cell <= 0xFF)) continue;
            bytes[0] = static_cast<unsigned char>(cell & 0xFF);
            bytes[1] = static_cast<unsigned char>(cell >> 8);
            n = 2;
        } else if (u < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | u >> 6);
            bytes[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            n = 2;
        } else {
            bytes[0] = static_cast<unsigned char>(0xE0 | u >> 12);
            bytes[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            n = 3;
        }
        if (dst) {
            if (out + n > dstSize) break;
            std::memcpy(dst + out, bytes, static_cast<size_t>(n));
        }
        out += n;
    }
    if (codePage != 0 && out > 0) return out + 1;
    return out;
}

namespace {

// The two passes through 16-bit units: what conversions fall back to when the
// unit index could not be had.
char* Utf8ToAnsicByUnits(const char* bytes, int length, unsigned int& outCount) {
    const int u = VUtil_MultiByteToWideChar(65001, bytes, length, nullptr, 0);
    unsigned short* units = V_New<unsigned short>(static_cast<unsigned>(u) + 1);
    if (!units) return nullptr;
    VUtil_MultiByteToWideChar(65001, bytes, length, units, u + 1);
    const int n = VUtil_WideCharToMultiByte(0, units, u, nullptr, 0, nullptr, nullptr);
    outCount = static_cast<unsigned>(n) + 1;
    char* text = V_New<char>(static_cast<unsigned>(n) + 1);
    if (text) VUtil_WideCharToMultiByte(0, units, u, text, n + 1, nullptr, nullptr);
    V_Delete(units);
    return text;
}

// Copies eight bytes and gives how many of them, from the first, are in
// 0x01..0x7F: a byte with its high bit set, or one that borrows as a zero
// byte, ends the run (only flags above the first one can be false).
inline size_t PlainAsciiRun8(const unsigned char* p, char* out) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    std::memcpy(out, &w, 8);
    const uint64_t stop = (w | (w - 0x0101010101010101ull)) & 0x8080808080808080ull;
    if (!stop) return 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<size_t>(__builtin_ctzll(stop)) >> 3;
#else
    size_t k = 0;
    while (p[k] && p[k] < 0x80) ++k;
    return k;
#endif
}

// Both passes in one: each character is decoded as the lax UTF-8 reader does
// and written as the wide-to-GBK writer would, ending where either would end
// (the end of the input, a zero byte, a cut character, a zero unit); returns
// the bytes written. Only a stray byte (below 0xC0) can give more bytes than
// it takes: out has room for one byte per input byte, or for two when
// doubled is set; without it such a byte gives kNeedsRoom instead.
const size_t kNeedsRoom = ~size_t(0);

size_t Utf8ToGbkCells(const unsigned char* s, size_t n, const uint16_t* cells, char* out, bool doubled) {
    size_t o = 0, i = 0;
    while (i < n) {
        if (n - i >= 8) {
            const size_t k = PlainAsciiRun8(s + i, out + o);
            i += k;
            o += k;
            if (k == 8) continue;
        }
        const unsigned b = s[i];
        unsigned cp;
        if (b < 0x80) {
            if (b == 0) break;
            out[o++] = static_cast<char>(b);
            ++i;
            continue;
        }
        if ((b & 0xF0) == 0xE0) {  // the common case, a character of three bytes
            if (n - i < 3) break;
            cp = (b & 0x0F) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
            i += 3;
        } else {
            const size_t len = static_cast<size_t>(LaxUtf8Lead(b, cp));
            if (len > n - i) break;
            for (size_t k = 1; k < len; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
            i += len;
        }
        const unsigned unit = cp & 0xFFFF;
        if (unit < 0x80) {
            if (unit == 0) break;
            out[o++] = static_cast<char>(unit);
            continue;
        }
        const unsigned cell = cells ? cells[unit] : 0xFFFFu;
        if (cell == 0xFFFF) continue;
        if (b < 0xC0 && !doubled) return kNeedsRoom;
        out[o] = static_cast<char>(cell & 0xFF);
        out[o + 1] = static_cast<char>(cell >> 8);
        o += 2;
    }
    return o;
}

}  // namespace

char* Utf8ToAnsic(const char* bytes, unsigned int count, unsigned int& outCount) {
    const int length = static_cast<int>(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count);
    const CVCMMap* map = Map();
    const uint16_t* cells = map ? map->m_pWMCells : nullptr;
    if ((map && map->m_pWMSections && !cells) || length > 0x3FFFFFFF)
        return Utf8ToAnsicByUnits(bytes, length, outCount);
    size_t n = 0;
    char* work = nullptr;
    if (bytes && length > 0) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
        const size_t in = static_cast<size_t>(length);
        // Well-formed text never needs the doubled room.
        for (int pass = 0; pass < 2; ++pass) {
            const bool doubled = pass == 1;
            CVMem::Deallocate(work);
            work = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>((doubled ? 2 : 1) * in + 1)));
            if (!work) return nullptr;
            n = Utf8ToGbkCells(s, in, cells, work, doubled);
            if (n != kNeedsRoom) break;
        }
    }
    outCount = static_cast<unsigned>(n) + 1;
    char* text = V_New<char>(static_cast<unsigned>(n) + 1);
    if (text && n) std::memcpy(text, work, n);
    CVMem::Deallocate(work);
    return text;
}

// Written straight into the result's units: a URL is encoded for every
// request, and growing the result piece by piece cost a copy per byte.
CVString UrlEncode(const CVString& text) {
    CVString result;
    if (text.IsEmpty()) return result;
    const unsigned short* units = text;
    const int n = VUtil_WideCharToMultiByte(65001, units, text.GetLength(), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return result;
    char* utf8 = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(n)));
    if (!utf8) return result;
    std::memset(utf8, 0, static_cast<size_t>(n));
    VUtil_WideCharToMultiByte(65001, units, text.GetLength(), utf8, n, nullptr, nullptr);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
    const int len = n - 1;
    int count = 0;
    for (int i = 0; i < len; ++i) {
        const unsigned b = s[i];
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
            ++count;
        } else if (b >= 0x82 && b <= 0xFD && i + 1 < len && s[i + 1] > 0x41) {
            count += 6;
            ++i;
        } else {
            count += 3;
        }
    }
    unsigned short* out = count > 0 ? result.GetBufferSetLength(count) : nullptr;
    if (!out) {
        CVMem::Deallocate(utf8);
        return CVString();
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < len; ++i) {
        const unsigned b = s[i];
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
            *out++ = static_cast<unsigned short>(b);
            continue;
        }
        *out++ = '%';
        *out++ = static_cast<unsigned short>(kHex[b >> 4]);
        *out++ = static_cast<unsigned short>(kHex[b & 15]);
        // The byte after one in 0x82..0xFD goes encoded too when above 'A'.
        if (b >= 0x82 && b <= 0xFD && i + 1 < len && s[i + 1] > 0x41) {
            ++i;
            *out++ = '%';
            *out++ = static_cast<unsigned short>(kHex[s[i] >> 4]);
            *out++ = static_cast<unsigned short>(kHex[s[i] & 15]);
        }
    }
    CVMem::Deallocate(utf8);
    return result;
}

int Hex2Int(const char* text) {
    unsigned value = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            return -1;
        value = value * 16 + d;
    }
    return static_cast<int>(value);
}

}  // namespace zmengine
