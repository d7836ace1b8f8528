// UTF-16 writers: one that encodes into a byte stream with a charset, and
// one that collects the units in a growing array.
#include "PIO_Reader.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_String.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Collects UTF-16 units, singly or in arrays, in Writer.units, from which they either go out as
// encoded bytes or are copied out for the caller. Both kinds of writer share one struct and one
// set of entry functions; isArray decides whether a full buffer is grown by growArray or emptied
// through writeOut. Callers get the address of head, whose ops table is set on creation, and wr()
// turns it back into the Writer. A charset writer passes bytes on when its buffer overflows, on
// flush, on a charset change and on destroy, so it must be destroyed for its last units to arrive.
constexpr uint32_t kUnitBuffer = 120;

struct Writer {
    // Must stay the first member: callers hold the address of head, and wr() casts that same
    // address back to the whole Writer.
    PIO_ReaderHeader head;
    PIO_OStream *inner; // owned; null for the array writer
    // Borrowed from the charset cache, so wDestroy does not release it; null for the array writer.
    PLang_Charset *charset;
    uint32_t charsetId;
    // The first count units are in use, out of room for capacity; count stays at or below
    // capacity.
    PLang_UChar *units;
    uint32_t capacity;
    uint32_t count;
    // Cleared by the first output that succeeds, in whatever charset, so a change to UTF-16 after
    // that adds no mark.
    bool firstWrite;
    bool isArray;
};

Writer *wr(PIO_Writer *w) { return reinterpret_cast<Writer *>(w); }

bool isHighSurrogate(PLang_UChar u) { return u >= 0xD800 && u <= 0xDBFF; }

// Encodes the buffered units into the inner stream. Unless final, a high
// surrogate at the end waits for its partner in the next pass, so that a
// pair cut by the buffer's end is encoded whole.
DM_Status writeOut(Writer *w, bool final)
{
    uint32_t n = w->count;
    // With 120 units ending in D83D, 119 are encoded now and D83D moves to the front, where DE00
    // can follow it.
    if (!final && n > 0 && isHighSurrogate(w->units[n - 1]))
        --n;
    if (n == 0)
        return PLANG_OK;
    // UTF-16 goes out as a mark FF FE followed by little-endian units.
    bool utf16 = w->charsetId == PLANG_CHARSET_UTF16;
    PLang_Charset *enc = w->charset;
    // Encoding through the UTF-16 handle would put a mark FE FF before each pass, so at every
    // refill. The UTF-16LE handle writes none, and the single mark is placed below.
    if (utf16) {
        DM_Status st = PLang_Charset_queryCharset(PLANG_CHARSET_UTF16LE, &enc);
        if (st != PLANG_OK)
            return st;
    }
    uint32_t maxBytes = 1;
    PLang_Charset_getMaxBytesPerUChar(enc, &maxBytes);
    // Sized for the worst case: 120 units need 120 * 4 = 480 bytes in UTF-8 and 120 * 2 + 2 = 242
    // in UTF-16.
    uint32_t size = n * maxBytes + (utf16 ? 2 : 0);
    uint8_t *scratch = static_cast<uint8_t *>(malloc(size));
    if (scratch == nullptr)
        return PLANG_E_NO_MEMORY;
    uint32_t offset = 0;
    if (utf16 && w->firstWrite) {
        scratch[0] = 0xFF;
        scratch[1] = 0xFE;
        offset = 2;
    }
    uint32_t written = 0;
    DM_Status st = PLang_Charset_encodeBuffer(enc, w->units, n, reinterpret_cast<PLang_Char *>(scratch + offset),
                                              size - offset, &written);
    if (st == PLANG_OK && written + offset > 0)
        st = PIO_OSTREAM_OPS(w->inner)->write(w->inner, scratch, written + offset);
    free(scratch);
    if (st != PLANG_OK)
        return st;
    // Reached only once the stream has taken the bytes. On an error above, count and the units are
    // unchanged and still pending.
    w->firstWrite = false;
    // At most one unit, the surrogate held back, is left to move.
    memmove(w->units, w->units + n, sizeof(PLang_UChar) * (w->count - n));
    w->count -= n;
    return PLANG_OK;
}

