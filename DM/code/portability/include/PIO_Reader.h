/* Character streams: UTF-16 readers and writers over byte streams (decoding
 * and encoding with a charset ID, see PLang_Charset.h) and over UTF-16
 * arrays. Like the byte streams, each begins with its operations table:
 *
 *     PIO_READER_OPS(r)->readUChar(r, &unit);
 *
 * A reader created without a charset recognises the byte-order marks
 * EF BB BF (UTF-8), FE FF / FF FE (UTF-16) and FC FE (EUC-CN). A writer
 * with charset 1 (UTF-16) writes the mark FF FE and then UTF-16LE.
 *
 * Statuses as for the byte streams, plus 103 charset ID above 8, 104-106
 * decoding errors, 124 reset without a mark. */
#ifndef PIO_READER_H
#define PIO_READER_H

#include "DM_Types.h"
#include "PIO_Stream.h"

DM_BEGIN_DECLS

typedef struct PIO_ReaderHeader {
    const void *ops;
} PIO_ReaderHeader;
typedef PIO_ReaderHeader PIO_Reader;
typedef PIO_ReaderHeader PIO_Writer;

/* Reader slots 0-10. readUCharArrFully: *read holds the buffer's capacity
 * in units on entry (at most 255 units are read) and the count on return.
 * readUCharArrTillDelimiter: a null *buffer is allocated and terminated;
 * a given one's capacity in units comes in through *length (107 when the
 * text does not fit; nothing is written past it). */
typedef struct PIO_ReaderOps {
    DM_Status (*mark)(PIO_Reader *r, uint32_t limit);
    DM_Status (*reset)(PIO_Reader *r);
    DM_Status (*skip)(PIO_Reader *r, uint32_t n, uint32_t *skipped);
    DM_Status (*destroy)(PIO_Reader *r);
    DM_Status (*getAvailable)(PIO_Reader *r, uint32_t *count);
    DM_Status (*readUChar)(PIO_Reader *r, PLang_UChar *unit);
    DM_Status (*readUCharArr)(PIO_Reader *r, PLang_UChar *buffer, uint32_t n, uint32_t *read);
    DM_Status (*readUCharArrFully)(PIO_Reader *r, PLang_UChar *buffer, uint32_t *read);
    DM_Status (*readUCharArrTillDelimiter)(PIO_Reader *r, PLang_UChar delimiter, PLang_UChar **buffer,
                                           uint32_t *length);
    DM_Status (*getCharsetName)(PIO_Reader *r, uint32_t *charsetId);
    DM_Status (*setCharsetName)(PIO_Reader *r, uint32_t charsetId);
} PIO_ReaderOps;

/* Over a UTF-16 array: slots 11 getSize and 12 getUChars (a copy of all
 * units; a null *units is allocated, a given one must hold getSize units). */
typedef struct PIO_PUCharArrayReaderOps {
    PIO_ReaderOps base;
    DM_Status (*getSize)(PIO_Reader *r, uint32_t *size);
    DM_Status (*getUChars)(PIO_Reader *r, PLang_UChar **units, uint32_t *length);
} PIO_PUCharArrayReaderOps;

/* Writer slots 0-5. */
typedef struct PIO_WriterOps {
    DM_Status (*flush)(PIO_Writer *w);
    DM_Status (*destroy)(PIO_Writer *w);
    DM_Status (*writeUChar)(PIO_Writer *w, PLang_UChar unit);
    DM_Status (*writeUCharArr)(PIO_Writer *w, const PLang_UChar *units, uint32_t n);
    DM_Status (*getCharsetName)(PIO_Writer *w, uint32_t *charsetId);
    DM_Status (*setCharsetName)(PIO_Writer *w, uint32_t charsetId);
} PIO_WriterOps;

/* Into a UTF-16 array: slots 6-9; getUChars gives a new copy of what was
 * written (121 when nothing was) and reset empties the array. */
