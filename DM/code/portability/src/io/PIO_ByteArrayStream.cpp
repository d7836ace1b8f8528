// Input and output streams over byte arrays.
#include "PIO_StreamInternal.hpp"
#include "PLang_Status.h"

#include <stdlib.h>
#include <string.h>

namespace {

// position never passes length, so length minus position can be taken unsigned without wrapping.
// data points either at owned or at the caller's array, which must then outlive the stream.
struct ByteArrayIStream {
    PIO_StreamHeader head;
    const uint8_t *data;
    uint32_t length;
    uint32_t position;
    uint32_t mark;
    uint8_t *owned; // the copy, when the stream made one
};

// The first size bytes of buffer are written data and the rest up to capacity is spare.
struct ByteArrayOStream {
    PIO_StreamHeader head;
    uint8_t *buffer;
    uint32_t capacity;
    uint32_t size;
};

ByteArrayIStream *in(PIO_IStream *s) { return reinterpret_cast<ByteArrayIStream *>(s); }
ByteArrayOStream *out(PIO_OStream *s) { return reinterpret_cast<ByteArrayOStream *>(s); }

DM_Status inRead(PIO_IStream *s, uint8_t *buffer, uint32_t n, uint32_t *read)
{
    if (s == nullptr || buffer == nullptr || read == nullptr)
        return PLANG_E_NULL;
    ByteArrayIStream *b = in(s);
    uint32_t left = b->length - b->position;
    uint32_t k = n < left ? n : left;
    memcpy(buffer, b->data + b->position, k);
    b->position += k;
    *read = k;
    // A short read still delivers its bytes: with length 10, position 7 and n at 5, 3 bytes are
    // copied, *read is 3 and the status is the end of the stream. A read that stops exactly at the
    // end is OK, and the next one reports the end.
    return k < n ? PLANG_E_END_OF_STREAM : PLANG_OK;
}

DM_Status inSkip(PIO_IStream *s, uint32_t n, uint32_t *skipped)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    ByteArrayIStream *b = in(s);
    uint32_t left = b->length - b->position;
    uint32_t k = n < left ? n : left;
    // Stops at the end of the array and reports how far it got in *skipped, with the same status
    // rule as inRead.
    b->position += k;
    if (skipped != nullptr)
        *skipped = k;
    return k < n ? PLANG_E_END_OF_STREAM : PLANG_OK;
}

DM_Status inAvailable(PIO_IStream *s, uint32_t *count)
{
    if (s == nullptr || count == nullptr)
        return PLANG_E_NULL;
    *count = in(s)->length - in(s)->position;
    return PLANG_OK;
}

DM_Status inDestroy(PIO_IStream *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // owned is null for a borrowed array, and freeing null does nothing, so the caller's bytes are
    // left alone.
    free(in(s)->owned);
    free(in(s));
    return PLANG_OK;
}

DM_Status inReadUByte(PIO_IStream *s, uint8_t *value)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    ByteArrayIStream *b = in(s);
    if (b->position >= b->length)
        return PLANG_E_END_OF_STREAM;
    *value = b->data[b->position++];
    return PLANG_OK;
}

// The limit is ignored because the whole array stays in memory, so a mark can't expire.
DM_Status inMark(PIO_IStream *s, uint32_t)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    in(s)->mark = in(s)->position;
    return PLANG_OK;
}

DM_Status inReset(PIO_IStream *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // mark starts at 0 from calloc, so a reset without an earlier mark goes back to the first
    // byte.
    in(s)->position = in(s)->mark;
    return PLANG_OK;
}

DM_Status inMarkSupported(PIO_IStream *) { return 1; }

// Gives the length of the whole array, however much has been read; inAvailable gives what is left.
DM_Status inGetSize(PIO_IStream *s, uint32_t *size)
{
    if (s == nullptr || size == nullptr)
        return PLANG_E_NULL;
    *size = in(s)->length;
    return PLANG_OK;
}

