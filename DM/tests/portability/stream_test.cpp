// Byte streams: typed data in both byte orders checked against Python's
// struct module, byte-array, buffered, file and random-access streams, and
// delimited reads that respect the destination's capacity.
#include "PIO_Stream.h"
#include "PLang_Status.h"

#include "io_test_util.hpp"

#include <string.h>

using iotest::TempDir;

namespace {

// The typed-data tests need an interpreter at exactly this path.
const char kPython[] = "/usr/bin/python3";

// Makes an object for the path and does not need the file to exist; one test uses it for a missing
// file. The caller destroys it.
PIO_File *fileAt(const std::string &path)
{
    PIO_File *f = nullptr;
    EXPECT_EQ(0u, PIO_File_createFile_fromPath(path.c_str(), PLANG_TO_END, &f));
    return f;
}

// Callers pass temporaries that are gone before the stream is read, so the stream must not go on
// pointing into the bytes it is given.
PIO_IStream *overBytes(const std::string &bytes)
{
    PIO_IStream *s = nullptr;
    EXPECT_EQ(0u, PIO_ByteArrayIStream_createByteArrayIStream(reinterpret_cast<const uint8_t *>(bytes.data()),
                                                             static_cast<uint32_t>(bytes.size()), 1, &s));
    return s;
}

// The order of these writes is tied to the struct format "?bhHciIqQfd" and to kTypedValues, so a
// change to one needs the same change in the others. Together they make 43 bytes without padding.
void writeTyped(PIO_OStream *s)
{
    const PIO_OStreamOps *o = PIO_OSTREAM_OPS(s);
    EXPECT_EQ(0u, o->writeBool(s, 7));
    EXPECT_EQ(0u, o->writeByte(s, -5));
    EXPECT_EQ(0u, o->writeShort(s, -1234));
    EXPECT_EQ(0u, o->writeUShort(s, 54321));
    EXPECT_EQ(0u, o->writeChar(s, 'Z'));
    EXPECT_EQ(0u, o->writeInt(s, -123456789));
    EXPECT_EQ(0u, o->writeUInt(s, 4000000000u));
    EXPECT_EQ(0u, o->writeLong(s, -1234567890123LL));
    EXPECT_EQ(0u, o->writeULong(s, 18000000000000000000ULL));
    EXPECT_EQ(0u, o->writeFloat(s, 3.5f));
    EXPECT_EQ(0u, o->writeDouble(s, -2.25e100));
}

// Serves both byte orders, as Python prints decoded values. The line break at the end comes from
// print. The bool was written as 7, and '?' shows a non-zero byte as True.
const char kTypedValues[] = "True -5 -1234 54321 b'Z' -123456789 4000000000 -1234567890123 18000000000000000000 3.5 "
                            "-2.25e+100\n";

} // namespace

TEST(PIOStream, TypedWritesReadByPythonStruct)
{
    TempDir tmp;
    for (uint32_t order : {PIO_BYTE_ORDER_LITTLE, PIO_BYTE_ORDER_BIG}) {
        std::string path = tmp / ("typed" + std::to_string(order));
        PIO_File *f = fileAt(path);
        PIO_OStream *out = nullptr;
        ASSERT_EQ(0u, PIO_FileOStream_createFileOStream(f, 0, &out));
        PIO_File_destroyFile(f);
        ASSERT_EQ(0u, PIO_OSTREAM_OPS(out)->setByteOrder(out, order));
        writeTyped(out);
        // The stream is closed before Python opens the file.
        EXPECT_EQ(0u, PIO_OSTREAM_OPS(out)->destroy(out));
        // Either sign also turns off struct's padding. unpack then insists on exactly 43 bytes, so
        // a value written too wide or too narrow fails even if the others look right.
        std::string fmt = order == PIO_BYTE_ORDER_BIG ? ">" : "<";
        // The script sits in double quotes for the shell, so the Python code keeps to single
        // quotes.
        std::string cmd = std::string(kPython) + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); " +
                          "print(' '.join(repr(v) for v in struct.unpack('" + fmt + "?bhHciIqQfd', d)))\" " + path;
        EXPECT_EQ(kTypedValues, iotest::capture(cmd)) << order;
    }
    PIO_OStream *out = nullptr;
    ASSERT_EQ(0u, PIO_ByteArrayOStream_createByteArrayOStream(4, &out));
    EXPECT_EQ(PLANG_E_INVALID, PIO_OSTREAM_OPS(out)->setByteOrder(out, 2));
    EXPECT_EQ(PLANG_E_NULL, PIO_OSTREAM_OPS(out)->setByteOrder(nullptr, 1));
    PIO_OSTREAM_OPS(out)->destroy(out);
}

