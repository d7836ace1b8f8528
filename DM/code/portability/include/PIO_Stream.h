/* Byte streams. A stream is a record that begins with PIO_StreamHeader,
 * whose ops word points to the implementation's table of operation slots;
 * callers call slot k with the record as first argument:
 *
 *     PIO_ISTREAM_OPS(in)->readInt(in, &value);
 *     PIO_OSTREAM_OPS(out)->write(out, bytes, n);
 *
 * Typed reads and writes use the stream's byte order (0 little-endian, the
 * default, 1 big-endian). Every operation returns a status: 114 null
 * argument, 115 zero size or length, 116 mark or reset not supported,
 * 119 out of memory, 120 end of stream or fewer bytes than asked, 121
 * nothing written yet, 123 delimiter not found, 107 a given buffer too
 * small, 125-132 mapped platform file errors; an inner stream's failure is
 * passed up unchanged. Streams are not locked: each belongs to its maker. */
#ifndef PIO_STREAM_H
#define PIO_STREAM_H

#include "DM_Types.h"
#include "PIO_File.h"

DM_BEGIN_DECLS

#define PIO_BYTE_ORDER_LITTLE 0u
#define PIO_BYTE_ORDER_BIG 1u

/* Kinds in the header. */
#define PIO_STREAM_KIND_PLAIN 0u        /* input streams and the file output stream */
#define PIO_STREAM_KIND_BUFFERED_OUT 1u
#define PIO_STREAM_KIND_BYTEARRAY_OUT 2u
#define PIO_STREAM_KIND_RANDOM_ACCESS 3u

/* The delimiter that asks a delimited read for the whole rest. */
#define PIO_DELIMITER_TO_END 255u

typedef struct PIO_StreamHeader {
    PLang_Char *path;   /* owned platform path of a file stream, else null */
    uint32_t byteOrder;
    uint32_t kind;
    const void *ops;
} PIO_StreamHeader;

typedef PIO_StreamHeader PIO_IStream;
typedef PIO_StreamHeader PIO_OStream;

/* Input slots 0-23, in order. Delimited reads: *buffer null asks for an
 * allocated, terminated buffer; a given buffer's capacity comes in through
 * *length (no byte is written past it: 107 when the data does not fit).
 * *length receives the count before the delimiter. */
typedef struct PIO_IStreamOps {
    DM_Status (*read)(PIO_IStream *s, uint8_t *buffer, uint32_t n, uint32_t *read);
    DM_Status (*readUByteArrTillDelimiter)(PIO_IStream *s, uint8_t delimiter, uint8_t **buffer, uint32_t *length);
    DM_Status (*skip)(PIO_IStream *s, uint32_t n, uint32_t *skipped);
    DM_Status (*getAvailable)(PIO_IStream *s, uint32_t *count);
    DM_Status (*destroy)(PIO_IStream *s);
    DM_Status (*setByteOrder)(PIO_IStream *s, uint32_t order);
    DM_Status (*getByteOrder)(PIO_IStream *s, uint32_t *order);
    DM_Status (*readFully)(PIO_IStream *s, uint8_t *buffer, uint32_t n);
    DM_Status (*readBool)(PIO_IStream *s, uint8_t *value);
    DM_Status (*readByte)(PIO_IStream *s, int8_t *value);
    DM_Status (*readUByte)(PIO_IStream *s, uint8_t *value);
    DM_Status (*readShort)(PIO_IStream *s, int16_t *value);
    DM_Status (*readUShort)(PIO_IStream *s, uint16_t *value);
    DM_Status (*readChar)(PIO_IStream *s, uint8_t *value);
    DM_Status (*readUShort2)(PIO_IStream *s, uint16_t *value);
    DM_Status (*readInt)(PIO_IStream *s, int32_t *value);
    DM_Status (*readUInt)(PIO_IStream *s, uint32_t *value);
    DM_Status (*readLong)(PIO_IStream *s, int64_t *value);
    DM_Status (*readULong)(PIO_IStream *s, uint64_t *value);
    DM_Status (*readFloat)(PIO_IStream *s, float *value);
    DM_Status (*readDouble)(PIO_IStream *s, double *value);
    DM_Status (*mark)(PIO_IStream *s, uint32_t readLimit);
    DM_Status (*reset)(PIO_IStream *s);
    DM_Status (*markSupported)(PIO_IStream *s);
} PIO_IStreamOps;

