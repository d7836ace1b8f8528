// The operations every byte stream shares: typed reads and writes in the
// stream's byte order, the delimited read, and the exported helpers.
#include "Delimited.hpp"
#include "PIO_StreamInternal.hpp"
#include "PLang_Status.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Builds typed, delimited and exact-length access on the few primitive calls a stream type
// supplies in its ops table. Wider numbers pass through readValue or writeValue, which arrange
// bytes by the order held in the stream header, while single bytes go straight to readUByte or
// writeUByte. initHeader prepares a stream's header, and setSharedInputSlots or
// setSharedOutputSlots adds the common entries to its table. The stream type itself must provide
// read, readUByte, write and writeUByte, because the shared functions call back through them.
constexpr uint32_t kDelimitedStart = 121;
constexpr uint32_t kRestStep = 120;

const PIO_IStreamOps *inOps(PIO_IStream *s) { return PIO_ISTREAM_OPS(s); }

// Reads k bytes and lays them out as a little-endian value.
template <class T> DM_Status readValue(PIO_IStream *s, T *value)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    uint8_t b[sizeof(T)];
    // A value cut short by the end of the stream fails as a whole: *value stays untouched, though
    // the bytes read are consumed.
    DM_Status st = pio::readExactly(s, b, sizeof(T));
    if (st != PLANG_OK)
        return st;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Bytes 01 02 give 0x0102 in big order, where b[1] is the low byte, and 0x0201 otherwise.
        size_t k = s->byteOrder == PIO_BYTE_ORDER_BIG ? sizeof(T) - 1 - i : i;
        v |= static_cast<uint64_t>(b[k]) << (8 * i);
    }
    T out;
    // The bits are copied, not converted, so a float or signed type gets exactly the pattern that
    // was read.
    if constexpr (sizeof(T) == 1) {
        uint8_t x = static_cast<uint8_t>(v);
        memcpy(&out, &x, 1);
    } else if constexpr (sizeof(T) == 2) {
        uint16_t x = static_cast<uint16_t>(v);
        memcpy(&out, &x, 2);
    } else if constexpr (sizeof(T) == 4) {
        uint32_t x = static_cast<uint32_t>(v);
        memcpy(&out, &x, 4);
    } else {
        memcpy(&out, &v, 8);
    }
    *value = out;
    return PLANG_OK;
}

// The reverse of readValue: the bytes are arranged in a small array and sent with one write call.
// 0x0102 goes out as 01 02 in big order, otherwise as 02 01.
template <class T> DM_Status writeValue(PIO_OStream *s, T value)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // Zeroed first, because a type shorter than eight bytes fills only the low part.
    uint64_t v = 0;
    memcpy(&v, &value, sizeof(T)); // the host is little-endian like the phone
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
        size_t k = s->byteOrder == PIO_BYTE_ORDER_BIG ? sizeof(T) - 1 - i : i;
        b[k] = static_cast<uint8_t>(v >> (8 * i));
    }
    return pio::outOps(s)->write(s, b, sizeof(T));
}

} // namespace

namespace pio {

// Repeats the stream's read, since one call may bring fewer bytes than asked. On failure the bytes
// so far stay in buffer but their number is not reported; n of 0 succeeds without a read.
DM_Status readExactly(PIO_IStream *s, uint8_t *buffer, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        uint32_t got = 0;
        DM_Status st = inOps(s)->read(s, buffer + done, n - done, &got);
        done += got;
        // Tested before st, so a last read that delivers all bytes along with an end-of-stream
        // status still succeeds.
        if (done >= n)
            break;
        if (st != PLANG_OK)
            return st;
        // Without this, a stream that keeps answering success with no bytes would hold the loop
        // for ever.
        if (got == 0)
            return PLANG_E_END_OF_STREAM;
    }
    return PLANG_OK;
}