// Copies the whole array from its first byte and leaves the read position alone. A null *bytes
// gets a new buffer, which the caller must free.
DM_Status inGetBytes(PIO_IStream *s, uint8_t **bytes, uint32_t *length)
{
    if (s == nullptr || bytes == nullptr)
        return PLANG_E_NULL;
    ByteArrayIStream *b = in(s);
    if (*bytes == nullptr) {
        *bytes = static_cast<uint8_t *>(malloc(b->length));
        if (*bytes == nullptr)
            return PLANG_E_NO_MEMORY;
    }
    // A buffer given by the caller must hold the full length. *length is output only and isn't
    // read as a capacity, so ask getSize first.
    memcpy(*bytes, b->data, b->length);
    if (length != nullptr)
        *length = b->length;
    return PLANG_OK;
}

// A single table serves the input streams made here. The common slots go into base, the part that
// setSharedInputSlots takes, and getSize and getBytes are set beside it.
const PIO_ByteArrayIStreamOps kInOps = [] {
    PIO_ByteArrayIStreamOps o{};
    o.base.read = inRead;
    o.base.skip = inSkip;
    o.base.getAvailable = inAvailable;
    o.base.destroy = inDestroy;
    o.base.readUByte = inReadUByte;
    o.base.mark = inMark;
    o.base.reset = inReset;
    o.base.markSupported = inMarkSupported;
    pio::setSharedInputSlots(o.base);
    o.getSize = inGetSize;
    o.getBytes = inGetBytes;
    return o;
}();

// Buffer and capacity change only after realloc has succeeded, so a failed growth leaves the
// stream and its data as they were.
DM_Status growTo(ByteArrayOStream *b, uint32_t capacity)
{
    uint8_t *grown = static_cast<uint8_t *>(realloc(b->buffer, capacity));
    if (grown == nullptr)
        return PLANG_E_NO_MEMORY;
    b->buffer = grown;
    b->capacity = capacity;
    return PLANG_OK;
}

DM_Status outWriteUByte(PIO_OStream *s, uint8_t value)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    ByteArrayOStream *b = out(s);
    if (b->size == b->capacity) {
        // Tested before doubling, since a 32-bit capacity above this would wrap to a smaller
        // number. Doubling works because creation refuses a capacity of 0.
        if (b->capacity > UINT32_MAX / 2)
            return PLANG_E_NO_MEMORY;
        DM_Status st = growTo(b, b->capacity * 2);
        if (st != PLANG_OK)
            return st;
    }
    b->buffer[b->size++] = value;
    return PLANG_OK;
}

DM_Status outWrite(PIO_OStream *s, const uint8_t *buffer, uint32_t n)
{
    if (s == nullptr || buffer == nullptr)
        return PLANG_E_NULL;
    if (n == 0)
        return PLANG_E_INVALID;
    ByteArrayOStream *b = out(s);
    uint64_t needed = static_cast<uint64_t>(b->size) + n;
    if (needed > b->capacity) {
        uint64_t twice = static_cast<uint64_t>(b->capacity) * 2;
        // Doubles if that leaves spare room, else takes the size plus twice the new data. With
        // capacity 16 and 10 bytes written, 10 more need 20 and give 32, while 30 more need 40 and
        // give 10 + 60 = 70. Both choices cover what is needed.
        uint64_t cap = needed >= twice ? b->size + 2 * static_cast<uint64_t>(n) : twice;
        if (cap > UINT32_MAX)
            return PLANG_E_NO_MEMORY;
        DM_Status st = growTo(b, static_cast<uint32_t>(cap));
        if (st != PLANG_OK)
            return st;
    }
    memcpy(b->buffer + b->size, buffer, n);
    b->size += n;
    return PLANG_OK;
}

// The bytes are already in memory and there is no inner stream, so there is nothing to pass on.
DM_Status outFlush(PIO_OStream *s) { return s == nullptr ? PLANG_E_NULL : PLANG_OK; }

DM_Status outDestroy(PIO_OStream *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    free(out(s)->buffer);
    free(out(s));
    return PLANG_OK;
}

DM_Status outGetCapacity(PIO_OStream *s, uint32_t *capacity)
{
    if (s == nullptr || capacity == nullptr)
        return PLANG_E_NULL;
    *capacity = out(s)->capacity;
    return PLANG_OK;
}