/* Output slots 0-16, in order. */
typedef struct PIO_OStreamOps {
    DM_Status (*writeUByte)(PIO_OStream *s, uint8_t value);
    DM_Status (*write)(PIO_OStream *s, const uint8_t *buffer, uint32_t n);
    DM_Status (*flush)(PIO_OStream *s);
    DM_Status (*destroy)(PIO_OStream *s);
    DM_Status (*setByteOrder)(PIO_OStream *s, uint32_t order);
    DM_Status (*getByteOrder)(PIO_OStream *s, uint32_t *order);
    DM_Status (*writeBool)(PIO_OStream *s, uint8_t value);
    DM_Status (*writeByte)(PIO_OStream *s, int8_t value);
    DM_Status (*writeShort)(PIO_OStream *s, int16_t value);
    DM_Status (*writeUShort)(PIO_OStream *s, uint16_t value);
    DM_Status (*writeChar)(PIO_OStream *s, uint8_t value);
    DM_Status (*writeInt)(PIO_OStream *s, int32_t value);
    DM_Status (*writeUInt)(PIO_OStream *s, uint32_t value);
    DM_Status (*writeLong)(PIO_OStream *s, int64_t value);
    DM_Status (*writeULong)(PIO_OStream *s, uint64_t value);
    DM_Status (*writeFloat)(PIO_OStream *s, float value);
    DM_Status (*writeDouble)(PIO_OStream *s, double value);
} PIO_OStreamOps;

/* Byte-array input: slots 24 getSize and 25 getBytes (a copy into a given
 * buffer of at least getSize bytes, or an allocated one). */
typedef struct PIO_ByteArrayIStreamOps {
    PIO_IStreamOps base;
    DM_Status (*getSize)(PIO_IStream *s, uint32_t *size);
    DM_Status (*getBytes)(PIO_IStream *s, uint8_t **bytes, uint32_t *length);
} PIO_ByteArrayIStreamOps;

/* Byte-array output: slots 17-20. getBytes gives a new copy (121 when
 * nothing was written). */
typedef struct PIO_ByteArrayOStreamOps {
    PIO_OStreamOps base;
    DM_Status (*getCapacity)(PIO_OStream *s, uint32_t *capacity);
    DM_Status (*getSize)(PIO_OStream *s, uint32_t *size);
    DM_Status (*getBytes)(PIO_OStream *s, uint8_t **bytes, uint32_t *length);
    DM_Status (*reset)(PIO_OStream *s);
} PIO_ByteArrayOStreamOps;

/* Random-access file: 43 slots, the input table, the output table, then
 * seek (origin 1 start, 2 end, otherwise current) and truncate. Its input
 * mark and reset answer 116. */
typedef struct PIO_RandomAccessFileStreamOps {
    PIO_IStreamOps in;
    PIO_OStreamOps out;
    DM_Status (*seek)(PIO_IStream *s, uint32_t origin, int32_t offset);
    DM_Status (*truncate)(PIO_IStream *s, uint32_t length);
} PIO_RandomAccessFileStreamOps;

#define PIO_ISTREAM_OPS(s) ((const PIO_IStreamOps *)((const PIO_StreamHeader *)(s))->ops)
#define PIO_OSTREAM_OPS(s) ((const PIO_OStreamOps *)((const PIO_StreamHeader *)(s))->ops)
#define PIO_BYTEARRAY_ISTREAM_OPS(s) ((const PIO_ByteArrayIStreamOps *)((const PIO_StreamHeader *)(s))->ops)
#define PIO_BYTEARRAY_OSTREAM_OPS(s) ((const PIO_ByteArrayOStreamOps *)((const PIO_StreamHeader *)(s))->ops)
#define PIO_RANDOM_ACCESS_OPS(s) ((const PIO_RandomAccessFileStreamOps *)((const PIO_StreamHeader *)(s))->ops)

DM_Status PIO_BufferedIStream_createBufferedIStream(PIO_IStream *inner, uint32_t bufferSize, PIO_IStream **stream);
DM_Status PIO_BufferedOStream_createBufferedOStream(PIO_OStream *inner, uint32_t bufferSize, PIO_OStream **stream);
/* copy 0: the bytes are borrowed and stay their owner's. */
DM_Status PIO_ByteArrayIStream_createByteArrayIStream(const uint8_t *bytes, uint32_t length, uint32_t copy,
                                                      PIO_IStream **stream);
DM_Status PIO_ByteArrayOStream_createByteArrayOStream(uint32_t capacity, PIO_OStream **stream);
DM_Status PIO_FileIStream_createFileIStream(const PIO_File *file, PIO_IStream **stream);
DM_Status PIO_FileIStream_createFileIStreamFromPath(const PLang_UChar *path, PIO_IStream **stream);
DM_Status PIO_FileOStream_createFileOStream(const PIO_File *file, uint32_t append, PIO_OStream **stream);
DM_Status PIO_FileOStream_createFileOStreamFromPath(const PLang_UChar *path, uint32_t append, PIO_OStream **stream);
DM_Status PIO_RandomAccessFileStream_create(const PIO_File *file, uint32_t append, uint32_t truncate,
                                            PIO_IStream **stream);
