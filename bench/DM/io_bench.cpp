// Streams against their peers in the same run: a UTF-8 document read
// through a reader over a byte-array stream against one iconv call into a
// ready buffer; a file read through a buffered file stream against stdio
// fread; typed big-endian writes into a byte-array stream against
// hand-packed bytes in a std::vector. Each pair runs in one benchmark and
// reports ours/<peer> (above 1 ours is faster).
#include "../peer_ratio.h"

#include "PIO_Reader.h"
#include "PIO_Stream.h"
#include "PLang_Charset.h"

#include <benchmark/benchmark.h>

#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A SyncML-like body with some letters beyond ASCII, 16 KiB.
std::string document()
{
    // Grows by whole items, so the text ends a little above 16384 bytes and no multi-byte letter
    // is cut.
    std::string doc;
    while (doc.size() < 16384)
        doc += "<Item><Target><LocURI>./DevInfo/Mod</LocURI></Target><Data>T\xc3\xa9l\xc3\xa9phone "
               "\xe4\xb8\xad\xe6\x96\x87</Data></Item>\n";
    return doc;
}

void ReaderDecodesUtf8_VsIconv(benchmark::State &state)
{
    // The charset tables are set up before a reader is created and taken down after the last one
    // is destroyed.
    PLang_Charset_initCharset();
    std::string doc = document();
    // One unit per byte is enough, since UTF-8 never decodes to more UTF-16 units than it has
    // bytes: two bytes of an accented letter give one unit, three of a Chinese one give one.
    std::vector<PLang_UChar> out(doc.size());
    // Counted in bytes, hence twice the document: each ASCII byte becomes a two-byte unit.
    std::vector<char> peerOut(doc.size() * 2);
    // Naming the byte order keeps iconv from writing a byte order mark. The descriptor is opened
    // once, outside the measured part, while our side builds its stream and reader in every run.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    benchpeer::Compare(
        state,
        [&] {
            PIO_IStream *in = nullptr;
            PIO_ByteArrayIStream_createByteArrayIStream(reinterpret_cast<const uint8_t *>(doc.data()),
                                                        static_cast<uint32_t>(doc.size()), 0, &in);
            PIO_Reader *r = nullptr;
            PIO_Reader_createReaderWithCharset(in, PLANG_CHARSET_UTF8, &r);
            uint32_t total = 0, got = 0;
            // Each read takes up to 1024 units and appends them at total. A nonzero return ends
            // the loop.
            while (PIO_READER_OPS(r)->readUCharArr(r, out.data() + total, 1024, &got) == 0)
                total += got;
            benchmark::DoNotOptimize(out.data());
            PIO_READER_OPS(r)->destroy(r);
        },
        {{"iconv", [&] {
              // iconv moves both pointers and lowers both counts, so they are set afresh for every
              // run.
              char *in = doc.data();
              size_t inLeft = doc.size();
              char *o = peerOut.data();
              size_t outLeft = peerOut.size();
              // A call with null buffers returns the descriptor to its initial state before it is
              // used again.
              iconv(cd, nullptr, nullptr, nullptr, nullptr);
              iconv(cd, &in, &inLeft, &o, &outLeft);
              benchmark::DoNotOptimize(peerOut.data());
          }}});
    iconv_close(cd);
    PLang_Charset_uninitCharset();
}
BENCHMARK(ReaderDecodesUtf8_VsIconv);

std::string tempFile(size_t size)
{
    // mkstemp replaces the X letters in place, so the returned path is the real name. The caller
    // unlinks the file.
    char path[] = "/tmp/dmbench-XXXXXX";
    int fd = mkstemp(path);
    std::string data(size, 'd');
    if (fd >= 0) {
        if (write(fd, data.data(), data.size()) < 0)
            perror("write");
        close(fd);
    }
    return path;
}

void BufferedFileStreamRead_VsStdio(benchmark::State &state)
{
    std::string path = tempFile(1 << 20);
    uint8_t buf[512];
    benchpeer::Compare(
        state,
        [&] {
            PIO_File *f = nullptr;
            PIO_File_createFile_fromPath(path.c_str(), PLANG_TO_END, &f);
            PIO_IStream *file = nullptr, *in = nullptr;
            PIO_FileIStream_createFileIStream(f, &file);
            // The file object is gone before the first read, so the stream must work without it.
            PIO_File_destroyFile(f);
            // The buffer of 4096 bytes holds eight of the 512-byte reads below.
            PIO_BufferedIStream_createBufferedIStream(file, 4096, &in);
            uint32_t got = 0;
            while (PIO_ISTREAM_OPS(in)->read(in, buf, sizeof buf, &got) == 0)
                benchmark::DoNotOptimize(buf);
            PIO_ISTREAM_OPS(in)->destroy(in);
        },
        {{"stdio", [&] {
              FILE *f = fopen(path.c_str(), "r");
              // A short read ends the loop. The file is 2048 chunks of 512 bytes, so no data is
              // lost in a partial chunk and read 2049 returns 0.
              while (fread(buf, 1, sizeof buf, f) == sizeof buf)
                  benchmark::DoNotOptimize(buf);
              fclose(f);
          }}});
    unlink(path.c_str());
}
BENCHMARK(BufferedFileStreamRead_VsStdio);

void TypedWritesBigEndian_VsHandPacked(benchmark::State &state)
{
    benchpeer::Compare(
        state,
        [] {
            PIO_OStream *out = nullptr;
            // Both sides start with room for 64 bytes and write 6000, so growing the buffer is
            // part of what is compared.
            PIO_ByteArrayOStream_createByteArrayOStream(64, &out);
            PIO_OSTREAM_OPS(out)->setByteOrder(out, PIO_BYTE_ORDER_BIG);
            for (uint32_t i = 0; i < 1000; ++i) {
                PIO_OSTREAM_OPS(out)->writeInt(out, static_cast<int32_t>(i));
                PIO_OSTREAM_OPS(out)->writeShort(out, static_cast<int16_t>(i));
            }
            benchmark::DoNotOptimize(out);
            PIO_OSTREAM_OPS(out)->destroy(out);
        },
        {{"vector", [] {
              std::vector<uint8_t> out;
              out.reserve(64);
              for (uint32_t i = 0; i < 1000; ++i) {
                  // The same six bytes as writeInt followed by writeShort: for i = 300 (0x012C)
                  // they are 00 00 01 2C 01 2C.
                  uint8_t b[6] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                  static_cast<uint8_t>(i >> 8),  static_cast<uint8_t>(i),
                                  static_cast<uint8_t>(i >> 8),  static_cast<uint8_t>(i)};
                  out.insert(out.end(), b, b + 6);
              }
              benchmark::DoNotOptimize(out.data());
          }}});
}
BENCHMARK(TypedWritesBigEndian_VsHandPacked);

} // namespace