// Doubles the capacity until needed fits: from 100 with 240 needed it goes to 200 and then 400.
// The capacity must not be 0, or the doubling would not end. The sum is passed in 64 bits so that
// count + n cannot wrap.
DM_Status growArray(Writer *w, uint64_t needed)
{
    uint64_t cap = w->capacity;
    while (cap < needed)
        cap *= 2;
    if (cap == w->capacity)
        return PLANG_OK;
    // Tests the doubled size, not needed, so growth can be refused although needed itself is under
    // the limit.
    if (cap > UINT32_MAX / 4)
        return PLANG_E_NO_MEMORY;
    // The result goes to p first: when realloc fails, the old block is still valid and stays in
    // w->units with its text.
    PLang_UChar *p = static_cast<PLang_UChar *>(realloc(w->units, sizeof(PLang_UChar) * cap));
    if (p == nullptr)
        return PLANG_E_NO_MEMORY;
    w->units = p;
    w->capacity = static_cast<uint32_t>(cap);
    return PLANG_OK;
}

// Releases the writer and destroys the inner stream even when the last write or flush fails, and
// returns that first error. The writer is gone whatever the status; the result of the inner
// destroy is not passed on.
DM_Status wDestroy(PIO_Writer *w)
{
    if (w == nullptr)
        return PLANG_E_NULL;
    Writer *x = wr(w);
    DM_Status st = PLANG_OK;
    if (x->inner != nullptr) {
        // Final pass: a high surrogate still waiting goes to the encoder without a partner.
        st = writeOut(x, true);
        if (st == PLANG_OK)
            st = PIO_OSTREAM_OPS(x->inner)->flush(x->inner);
        PIO_OSTREAM_OPS(x->inner)->destroy(x->inner);
    }
    free(x->units);
    free(x);
    return st;
}

DM_Status aGetCapacity(PIO_Writer *w, uint32_t *capacity)
{
    if (w == nullptr || capacity == nullptr)
        return PLANG_E_NULL;
    *capacity = wr(w)->capacity;
    return PLANG_OK;
}

DM_Status aGetSize(PIO_Writer *w, uint32_t *size)
{
    if (w == nullptr || size == nullptr)
        return PLANG_E_NULL;
    *size = wr(w)->count;
    return PLANG_OK;
}

// Gives the caller a block of its own, with a zero unit after the text that length does not count.
// Later writes and aReset do not touch it. With nothing collected, the outputs stay as they were.
DM_Status aGetUChars(PIO_Writer *w, PLang_UChar **units, uint32_t *length)
{
    if (w == nullptr || units == nullptr || length == nullptr)
        return PLANG_E_NULL;
    Writer *x = wr(w);
    if (x->count == 0)
        return PLANG_E_NOTHING_WRITTEN;
    PLang_UChar *copy = static_cast<PLang_UChar *>(calloc(static_cast<size_t>(x->count) + 1, sizeof(PLang_UChar)));
    if (copy == nullptr)
        return PLANG_E_NO_MEMORY;
    memcpy(copy, x->units, sizeof(PLang_UChar) * x->count);
    *units = copy;
    *length = x->count;
    return PLANG_OK;
}

DM_Status aReset(PIO_Writer *w)
{
    if (w == nullptr)
        return PLANG_E_NULL;
    // Block and capacity are kept, so the next text fills the same memory from the start.
    wr(w)->count = 0;
    return PLANG_OK;
}

