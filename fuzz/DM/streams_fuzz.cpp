// Readers and delimited reads over outside bytes: the first byte picks the
// charset (or the byte-order mark's choice), the buffer size of a buffered
// stream and the delimiter; the rest is the document.
//
// Holds: a reader that failed keeps failing with its status (it hands out
// nothing from beyond the fault).
#include "PIO_Reader.h"
#include "PIO_Stream.h"
#include "PLang_Charset.h"

#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started || size < 2 || size > 1 << 16)
        return 0;
    uint8_t pick = data[0];
    PIO_IStream *bytes = nullptr;
    if (PIO_ByteArrayIStream_createByteArrayIStream(data + 1, static_cast<uint32_t>(size - 1), 0, &bytes) != 0)
        return 0;
    PIO_IStream *in = bytes;
    if (pick & 0x80) {
        PIO_IStream *buffered = nullptr;
        if (PIO_BufferedIStream_createBufferedIStream(bytes, 1 + (pick & 0x0F), &buffered) == 0)
            in = buffered;
    }
    if (pick & 0x40) {
        // Byte lines into a small given buffer, then the rest.
        uint8_t area[8];
        for (int i = 0; i < 64; ++i) {
            uint8_t *given = area;
            uint32_t cap = sizeof area;
            DM_Status st = PIO_ISTREAM_OPS(in)->readUByteArrTillDelimiter(in, '\n', &given, &cap);
            if (st != 0 && st != 107)
                break;
        }
        uint8_t *rest = nullptr;
        uint32_t len = 0;
        if (PIO_ISTREAM_OPS(in)->readUByteArrTillDelimiter(in, 255, &rest, &len) == 0)
            free(rest);
        PIO_ISTREAM_OPS(in)->destroy(in);
        return 0;
    }
    uint32_t charset = pick % 10; // 9: the mark or the default
    PIO_Reader *r = nullptr;
    DM_Status st = charset == 9 ? PIO_Reader_createReader(in, &r) : PIO_Reader_createReaderWithCharset(in, charset, &r);
    if (st != 0) {
        PIO_ISTREAM_OPS(in)->destroy(in);
        return 0;
    }
    PIO_READER_OPS(r)->mark(r, 300);
    for (int i = 0; i < 256; ++i) {
        PLang_UChar *line = nullptr;
        uint32_t len = 0;
        st = PIO_READER_OPS(r)->readUCharArrTillDelimiter(r, '\n', &line, &len);
        if (st != 0) {
            PLang_UChar *more = nullptr;
            uint32_t moreLen = 0;
            if (PIO_READER_OPS(r)->readUCharArrTillDelimiter(r, '\n', &more, &moreLen) != st)
                abort();
            break;
        }
        free(line);
        if (i == 3)
            PIO_READER_OPS(r)->reset(r);
    }
    PLang_UChar units[255];
    uint32_t got = sizeof units / sizeof units[0];
    PIO_READER_OPS(r)->readUCharArrFully(r, units, &got);
    PIO_READER_OPS(r)->destroy(r);
    return 0;
}