typedef struct PIO_PUCharArrayWriterOps {
    PIO_WriterOps base;
    DM_Status (*getCapacity)(PIO_Writer *w, uint32_t *capacity);
    DM_Status (*getSize)(PIO_Writer *w, uint32_t *size);
    DM_Status (*getUChars)(PIO_Writer *w, PLang_UChar **units, uint32_t *length);
    DM_Status (*reset)(PIO_Writer *w);
} PIO_PUCharArrayWriterOps;

#define PIO_READER_OPS(r) ((const PIO_ReaderOps *)((const PIO_ReaderHeader *)(r))->ops)
#define PIO_UCHARARRAY_READER_OPS(r) ((const PIO_PUCharArrayReaderOps *)((const PIO_ReaderHeader *)(r))->ops)
#define PIO_WRITER_OPS(w) ((const PIO_WriterOps *)((const PIO_ReaderHeader *)(w))->ops)
#define PIO_UCHARARRAY_WRITER_OPS(w) ((const PIO_PUCharArrayWriterOps *)((const PIO_ReaderHeader *)(w))->ops)

/* The reader and the writer own their inner stream from then on. */
DM_Status PIO_Reader_createReader(PIO_IStream *stream, PIO_Reader **reader);
DM_Status PIO_Reader_createReaderWithCharset(PIO_IStream *stream, uint32_t charsetId, PIO_Reader **reader);
/* A reader over lead (copied: bytes the caller has already read from the
 * stream and cannot put back) followed by the rest of the stream; charsetId
 * PLANG_CHARSET_UNKNOWN chooses the charset as PIO_Reader_createReader. */
DM_Status PIO_Reader_createReaderAfterBytes(PIO_IStream *stream, uint32_t charsetId, const uint8_t *lead,
                                            uint32_t leadLength, PIO_Reader **reader);
DM_Status PIO_Writer_createWriter(PIO_OStream *stream, PIO_Writer **writer);
DM_Status PIO_Writer_createWriterWithCharset(PIO_OStream *stream, uint32_t charsetId, PIO_Writer **writer);
/* copy 0: the units are borrowed and stay their owner's. */
DM_Status PIO_PUCharArrayReader_createPUCharArrayReader(const PLang_UChar *units, uint32_t length, uint32_t copy,
                                                        PIO_Reader **reader);
DM_Status PIO_PUCharArrayWriter_createPUCharArrayWriter(uint32_t capacity, PIO_Writer **writer);

/* The shared reader operations, over slots 5 and 6 of any reader. */
DM_Status PIO_Reader_readUChar_FI(PIO_Reader *r, PLang_UChar *unit);
DM_Status PIO_Reader_readUCharArr_FI(PIO_Reader *r, PLang_UChar *buffer, uint32_t n, uint32_t *read);
DM_Status PIO_Reader_readUCharArrFully_FI(PIO_Reader *r, PLang_UChar *buffer, uint32_t *read);
DM_Status PIO_Reader_readUCharArrTillDelimiter_FI(PIO_Reader *r, PLang_UChar delimiter, PLang_UChar **buffer,
                                                  uint32_t *length);
DM_Status PIO_Reader_getCharsetName_FI(PIO_Reader *r, uint32_t *charsetId);
DM_Status PIO_Reader_setCharsetName_FI(PIO_Reader *r, uint32_t charsetId);
DM_Status PIO_Writer_flush_FI(PIO_Writer *w);
DM_Status PIO_Writer_writeUChar_FI(PIO_Writer *w, PLang_UChar unit);
DM_Status PIO_Writer_writeUCharArr_FI(PIO_Writer *w, const PLang_UChar *units, uint32_t n);
DM_Status PIO_Writer_getCharsetName_FI(PIO_Writer *w, uint32_t *charsetId);
DM_Status PIO_Writer_setCharsetName_FI(PIO_Writer *w, uint32_t charsetId);

DM_END_DECLS

#endif