TEST(PIOStream, TypedReadsOfPythonStructData)
{
    TempDir tmp;
    for (uint32_t order : {PIO_BYTE_ORDER_LITTLE, PIO_BYTE_ORDER_BIG}) {
        std::string path = tmp / ("packed" + std::to_string(order));
        std::string fmt = order == PIO_BYTE_ORDER_BIG ? ">" : "<";
        std::string cmd = std::string(kPython) + " -c \"import struct,sys; open(sys.argv[1],'wb').write(struct.pack('" +
                          fmt + "?bhHciIqQfd', True, -5, -1234, 54321, b'Z', -123456789, 4000000000, " +
                          "-1234567890123, 18000000000000000000, 3.5, -2.25e100))\" " + path;
        // Run for the file it writes; the output is not needed.
        iotest::capture(cmd);
        PIO_File *f = fileAt(path);
        PIO_IStream *in = nullptr;
        ASSERT_EQ(0u, PIO_FileIStream_createFileIStream(f, &in));
        PIO_File_destroyFile(f);
        const PIO_IStreamOps *o = PIO_ISTREAM_OPS(in);
        // Must come before the first multi-byte read. Single bytes read the same in both orders.
        o->setByteOrder(in, order);
        uint8_t b = 0, c = 0;
        int8_t sb = 0;
        int16_t s = 0;
        uint16_t us = 0;
        int32_t i = 0;
        uint32_t ui = 0;
        int64_t l = 0;
        uint64_t ul = 0;
        float fl = 0;
        double d = 0;
        EXPECT_EQ(0u, o->readBool(in, &b));
        EXPECT_EQ(0u, o->readByte(in, &sb));
        EXPECT_EQ(0u, o->readShort(in, &s));
        EXPECT_EQ(0u, o->readUShort2(in, &us));
        EXPECT_EQ(0u, o->readChar(in, &c));
        EXPECT_EQ(0u, o->readInt(in, &i));
        EXPECT_EQ(0u, o->readUInt(in, &ui));
        EXPECT_EQ(0u, o->readLong(in, &l));
        EXPECT_EQ(0u, o->readULong(in, &ul));
        EXPECT_EQ(0u, o->readFloat(in, &fl));
        EXPECT_EQ(0u, o->readDouble(in, &d));
        EXPECT_EQ(1, b);
        EXPECT_EQ(-5, sb);
        EXPECT_EQ(-1234, s);
        EXPECT_EQ(54321, us);
        EXPECT_EQ('Z', c);
        EXPECT_EQ(-123456789, i);
        EXPECT_EQ(4000000000u, ui);
        EXPECT_EQ(-1234567890123LL, l);
        EXPECT_EQ(18000000000000000000ULL, ul);
        EXPECT_EQ(3.5f, fl);
        EXPECT_EQ(-2.25e100, d);
        uint8_t tail = 0;
        // All 43 bytes have been used, so one more byte, and likewise a whole int, reports the
        // end. A reader that took too few bytes for some value would still find data here.
        EXPECT_EQ(PLANG_E_END_OF_STREAM, o->readUByte(in, &tail));
        EXPECT_EQ(PLANG_E_END_OF_STREAM, o->readInt(in, &i));
        o->destroy(in);
    }
}

