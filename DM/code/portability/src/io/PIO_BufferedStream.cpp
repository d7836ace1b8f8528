// Buffered input and output streams over another stream, which they own.
#include "PIO_StreamInternal.hpp"
#include "PLang_Status.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Unread bytes lie from position up to count, and capacity is the allocated size. While a mark is
// set, the bytes from markPosition on must stay in the buffer, since reset only moves position
// back. The header comes first so that a stream pointer can be cast to the record.
struct BufferedIStream {
    PIO_StreamHeader head;
    PIO_IStream *inner;
    uint8_t *buffer;
    uint32_t capacity;
    uint32_t count;
    uint32_t position;
    int64_t markPosition; // -1: none
    uint32_t markLimit;
};

// Record and buffer are a single allocation, so buffer has to stay the last member and one free
// releases both.
struct BufferedOStream {
    PIO_StreamHeader head;
    PIO_OStream *inner;
    uint32_t capacity;
    uint32_t count;
    uint8_t buffer[1]; // capacity bytes, inside the record
};

BufferedIStream *bin(PIO_IStream *s) { return reinterpret_cast<BufferedIStream *>(s); }
BufferedOStream *bout(PIO_OStream *s) { return reinterpret_cast<BufferedOStream *>(s); }

// Makes room behind the position as the mark allows, then one inner read.
DM_Status fill(BufferedIStream *b)
{
    // Callers come here only when position has reached count, so without a mark nothing in the
    // buffer is still needed and it is refilled from the start.
    if (b->markPosition < 0) {
        b->position = 0;
    } else if (b->position >= b->capacity) {
        if (b->markPosition > 0) {
            // Shifts the marked bytes to the front. With capacity 8, mark 3 and position 8, the 5
            // bytes at 3 to 7 move to 0 to 4, position becomes 5 and there is room for 3 more.
            uint32_t keep = b->position - static_cast<uint32_t>(b->markPosition);
            memmove(b->buffer, b->buffer + b->markPosition, keep);
            b->position = keep;
            b->markPosition = 0;
        } else if (b->capacity >= b->markLimit) {
            b->markPosition = -1;
            b->position = 0;
        } else {
            // Doubles up to the mark limit: from capacity 8 with limit 20 the buffer grows to 16,
            // then 20, and the next full buffer drops the mark. The 64-bit product can't wrap. If
            // realloc fails, the old buffer and its contents stay valid.
            uint64_t grown = static_cast<uint64_t>(b->position) * 2;
            if (grown > b->markLimit)
                grown = b->markLimit;
            uint8_t *p = static_cast<uint8_t *>(realloc(b->buffer, grown));
            if (p == nullptr)
                return PLANG_E_NO_MEMORY;
            b->buffer = p;
            b->capacity = static_cast<uint32_t>(grown);
        }
    }
    // Set before the read so that only bytes that really arrive are counted. Bytes delivered along
    // with an error are kept too.
    b->count = b->position;
    uint32_t got = 0;
    DM_Status st = PIO_ISTREAM_OPS(b->inner)->read(b->inner, b->buffer + b->position, b->capacity - b->position, &got);
    b->count = b->position + got;
    // Fewer bytes than room is not a failure of the fill.
    return st == PLANG_E_END_OF_STREAM ? PLANG_OK : st;
}

// Loops until n bytes are there, a read fails or nothing more arrives. *read holds the partial
// count even when the status isn't OK.
DM_Status inRead(PIO_IStream *s, uint8_t *buffer, uint32_t n, uint32_t *read)
{
    if (s == nullptr || buffer == nullptr || read == nullptr)
        return PLANG_E_NULL;
    BufferedIStream *b = bin(s);
    uint32_t total = 0;
    DM_Status st = PLANG_OK;
    while (total < n) {
        uint32_t want = n - total;
        uint32_t got = 0;
        // A large request on an empty, unmarked buffer goes straight to the caller's memory. With
        // capacity 8, 3 bytes buffered and 20 wanted, the 3 are copied first and the other 17 are
        // read directly. A mark rules this out, because reset needs the bytes in the buffer.
        if (b->position >= b->count && want >= b->capacity && b->markPosition < 0) {
            st = PIO_ISTREAM_OPS(b->inner)->read(b->inner, buffer + total, want, &got);
        } else {
            if (b->position >= b->count)
                st = fill(b);
            uint32_t avail = b->count - b->position;
            got = want < avail ? want : avail;
            memcpy(buffer + total, b->buffer + b->position, got);
            b->position += got;
        }
        total += got;
        if (st != PLANG_OK || got == 0)
            break;
    }
    *read = total;
    // A complete request is OK even if the last read also reported a status. fill hides the end of
    // the stream, so a short total with status OK means the end.
    if (total == n)
        return PLANG_OK;
    return st != PLANG_OK ? st : PLANG_E_END_OF_STREAM;
}