void setWriterSlots(PIO_WriterOps &o)
{
    o.flush = PIO_Writer_flush_FI;
    o.destroy = wDestroy;
    o.writeUChar = PIO_Writer_writeUChar_FI;
    o.writeUCharArr = PIO_Writer_writeUCharArr_FI;
    o.getCharsetName = PIO_Writer_getCharsetName_FI;
    o.setCharsetName = PIO_Writer_setCharsetName_FI;
}

const PIO_WriterOps kWriterOps = [] {
    PIO_WriterOps o{};
    setWriterSlots(o);
    return o;
}();

const PIO_PUCharArrayWriterOps kArrayWriterOps = [] {
    PIO_PUCharArrayWriterOps o{};
    setWriterSlots(o.base);
    o.getCapacity = aGetCapacity;
    o.getSize = aGetSize;
    o.getUChars = aGetUChars;
    o.reset = aReset;
    return o;
}();

// calloc leaves inner, charset, count and isArray zero, so the creators set only what differs. The
// units need malloc, since growArray passes them to realloc.
Writer *newWriter(uint32_t capacity)
{
    Writer *w = static_cast<Writer *>(calloc(1, sizeof(Writer)));
    if (w == nullptr)
        return nullptr;
    w->units = static_cast<PLang_UChar *>(malloc(sizeof(PLang_UChar) * capacity));
    if (w->units == nullptr) {
        free(w);
        return nullptr;
    }
    w->capacity = capacity;
    w->firstWrite = true;
    return w;
}

} // namespace

