// UTF-16 readers: one that decodes a byte stream with a charset, and one
// over a UTF-16 array. Both hand out units from one unit buffer; the array
// reader's buffer is the whole array and never needs a fill.
#include "Delimited.hpp"
#include "PIO_Reader.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_String.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Turns a byte stream, or a ready UTF-16 array, into a run of units that callers take singly, in
// blocks or up to a delimiter. Creation probes the stream for a byte-order mark, settles the
// charset and keeps the rest of the probe as input for the first decode. Reads then hand out units
// between position and count, and an empty window is refilled through ensureBuffered, fill,
// makeRoom and decodeInto. Large block reads may decode straight into the caller's memory. A
// recorded failure surfaces once the window is empty, and a stream reader owns its stream until
// destroy.
constexpr uint32_t kUnitBuffer = 120;
// Together with kProbe this gives 127 bytes at creation, enough for a first 120-unit pass in a
// charset other than UTF-16: 119 input bytes plus 3 for completion.
constexpr uint32_t kByteSlack = 123;
constexpr uint32_t kDelimitedStart = 121;
constexpr uint32_t kFullyMax = 255;
constexpr uint32_t kRestStep = 120;
// The most units one pass decodes straight into a caller's buffer; it
// bounds the byte buffer such a pass needs.
constexpr uint32_t kDirectStep = 16384;
// The longest mark tested has three bytes; what is left of the probe after a mark is decoded as
// text.
constexpr uint32_t kProbe = 4;
// A character cut by the end of a read is completed with up to this many
// more bytes (the rest of a four-byte sequence).
constexpr uint32_t kMaxCompletion = 3;

struct Reader {
    // Must stay the first member, since rd() casts the public header pointer straight to Reader.
    PIO_ReaderHeader head;
    PIO_IStream *inner; // owned; null for the array reader
    PLang_UChar *units;
    uint32_t capacity;
    // Next unit to hand out; units[position..count) is the unread window.
    uint32_t position;
    uint32_t count;
    int64_t markPosition; // -1: none
    // How many units the caller wants kept for a reset; makeRoom grows the buffer towards this
    // size and then drops the mark.
    uint32_t markLimit;
    PLang_Charset *charset;
    // Kept beside the handle because decodeInto sizes its reads by it.
    uint32_t charsetId;
    uint8_t *bytes;
    uint32_t byteSize;
    uint32_t carried; // undecoded bytes behind the mark bytes
    uint32_t markBytes; // byte-order-mark bytes kept in front for every pass
    // False for an array taken without a copy, which rDestroy then leaves to the caller.
    bool ownsUnits;
    bool isArray;
    // Bytes the caller read from the stream before handing it over; they
    // come before the stream's own.
    uint8_t *lead;
    uint32_t leadLength;
    uint32_t leadPosition;
    // The first failure of the input or of decoding: what was decoded before
    // it is handed out, then every read answers it. Going on would hand out
    // what follows a hole in the text.
    DM_Status failed;
};

Reader *rd(PIO_Reader *r) { return reinterpret_cast<Reader *>(r); }

// The inner stream's reads, after the lead bytes.
DM_Status innerRead(Reader *r, PIO_IStream *in, uint8_t *at, uint32_t n, uint32_t *got)
{
    // With 6 lead bytes, the 4-byte probe takes 4 of them, and the next read starts with the other
    // 2 before it asks the stream for the rest.
    uint32_t fromLead = r->leadLength - r->leadPosition;
    if (fromLead > n)
        fromLead = n;
    if (fromLead > 0)
        memcpy(at, r->lead + r->leadPosition, fromLead);
    r->leadPosition += fromLead;
    *got = fromLead;
    if (fromLead == n)
        return PLANG_OK;
    uint32_t more = 0;
    // The stream is passed in separately because createReader probes it before r->inner is set.
    DM_Status st = PIO_ISTREAM_OPS(in)->read(in, at + fromLead, n - fromLead, &more);
    *got += more;
    return st;
}