// May skip fewer than n bytes and still return OK: with 3 bytes buffered and n at 100 it skips 3.
// Callers have to look at *skipped and call again for the rest.
DM_Status inSkip(PIO_IStream *s, uint32_t n, uint32_t *skipped)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    BufferedIStream *b = bin(s);
    if (b->position >= b->count && b->markPosition < 0)
        return PIO_ISTREAM_OPS(b->inner)->skip(b->inner, n, skipped);
    // With a mark set, the bytes are buffered rather than skipped in the inner stream, so that
    // reset can return to them.
    if (b->position >= b->count) {
        DM_Status st = fill(b);
        if (st != PLANG_OK)
            return st;
    }
    uint32_t avail = b->count - b->position;
    if (avail == 0)
        return PLANG_E_END_OF_STREAM;
    uint32_t k = n < avail ? n : avail;
    b->position += k;
    if (skipped != nullptr)
        *skipped = k;
    return PLANG_OK;
}

DM_Status inAvailable(PIO_IStream *s, uint32_t *count)
{
    if (s == nullptr || count == nullptr)
        return PLANG_E_NULL;
    BufferedIStream *b = bin(s);
    uint32_t inner = 0;
    DM_Status st = PIO_ISTREAM_OPS(b->inner)->getAvailable(b->inner, &inner);
    if (st != PLANG_OK)
        return st;
    *count = inner + (b->count - b->position);
    return PLANG_OK;
}

DM_Status inDestroy(PIO_IStream *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    BufferedIStream *b = bin(s);
    // The wrapper owns the inner stream, so the caller must not destroy that one as well.
    PIO_ISTREAM_OPS(b->inner)->destroy(b->inner);
    free(b->buffer);
    free(b);
    return PLANG_OK;
}

DM_Status inReadUByte(PIO_IStream *s, uint8_t *value)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    BufferedIStream *b = bin(s);
    if (b->position >= b->count) {
        DM_Status st = fill(b);
        if (st != PLANG_OK)
            return st;
        if (b->position >= b->count)
            return PLANG_E_END_OF_STREAM;
    }
    *value = b->buffer[b->position++];
    return PLANG_OK;
}

DM_Status inMark(PIO_IStream *s, uint32_t limit)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // The limit is not checked on reads; it only bounds how far fill grows the buffer to keep the
    // mark. A mark may therefore outlast its limit while the buffer still has room.
    bin(s)->markLimit = limit;
    bin(s)->markPosition = bin(s)->position;
    return PLANG_OK;
}

DM_Status inReset(PIO_IStream *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    BufferedIStream *b = bin(s);
    b->position = b->markPosition < 0 ? 0 : static_cast<uint32_t>(b->markPosition);
    return PLANG_OK;
}

DM_Status inMarkSupported(PIO_IStream *) { return 1; }

const PIO_IStreamOps kInOps = [] {
    PIO_IStreamOps o{};
    o.read = inRead;
    o.skip = inSkip;
    o.getAvailable = inAvailable;
    o.destroy = inDestroy;
    o.readUByte = inReadUByte;
    o.mark = inMark;
    o.reset = inReset;
    o.markSupported = inMarkSupported;
    pio::setSharedInputSlots(o);
    return o;
}();

// Hands the pending bytes to the inner stream. The count is cleared only on success, so after a
// failure the bytes stay pending and a later call sends them again.
DM_Status writeOut(BufferedOStream *b)
{
    if (b->count == 0)
        return PLANG_OK;
    DM_Status st = pio::outOps(b->inner)->write(b->inner, b->buffer, b->count);
    if (st == PLANG_OK)
        b->count = 0;
    return st;
}