DM_Status PIO_RandomAccessFileStream_createFromPath(const PLang_UChar *path, uint32_t append, uint32_t truncate,
                                                    PIO_IStream **stream);
DM_Status PIO_RandomAccessFileStream_getSize(const PIO_File *file, uint32_t *size);
/* The one output view of the layer, re-pointed at stream by each call;
 * never destroyed by its users. */
PIO_OStream *Cast_PIO_RandAccessFS_To_PIO_OStream(PIO_IStream *stream);

/* The shared typed operations (the slots 5-20 and 4-16 of every table). */
DM_Status PIO_IStream_setByteOrder_FI(PIO_IStream *s, uint32_t order);
DM_Status PIO_IStream_getByteOrder_FI(PIO_IStream *s, uint32_t *order);
DM_Status PIO_IStream_readFully_FI(PIO_IStream *s, uint8_t *buffer, uint32_t n);
DM_Status PIO_IStream_readBool_FI(PIO_IStream *s, uint8_t *value);
DM_Status PIO_IStream_readByte_FI(PIO_IStream *s, int8_t *value);
DM_Status PIO_IStream_readShort_FI(PIO_IStream *s, int16_t *value);
DM_Status PIO_IStream_readUShort_FI(PIO_IStream *s, uint16_t *value);
DM_Status PIO_IStream_readChar_FI(PIO_IStream *s, uint8_t *value);
DM_Status PIO_IStream_readInt_FI(PIO_IStream *s, int32_t *value);
DM_Status PIO_IStream_readUInt_FI(PIO_IStream *s, uint32_t *value);
DM_Status PIO_IStream_readLong_FI(PIO_IStream *s, int64_t *value);
DM_Status PIO_IStream_readULong_FI(PIO_IStream *s, uint64_t *value);
DM_Status PIO_IStream_readFloat_FI(PIO_IStream *s, float *value);
DM_Status PIO_IStream_readDouble_FI(PIO_IStream *s, double *value);
DM_Status PIO_IStream_readUByteArrTillDelimiter_FI(PIO_IStream *s, uint8_t delimiter, uint8_t **buffer,
                                                   uint32_t *length);
DM_Status PIO_OStream_setByteOrder_FI(PIO_OStream *s, uint32_t order);
DM_Status PIO_OStream_getByteOrder_FI(PIO_OStream *s, uint32_t *order);
DM_Status PIO_OStream_writeBool_FI(PIO_OStream *s, uint8_t value);
DM_Status PIO_OStream_writeByte_FI(PIO_OStream *s, int8_t value);
DM_Status PIO_OStream_writeShort_FI(PIO_OStream *s, int16_t value);
DM_Status PIO_OStream_writeUShort_FI(PIO_OStream *s, uint16_t value);
DM_Status PIO_OStream_writeChar_FI(PIO_OStream *s, uint8_t value);
DM_Status PIO_OStream_writeInt_FI(PIO_OStream *s, int32_t value);
DM_Status PIO_OStream_writeUInt_FI(PIO_OStream *s, uint32_t value);
DM_Status PIO_OStream_writeLong_FI(PIO_OStream *s, int64_t value);
DM_Status PIO_OStream_writeULong_FI(PIO_OStream *s, uint64_t value);
DM_Status PIO_OStream_writeFloat_FI(PIO_OStream *s, float value);
DM_Status PIO_OStream_writeDouble_FI(PIO_OStream *s, double value);

/* Helpers exported beside the tables. */
DM_Status PIO_IStream_read_FI(PIO_IStream *s, uint8_t *buffer, uint32_t n, uint32_t *read);
/* The whole content of a file stream into buffer (of size bytes) when the
 * file is not larger; from the start. */
DM_Status PIO_IStream_readallData(PIO_IStream *s, uint8_t *buffer, uint32_t size, uint32_t *read);
/* 2-byte units into buffer (capacity in units) until one equals delimiter,
 * which becomes a zero unit; a first unit '-' ends with 1; the end of the
 * file gives 120, or a terminated buffer and 0 for delimiter 255. */
DM_Status PIO_FileIStream_readTillDelimiter(PIO_IStream *s, PLang_UChar *buffer, uint32_t capacity,
                                            PLang_UChar delimiter);
DM_Status PIO_FileIStream_readTillEOF(PIO_IStream *s, PLang_UChar *buffer, uint32_t capacity);
DM_Status readTillDelimiter(PIO_IStream *s, PLang_UChar *buffer, uint32_t capacity, PLang_UChar delimiter);
DM_Status PIO_FileIStream_skipBytes(PIO_IStream *s, uint8_t *buffer, uint32_t n);
DM_Status PIO_IStream_skipBytes(PIO_IStream *s, uint8_t *buffer, uint32_t n);

DM_END_DECLS

#endif