// Takes its byte from the same sequence as innerRead, so completing a character cannot jump past
// unread lead bytes.
DM_Status innerReadUByte(Reader *r, uint8_t *b)
{
    if (r->leadPosition < r->leadLength) {
        *b = r->lead[r->leadPosition++];
        return PLANG_OK;
    }
    return PIO_ISTREAM_OPS(r->inner)->readUByte(r->inner, b);
}

// Grows only, and keeps the contents, since mark and carried bytes at the front are still needed.
// On failure the old buffer and byteSize stay valid.
bool ensureBytes(Reader *r, uint32_t size)
{
    if (r->byteSize >= size)
        return true;
    uint8_t *p = static_cast<uint8_t *>(realloc(r->bytes, size));
    if (p == nullptr)
        return false;
    r->bytes = p;
    r->byteSize = size;
    return true;
}

// Room behind the position as the mark allows (units).
DM_Status makeRoom(Reader *r)
{
    // fill runs only when the window is empty, so without a mark the whole buffer can be reused
    // from the start.
    if (r->markPosition < 0) {
        r->position = 0;
    } else if (r->capacity - r->position < 2) {
        // Units before the mark can no longer be reached, so the marked stretch slides to the
        // front: position 120 with mark 100 becomes position 20 with mark 0.
        if (r->markPosition > 0) {
            uint32_t keep = r->position - static_cast<uint32_t>(r->markPosition);
            memmove(r->units, r->units + r->markPosition, sizeof(PLang_UChar) * keep);
            r->position = keep;
            r->markPosition = 0;
        } else if (r->capacity >= r->markLimit) {
            // The buffer already holds the promised limit, so the mark expires and a later reset
            // answers PLANG_E_NO_MARK.
            r->markPosition = -1;
            r->position = 0;
        } else {
            // Doubling is capped by the limit but leaves the two units decodeInto needs: at
            // position 120, a limit of 1000 gives 240, 200 gives 200 and 121 gives 122.
            uint64_t grown = static_cast<uint64_t>(r->position) * 2;
            if (grown > r->markLimit)
                grown = r->markLimit;
            if (grown < static_cast<uint64_t>(r->position) + 2)
                grown = static_cast<uint64_t>(r->position) + 2;
            if (grown > UINT32_MAX / 4)
                return PLANG_E_NO_MEMORY;
            PLang_UChar *p = static_cast<PLang_UChar *>(realloc(r->units, sizeof(PLang_UChar) * grown));
            if (p == nullptr)
                return PLANG_E_NO_MEMORY;
            r->units = p;
            r->capacity = static_cast<uint32_t>(grown);
        }
    }
    // Decoding appends at count, so the units kept for a mark stay in front of the new ones.
    r->count = r->position;
    return PLANG_OK;
}