// The shared functions take the byte order and the table from this header. ops is untyped so that
// input and output tables both fit.
void initHeader(PIO_StreamHeader &h, uint32_t kind, const void *ops)
{
    h.path = nullptr;
    h.byteOrder = PIO_BYTE_ORDER_LITTLE;
    h.kind = kind;
    h.ops = ops;
}

void setSharedInputSlots(PIO_IStreamOps &o)
{
    o.readUByteArrTillDelimiter = PIO_IStream_readUByteArrTillDelimiter_FI;
    o.setByteOrder = PIO_IStream_setByteOrder_FI;
    o.getByteOrder = PIO_IStream_getByteOrder_FI;
    o.readFully = PIO_IStream_readFully_FI;
    o.readBool = PIO_IStream_readBool_FI;
    o.readByte = PIO_IStream_readByte_FI;
    o.readShort = PIO_IStream_readShort_FI;
    o.readUShort = PIO_IStream_readUShort_FI;
    o.readChar = PIO_IStream_readChar_FI;
    // Both unsigned-short slots lead to the same function.
    o.readUShort2 = PIO_IStream_readUShort_FI;
    o.readInt = PIO_IStream_readInt_FI;
    o.readUInt = PIO_IStream_readUInt_FI;
    o.readLong = PIO_IStream_readLong_FI;
    o.readULong = PIO_IStream_readULong_FI;
    o.readFloat = PIO_IStream_readFloat_FI;
    o.readDouble = PIO_IStream_readDouble_FI;
}

void setSharedOutputSlots(PIO_OStreamOps &o)
{
    o.setByteOrder = PIO_OStream_setByteOrder_FI;
    o.getByteOrder = PIO_OStream_getByteOrder_FI;
    o.writeBool = PIO_OStream_writeBool_FI;
    o.writeByte = PIO_OStream_writeByte_FI;
    o.writeShort = PIO_OStream_writeShort_FI;
    o.writeUShort = PIO_OStream_writeUShort_FI;
    o.writeChar = PIO_OStream_writeChar_FI;
    o.writeInt = PIO_OStream_writeInt_FI;
    o.writeUInt = PIO_OStream_writeUInt_FI;
    o.writeLong = PIO_OStream_writeLong_FI;
    o.writeULong = PIO_OStream_writeULong_FI;
    o.writeFloat = PIO_OStream_writeFloat_FI;
    o.writeDouble = PIO_OStream_writeDouble_FI;
}

} // namespace pio

extern "C" {

// Takes effect from the next typed read; readValue treats each value other than PIO_BYTE_ORDER_BIG
// as little.
DM_Status PIO_IStream_setByteOrder_FI(PIO_IStream *s, uint32_t order)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    s->byteOrder = order;
    return PLANG_OK;
}

DM_Status PIO_IStream_getByteOrder_FI(PIO_IStream *s, uint32_t *order)
{
    if (s == nullptr || order == nullptr)
        return PLANG_E_NULL;
    *order = s->byteOrder;
    return PLANG_OK;
}

// Unlike pio::readExactly, it refuses a length of 0.
DM_Status PIO_IStream_readFully_FI(PIO_IStream *s, uint8_t *buffer, uint32_t n)
{
    if (s == nullptr || buffer == nullptr)
        return PLANG_E_NULL;
    if (n == 0)
        return PLANG_E_INVALID;
    return pio::readExactly(s, buffer, n);
}

DM_Status PIO_IStream_readBool_FI(PIO_IStream *s, uint8_t *value)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    uint8_t b = 0;
    DM_Status st = inOps(s)->readUByte(s, &b);
    if (st == PLANG_OK)
        *value = b != 0 ? 1 : 0;
    return st;
}

// Keeps the bit pattern, so byte 0xFF becomes -1.
DM_Status PIO_IStream_readByte_FI(PIO_IStream *s, int8_t *value)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    uint8_t b = 0;
    DM_Status st = inOps(s)->readUByte(s, &b);
    if (st == PLANG_OK)
        *value = static_cast<int8_t>(b);
    return st;
}

