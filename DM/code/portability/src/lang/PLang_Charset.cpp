// Charset handles over the C library's iconv, with UTF-16LE as the internal
// side of every conversion. UTF-8 and UTF-16LE text that is well formed is
// converted here without iconv, which is most of what readers and writers
// see; iconv takes over at the first place it has to judge.
#include "PLang_Charset.h"

#include "DM_NoMemory.h"
#include "CharsetIconvPass.hpp"
#include "PLang_Error.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "TLang.h"

#include <atomic>
#include <errno.h>
#include <iconv.h>
#include <mutex>
#include <new>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// An iconv descriptor carries shift state through a pass, so each handle's
// passes run one at a time under its lock; handles are shared by every
// thread that converts.
struct PLang_Charset {
    // Index into kCharsets and gCache, below kCharsetCount; it also selects the native step and
    // the UTF-16 mark handling.
    uint32_t id;
    iconv_t encoder; // UTF-16LE -> charset
    iconv_t decoder; // charset -> UTF-16LE
    // Covers both descriptors, and is held from a pass's first use of iconv until that pass ends.
    std::mutex lock;
};

namespace {

constexpr uint32_t kCharsetCount = 9;
// What iconv_open returns on failure; in a handle it marks a descriptor that is not open.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// A row's position in kCharsets is the charset's id. maxBytesPerUnit serves to size output buffers
// and, for UTF-16, leaves out the two bytes of the mark.
struct CharsetInfo {
    const char *name;
    uint32_t maxBytesPerUnit;
};

constexpr CharsetInfo kCharsets[kCharsetCount] = {
    {"UTF-8", 4},      {"UTF-16", 2}, {"UTF-16LE", 2}, {"UTF-16BE", 2}, {"US-ASCII", 1},
    {"ISO-8859-1", 1}, {"EUC-CN", 4}, {"BIG5", 2},     {"GB18030", 4},
};

struct NameRow {
    const char *name;
    uint32_t id;
};

// Upper-case names in ascending byte order, searched by halving.
constexpr NameRow kNames[] = {
    {"ANSI_X3.4-1968", 4}, {"ANSI_X3.4-1986", 4}, {"ASCII", 4},       {"BIG-5", 7},           {"BIG-FIVE", 7},
    {"BIG5", 7},           {"BIGFIVE", 7},        {"CN-BIG5", 7},     {"CP367", 4},           {"CP819", 5},
    {"CSASCII", 4},        {"CSBIG5", 7},         {"CSGB2312", 6},    {"CSISOLATIN1", 5},     {"EUC-CN", 6},
    {"EUCCN", 6},          {"GB18030", 8},        {"GB2312", 6},      {"IBM367", 4},          {"IBM819", 5},
    {"ISO-8859-1", 5},     {"ISO-IR-100", 5},     {"ISO-IR-6", 4},    {"ISO646-US", 4},       {"ISO8859-1", 5},
    {"ISO_646.IRV:1991", 4}, {"ISO_8859-1", 5},   {"ISO_8859-1:1987", 5}, {"L1", 5},          {"LATIN1", 5},
    {"US", 4},             {"US-ASCII", 4},       {"UTF-16", 1},      {"UTF-16BE", 3},        {"UTF-16LE", 2},
    {"UTF-8", 0},          {"UTF8", 0},
};
constexpr uint32_t kNameCount = sizeof kNames / sizeof kNames[0];
static_assert(kNameCount == 37, "the alias table has 37 rows");

// "UTF-16" output is a byte-order mark FE FF followed by big-endian units,
// at the start of every pass; the C library's own "UTF-16" encoder would
// write host order, so the encoder is the big-endian one.
constexpr uint32_t kUtf16 = 1;
const char *encoderName(uint32_t id) { return id == kUtf16 ? "UTF-16BE" : kCharsets[id].name; }

// One slot per id, filled on the first query. The cache owns these handles and callers borrow
// them.
std::atomic<PLang_Charset *> gCache[kCharsetCount];
// Points at a handle that gCache owns, so it is never closed through this pointer; null before
// init and after uninit.
std::atomic<PLang_Charset *> gDefault{nullptr};
// Serialises filling and emptying the cache; lookups of a filled slot take
// no lock.
std::mutex gCacheLock;

// Must be given errno straight after the failed call. EINVAL means that the input ends inside a
// character, such as a lone C3 at the end of UTF-8 text.
DM_Status iconvStatus(int err)
{
    switch (err) {
    case E2BIG:
        return PLANG_E_CONV_OUTPUT_FULL;
    case EINVAL:
        return PLANG_E_CONV_TRUNCATED;
    case EILSEQ:
        return PLANG_E_CONV_INVALID;
    default:
        return PLANG_FAILURE;
    }
}

// Moves outp and outLeft past what iconv wrote even when it stops with an error, so that pass can
// still count the output. How far the input was read stays local. A result other than -1 is a
// count of irreversible conversions and passes as success.
DM_Status run(iconv_t cd, const char *in, size_t inLen, char *&outp, size_t &outLeft)
{
    char *inp = const_cast<char *>(in);
    if (iconv(cd, &inp, &inLen, &outp, &outLeft) == static_cast<size_t>(-1))
        return iconvStatus(errno);
    return PLANG_OK;
}

// The caller checks for two free bytes beforehand and lowers outLeft itself. The low byte goes
// first on any host: 0x20AC is written as AC 20.
inline void putUnit(char *&outp, uint32_t u)
{
    outp[0] = static_cast<char>(u & 0xFF);
    outp[1] = static_cast<char>(u >> 8);
    outp += 2;
}

inline bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Well-formed UTF-8 to UTF-16LE while it lasts and fits; returns the bytes
// taken. Anything else (ill-formed or cut-off sequences, a full output) is
// left where it starts, so that iconv decides it exactly as before.
size_t nativeFromUtf8(const unsigned char *b, size_t n, char *&outp, size_t &outLeft)
{
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Runs of ASCII, sixteen bytes at a time: each byte and a zero byte
        // make a little-endian unit.
        while (i + 16 <= n && outLeft >= 32) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
            // The mask has one bit for each byte of 0x80 or above. A block with such a byte is
            // left to the smaller steps below, which take the ASCII in front of it.
            if (_mm_movemask_epi8(v) != 0)
                break;
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i *>(outp), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(outp + 16), _mm_unpackhi_epi8(v, zero));
            outp += 32;
            outLeft -= 32;
            i += 16;
        }