// Decodes more of the inner stream into out[*count..room). A character cut
// by the end of a read is completed byte by byte before decoding again.
DM_Status decodeInto(Reader *r, PLang_UChar *units, uint32_t room, uint32_t *count)
{
    // A byte makes at most one unit, and in UTF-16 a unit takes two bytes, so the bytes asked for
    // cannot decode to more units than are free.
    uint32_t perUnit = r->charsetId == PLANG_CHARSET_UTF16 ? 2 : 1;
    // One character may become a surrogate pair, so a pass needs two free units.
    while (room - *count >= 2) {
        uint32_t freeUnits = room - *count;
        // One unit is kept free: completing a cut character may add two.
        uint32_t want = (freeUnits - 1) * perUnit;
        // Carried bytes count towards the pass: with 120 free units and 4 carried bytes, UTF-8
        // reads 119 - 4 = 115 more and UTF-16 reads 238 - 4 = 234.
        want = want > r->carried ? want - r->carried : 0;
        if (!ensureBytes(r, r->markBytes + r->carried + want + kMaxCompletion))
            return PLANG_E_NO_MEMORY;
        // Computed after ensureBytes, because realloc may have moved the buffer.
        uint8_t *at = r->bytes + r->markBytes + r->carried;
        uint32_t got = 0;
        DM_Status readSt = PLANG_OK;
        if (want > 0)
            readSt = innerRead(r, r->inner, at, want, &got);
        // A short read ends this call, so the caller gets what is there instead of waiting for a
        // full pass.
        bool ended = readSt != PLANG_OK || got < want;
        if (readSt != PLANG_OK && readSt != PLANG_E_END_OF_STREAM && got == 0) {
            r->failed = readSt;
            return readSt;
        }
        uint32_t n = r->markBytes + r->carried + got;
        if (n == r->markBytes)
            return PLANG_OK; // nothing more to decode
        uint32_t written = 0;
        PLang_UChar *out = units + *count;
        // Decoding starts at the front of the buffer, so a kept UTF-16 mark is presented again in
        // each pass and the byte order is not lost.
        DM_Status dec = PLang_Charset_decodeBuffer(r->charset, reinterpret_cast<const PLang_Char *>(r->bytes), n,
                                                   out, freeUnits, &written);
        // Each added byte decodes the whole buffer again into the same place, replacing written.
        // For example, 119 bytes of three-byte UTF-8 characters hold 39 characters and 2 bytes;
        // one more byte completes the fortieth.
        for (uint32_t extra = 0; dec == PLANG_E_CONV_TRUNCATED && readSt == PLANG_OK && extra < kMaxCompletion;
             ++extra) {
            uint8_t b = 0;
            if (innerReadUByte(r, &b) != PLANG_OK) {
                ended = true;
                break;
            }
            r->bytes[n++] = b;
            dec = PLang_Charset_decodeBuffer(r->charset, reinterpret_cast<const PLang_Char *>(r->bytes), n, out,
                                             freeUnits, &written);
        }
        // Nothing is carried from one pass to the next: a character still cut at this point
        // becomes a failure below.
        r->carried = 0;
        if (written > freeUnits)
            written = freeUnits;
        *count += written;
        // The units were added to the count first, so text before the bad bytes is still handed
        // out while the failure waits in r->failed.
        if (dec != PLANG_OK) {
            r->failed = dec;
            return dec;
        }
        if (ended)
            break;
    }
    return PLANG_OK;
}

// The array reader has its whole text in the window from the start, so there an empty window
// simply means the end.
DM_Status fill(Reader *r)
{
    if (r->isArray)
        return PLANG_OK;
    DM_Status st = makeRoom(r);
    if (st != PLANG_OK)
        return st;
    return decodeInto(r, r->units, r->capacity, &r->count);
}

// On PLANG_OK at least one unit is readable at position. A recorded failure is tested before
// filling, so input behind it is not decoded.
DM_Status ensureBuffered(Reader *r)
{
    if (r->position < r->count)
        return PLANG_OK;
    if (r->failed != PLANG_OK)
        return r->failed;
    DM_Status st = fill(r);
    if (r->position < r->count)
        return PLANG_OK; // the units before a failure come first
    // A fill that reports success yet adds no units is taken as the end.
    return st != PLANG_OK ? st : PLANG_E_END_OF_STREAM;
}

// Reads nothing; the limit matters when makeRoom must choose between keeping and dropping the
// marked units. The array reader does not get there, so its mark holds whatever the limit.
DM_Status rMark(PIO_Reader *r, uint32_t limit)
{
    if (r == nullptr)
        return PLANG_E_NULL;
    rd(r)->markPosition = rd(r)->position;
    rd(r)->markLimit = limit;
    return PLANG_OK;
}

// Only moves position back, which works because makeRoom kept the units since the mark. The mark
// stays set, so a reset can be repeated.
DM_Status rReset(PIO_Reader *r)
{
    if (r == nullptr)
        return PLANG_E_NULL;
    if (rd(r)->markPosition < 0)
        return PLANG_E_NO_MARK;
    rd(r)->position = static_cast<uint32_t>(rd(r)->markPosition);
    return PLANG_OK;
}