DM_Status outGetSize(PIO_OStream *s, uint32_t *size)
{
    if (s == nullptr || size == nullptr)
        return PLANG_E_NULL;
    *size = out(s)->size;
    return PLANG_OK;
}

// Hands out a separate copy that the caller frees, so later writes, a reset or destroy don't
// affect it. On failure neither output is written.
DM_Status outGetBytes(PIO_OStream *s, uint8_t **bytes, uint32_t *length)
{
    if (s == nullptr || bytes == nullptr || length == nullptr)
        return PLANG_E_NULL;
    ByteArrayOStream *b = out(s);
    // An empty stream has its own status, which also keeps malloc from being asked for 0 bytes.
    if (b->size == 0)
        return PLANG_E_NOTHING_WRITTEN;
    uint8_t *copy = static_cast<uint8_t *>(malloc(b->size));
    if (copy == nullptr)
        return PLANG_E_NO_MEMORY;
    memcpy(copy, b->buffer, b->size);
    *bytes = copy;
    *length = b->size;
    return PLANG_OK;
}

DM_Status outReset(PIO_OStream *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // Only the size goes back to 0. Buffer and capacity stay, so the stream can be refilled
    // without allocating until it outgrows them.
    out(s)->size = 0;
    return PLANG_OK;
}

const PIO_ByteArrayOStreamOps kOutOps = [] {
    PIO_ByteArrayOStreamOps o{};
    o.base.writeUByte = outWriteUByte;
    o.base.write = outWrite;
    o.base.flush = outFlush;
    o.base.destroy = outDestroy;
    pio::setSharedOutputSlots(o.base);
    o.getCapacity = outGetCapacity;
    o.getSize = outGetSize;
    o.getBytes = outGetBytes;
    o.reset = outReset;
    return o;
}();

} // namespace

extern "C" {

// With copy nonzero the stream keeps its own duplicate and the caller may release bytes at once.
// With 0 it reads the caller's array directly, which must stay valid and unchanged while the
// stream is in use.
DM_Status PIO_ByteArrayIStream_createByteArrayIStream(const uint8_t *bytes, uint32_t length, uint32_t copy,
                                                      PIO_IStream **stream)
{
    if (bytes == nullptr || stream == nullptr)
        return PLANG_E_NULL;
    if (length == 0)
        return PLANG_E_INVALID;
    ByteArrayIStream *b = static_cast<ByteArrayIStream *>(calloc(1, sizeof(ByteArrayIStream)));
    if (b == nullptr)
        return PLANG_E_NO_MEMORY;
    pio::initHeader(b->head, PIO_STREAM_KIND_PLAIN, &kInOps);
    if (copy != 0) {
        b->owned = static_cast<uint8_t *>(malloc(length));
        if (b->owned == nullptr) {
            // No stream has been handed out yet, so the record is released here and *stream stays
            // untouched.
            free(b);
            return PLANG_E_NO_MEMORY;
        }
        memcpy(b->owned, bytes, length);
        b->data = b->owned;
    } else {
        b->data = bytes;
    }
    b->length = length;
    *stream = &b->head;
    return PLANG_OK;
}

// capacity is only a starting size, since writes enlarge the buffer. It can't be 0, because
// doubling 0 in outWriteUByte would never make room.
DM_Status PIO_ByteArrayOStream_createByteArrayOStream(uint32_t capacity, PIO_OStream **stream)
{
    if (stream == nullptr)
        return PLANG_E_NULL;
    if (capacity == 0)
        return PLANG_E_INVALID;
    ByteArrayOStream *b = static_cast<ByteArrayOStream *>(calloc(1, sizeof(ByteArrayOStream)));
    if (b == nullptr)
        return PLANG_E_NO_MEMORY;
    b->buffer = static_cast<uint8_t *>(malloc(capacity));
    if (b->buffer == nullptr) {
        free(b);
        return PLANG_E_NO_MEMORY;
    }
    pio::initHeader(b->head, PIO_STREAM_KIND_BYTEARRAY_OUT, &kOutOps);
    b->capacity = capacity;
    *stream = &b->head;
    return PLANG_OK;
}

} // extern "C"