#endif
        // Runs of ASCII, eight bytes at a time while the output has room.
        while (i + 8 <= n && outLeft >= 16) {
            uint64_t word;
            memcpy(&word, b + i, 8);
            if (word & 0x8080808080808080ull)
                break;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // Each byte spread to the low half of a 16-bit unit, four at a
            // time in a register.
            uint64_t units[2] = {word & 0xFFFFFFFFull, word >> 32};
            // Bytes 41 42 43 44 load as 0x44434241. The first step gives 0x0000444300004241 and
            // the second 0x0044004300420041, which lies in memory as 41 00 42 00 43 00 44 00.
            for (uint64_t &u : units) {
                u = (u | (u << 16)) & 0x0000FFFF0000FFFFull;
                u = (u | (u << 8)) & 0x00FF00FF00FF00FFull;
            }
            memcpy(outp, units, 16);
#else
            for (int k = 0; k < 8; ++k) {
                outp[2 * k] = static_cast<char>(b[i + k]);
                outp[2 * k + 1] = 0;
            }
#endif
            outp += 16;
            outLeft -= 16;
            i += 8;
        }
        // The runs above may have used up the input, and b[i] would then lie past its end.
        if (i >= n)
            break;
        const unsigned char c = b[i];
        if (c < 0x80) {
            if (outLeft < 2)
                break;
            putUnit(outp, c);
            outLeft -= 2;
            i += 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (i + 2 > n || !continuation(b[i + 1]) || outLeft < 2)
                break;
            // C3 A9 gives (3 << 6) | 0x29 = 0xE9. Lead bytes C0 and C1 are not accepted, as they
            // could only spell values below 0x80 in two bytes.
            putUnit(outp, (static_cast<uint32_t>(c & 0x1F) << 6) | (b[i + 1] & 0x3F));
            outLeft -= 2;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (i + 3 > n || !continuation(b[i + 1]) || !continuation(b[i + 2]) || outLeft < 2)
                break;
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
            const uint32_t u = (static_cast<uint32_t>(c & 0x0F) << 12) | (static_cast<uint32_t>(b[i + 1] & 0x3F) << 6) |
                               (b[i + 2] & 0x3F);
            // The lead byte alone does not rule these out: E0 80 80 comes to 0, which is an
            // overlong form, and ED A0 80 comes to D800, a surrogate.
            if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF))
                break;
            putUnit(outp, u);
            outLeft -= 2;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (i + 4 > n || !continuation(b[i + 1]) || !continuation(b[i + 2]) || !continuation(b[i + 3]) ||
                outLeft < 4)
                break;
            const uint32_t u = (static_cast<uint32_t>(c & 0x07) << 18) | (static_cast<uint32_t>(b[i + 1] & 0x3F) << 12) |
                               (static_cast<uint32_t>(b[i + 2] & 0x3F) << 6) | (b[i + 3] & 0x3F);
            // F0 80 80 80 comes to 0, an overlong form, and F4 90 80 80 to 0x110000, past the last
            // code point.
            if (u < 0x10000 || u > 0x10FFFF)
                break;
            // F0 9F 98 80 is 0x1F600. Less 0x10000 that is 0xF600, whose upper part 0x3D gives
            // D83D and lower ten bits 0x200 give DE00.
            putUnit(outp, 0xD800 + ((u - 0x10000) >> 10));
            putUnit(outp, 0xDC00 + ((u - 0x10000) & 0x3FF));
            outLeft -= 4;
            i += 4;
        } else {
            // A stray continuation byte, C0, C1, or F5 and above cannot start a character.
            break;
        }
    }
    return i;
}