// Fills at most once and moves within the buffered units. If buffering fails, skipped is left
// unwritten.
DM_Status rSkip(PIO_Reader *r, uint32_t n, uint32_t *skipped)
{
    if (r == nullptr)
        return PLANG_E_NULL;
    Reader *x = rd(r);
    DM_Status st = ensureBuffered(x);
    if (st != PLANG_OK)
        return st;
    uint32_t avail = x->count - x->position;
    uint32_t k = n < avail ? n : avail;
    x->position += k;
    if (skipped != nullptr)
        *skipped = k;
    return k < n ? PLANG_E_END_OF_STREAM : PLANG_OK;
}

// Destroys the owned stream too, so the caller must not use it afterwards. The array reader has no
// stream, and free accepts its null byte buffers.
DM_Status rDestroy(PIO_Reader *r)
{
    if (r == nullptr)
        return PLANG_E_NULL;
    Reader *x = rd(r);
    if (x->inner != nullptr)
        PIO_ISTREAM_OPS(x->inner)->destroy(x->inner);
    if (x->ownsUnits)
        free(x->units);
    free(x->bytes);
    free(x->lead);
    free(x);
    return PLANG_OK;
}

// Counts units already decoded and reads nothing, so a fresh stream reader answers 0.
DM_Status rAvailable(PIO_Reader *r, uint32_t *count)
{
    if (r == nullptr || count == nullptr)
        return PLANG_E_NULL;
    *count = rd(r)->count - rd(r)->position;
    return PLANG_OK;
}

DM_Status arrayGetSize(PIO_Reader *r, uint32_t *size)
{
    if (r == nullptr || size == nullptr)
        return PLANG_E_NULL;
    *size = rd(r)->count;
    return PLANG_OK;
}

// Copies the whole array whatever the position. With *units null it allocates one zeroed unit more
// as a terminator, and the caller owns the result; otherwise the caller's buffer must hold all
// units and gets no terminator.
DM_Status arrayGetUChars(PIO_Reader *r, PLang_UChar **units, uint32_t *length)
{
    if (r == nullptr || units == nullptr)
        return PLANG_E_NULL;
    Reader *x = rd(r);
    if (*units == nullptr) {
        *units = static_cast<PLang_UChar *>(calloc(static_cast<size_t>(x->count) + 1, sizeof(PLang_UChar)));
        if (*units == nullptr)
            return PLANG_E_NO_MEMORY;
    }
    memcpy(*units, x->units, sizeof(PLang_UChar) * x->count);
    if (length != nullptr)
        *length = x->count;
    return PLANG_OK;
}

// Both reader kinds share these functions, which tell them apart through isArray where it matters.
void setReaderSlots(PIO_ReaderOps &o)
{
    o.mark = rMark;
    o.reset = rReset;
    o.skip = rSkip;
    o.destroy = rDestroy;
    o.getAvailable = rAvailable;
    o.readUChar = PIO_Reader_readUChar_FI;
    o.readUCharArr = PIO_Reader_readUCharArr_FI;
    o.readUCharArrFully = PIO_Reader_readUCharArrFully_FI;
    o.readUCharArrTillDelimiter = PIO_Reader_readUCharArrTillDelimiter_FI;
    o.getCharsetName = PIO_Reader_getCharsetName_FI;
    o.setCharsetName = PIO_Reader_setCharsetName_FI;
}

const PIO_ReaderOps kReaderOps = [] {
    PIO_ReaderOps o{};
    setReaderSlots(o);
    return o;
}();

const PIO_PUCharArrayReaderOps kArrayReaderOps = [] {
    PIO_PUCharArrayReaderOps o{};
    setReaderSlots(o.base);
    o.getSize = arrayGetSize;
    o.getUChars = arrayGetUChars;
    return o;
}();