DM_Status outWriteUByte(PIO_OStream *s, uint8_t value)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    BufferedOStream *b = bout(s);
    // A full buffer is written out only when the next byte arrives, so the last bytes wait for a
    // flush or for destroy.
    if (b->count == b->capacity) {
        DM_Status st = writeOut(b);
        if (st != PLANG_OK)
            return st;
    }
    b->buffer[b->count++] = value;
    return PLANG_OK;
}

DM_Status outWrite(PIO_OStream *s, const uint8_t *buffer, uint32_t n)
{
    if (s == nullptr || buffer == nullptr)
        return PLANG_E_NULL;
    if (n == 0)
        return PLANG_E_INVALID;
    BufferedOStream *b = bout(s);
    // Data as large as the buffer bypasses it. The pending bytes must go out first, or they would
    // land behind the newer ones.
    if (n >= b->capacity) {
        DM_Status st = writeOut(b);
        return st != PLANG_OK ? st : pio::outOps(b->inner)->write(b->inner, buffer, n);
    }
    // With capacity 8, 6 bytes pending and n at 3, only 2 places are free, so the 6 go out and the
    // 3 start an empty buffer. As n is below capacity here, the copy then fits.
    if (n > b->capacity - b->count) {
        DM_Status st = writeOut(b);
        if (st != PLANG_OK)
            return st;
    }
    memcpy(b->buffer + b->count, buffer, n);
    b->count += n;
    return PLANG_OK;
}

DM_Status outFlush(PIO_OStream *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    BufferedOStream *b = bout(s);
    DM_Status st = writeOut(b);
    return st != PLANG_OK ? st : pio::outOps(b->inner)->flush(b->inner);
}

// The status is that of the final flush. The inner stream and the record are released either way,
// so the stream can't be used again after a failure.
DM_Status outDestroy(PIO_OStream *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    BufferedOStream *b = bout(s);
    DM_Status st = outFlush(s);
    pio::outOps(b->inner)->destroy(b->inner);
    free(b);
    return st;
}

const PIO_OStreamOps kOutOps = [] {
    PIO_OStreamOps o{};
    o.writeUByte = outWriteUByte;
    o.write = outWrite;
    o.flush = outFlush;
    o.destroy = outDestroy;
    pio::setSharedOutputSlots(o);
    return o;
}();

} // namespace

extern "C" {

// Takes over inner only on success; on an error the caller still owns it. A size of 0 is refused
// because fill would have no room to read into.
DM_Status PIO_BufferedIStream_createBufferedIStream(PIO_IStream *inner, uint32_t bufferSize, PIO_IStream **stream)
{
    if (inner == nullptr || stream == nullptr)
        return PLANG_E_NULL;
    if (bufferSize == 0)
        return PLANG_E_INVALID;
    BufferedIStream *b = static_cast<BufferedIStream *>(calloc(1, sizeof(BufferedIStream)));
    if (b == nullptr)
        return PLANG_E_NO_MEMORY;
    b->buffer = static_cast<uint8_t *>(malloc(bufferSize));
    if (b->buffer == nullptr) {
        free(b);
        return PLANG_E_NO_MEMORY;
    }
    pio::initHeader(b->head, PIO_STREAM_KIND_PLAIN, &kInOps);
    b->inner = inner;
    b->capacity = bufferSize;
    // calloc left 0 here, which would count as a mark at the start of the buffer.
    b->markPosition = -1;
    *stream = &b->head;
    return PLANG_OK;
}

DM_Status PIO_BufferedOStream_createBufferedOStream(PIO_OStream *inner, uint32_t bufferSize, PIO_OStream **stream)
{
    if (inner == nullptr || stream == nullptr)
        return PLANG_E_NULL;
    if (bufferSize == 0)
        return PLANG_E_INVALID;
    // The zeroed record starts with count at 0, so nothing is pending. The buffer's bytes are
    // added behind the record's own size.
    BufferedOStream *b = static_cast<BufferedOStream *>(calloc(1, sizeof(BufferedOStream) + bufferSize));
    if (b == nullptr)
        return PLANG_E_NO_MEMORY;
    pio::initHeader(b->head, PIO_STREAM_KIND_BUFFERED_OUT, &kOutOps);
    b->inner = inner;
    b->capacity = bufferSize;
    *stream = &b->head;
    return PLANG_OK;
}

} // extern "C"