TEST(PIOStream, ByteArrayStreams)
{
    PIO_IStream *in = overBytes(std::string("\x01\x02\x03\x04\x05", 5));
    const PIO_IStreamOps *o = PIO_ISTREAM_OPS(in);
    uint32_t v = 0;
    o->setByteOrder(in, PIO_BYTE_ORDER_BIG);
    ASSERT_EQ(0u, o->readUInt(in, &v));
    EXPECT_EQ(0x01020304u, v);
    // No mark was set, so reset goes back to the first byte. The byte order can then be changed
    // for the same data: 01 02 03 04 reads as 0x01020304 or 0x04030201.
    o->reset(in);
    o->setByteOrder(in, PIO_BYTE_ORDER_LITTLE);
    ASSERT_EQ(0u, o->readUInt(in, &v));
    EXPECT_EQ(0x04030201u, v);
    o->reset(in);
    uint8_t buf[8];
    // Five bytes are left for a request of eight. The call fails, yet it uses up what was there,
    // and the single-byte read below finds nothing.
    EXPECT_EQ(PLANG_E_END_OF_STREAM, o->readFully(in, buf, 8));
    EXPECT_EQ(PLANG_E_INVALID, o->readFully(in, buf, 0));
    EXPECT_EQ(PLANG_E_NULL, o->readFully(in, nullptr, 1));
    uint8_t byte = 0;
    EXPECT_EQ(PLANG_E_END_OF_STREAM, o->readUByte(in, &byte));
    EXPECT_EQ(1u, o->markSupported(in));
    uint32_t size = 0;
    EXPECT_EQ(0u, PIO_BYTEARRAY_ISTREAM_OPS(in)->getSize(in, &size));
    // The size is that of the whole array, although the stream has been read to its end.
    EXPECT_EQ(5u, size);
    o->destroy(in);

    PIO_IStream *none = nullptr;
    EXPECT_EQ(PLANG_E_INVALID, PIO_ByteArrayIStream_createByteArrayIStream(buf, 0, 0, &none));
    EXPECT_EQ(PLANG_E_NULL, PIO_ByteArrayIStream_createByteArrayIStream(nullptr, 1, 0, &none));

    PIO_OStream *out = nullptr;
    ASSERT_EQ(0u, PIO_ByteArrayOStream_createByteArrayOStream(2, &out));
    const PIO_ByteArrayOStreamOps *bo = PIO_BYTEARRAY_OSTREAM_OPS(out);
    uint8_t *bytes = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(PLANG_E_NOTHING_WRITTEN, bo->getBytes(out, &bytes, &len));
    ASSERT_EQ(0u, bo->base.write(out, reinterpret_cast<const uint8_t *>("abcde"), 5));
    uint32_t cap = 0;
    bo->getCapacity(out, &cap);
    bo->getSize(out, &size);
    // Five bytes do not fit into 2, and the new capacity is twice the size needed. Doubling 2
    // until it was large enough would have stopped at 8.
    EXPECT_EQ(10u, cap);
    EXPECT_EQ(5u, size);
    // Six more bytes make 11. The first five fill the capacity of 10 and the sixth makes it grow
    // to 20.
    for (int k = 0; k < 6; ++k)
        bo->base.writeUByte(out, 'x'); // doubles when full
    bo->getCapacity(out, &cap);
    EXPECT_EQ(20u, cap);
    ASSERT_EQ(0u, bo->getBytes(out, &bytes, &len));
    EXPECT_EQ("abcdexxxxxx", std::string(reinterpret_cast<char *>(bytes), len));
    free(bytes);
    EXPECT_EQ(PLANG_E_INVALID, bo->base.write(out, bytes, 0));
    bo->reset(out);
    bo->getSize(out, &size);
    EXPECT_EQ(0u, size);
    bo->base.destroy(out);
    EXPECT_EQ(PLANG_E_INVALID, PIO_ByteArrayOStream_createByteArrayOStream(0, &out));
}