// Goes from the default handle to its name and from the name to an id, the form createReader works
// with. Failures other than lack of memory become PLANG_E_INVALID.
DM_Status charsetIdOfDefault(uint32_t *id)
{
    PLang_Charset *handle = nullptr;
    if (PLang_Charset_getDefaultCharset(&handle) != PLANG_OK || handle == nullptr)
        return PLANG_E_INVALID;
    PLang_Char *name = nullptr;
    DM_Status st = PLang_Charset_getEncodingName(handle, &name);
    if (st != PLANG_OK)
        return st == PLANG_E_NO_MEMORY ? st : PLANG_E_INVALID;
    st = PLang_CharsetName_getCharsetNameFromStr(name, id);
    PLang_String_destoryString(name);
    return st == PLANG_OK || st == PLANG_E_NO_MEMORY ? st : PLANG_E_INVALID;
}

// Reads the first bytes, picks the charset from a byte-order mark and keeps
// what follows the mark as undecoded input. named: the caller's charset,
// or PLANG_CHARSET_UNKNOWN for the default.
DM_Status createReader(PIO_IStream *stream, uint32_t named, const uint8_t *lead, uint32_t leadLength,
                       PIO_Reader **reader)
{
    if (stream == nullptr || reader == nullptr)
        return PLANG_E_NULL;
    if (named != PLANG_CHARSET_UNKNOWN && named > PLANG_CHARSET_GB18030)
        return PLANG_E_INVALID;
    Reader *r = static_cast<Reader *>(calloc(1, sizeof(Reader)));
    if (r == nullptr)
        return PLANG_E_NO_MEMORY;
    r->units = static_cast<PLang_UChar *>(malloc(sizeof(PLang_UChar) * kUnitBuffer));
    r->bytes = static_cast<uint8_t *>(malloc(kProbe + kByteSlack));
    if (r->units == nullptr || r->bytes == nullptr) {
        free(r->units);
        free(r->bytes);
        free(r);
        return PLANG_E_NO_MEMORY;
    }
    r->byteSize = kProbe + kByteSlack;
    // Copied, so the caller may release its bytes right after creation.
    if (leadLength > 0) {
        r->lead = static_cast<uint8_t *>(malloc(leadLength));
        if (r->lead == nullptr) {
            free(r->units);
            free(r->bytes);
            free(r);
            return PLANG_E_NO_MEMORY;
        }
        memcpy(r->lead, lead, leadLength);
        r->leadLength = leadLength;
    }
    r->head.ops = &kReaderOps;
    r->capacity = kUnitBuffer;
    r->markPosition = -1;
    r->ownsUnits = true;

    uint8_t *p = r->bytes;
    uint32_t got = 0;
    DM_Status st = innerRead(r, stream, p, kProbe, &got);
    // The end of the stream is no error here: an input shorter than the probe, even an empty one,
    // still gets a reader.
    if (st != PLANG_OK && st != PLANG_E_END_OF_STREAM) {
        free(r->units);
        free(r->bytes);
        free(r->lead);
        free(r);
        return st;
    }
    uint32_t selected = PLANG_CHARSET_UNKNOWN;
    uint32_t drop = 0;
    if (got >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        selected = PLANG_CHARSET_UTF8;
        drop = 3;
    } else if (got >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) {
        // These two bytes are kept instead of dropped, because FE FF and FF FE tell the decoder
        // which byte order follows.
        selected = PLANG_CHARSET_UTF16;
        r->markBytes = 2;
    } else if (got >= 2 && p[0] == 0xFC && p[1] == 0xFE) {
        selected = PLANG_CHARSET_EUC_CN;
        drop = 2;
    }
    st = PLANG_OK;
    uint32_t id = selected;
    if (selected != PLANG_CHARSET_UNKNOWN) {
        // A mark that contradicts the caller's charset is refused; neither side overrules the
        // other.
        if (named != PLANG_CHARSET_UNKNOWN && named != selected)
            st = PLANG_E_INVALID;
    } else if (named != PLANG_CHARSET_UNKNOWN) {
        id = named;
    } else {
        st = charsetIdOfDefault(&id);
    }
    if (st == PLANG_OK && (st = PLang_Charset_queryCharset(id, &r->charset)) != PLANG_OK && st != PLANG_E_NO_MEMORY)
        st = PLANG_E_INVALID;
    if (st != PLANG_OK) {
        free(r->units);
        free(r->bytes);
        free(r->lead);
        free(r);
        return st; // the stream stays the caller's
    }
    memmove(p, p + drop, got - drop);
    // With four bytes probed, carried is 1 after a UTF-8 mark, 2 after a two-byte mark and 4
    // without one.
    r->carried = got - drop - r->markBytes;
    r->charsetId = id;
    // Taken over only here, after the last step that can fail.
    r->inner = stream;
    *reader = &r->head;
    return PLANG_OK;
}

} // namespace