// Needs i + 1 inside the buffer. Reading single bytes works at any alignment and on any host
// order.
inline uint32_t unitAt(const unsigned char *b, size_t i) { return b[i] | (static_cast<uint32_t>(b[i + 1]) << 8); }

// UTF-16LE to UTF-8 for scalar values and whole pairs while they fit;
// returns the bytes taken, leaving the rest to iconv as above.
size_t nativeToUtf8(const unsigned char *b, size_t n, char *&outp, size_t &outLeft)
{
    size_t i = 0;
    // An odd last byte is not taken, so the result is then below n and the converter hands that
    // byte to iconv.
    while (i + 2 <= n) {
        const uint32_t u = unitAt(b, i);
        if (u < 0x80) {
            if (outLeft < 1)
                break;
            *outp++ = static_cast<char>(u);
            outLeft -= 1;
            i += 2;
        } else if (u < 0x800) {
            if (outLeft < 2)
                break;
            *outp++ = static_cast<char>(0xC0 | (u >> 6));
            *outp++ = static_cast<char>(0x80 | (u & 0x3F));
            outLeft -= 2;
            i += 2;
        } else if (u < 0xD800 || u > 0xDFFF) {
            // U+20AC becomes E2 82 AC: the top four bits, the middle six and the low six.
            if (outLeft < 3)
                break;
            *outp++ = static_cast<char>(0xE0 | (u >> 12));
            *outp++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *outp++ = static_cast<char>(0x80 | (u & 0x3F));
            outLeft -= 3;
            i += 2;
        } else {
            // Stops at a low surrogate that comes first, at a pair cut by the end of the input,
            // and where four bytes do not fit.
            if (u > 0xDBFF || i + 4 > n || outLeft < 4)
                break;
            const uint32_t low = unitAt(b, i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                break;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
            const uint32_t v = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            *outp++ = static_cast<char>(0xF0 | (v >> 18));
            *outp++ = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
            *outp++ = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            *outp++ = static_cast<char>(0x80 | (v & 0x3F));
            outLeft -= 4;
            i += 4;
        }
    }
    return i;
}

// UTF-16LE to itself: copies scalar values and whole pairs while they fit.
size_t nativeUtf16Copy(const unsigned char *b, size_t n, char *&outp, size_t &outLeft)
{
    size_t i = 0;
    while (i + 2 <= n && outLeft >= 2) {
        const uint32_t u = unitAt(b, i);
        // Grows to 4 for a pair, after the room for it is checked, so a pair is copied whole or
        // not at all.
        size_t len = 2;
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (u > 0xDBFF || i + 4 > n || outLeft < 4)
                break;
            const uint32_t low = unitAt(b, i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                break;
            len = 4;
        }
        memcpy(outp, b + i, len);
        outp += len;
        outLeft -= len;
        i += len;
    }
    return i;
}

using NativeStep = size_t (*)(const unsigned char *, size_t, char *&, size_t &);

// Null sends the whole input through iconv. UTF-16LE uses the same copy both ways, since both
// sides have the same form.
NativeStep nativeStep(uint32_t id, bool encode)
{
    if (id == PLANG_CHARSET_UTF8)
        return encode ? nativeToUtf8 : nativeFromUtf8;
    if (id == PLANG_CHARSET_UTF16LE)
        return nativeUtf16Copy;
    return nullptr;
}

// One pass's converter: the native step where there is one, and the
// handle's iconv descriptor for whatever it leaves. The descriptor is locked
// and reset on first use only, so passes over valid text share nothing.
class Converter {
public:
    // The lock is only tied to the handle here, not taken; it is released when the converter is
    // destroyed at the end of the pass.
    Converter(PLang_Charset *h, bool encode, plang_charset::Path path)
        : h_(h), encode_(encode), native_(path == plang_charset::Path::Native ? nativeStep(h->id, encode) : nullptr),
          lock_(h->lock, std::defer_lock)
    {
    }

    // May run several times within a pass, once for each stretch of input, with outp and outLeft
    // carried from one call to the next.
    DM_Status operator()(const char *in, size_t inLen, char *&outp, size_t &outLeft)
    {
        if (native_ != nullptr) {
            const size_t done = native_(reinterpret_cast<const unsigned char *>(in), inLen, outp, outLeft);
            // Everything was converted, so neither the lock nor the descriptor is touched.
            // Otherwise outp already stands behind the native output and iconv goes on from there;
            // if the output is full, it is iconv that reports it.
            if (done == inLen)
                return PLANG_OK;
            in += done;
            inLen -= done;
        }
        iconv_t cd = encode_ ? h_->encoder : h_->decoder;
        // The lock comes before the reset because other threads use the same descriptor. Later
        // stretches of the pass skip both and carry on in the state the descriptor was left in.
        if (!lock_.owns_lock()) {
            lock_.lock();
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        return run(cd, in, inLen, outp, outLeft);
    }

private:
    PLang_Charset *h_;
    bool encode_;
    NativeStep native_;
    std::unique_lock<std::mutex> lock_;
};

// While the embedding application's switch is on, the lone byte 0xFD
// stands for U+00FD both ways; the text between such places is converted
// as usual.
DM_Status runUtf8KeepingFd(Converter &convert, bool encode, const char *in, size_t inLen, char *&outp, size_t &outLeft)
{
    const auto *b = reinterpret_cast<const unsigned char *>(in);
    const size_t step = encode ? 2 : 1;
    size_t start = 0;
    // Decoding 61 FD 62 converts 61 to 61 00, adds FD 00, sets start to 2 and leaves 62 to the
    // last call. Well-formed UTF-8 has no byte FD, so this cannot cut into a valid character.
    for (size_t i = 0; i + step <= inLen; i += step) {
        // When encoding, the whole unit must be U+00FD: U+01FD is stored as FD 01 and is converted
        // as usual.
        if (b[i] != 0xFD || (encode && b[i + 1] != 0))
            continue;
        DM_Status st = convert(in + start, i - start, outp, outLeft);
        if (st != PLANG_OK)
            return st;
        // U+00FD takes one byte on the UTF-8 side and a two-byte unit on the other.
        const size_t need = encode ? 1 : 2;
        if (outLeft < need)
            return PLANG_E_CONV_OUTPUT_FULL;
        *outp++ = static_cast<char>(0xFD);
        if (!encode)
            *outp++ = 0;
        outLeft -= need;
        start = i + step;
    }
    return convert(in + start, inLen - start, outp, outLeft);
}

using plang_charset::pass;

// Also takes a handle with one or both descriptors not open, which is how
// PLang_Charset_createCharset cleans up after a failure.
void closeHandle(PLang_Charset *h)
{
    if (h == nullptr)
        return;
    if (h->encoder != kNoConverter)
        iconv_close(h->encoder);
    if (h->decoder != kNoConverter)
        iconv_close(h->decoder);
    delete h;
}

// Finds a charset id whatever the case of the name's ASCII letters. An unknown name sets id to
// PLANG_CHARSET_UNKNOWN and returns PLANG_E_UNKNOWN_CHARSET, while a failed conversion to upper
// case returns earlier and leaves id as it was.
DM_Status lookupName(const PLang_Char *name, uint32_t *id)
{
    if (name == nullptr || id == nullptr)
        return PLANG_E_NULL;
    // A short ASCII name, as every charset name is, is put in upper case
    // here, so that looking it up cannot run out of memory.
    char shortUpper[64];
    size_t n = 0;
    while (n + 1 < sizeof shortUpper && name[n] != 0 && static_cast<unsigned char>(name[n]) < 0x80) {
        char c = name[n];
        shortUpper[n++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    shortUpper[n] = 0;
    PLang_Char *upper = nullptr;
    DM_Status st = PLANG_OK;
    // The loop stopped before the end: the name has more than 63 characters or one outside ASCII.
    // Only then is a converted copy allocated.
    if (name[n] != 0) {
        uint32_t len = 0;
        st = PLang_String_toUpperCase(name, PLANG_TO_END, &upper, &len);
        if (st != PLANG_OK)
            return st;
    }
    // Frees the allocated copy on return; key may point into it, so it has to live through the
    // search.
    DM_Freed<PLang_Char> held(upper);
    const PLang_Char *key = upper != nullptr ? upper : shortUpper;
    uint32_t low = 0, high = kNameCount;
    st = PLANG_E_UNKNOWN_CHARSET;
    *id = PLANG_CHARSET_UNKNOWN;
    // The key lies in [low, high) if it is in the table at all. "GB18030" meets rows 18 (IBM367),
    // 9 (CP819), 14 (EUC-CN) and then its own row 16. A new row must keep the byte order, or names
    // near it are missed.
    while (low < high) {
        uint32_t mid = (low + high) / 2;
        int32_t c = PLang_String_compareTo(key, PLANG_TO_END, kNames[mid].name);
        if (c < 0) {
            high = mid;
        } else if (c > 0) {
            low = mid + 1;
        } else {
            *id = kNames[mid].id;
            st = PLANG_OK;
            break;
        }
    }
    return st;
}

} // namespace

namespace plang_charset {

// Sets produced on failure too, to the bytes written before the stop. The converter lives for this
// one call, and with it any lock on the handle.
DM_Status pass(PLang_Charset *h, bool encode, const char *in, size_t inLen, char *out, size_t capacity,
               size_t *produced, Path path)
{
    Converter convert(h, encode, path);
    char *outp = out;
    size_t outLeft = capacity;
    // The 0xFD treatment wraps the converter, so it applies to the native and the iconv-only path
    // alike.
    DM_Status st = h->id == PLANG_CHARSET_UTF8 && TLang_ignoreCertainInvalidChar()
                       ? runUtf8KeepingFd(convert, encode, in, inLen, outp, outLeft)
                       : convert(in, inLen, outp, outLeft);
    *produced = outLeft <= capacity ? capacity - outLeft : 0;
    return st;
}

} // namespace plang_charset

extern "C" {

// Makes a new handle outside the cache, so PLang_Charset_uninitCharset does not close it. The
// handle is passed out only when both descriptors are open.
DM_Status PLang_Charset_createCharset(uint32_t id, PLang_Charset **handle)
{
    if (handle == nullptr)
        return PLANG_E_NULL;
    if (id >= kCharsetCount)
        return PLANG_E_UNKNOWN_CHARSET;
    auto *h = new (std::nothrow) PLang_Charset();
    if (h == nullptr)
        return PLANG_E_NO_MEMORY;
    h->id = id;
    // Set before the decoder is opened: if that fails, closeHandle must not pass a descriptor that
    // was never opened to iconv_close.
    h->encoder = kNoConverter;
    h->decoder = iconv_open("UTF-16LE", kCharsets[id].name);
    DM_Status status = PLANG_OK;
    if (h->decoder == kNoConverter) {
        PLang_error(PLANG_E_NO_DEFAULT_CHARSET, &status, "Failed to get the iconv decoder");
    } else {
        h->encoder = iconv_open(encoderName(id), "UTF-16LE");
        if (h->encoder == kNoConverter)
            PLang_error(PLANG_E_NO_DEFAULT_CHARSET, &status, "Failed to get the iconv encoder");
    }
    if (status != PLANG_OK) {
        closeHandle(h);
        return status;
    }
    *handle = h;
    return PLANG_OK;
}

// Lends the cached handle for an id, making it on the first call. A failed creation leaves the
// slot empty, so a later call tries again.
DM_Status PLang_Charset_queryCharset(uint32_t id, PLang_Charset **handle)
{
    if (handle == nullptr)
        return PLANG_E_NULL;
    if (id >= kCharsetCount)
        return PLANG_E_UNKNOWN_CHARSET;
    PLang_Charset *h = gCache[id].load(std::memory_order_acquire);
    if (h == nullptr) {
        std::lock_guard<std::mutex> guard(gCacheLock);
        // Looked at again under the lock, since another thread may have filled the slot in the
        // meantime; without this, two handles could be made and one lost.
        h = gCache[id].load(std::memory_order_acquire);
        if (h == nullptr) {
            DM_Status st = PLang_Charset_createCharset(id, &h);
            if (st != PLANG_OK)
                return st;
            // Release pairs with the acquire load above, so a thread that sees the pointer also
            // sees the finished handle.
            gCache[id].store(h, std::memory_order_release);
        }
    }
    *handle = h;
    return PLANG_OK;
}

// Deletes the cached handles, so no conversion may be running and no borrowed handle may be used
// afterwards. Later queries fill the slots anew.
DM_Status PLang_Charset_uninitCharset(void)
{
    std::lock_guard<std::mutex> guard(gCacheLock);
    // Cleared first, so that the default is no longer handed out while the handle behind it is
    // being closed.
    gDefault.store(nullptr);
    for (std::atomic<PLang_Charset *> &h : gCache)
        closeHandle(h.exchange(nullptr));
    return PLANG_OK;
}

// Fills the cache ahead of use and makes the UTF-8 handle the default. gCacheLock must not be held
// here, because the calls below take it themselves and it is not recursive.
DM_Status PLang_Charset_initCharset(void)
{
    static const uint32_t order[kCharsetCount] = {0, 1, 3, 2, 4, 6, 5, 7, 8};
    DM_Status st = PLANG_OK;
    for (uint32_t id : order) {
        PLang_Charset *h = nullptr;
        st = PLang_Charset_queryCharset(id, &h);
        if (id == PLANG_CHARSET_UTF8 && st == PLANG_OK)
            gDefault.store(h, std::memory_order_release);
    }
    if (st != PLANG_OK)
        PLang_Charset_uninitCharset();
    return st;
}

DM_Status PLang_Charset_queryCharsetByName(const PLang_Char *name, PLang_Charset **handle)
{
    if (handle == nullptr)
        return PLANG_E_NULL;
    uint32_t id = 0;
    DM_Status st = lookupName(name, &id);
    return st != PLANG_OK ? st : PLang_Charset_queryCharset(id, handle);
}

// Returns PLANG_OK with a null handle when no default is set, so callers have to check the handle
// as well as the status.
DM_Status PLang_Charset_getDefaultCharset(PLang_Charset **handle)
{
    if (handle == nullptr)
        return PLANG_E_NULL;
    *handle = gDefault.load(std::memory_order_acquire);
    return PLANG_OK;
}

DM_Status PLang_Charset_getMaxBytesPerUChar(const PLang_Charset *handle, uint32_t *max)
{
    if (handle == nullptr || max == nullptr)
        return PLANG_E_NULL;
    *max = kCharsets[handle->id].maxBytesPerUnit;
    return PLANG_OK;
}

// Each name in kCharsets is also a row of kNames with the same id, so
// PLang_CharsetName_getCharsetNameFromStr leads from this name back to the id.
DM_Status PLang_Charset_getEncodingName(const PLang_Charset *handle, PLang_Char **name)
{
    if (handle == nullptr)
        return PLANG_E_NULL;
    return PLang_String_copy(kCharsets[handle->id].name, PLANG_TO_END, name);
}

// For UTF-16 each call with units starts with a mark: the unit 0x0041 becomes FE FF 00 41, with
// written 4. Text encoded in several calls thus gets several marks. On an error written keeps its
// old value, although out may hold some bytes.
DM_Status PLang_Charset_encodeBuffer(PLang_Charset *handle, const PLang_UChar *units, uint32_t unitCount,
                                     PLang_Char *out, uint32_t capacity, uint32_t *written)
{
    if (handle == nullptr || units == nullptr || out == nullptr || written == nullptr)
        return PLANG_E_NULL;
    size_t offset = 0;
    // The encoder is big-endian and writes no mark of its own. Empty input gets no mark either.
    if (handle->id == kUtf16 && unitCount > 0) {
        if (capacity < 2)
            return PLANG_E_CONV_OUTPUT_FULL;
        out[0] = static_cast<PLang_Char>(0xFE);
        out[1] = static_cast<PLang_Char>(0xFF);
        offset = 2;
    }
    size_t produced = 0;
    DM_Status st = pass(handle, true, reinterpret_cast<const char *>(units), static_cast<size_t>(unitCount) * 2,
                        out + offset, capacity - offset, &produced);
    if (st == PLANG_OK)
        *written = static_cast<uint32_t>(produced + offset);
    return st;
}

// Unlike encoding, this sets written on a conversion error as well, to the units decoded before
// it, so a caller can use the part that was good.
DM_Status PLang_Charset_decodeBuffer(PLang_Charset *handle, const PLang_Char *bytes, uint32_t byteCount,
                                     PLang_UChar *out, uint32_t capacity, uint32_t *written)
{
    if (handle == nullptr || bytes == nullptr || out == nullptr || written == nullptr)
        return PLANG_E_NULL;
    PLang_Charset *decoder = handle;
    if (handle->id == kUtf16) {
        // The C library's "UTF-16" decoder looks for a mark only on its
        // first use: every pass reads the mark itself and decodes in the
        // order it names (big-endian without one).
        const auto *b = reinterpret_cast<const unsigned char *>(bytes);
        bool little = byteCount >= 2 && b[0] == 0xFF && b[1] == 0xFE;
        bool big = byteCount >= 2 && b[0] == 0xFE && b[1] == 0xFF;
        // The mark is dropped from the input and yields no unit: FF FE 41 00 and FE FF 00 41 both
        // decode to the single unit 0x0041, as does 00 41 without a mark.
        if (little || big) {
            bytes += 2;
            byteCount -= 2;
        }
        PLang_Charset *ordered = nullptr;
        // The pass runs on the cached handle of the chosen order, under that handle's lock; the
        // UTF-16 handle's own decoder is not used here.
        DM_Status st = PLang_Charset_queryCharset(little ? PLANG_CHARSET_UTF16LE : PLANG_CHARSET_UTF16BE, &ordered);
        if (st != PLANG_OK)
            return st;
        decoder = ordered;
    }
    size_t produced = 0;
    DM_Status st = pass(decoder, false, bytes, byteCount, reinterpret_cast<char *>(out), static_cast<size_t>(capacity) * 2,
                        &produced);
    *written = static_cast<uint32_t>(produced / 2);
    return st;
}

// Converts by way of UTF-16LE in two steps, leaving out the step whose side already is UTF-16LE.
// The outputs are set only on success, and the result is a new block for the caller.
DM_Status PLang_Charset_convertFromCharsetToCharset(const PLang_Char *source, uint32_t *sourceLength, uint32_t fromId,
                                                    uint32_t toId, PLang_Char **out, uint32_t *outLength)
{
    if (source == nullptr || sourceLength == nullptr || out == nullptr || outLength == nullptr)
        return PLANG_E_NULL;
    if (fromId >= kCharsetCount || toId >= kCharsetCount)
        return PLANG_E_UNKNOWN_CHARSET;
    // Equal charsets and empty input are refused, not copied, so callers have to deal with these
    // two cases themselves.
    if (fromId == toId || *sourceLength == 0)
        return PLANG_FAILURE;
    uint32_t srcLen = *sourceLength;

    // Source to UTF-16LE.
    PLang_UChar *units = nullptr;
    uint32_t unitCount = 0;
    DM_Status st;
    if (fromId == PLANG_CHARSET_UTF16LE) {
        // An odd last byte is dropped: 5 bytes make 2 units.
        unitCount = srcLen / 2;
        units = static_cast<PLang_UChar *>(calloc(static_cast<size_t>(unitCount) + 1, sizeof(PLang_UChar)));
        if (units == nullptr)
            return PLANG_E_NO_MEMORY;
        memcpy(units, source, static_cast<size_t>(unitCount) * 2);
    } else {
        st = PLang_UString_createUStringFromCharset(source, srcLen, fromId, &units, &unitCount);
        if (st != PLANG_OK)
            return st;
    }

    // UTF-16LE to the target.
    PLang_Char *result = nullptr;
    uint32_t resultLen = 0;
    if (toId == PLANG_CHARSET_UTF16LE) {
        resultLen = unitCount * 2;
        // Two zero bytes past the end close the text with a zero unit that resultLen does not
        // count.
        result = static_cast<PLang_Char *>(calloc(static_cast<size_t>(resultLen) + 2, 1));
        st = result == nullptr ? PLANG_E_NO_MEMORY : PLANG_OK;
        if (result != nullptr)
            memcpy(result, units, resultLen);
    } else {
        st = PLang_UString_getBytes(units, unitCount, toId, &result, &resultLen);
    }
    // The intermediate units are done with whether or not the second step worked, so they are
    // freed before the status is looked at.
    free(units);
    if (st != PLANG_OK)
        return st;
    *out = result;
    *outLength = resultLen;
    *sourceLength = srcLen;
    return PLANG_OK;
}

DM_Status PLang_CharsetName_getCharsetNameAsStr(uint32_t id, PLang_Char **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    if (id >= kCharsetCount)
        return PLANG_E_UNKNOWN_CHARSET;
    return PLang_String_copy(kCharsets[id].name, PLANG_TO_END, out);
}

DM_Status PLang_CharsetName_getCharsetNameAsUStr(uint32_t id, PLang_UChar **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    if (id >= kCharsetCount)
        return PLANG_E_UNKNOWN_CHARSET;
    uint32_t len = 0;
    return PLang_UString_createUString(kCharsets[id].name, PLANG_TO_END, out, &len);
}

DM_Status PLang_CharsetName_getCharsetNameFromStr(const PLang_Char *name, uint32_t *id)
{
    return lookupName(name, id);
}

DM_Status PLang_CharsetName_getCharsetNameFromUStr(const PLang_UChar *name, uint32_t *id)
{
    if (name == nullptr || id == nullptr)
        return PLANG_E_NULL;
    // A short ASCII name, as every charset name is, is looked up without an
    // allocation: a parser reading an encoding declaration must not take
    // running out of memory for an unknown charset.
    char ascii[64];
    size_t n = 0;
    while (n + 1 < sizeof ascii && name[n] != 0 && name[n] < 0x80) {
        ascii[n] = static_cast<char>(name[n]);
        ++n;
    }
    // The whole name fitted into 63 ASCII characters. If not, it goes through an allocated byte
    // copy, which is freed after the lookup.
    if (name[n] == 0) {
        ascii[n] = 0;
        return lookupName(ascii, id);
    }
    PLang_Char *bytes = nullptr;
    uint32_t len = 0;
    DM_Status st = PLang_UString_toString(name, PLANG_TO_END, &bytes, &len);
    if (st != PLANG_OK)
        return st;
    st = lookupName(bytes, id);
    free(bytes);
    return st;
}

// The answer is the status itself: PLANG_OK for a known name, PLANG_E_UNKNOWN_CHARSET for one not
// in the table.
DM_Status PLang_CharsetName_isSupported(const PLang_Char *name)
{
    uint32_t id = 0;
    return lookupName(name, &id);
}

DM_Status PLang_CharsetName_getMaxBytesPerUChar(uint32_t id, uint32_t *max)
{
    if (max == nullptr)
        return PLANG_E_NULL;
    if (id >= kCharsetCount)
        return PLANG_E_UNKNOWN_CHARSET;
    *max = kCharsets[id].maxBytesPerUnit;
    return PLANG_OK;
}

// One unit per byte bounds the decoded size, so a buffer of as many units as there are input bytes
// is enough: a four-byte UTF-8 character gives two units.
DM_Status PLang_CharsetName_getMaxUCharsPerByte(uint32_t id, uint32_t *max)
{
    if (max == nullptr)
        return PLANG_E_NULL;
    if (id >= kCharsetCount)
        return PLANG_E_UNKNOWN_CHARSET;
    *max = 1;
    return PLANG_OK;
}

} // extern "C"