TEST(PIOStream, BufferedInputMarksAndResets)
{
    // Each byte holds its own index, so a wrong position shows up as a wrong value.
    std::string src(100, 0);
    for (int i = 0; i < 100; ++i)
        src[i] = static_cast<char>(i);
    PIO_IStream *buffered = nullptr;
    // The buffer of 16 is smaller than the mark's limit of 64, so the stream must hold on to more
    // than one buffer's worth for the reset after 40 bytes.
    ASSERT_EQ(0u, PIO_BufferedIStream_createBufferedIStream(overBytes(src), 16, &buffered));
    const PIO_IStreamOps *o = PIO_ISTREAM_OPS(buffered);
    o->mark(buffered, 64);
    uint8_t buf[100];
    uint32_t got = 0;
    ASSERT_EQ(0u, o->read(buffered, buf, 40, &got));
    EXPECT_EQ(40u, got);
    EXPECT_EQ(0, memcmp(buf, src.data(), 40));
    ASSERT_EQ(0u, o->reset(buffered));
    // Not zero beforehand, because the byte expected after the reset is 0.
    uint8_t b = 99;
    ASSERT_EQ(0u, o->readUByte(buffered, &b));
    EXPECT_EQ(0, b);
    // Past the limit the mark is dropped and reading goes on.
    ASSERT_EQ(0u, o->read(buffered, buf, 80, &got));
    EXPECT_EQ(0, memcmp(buf, src.data() + 1, 80));
    uint32_t avail = 0;
    o->getAvailable(buffered, &avail);
    // 100 bytes less the 81 read leave 19, counting both the buffer and the inner stream.
    EXPECT_EQ(19u, avail);
    uint32_t skipped = 0;
    EXPECT_EQ(0u, o->skip(buffered, 4, &skipped));
    // Twenty are asked for and 15 are left after the skip. A short read reports the end of the
    // stream but still delivers the bytes and their count, so got matters even when the status is
    // not 0.
    EXPECT_EQ(PLANG_E_END_OF_STREAM, o->read(buffered, buf, 20, &got));
    EXPECT_EQ(15u, got);
    EXPECT_EQ(src.substr(85), std::string(reinterpret_cast<char *>(buf), 15));
    EXPECT_EQ(PLANG_E_END_OF_STREAM, o->readUByte(buffered, &b));
    o->destroy(buffered); // and the inner stream

    PIO_IStream *none = nullptr;
    EXPECT_EQ(PLANG_E_INVALID, PIO_BufferedIStream_createBufferedIStream(buffered, 0, &none));
    EXPECT_EQ(PLANG_E_NULL, PIO_BufferedIStream_createBufferedIStream(nullptr, 4, &none));
}

TEST(PIOStream, BufferedOutputCollectsThenWrites)
{
    PIO_OStream *bytes = nullptr;
    ASSERT_EQ(0u, PIO_ByteArrayOStream_createByteArrayOStream(8, &bytes));
    PIO_OStream *buffered = nullptr;
    ASSERT_EQ(0u, PIO_BufferedOStream_createBufferedOStream(bytes, 8, &buffered));
    const PIO_OStreamOps *o = PIO_OSTREAM_OPS(buffered);
    o->setByteOrder(buffered, PIO_BYTE_ORDER_BIG);
    ASSERT_EQ(0u, o->writeInt(buffered, 0x01020304));
    // Not zero beforehand, so the 0 below must come from getSize.
    uint32_t size = 1;
    PIO_BYTEARRAY_OSTREAM_OPS(bytes)->getSize(bytes, &size);
    EXPECT_EQ(0u, size); // still in the buffer
    // Ten bytes exceed the buffer of 8. The four waiting bytes must be written first, or the
    // letters would come out ahead of the integer.
    ASSERT_EQ(0u, o->write(buffered, reinterpret_cast<const uint8_t *>("abcdefghij"), 10)); // straight through
    ASSERT_EQ(0u, o->writeUByte(buffered, 'z'));
    // Brings out the 'z', which completes the 15 bytes: 4 + 10 + 1.
    ASSERT_EQ(0u, o->flush(buffered));
    uint8_t *out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, PIO_BYTEARRAY_OSTREAM_OPS(bytes)->getBytes(bytes, &out, &len));
    EXPECT_EQ(std::string("\x01\x02\x03\x04" "abcdefghijz", 15), std::string(reinterpret_cast<char *>(out), len));
    free(out);
    EXPECT_EQ(PLANG_E_INVALID, o->write(buffered, out, 0));
    EXPECT_EQ(0u, o->destroy(buffered));
}