extern "C" {

DM_Status PIO_Reader_createReader(PIO_IStream *stream, PIO_Reader **reader)
{
    return createReader(stream, PLANG_CHARSET_UNKNOWN, nullptr, 0, reader);
}

DM_Status PIO_Reader_createReaderWithCharset(PIO_IStream *stream, uint32_t charsetId, PIO_Reader **reader)
{
    return createReader(stream, charsetId, nullptr, 0, reader);
}

// Lets a caller that has already looked at the start of a stream hand those bytes back, so mark
// detection covers them too.
DM_Status PIO_Reader_createReaderAfterBytes(PIO_IStream *stream, uint32_t charsetId, const uint8_t *lead,
                                            uint32_t leadLength, PIO_Reader **reader)
{
    if (lead == nullptr && leadLength > 0)
        return PLANG_E_NULL;
    return createReader(stream, charsetId, lead, leadLength, reader);
}

// Without copy the reader borrows units, which must then outlive it. count equals length from the
// start, so reads need no decoding.
DM_Status PIO_PUCharArrayReader_createPUCharArrayReader(const PLang_UChar *units, uint32_t length, uint32_t copy,
                                                        PIO_Reader **reader)
{
    if (units == nullptr || reader == nullptr)
        return PLANG_E_NULL;
    if (length == 0)
        return PLANG_E_INVALID;
    Reader *r = static_cast<Reader *>(calloc(1, sizeof(Reader)));
    if (r == nullptr)
        return PLANG_E_NO_MEMORY;
    if (copy != 0) {
        r->units = static_cast<PLang_UChar *>(malloc(sizeof(PLang_UChar) * length));
        if (r->units == nullptr) {
            free(r);
            return PLANG_E_NO_MEMORY;
        }
        memcpy(r->units, units, sizeof(PLang_UChar) * length);
        r->ownsUnits = true;
    } else {
        r->units = const_cast<PLang_UChar *>(units); // read only
    }
    r->head.ops = &kArrayReaderOps;
    r->capacity = r->count = length;
    r->markPosition = -1;
    r->charsetId = PLANG_CHARSET_UTF16;
    r->isArray = true;
    *reader = &r->head;
    return PLANG_OK;
}

DM_Status PIO_Reader_readUChar_FI(PIO_Reader *r, PLang_UChar *unit)
{
    if (r == nullptr || unit == nullptr)
        return PLANG_E_NULL;
    DM_Status st = ensureBuffered(rd(r));
    if (st == PLANG_OK)
        *unit = rd(r)->units[rd(r)->position++];
    return st;
}

DM_Status PIO_Reader_readUCharArr_FI(PIO_Reader *r, PLang_UChar *buffer, uint32_t n, uint32_t *read)
{
    if (r == nullptr || buffer == nullptr || read == nullptr)
        return PLANG_E_NULL;
    Reader *x = rd(r);
    uint32_t total = 0;
    DM_Status st = PLANG_OK;
    while (total < n) {
        // A request larger than the unit buffer, with nothing buffered and
        // no mark to keep, is decoded straight into the caller's units:
        // the same decoding in fewer and longer passes, and no copy.
        if (n - total > kUnitBuffer && x->position == x->count && x->markPosition < 0 && !x->isArray &&
            x->failed == PLANG_OK) {
            uint32_t got = 0;
            // For n = 200 in plain ASCII the direct pass reads 199 bytes into 199 units and stops,
            // as decodeInto wants two free units; the last unit then comes through the unit
            // buffer.
            const uint32_t room = n - total < kDirectStep ? n - total : kDirectStep;
            st = decodeInto(x, buffer + total, room, &got);
            total += got;
            if (st != PLANG_OK)
                break;
            // No units and no error means the input has run out; going round again would not end.
            if (got == 0) {
                st = PLANG_E_END_OF_STREAM;
                break;
            }
            continue;
        }
        st = ensureBuffered(x);
        if (st != PLANG_OK)
            break;
        uint32_t avail = x->count - x->position;
        uint32_t k = n - total < avail ? n - total : avail;
        memcpy(buffer + total, x->units + x->position, sizeof(PLang_UChar) * k);
        x->position += k;
        total += k;
    }
    *read = total;
    // A full request succeeds even if its last pass met a decoding failure, which stays in
    // x->failed for the next read.
    return total == n ? PLANG_OK : st;
}

// read holds the buffer size going in and the number of units coming out. One call asks for at
// most 255, so a size of 1000 still brings 255 or fewer, and a partial result counts as success.
DM_Status PIO_Reader_readUCharArrFully_FI(PIO_Reader *r, PLang_UChar *buffer, uint32_t *read)
{
    if (r == nullptr || buffer == nullptr || read == nullptr)
        return PLANG_E_NULL;
    uint32_t cap = *read < kFullyMax ? *read : kFullyMax;
    uint32_t got = 0;
    DM_Status st = PIO_READER_OPS(r)->readUCharArr(r, buffer, cap, &got);
    *read = got;
    return got > 0 ? PLANG_OK : st;
}

// The value 255 selects reading to the end, so that unit cannot serve as an ordinary delimiter.
// Both paths read through the ops table.
DM_Status PIO_Reader_readUCharArrTillDelimiter_FI(PIO_Reader *r, PLang_UChar delimiter, PLang_UChar **buffer,
                                                  uint32_t *length)
{
    if (r == nullptr || buffer == nullptr || length == nullptr)
        return PLANG_E_NULL;
    auto readOne = [r](PLang_UChar *u) { return PIO_READER_OPS(r)->readUChar(r, u); };
    if (delimiter == 255)
        return pio::readRest(kRestStep, buffer, length, readOne, [r](PLang_UChar *at, uint32_t n, uint32_t *got) {
            return PIO_READER_OPS(r)->readUCharArr(r, at, n, got);
        });
    return pio::readTillDelimiter<PLang_UChar>(delimiter, false, kDelimitedStart, buffer, length, readOne);
}

DM_Status PIO_Reader_getCharsetName_FI(PIO_Reader *r, uint32_t *charsetId)
{
    if (r == nullptr || charsetId == nullptr)
        return PLANG_E_NULL;
    *charsetId = rd(r)->charsetId;
    return PLANG_OK;
}

// Applies to bytes not yet decoded; units already buffered stay as they are. The array reader has
// nothing to decode and accepts a valid id without storing it.
DM_Status PIO_Reader_setCharsetName_FI(PIO_Reader *r, uint32_t charsetId)
{
    if (r == nullptr)
        return PLANG_E_NULL;
    if (charsetId > PLANG_CHARSET_GB18030)
        return PLANG_E_CHARSET_ID;
    Reader *x = rd(r);
    if (x->isArray)
        return PLANG_OK;
    PLang_Charset *handle = nullptr;
    // Looked up before anything changes, so a failure leaves the reader with its old charset.
    DM_Status st = PLang_Charset_queryCharset(charsetId, &handle);
    if (st != PLANG_OK)
        return st;
    x->charset = handle;
    x->charsetId = charsetId;
    if (charsetId != PLANG_CHARSET_UTF16 && x->markBytes > 0) {
        // A UTF-16 mark means nothing to another decoder.
        memmove(x->bytes, x->bytes + x->markBytes, x->carried);
        x->markBytes = 0;
    }
    return PLANG_OK;
}

} // extern "C"