DM_Status PIO_IStream_readChar_FI(PIO_IStream *s, uint8_t *value)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    return inOps(s)->readUByte(s, value);
}

// These differ only in the type given to readValue, whose size sets how many bytes are consumed:
// two for a short, eight for a long or double.
DM_Status PIO_IStream_readShort_FI(PIO_IStream *s, int16_t *value) { return readValue(s, value); }
DM_Status PIO_IStream_readUShort_FI(PIO_IStream *s, uint16_t *value) { return readValue(s, value); }
DM_Status PIO_IStream_readInt_FI(PIO_IStream *s, int32_t *value) { return readValue(s, value); }
DM_Status PIO_IStream_readUInt_FI(PIO_IStream *s, uint32_t *value) { return readValue(s, value); }
DM_Status PIO_IStream_readLong_FI(PIO_IStream *s, int64_t *value) { return readValue(s, value); }
DM_Status PIO_IStream_readULong_FI(PIO_IStream *s, uint64_t *value) { return readValue(s, value); }
DM_Status PIO_IStream_readFloat_FI(PIO_IStream *s, float *value) { return readValue(s, value); }
DM_Status PIO_IStream_readDouble_FI(PIO_IStream *s, double *value) { return readValue(s, value); }

// PIO_DELIMITER_TO_END asks for the rest of the stream, so that byte value cannot serve as an
// ordinary delimiter.
DM_Status PIO_IStream_readUByteArrTillDelimiter_FI(PIO_IStream *s, uint8_t delimiter, uint8_t **buffer,
                                                   uint32_t *length)
{
    if (s == nullptr || buffer == nullptr || length == nullptr)
        return PLANG_E_NULL;
    auto readOne = [s](uint8_t *b) { return inOps(s)->readUByte(s, b); };
    if (delimiter == PIO_DELIMITER_TO_END)
        return pio::readRest(kRestStep, buffer, length, readOne,
                             [s](uint8_t *at, uint32_t n, uint32_t *got) { return inOps(s)->read(s, at, n, got); });
    return pio::readTillDelimiter<uint8_t>(delimiter, true, kDelimitedStart, buffer, length, readOne);
}

DM_Status PIO_OStream_setByteOrder_FI(PIO_OStream *s, uint32_t order)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // A refused value leaves the old order in force.
    if (order > PIO_BYTE_ORDER_BIG)
        return PLANG_E_INVALID;
    s->byteOrder = order;
    return PLANG_OK;
}

DM_Status PIO_OStream_getByteOrder_FI(PIO_OStream *s, uint32_t *order)
{
    if (s == nullptr || order == nullptr)
        return PLANG_E_NULL;
    *order = s->byteOrder;
    return PLANG_OK;
}

// Writes one byte that is 0 or 1, so a value of 5 goes out as 1.
DM_Status PIO_OStream_writeBool_FI(PIO_OStream *s, uint8_t value)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    return pio::outOps(s)->writeUByte(s, value != 0 ? 1 : 0);
}

DM_Status PIO_OStream_writeByte_FI(PIO_OStream *s, int8_t value)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    return pio::outOps(s)->writeUByte(s, static_cast<uint8_t>(value));
}

DM_Status PIO_OStream_writeChar_FI(PIO_OStream *s, uint8_t value)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    return pio::outOps(s)->writeUByte(s, value);
}

// The order set at the time of the call decides the layout; reading the value back needs the same
// order on the input stream.
DM_Status PIO_OStream_writeShort_FI(PIO_OStream *s, int16_t value) { return writeValue(s, value); }
DM_Status PIO_OStream_writeUShort_FI(PIO_OStream *s, uint16_t value) { return writeValue(s, value); }
DM_Status PIO_OStream_writeInt_FI(PIO_OStream *s, int32_t value) { return writeValue(s, value); }
DM_Status PIO_OStream_writeUInt_FI(PIO_OStream *s, uint32_t value) { return writeValue(s, value); }
DM_Status PIO_OStream_writeLong_FI(PIO_OStream *s, int64_t value) { return writeValue(s, value); }
DM_Status PIO_OStream_writeULong_FI(PIO_OStream *s, uint64_t value) { return writeValue(s, value); }
DM_Status PIO_OStream_writeFloat_FI(PIO_OStream *s, float value) { return writeValue(s, value); }
DM_Status PIO_OStream_writeDouble_FI(PIO_OStream *s, double value) { return writeValue(s, value); }