TEST(PIOStream, DelimitedReadsRespectTheCapacity)
{
    // Allocated: the text before the delimiter, terminated in its place.
    PIO_IStream *in = overBytes("key=value\nnext line\nend");
    const PIO_IStreamOps *o = PIO_ISTREAM_OPS(in);
    uint8_t *line = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, o->readUByteArrTillDelimiter(in, '\n', &line, &len));
    EXPECT_EQ(9u, len);
    EXPECT_STREQ("key=value", reinterpret_cast<char *>(line));
    free(line);
    // Given: the delimiter is kept; a buffer too small is not written past.
    uint8_t area[16];
    memset(area, '#', sizeof area);
    uint8_t *given = area;
    // Holds "next" and no more of "next line". The twelve '#' that follow must be unchanged.
    uint32_t cap = 4;
    EXPECT_EQ(PLANG_E_FULL, o->readUByteArrTillDelimiter(in, '\n', &given, &cap));
    EXPECT_EQ(std::string("next") + std::string(12, '#'), std::string(reinterpret_cast<char *>(area), 16));
    o->destroy(in);

    in = overBytes("abc\ndef");
    o = PIO_ISTREAM_OPS(in);
    given = area;
    // Exactly "abc" and its newline. The delimiter is stored and takes up room, but the length
    // that comes back, 3, leaves it out.
    cap = 4;
    ASSERT_EQ(0u, o->readUByteArrTillDelimiter(in, '\n', &given, &cap));
    EXPECT_EQ(3u, cap);
    EXPECT_EQ(0, memcmp(area, "abc\n", 4));
    line = nullptr;
    EXPECT_EQ(PLANG_E_NO_DELIMITER, o->readUByteArrTillDelimiter(in, '\n', &line, &len));
    // "def" has no delimiter after it. The failed call leaves the pointer null, so there is
    // nothing to free.
    EXPECT_EQ(nullptr, line);
    o->destroy(in);

    // 255: the whole rest, past the first step of 120 bytes.
    std::string rest(300, 'r');
    // A different last byte makes a lost or misplaced end visible among equal letters.
    rest[299] = 'E';
    in = overBytes(rest);
    o = PIO_ISTREAM_OPS(in);
    line = nullptr;
    ASSERT_EQ(0u, o->readUByteArrTillDelimiter(in, PIO_DELIMITER_TO_END, &line, &len));
    EXPECT_EQ(300u, len);
    EXPECT_EQ(rest, std::string(reinterpret_cast<char *>(line)));
    free(line);
    o->destroy(in);
    in = overBytes(rest);
    o = PIO_ISTREAM_OPS(in);
    given = area;
    cap = sizeof area;
    // With a given buffer the whole rest has to fit as well, and 300 bytes do not go into 16.
    EXPECT_EQ(PLANG_E_FULL, o->readUByteArrTillDelimiter(in, PIO_DELIMITER_TO_END, &given, &cap));
    o->destroy(in);
    in = overBytes("short");
    o = PIO_ISTREAM_OPS(in);
    given = area;
    cap = sizeof area;
    ASSERT_EQ(0u, o->readUByteArrTillDelimiter(in, PIO_DELIMITER_TO_END, &given, &cap));
    EXPECT_EQ(5u, cap);
    o->destroy(in);
}