extern "C" {

// On success the writer owns the stream and wDestroy destroys it; on an error the stream remains
// the caller's.
DM_Status PIO_Writer_createWriterWithCharset(PIO_OStream *stream, uint32_t charsetId, PIO_Writer **writer)
{
    if (stream == nullptr || writer == nullptr)
        return PLANG_E_NULL;
    if (charsetId > PLANG_CHARSET_GB18030)
        return PLANG_E_CHARSET_ID;
    PLang_Charset *handle = nullptr;
    DM_Status st = PLang_Charset_queryCharset(charsetId, &handle);
    if (st != PLANG_OK)
        return st;
    Writer *w = newWriter(kUnitBuffer);
    if (w == nullptr)
        return PLANG_E_NO_MEMORY;
    w->head.ops = &kWriterOps;
    w->inner = stream;
    w->charset = handle;
    w->charsetId = charsetId;
    *writer = &w->head;
    return PLANG_OK;
}

DM_Status PIO_Writer_createWriter(PIO_OStream *stream, PIO_Writer **writer)
{
    if (stream == nullptr || writer == nullptr)
        return PLANG_E_NULL;
    PLang_Charset *handle = nullptr;
    if (PLang_Charset_getDefaultCharset(&handle) != PLANG_OK || handle == nullptr)
        return PLANG_E_NULL; // the charset layer is not up
    PLang_Char *name = nullptr;
    uint32_t id = 0;
    // The id is found by way of the name: the default handle yields "UTF-8", which looks up as id
    // 0.
    DM_Status st = PLang_Charset_getEncodingName(handle, &name);
    if (st == PLANG_OK)
        st = PLang_CharsetName_getCharsetNameFromStr(name, &id);
    PLang_String_destoryString(name);
    if (st != PLANG_OK)
        return st;
    return PIO_Writer_createWriterWithCharset(stream, id, writer);
}

DM_Status PIO_PUCharArrayWriter_createPUCharArrayWriter(uint32_t capacity, PIO_Writer **writer)
{
    if (writer == nullptr)
        return PLANG_E_NULL;
    // growArray doubles the capacity and would loop forever from 0.
    if (capacity == 0)
        return PLANG_E_INVALID;
    if (capacity > UINT32_MAX / 4)
        return PLANG_E_NO_MEMORY;
    Writer *w = newWriter(capacity);
    if (w == nullptr)
        return PLANG_E_NO_MEMORY;
    w->head.ops = &kArrayWriterOps;
    w->charsetId = PLANG_CHARSET_UTF16;
    w->isArray = true;
    *writer = &w->head;
    return PLANG_OK;
}

DM_Status PIO_Writer_flush_FI(PIO_Writer *w)
{
    if (w == nullptr)
        return PLANG_E_NULL;
    Writer *x = wr(w);
    if (x->isArray)
        return PLANG_OK;
    // A high surrogate at the end waits for its partner; the writer's end
    // writes whatever is left.
    DM_Status st = writeOut(x, false);
    // The inner stream is flushed only if the buffered units reached it.
    return st != PLANG_OK ? st : PIO_OSTREAM_OPS(x->inner)->flush(x->inner);
}

DM_Status PIO_Writer_writeUChar_FI(PIO_Writer *w, PLang_UChar unit)
{
    if (w == nullptr)
        return PLANG_E_NULL;
    Writer *x = wr(w);
    if (x->count == x->capacity) {
        DM_Status st = x->isArray ? growArray(x, static_cast<uint64_t>(x->count) + 1) : writeOut(x, false);
        if (st != PLANG_OK)
            return st;
    }
    // There is room here: either the array grew or writeOut left at most one unit in the buffer.
    x->units[x->count++] = unit;
    return PLANG_OK;
}

DM_Status PIO_Writer_writeUCharArr_FI(PIO_Writer *w, const PLang_UChar *units, uint32_t n)
{
    if (w == nullptr || units == nullptr)
        return PLANG_E_NULL;
    if (n == 0)
        return PLANG_E_INVALID;
    Writer *x = wr(w);
    if (x->isArray) {
        DM_Status st = growArray(x, static_cast<uint64_t>(x->count) + n);
        if (st != PLANG_OK)
            return st;
        memcpy(x->units + x->count, units, sizeof(PLang_UChar) * n);
        x->count += n;
        return PLANG_OK;
    }
    // Through the buffer in chunks: the bytes are the same as writing a
    // long array directly, and a pair cut at a chunk's end stays whole.
    uint32_t done = 0;
    // 300 units into an empty buffer go in as 120, 120 and 60, and the last 60 stay buffered. When
    // a surrogate is held back, room is 119, so each round still moves forward.
    while (done < n) {
        if (x->count == x->capacity) {
            DM_Status st = writeOut(x, false);
            if (st != PLANG_OK)
                return st;
        }
        uint32_t room = x->capacity - x->count;
        uint32_t k = n - done < room ? n - done : room;
        memcpy(x->units + x->count, units + done, sizeof(PLang_UChar) * k);
        x->count += k;
        done += k;
    }
    return PLANG_OK;
}

DM_Status PIO_Writer_getCharsetName_FI(PIO_Writer *w, uint32_t *charsetId)
{
    if (w == nullptr || charsetId == nullptr)
        return PLANG_E_NULL;
    *charsetId = wr(w)->charsetId;
    return PLANG_OK;
}

DM_Status PIO_Writer_setCharsetName_FI(PIO_Writer *w, uint32_t charsetId)
{
    if (w == nullptr)
        return PLANG_E_NULL;
    if (charsetId > PLANG_CHARSET_GB18030)
        return PLANG_E_CHARSET_ID;
    Writer *x = wr(w);
    // The array writer accepts a valid id but keeps its own: PIO_Writer_getCharsetName_FI goes on
    // reporting UTF-16.
    if (x->isArray)
        return PLANG_OK;
    PLang_Charset *handle = nullptr;
    DM_Status st = PLang_Charset_queryCharset(charsetId, &handle);
    if (st != PLANG_OK)
        return st;
    // What was written so far keeps the charset it was written in.
    st = writeOut(x, true);
    if (st != PLANG_OK)
        return st;
    // Both fields change only after the lookup and the write have succeeded, so on an error the
    // writer stays with its old charset.
    x->charset = handle;
    x->charsetId = charsetId;
    return PLANG_OK;
}

} // extern "C"