// Builds a block read from readUByte, so a stream type using it as its read slot must not build
// readUByte on read. If the fourth of 5 bytes fails, *read is 3 and the status is that of the
// fourth call.
DM_Status PIO_IStream_read_FI(PIO_IStream *s, uint8_t *buffer, uint32_t n, uint32_t *read)
{
    if (s == nullptr || buffer == nullptr || read == nullptr)
        return PLANG_E_NULL;
    uint32_t i = 0;
    DM_Status st = PLANG_OK;
    for (; i < n; ++i) {
        st = inOps(s)->readUByte(s, buffer + i);
        if (st != PLANG_OK)
            break;
    }
    *read = i;
    return st;
}

// Collects 16-bit units in the stream's byte order. Once the arguments pass, the text is ended
// with 0 on each way out, failures included.
DM_Status PIO_FileIStream_readTillDelimiter(PIO_IStream *s, PLang_UChar *buffer, uint32_t capacity,
                                            PLang_UChar delimiter)
{
    if (s == nullptr || buffer == nullptr)
        return PLANG_E_NULL;
    if (capacity == 0)
        return PLANG_E_INVALID;
    for (uint32_t i = 0;; ++i) {
        // With capacity 4, three units and the delimiter fit. A fourth unit is stored and then
        // overwritten by the terminator, so it is consumed but lost.
        if (i == capacity) {
            buffer[capacity - 1] = 0;
            return PLANG_E_FULL;
        }
        uint16_t unit = 0;
        DM_Status st = readValue(s, &unit);
        if (st != PLANG_OK) {
            buffer[i] = 0;
            // Reaching the end is the normal finish only if the caller asked for everything; with
            // another delimiter it is reported, and the units so far remain in buffer.
            if (st == PLANG_E_END_OF_STREAM && delimiter == PIO_DELIMITER_TO_END)
                return PLANG_OK;
            return st;
        }
        // Tested before the delimiter, so a leading '-' gives PLANG_FAILURE and an empty text even
        // when '-' is the delimiter.
        if (i == 0 && unit == '-') {
            buffer[0] = 0;
            return PLANG_FAILURE;
        }
        // The delimiter is consumed but not stored, so the next read begins after it.
        if (unit == delimiter) {
            buffer[i] = 0;
            return PLANG_OK;
        }
        buffer[i] = unit;
    }
}

DM_Status PIO_FileIStream_readTillEOF(PIO_IStream *s, PLang_UChar *buffer, uint32_t capacity)
{
    return PIO_FileIStream_readTillDelimiter(s, buffer, capacity, PIO_DELIMITER_TO_END);
}

// A second exported name for the same call, separate from the template pio::readTillDelimiter.
DM_Status readTillDelimiter(PIO_IStream *s, PLang_UChar *buffer, uint32_t capacity, PLang_UChar delimiter)
{
    return PIO_FileIStream_readTillDelimiter(s, buffer, capacity, delimiter);
}

// Skips by reading, so buffer needs room for n bytes and receives them. It makes one read call and
// passes on its status, not the number of bytes.
DM_Status PIO_FileIStream_skipBytes(PIO_IStream *s, uint8_t *buffer, uint32_t n)
{
    if (s == nullptr || buffer == nullptr)
        return PLANG_E_NULL;
    uint32_t got = 0;
    return inOps(s)->read(s, buffer, n, &got);
}

DM_Status PIO_IStream_skipBytes(PIO_IStream *s, uint8_t *buffer, uint32_t n)
{
    return PIO_FileIStream_skipBytes(s, buffer, n);
}

} // extern "C"