TEST(PIOStream, FileStreamsAppendSkipAndMark)
{
    TempDir tmp;
    std::string path = tmp / "deep/dir/data.bin";
    PIO_File *f = fileAt(path);
    PIO_OStream *out = nullptr;
    // The 1 keeps existing content, as the second opening below shows; a 0 empties the file.
    ASSERT_EQ(0u, PIO_FileOStream_createFileOStream(f, 1, &out)); // missing: made with its parents
    EXPECT_STREQ(path.c_str(), out->path);
    PIO_OSTREAM_OPS(out)->write(out, reinterpret_cast<const uint8_t *>("hello "), 6);
    // Read while the stream is still open, so the bytes cannot be waiting in a buffer of the
    // stream.
    EXPECT_EQ("hello ", iotest::readFile(path)); // written through at once
    PIO_OSTREAM_OPS(out)->destroy(out);
    ASSERT_EQ(0u, PIO_FileOStream_createFileOStream(f, 1, &out));
    PIO_OSTREAM_OPS(out)->write(out, reinterpret_cast<const uint8_t *>("world"), 5);
    PIO_OSTREAM_OPS(out)->destroy(out);
    EXPECT_EQ("hello world", iotest::readFile(path));

    PIO_IStream *in = nullptr;
    ASSERT_EQ(0u, PIO_FileIStream_createFileIStream(f, &in));
    const PIO_IStreamOps *o = PIO_ISTREAM_OPS(in);
    uint32_t skipped = 0, avail = 0, got = 0;
    ASSERT_EQ(0u, o->skip(in, 6, &skipped));
    EXPECT_EQ(6u, skipped);
    o->getAvailable(in, &avail);
    EXPECT_EQ(5u, avail);
    // Set at offset 6. The read that follows runs into the end of the file, and reset must still
    // get back to the 'w'.
    o->mark(in, 10);
    uint8_t buf[16];
    // Sixteen bytes are asked for and five exist: the end is reported together with the five.
    EXPECT_EQ(PLANG_E_END_OF_STREAM, o->read(in, buf, 16, &got));
    EXPECT_EQ("world", std::string(reinterpret_cast<char *>(buf), got));
    o->reset(in);
    ASSERT_EQ(0u, o->read(in, buf, 3, &got));
    EXPECT_EQ("wor", std::string(reinterpret_cast<char *>(buf), 3));
    o->destroy(in);

    ASSERT_EQ(0u, PIO_FileOStream_createFileOStream(f, 0, &out)); // emptied
    PIO_OSTREAM_OPS(out)->destroy(out);
    EXPECT_EQ("", iotest::readFile(path));
    PIO_File_destroyFile(f);

    PIO_File *missing = fileAt(tmp / "none");
    EXPECT_EQ(PLANG_E_FILE_NOT_FOUND, PIO_FileIStream_createFileIStream(missing, &in));
    PIO_File_destroyFile(missing);
    auto upath = iotest::units(u"/nonexistent-dir/none");
    EXPECT_EQ(PLANG_E_FILE_NOT_FOUND, PIO_FileIStream_createFileIStreamFromPath(upath.data(), &in));
}

TEST(PIOStream, RandomAccessFile)
{
    TempDir tmp;
    std::string path = tmp / "sub/raf.bin";
    // Widens the path byte by byte, which is right as long as the temporary path is plain ASCII.
    std::u16string upath(path.begin(), path.end());
    auto u = iotest::units(upath);
    PIO_IStream *raf = nullptr;
    // The file and its directory do not exist yet. A missing file is created and can be both
    // written and read.
    ASSERT_EQ(0u, PIO_RandomAccessFileStream_createFromPath(u.data(), 0, 0, &raf));
    const PIO_RandomAccessFileStreamOps *o = PIO_RANDOM_ACCESS_OPS(raf);
    EXPECT_EQ(PLANG_E_UNSUPPORTED, o->in.mark(raf, 4));
    EXPECT_EQ(PLANG_E_UNSUPPORTED, o->in.reset(raf));
    EXPECT_EQ(0u, o->in.markSupported(raf));

    o->in.setByteOrder(raf, PIO_BYTE_ORDER_BIG);
    ASSERT_EQ(0u, o->out.writeInt(raf, 0x0A0B0C0D)); // the output half of the table
    // The view works on the same file position and byte order: its short lands right behind the
    // integer, giving 0A 0B 0C 0D 01 02.
    PIO_OStream *view = Cast_PIO_RandAccessFS_To_PIO_OStream(raf);
    ASSERT_NE(nullptr, view);
    ASSERT_EQ(0u, PIO_OSTREAM_OPS(view)->writeShort(view, 0x0102));
    EXPECT_EQ(0u, PIO_OSTREAM_OPS(view)->destroy(view)); // the view is not the caller's
    ASSERT_EQ(0u, o->seek(raf, 1, 0));                   // origin 1: from the start
    uint32_t v = 0;
    ASSERT_EQ(0u, o->in.readUInt(raf, &v));
    EXPECT_EQ(0x0A0B0C0Du, v);
    // One byte back from the end of six is offset 5, the low byte of the big-endian short.
    ASSERT_EQ(0u, o->seek(raf, 2, -1)); // origin 2: from the end
    uint8_t b = 0;
    ASSERT_EQ(0u, o->in.readUByte(raf, &b));
    EXPECT_EQ(0x02, b);
    ASSERT_EQ(0u, o->truncate(raf, 3));
    PIO_File *f = fileAt(path);
    uint32_t size = 0;
    ASSERT_EQ(0u, PIO_RandomAccessFileStream_getSize(f, &size));
    EXPECT_EQ(3u, size);
    EXPECT_EQ(std::string("\x0A\x0B\x0C", 3), iotest::readFile(path));

    uint8_t all[8];
    uint32_t got = 0;
    // The position is still 6, past the end of the shortened file, and all 3 bytes are read
    // nevertheless, so the helper starts from the beginning by itself.
    ASSERT_EQ(0u, PIO_IStream_readallData(raf, all, sizeof all, &got));
    EXPECT_EQ(3u, got);
    EXPECT_EQ(PLANG_E_FULL, PIO_IStream_readallData(raf, all, 2, &got));
    o->in.destroy(raf);

    // An existing file: read only, or emptied with the truncate flag.
    ASSERT_EQ(0u, PIO_RandomAccessFileStream_create(f, 0, 0, &raf));
    // Just a failure is required, not a certain status.
    EXPECT_NE(0u, PIO_RANDOM_ACCESS_OPS(raf)->out.writeUByte(raf, 1));
    PIO_RANDOM_ACCESS_OPS(raf)->in.destroy(raf);
    ASSERT_EQ(0u, PIO_RandomAccessFileStream_create(f, 0, 1, &raf));
    PIO_RANDOM_ACCESS_OPS(raf)->in.destroy(raf);
    EXPECT_EQ("", iotest::readFile(path));
    PIO_File_destroyFile(f);
}

TEST(PIOStream, HelpersReadUnitsAndBytes)
{
    // Four little-endian units: a, b, the semicolon and c.
    PIO_IStream *in = overBytes(std::string("a\0b\0;\0c\0", 8));
    PLang_UChar units[8];
    // The delimiter is consumed but not stored, and the text is terminated, so the next helper
    // continues with c.
    ASSERT_EQ(0u, PIO_FileIStream_readTillDelimiter(in, units, 8, ';'));
    EXPECT_EQ(std::u16string(u"ab"), std::u16string(reinterpret_cast<char16_t *>(units)));
    ASSERT_EQ(0u, PIO_FileIStream_readTillEOF(in, units, 8));
    EXPECT_EQ(std::u16string(u"c"), std::u16string(reinterpret_cast<char16_t *>(units)));
    PIO_ISTREAM_OPS(in)->destroy(in);
    in = overBytes(std::string("-\0x\0", 4));
    EXPECT_EQ(1u, readTillDelimiter(in, units, 8, ';'));
    PIO_ISTREAM_OPS(in)->destroy(in);
    in = overBytes(std::string("abcdef", 6));
    // Room for two units, so four bytes are consumed before the call gives up. Skipping one more
    // byte passes the 'e', and the next byte read is the 'f'.
    EXPECT_EQ(PLANG_E_FULL, PIO_FileIStream_readTillDelimiter(in, units, 2, ';'));
    uint8_t bytes[4];
    uint32_t got = 0;
    ASSERT_EQ(0u, PIO_IStream_skipBytes(in, bytes, 1));
    ASSERT_EQ(0u, PIO_IStream_read_FI(in, bytes, 1, &got));
    EXPECT_EQ('f', bytes[0]);
    EXPECT_EQ(PLANG_E_END_OF_STREAM, PIO_IStream_read_FI(in, bytes, 1, &got));
    // The count is set back to 0 at the end of the stream; it was 1 after the read before.
    EXPECT_EQ(0u, got);
    PIO_ISTREAM_OPS(in)->destroy(in);
}
