// UTF-16 readers and writers: byte-order marks made by the iconv tool, text
// whose characters straddle the readers' and writers' buffer boundaries,
// marks, delimited reads and the array reader and writer.
#include "PIO_Reader.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"

#include "io_test_util.hpp"

#include <string.h>

using iotest::TempDir;

namespace {

// Readers and writers look up their charsets in this layer, so it has to be up before a test
// creates one. TearDown also runs after the writer test that has already closed the layer itself.
class PIOReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }
};

// Characters of one, two, three and four UTF-8 bytes (the last a pair).
std::string sampleText(int repeats)
{
    std::string s;
    for (int i = 0; i < repeats; ++i)
        s += "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 " + std::to_string(i) + "\n";
    return s;
}

// Gets the expected units from iconv and not from the code under test. Naming UTF-16LE keeps iconv
// from adding a byte-order mark, and each unit takes two bytes, hence size / 2. The cast reads the
// bytes in the host's order, so it needs a little-endian host. The input file in tmp is
// overwritten by each call.
std::u16string toUnits(const std::string &utf8, const TempDir &tmp)
{
    iotest::writeFile(tmp / "expected.in", utf8);
    std::string le = iotest::capture("iconv -f UTF-8 -t UTF-16LE " + (tmp / "expected.in"));
    return std::u16string(reinterpret_cast<const char16_t *>(le.data()), le.size() / 2);
}

// The file object is destroyed as soon as the stream exists, so the stream must not depend on it.
// The caller owns the result. EXPECT is used because ASSERT cannot appear in a function that
// returns a value.
PIO_IStream *fileStream(const std::string &path)
{
    PIO_File *f = nullptr;
    EXPECT_EQ(0u, PIO_File_createFile_fromPath(path.c_str(), PLANG_TO_END, &f));
    PIO_IStream *in = nullptr;
    EXPECT_EQ(0u, PIO_FileIStream_createFileIStream(f, &in));
    PIO_File_destroyFile(f);
    return in;
}

// Some callers pass a temporary string that is gone before the first read, so the stream must not
// go on pointing into the caller's bytes.
PIO_IStream *overBytes(const std::string &bytes)
{
    PIO_IStream *s = nullptr;
    EXPECT_EQ(0u, PIO_ByteArrayIStream_createByteArrayIStream(reinterpret_cast<const uint8_t *>(bytes.data()),
                                                             static_cast<uint32_t>(bytes.size()), 1, &s));
    return s;
}

// Everything a reader yields, in chunks of an odd size.
std::u16string drain(PIO_Reader *r)
{
    std::u16string all;
    // Seven does not divide 120, so requests regularly begin in one buffer fill and end in the
    // next.
    PLang_UChar chunk[7];
    for (;;) {
        uint32_t got = 0;
        DM_Status st = PIO_READER_OPS(r)->readUCharArr(r, chunk, 7, &got);
        // Appended before the status is looked at, since the read that reports the end may also
        // deliver the last units.
        all.append(reinterpret_cast<char16_t *>(chunk), got);
        if (st != PLANG_OK) {
            // Any other status is recorded as a failure, but still ends the loop.
            EXPECT_EQ(PLANG_E_END_OF_STREAM, st);
            break;
        }
    }
    return all;
}

// Encodes text in about the given number of writes, each followed by a flush, and returns the
// bytes produced. If nothing was written, getBytes fails, the result stays empty and free gets a
// null pointer, which it accepts.
std::string writerBytes(uint32_t charset, const std::u16string &text, int chunks)
{
    PIO_OStream *bytes = nullptr;
    EXPECT_EQ(0u, PIO_ByteArrayOStream_createByteArrayOStream(16, &bytes));
    PIO_Writer *w = nullptr;
    EXPECT_EQ(0u, PIO_Writer_createWriterWithCharset(bytes, charset, &w));
    // Rounded up so that no remainder needs an extra write: 253 units in 3 chunks give a step of
    // 85, and the last write takes the remaining 83.
    size_t step = (text.size() + chunks - 1) / chunks;
    for (size_t at = 0; at < text.size(); at += step) {
        size_t n = std::min(step, text.size() - at);
        EXPECT_EQ(0u, PIO_WRITER_OPS(w)->writeUCharArr(w, reinterpret_cast<const PLang_UChar *>(text.data() + at),
                                                       static_cast<uint32_t>(n)));
        EXPECT_EQ(0u, PIO_WRITER_OPS(w)->flush(w));
    }
    uint8_t *out = nullptr;
    uint32_t len = 0;
    std::string result;
    if (PIO_BYTEARRAY_OSTREAM_OPS(bytes)->getBytes(bytes, &out, &len) == 0)
        result.assign(reinterpret_cast<char *>(out), len);
    // getBytes hands out a copy that belongs to the caller. It is taken before the writer is
    // destroyed, and the byte stream is not touched after that.
    free(out);
    PIO_WRITER_OPS(w)->destroy(w);
    return result;
}

} // namespace

TEST_F(PIOReaderTest, ReadsFilesWithMarksMadeByIconv)
{
    TempDir tmp;
    std::string text = sampleText(150); // many times the 120-unit buffer
    // Made from the text without a mark, so a reader that passed the mark on as a character would
    // not match.
    std::u16string expected = toUnits(text, tmp);
    iotest::writeFile(tmp / "plain.txt", text);
    // These three bytes are U+FEFF in UTF-8. iconv converts them like any other character, so the
    // UTF-16BE output starts with FE FF and the UTF-16LE output with FF FE, although iconv adds no
    // mark of its own for these two targets.
    iotest::writeFile(tmp / "marked.txt", "\xef\xbb\xbf" + text);
    struct Case {
        const char *name;
        std::string command; // makes the file
        uint32_t charset;    // selected by the mark, or named
        // Set for GB18030, whose file carries no mark. Without a name and a mark the reader falls
        // back to UTF-8, as the plain case shows.
        bool named;
        bool buffered;
    } cases[] = {
        {"utf16", "iconv -f UTF-8 -t UTF-16 " + (tmp / "plain.txt"), PLANG_CHARSET_UTF16, false, false},
        {"utf16be", "iconv -f UTF-8 -t UTF-16BE " + (tmp / "marked.txt"), PLANG_CHARSET_UTF16, false, true},
        {"utf16le", "iconv -f UTF-8 -t UTF-16LE " + (tmp / "marked.txt"), PLANG_CHARSET_UTF16, false, false},
        {"utf8", "iconv -f UTF-8 -t UTF-8 " + (tmp / "marked.txt"), PLANG_CHARSET_UTF8, false, true},
        {"gb18030", "iconv -f UTF-8 -t GB18030 " + (tmp / "plain.txt"), PLANG_CHARSET_GB18030, true, false},
        {"plain", "cat " + (tmp / "plain.txt"), PLANG_CHARSET_UTF8, false, false},
    };
    for (const Case &c : cases) {
        std::string path = tmp / c.name;
        iotest::writeFile(path, iotest::capture(c.command));
        PIO_IStream *in = fileStream(path);
        if (c.buffered) {
            PIO_IStream *b = nullptr;
            // A buffer of 37 bytes is odd, so two-byte units and longer characters get cut by its
            // refills and have to be joined again by the reader.
            ASSERT_EQ(0u, PIO_BufferedIStream_createBufferedIStream(in, 37, &b));
            in = b;
        }
        PIO_Reader *r = nullptr;
        ASSERT_EQ(0u, c.named ? PIO_Reader_createReaderWithCharset(in, c.charset, &r) : PIO_Reader_createReader(in, &r))
            << c.name;
        // A start value that matches no expected charset, so a getter that wrote nothing would be
        // noticed.
        uint32_t id = 99;
        PIO_READER_OPS(r)->getCharsetName(r, &id);
        // Files in either byte order report plain UTF-16; the order found from the mark does not
        // show in the name.
        EXPECT_EQ(c.charset, id) << c.name;
        EXPECT_EQ(expected, drain(r)) << c.name;
        PIO_READER_OPS(r)->destroy(r);
    }
}

TEST_F(PIOReaderTest, MarksSelectTheCharset)
{
    struct Case {
        // Entries with zero bytes give their length, since a plain literal would end at the first
        // zero. The literals are split before the A because it would otherwise be read as a
        // further digit of the hex escape.
        std::string bytes;
        // A named charset has to agree with the mark: UTF-8 with a UTF-8 mark is accepted and the
        // mark dropped, while ISO 8859-1 with the same mark is refused.
        uint32_t named; // PLANG_CHARSET_UNKNOWN: none
        DM_Status status;
        std::u16string text;
    } cases[] = {
        {"\xef\xbb\xbf" "A", PLANG_CHARSET_UNKNOWN, 0, u"A"},
        {std::string("\xff\xfe" "A\0", 4), PLANG_CHARSET_UNKNOWN, 0, u"A"},
        {std::string("\xfe\xff\0A", 4), PLANG_CHARSET_UNKNOWN, 0, u"A"},
        {"\xef\xbb\xbf" "A", PLANG_CHARSET_ISO_8859_1, PLANG_E_INVALID, u""},
        {"\xef\xbb\xbf" "A", PLANG_CHARSET_UTF8, 0, u"A"},
        {"\xe9t\xe9", PLANG_CHARSET_ISO_8859_1, 0, u"\u00e9t\u00e9"},
        {"AB", PLANG_CHARSET_UNKNOWN, 0, u"AB"},
        {"\xc3", PLANG_CHARSET_UNKNOWN, 0, u""}, // a cut character at the end
    };
    for (const Case &c : cases) {
        PIO_IStream *in = overBytes(c.bytes);
        PIO_Reader *r = nullptr;
        DM_Status st = c.named == PLANG_CHARSET_UNKNOWN ? PIO_Reader_createReader(in, &r)
                                                        : PIO_Reader_createReaderWithCharset(in, c.named, &r);
        ASSERT_EQ(c.status, st);
        if (st != 0) {
            PIO_ISTREAM_OPS(in)->destroy(in); // still the caller's
            continue;
        }
        // Read directly, because drain accepts no ending but end of stream, and a lone first byte
        // of a two-byte character ends with the truncated status.
        if (c.bytes == "\xc3") {
            PLang_UChar u = 0;
            EXPECT_EQ(PLANG_E_CONV_TRUNCATED, PIO_READER_OPS(r)->readUChar(r, &u));
        } else {
            EXPECT_EQ(c.text, drain(r));
        }
        PIO_READER_OPS(r)->destroy(r);
    }
    // A mark found before another charset is named is not decoded with it.
    PIO_Reader *r = nullptr;
    ASSERT_EQ(0u, PIO_Reader_createReader(overBytes(std::string("\xff\xfe" "A\0B\0", 6)), &r));
    // The mark was already recognised when the reader was created. The new charset must start
    // after it, so the text is "AB" with no U+FEFF in front.
    ASSERT_EQ(0u, PIO_READER_OPS(r)->setCharsetName(r, PLANG_CHARSET_UTF16LE));
    EXPECT_EQ(std::u16string(u"AB"), drain(r));
    PIO_READER_OPS(r)->destroy(r);
    PIO_IStream *in = overBytes("x");
    // An unknown id is refused with a different status here than by setCharsetName below. The
    // stream stays usable after the refusal and goes to the next reader.
    EXPECT_EQ(PLANG_E_INVALID, PIO_Reader_createReaderWithCharset(in, 12, &r));
    ASSERT_EQ(0u, PIO_Reader_createReader(in, &r));
    EXPECT_EQ(PLANG_E_CHARSET_ID, PIO_READER_OPS(r)->setCharsetName(r, 9));
    EXPECT_EQ(0u, PIO_READER_OPS(r)->setCharsetName(r, PLANG_CHARSET_US_ASCII));
    PIO_READER_OPS(r)->destroy(r);
}

TEST_F(PIOReaderTest, MarkResetSkipAndDelimitedReads)
{
    std::string text = sampleText(100);
    PIO_Reader *r = nullptr;
    ASSERT_EQ(0u, PIO_Reader_createReader(overBytes(text), &r));
    const PIO_ReaderOps *o = PIO_READER_OPS(r);
    EXPECT_EQ(PLANG_E_NO_MARK, o->reset(r));
    // A mark held across several buffer fills.
    ASSERT_EQ(0u, o->mark(r, 1000));
    // Larger than the 500 units read, which span more than four buffers of 120 and stay within the
    // mark's limit of 1000.
    PLang_UChar buf[600];
    uint32_t got = 0;
    ASSERT_EQ(0u, o->readUCharArr(r, buf, 500, &got));
    std::u16string first(reinterpret_cast<char16_t *>(buf), 500);
    ASSERT_EQ(0u, o->reset(r));
    ASSERT_EQ(0u, o->readUCharArr(r, buf, 500, &got));
    EXPECT_EQ(first, std::u16string(reinterpret_cast<char16_t *>(buf), 500));
    ASSERT_EQ(0u, o->reset(r));

    // Lines: allocated, and into a given buffer that is never overrun.
    PLang_UChar *line = nullptr;
    uint32_t len = 0;
    // A null pointer asks for an allocated, terminated line that the caller frees. The 7 units are
    // three single characters, two for the pair, the space and the digit; the newline is not
    // counted.
    ASSERT_EQ(0u, o->readUCharArrTillDelimiter(r, '\n', &line, &len));
    EXPECT_EQ(std::u16string(u"a\u00e9\u4e2d\U0001F600 0"), std::u16string(reinterpret_cast<char16_t *>(line)));
    EXPECT_EQ(len, 7u);
    free(line);
    PLang_UChar area[12];
    for (PLang_UChar &u : area)
        u = '#';
    PLang_UChar *given = area;
    len = 8;
    ASSERT_EQ(0u, o->readUCharArrTillDelimiter(r, '\n', &given, &len));
    EXPECT_EQ(7u, len);
    EXPECT_EQ('#', area[7]); // the delimiter's place is left as it was
    for (PLang_UChar &u : area)
        u = '#';
    given = area;
    // Three units cannot hold the line. The call reports it as full, and the '#' after the third
    // unit must survive.
    len = 3;
    EXPECT_EQ(PLANG_E_FULL, o->readUCharArrTillDelimiter(r, '\n', &given, &len));
    EXPECT_EQ('#', area[3]);
    uint32_t skipped = 0;
    ASSERT_EQ(0u, o->skip(r, 2, &skipped));
    EXPECT_EQ(2u, skipped);

    // Here too the count goes in as the request and comes back as the units delivered.
    got = 600;
    ASSERT_EQ(0u, o->readUCharArrFully(r, buf, &got));
    EXPECT_EQ(255u, got); // at most 255 units at a time
    got = 10;
    ASSERT_EQ(0u, o->readUCharArrFully(r, buf, &got));
    EXPECT_EQ(10u, got);
    // Set back to null, because a non-null pointer would be taken as a given buffer with len as
    // its capacity.
    line = nullptr;
    // The value 255 does not look for a character but takes everything that is left, which is why
    // the next read finds the end of the stream.
    ASSERT_EQ(0u, o->readUCharArrTillDelimiter(r, 255, &line, &len));
    free(line);
    got = 10;
    EXPECT_EQ(PLANG_E_END_OF_STREAM, o->readUCharArrFully(r, buf, &got));
    line = nullptr;
    EXPECT_EQ(PLANG_E_NO_DELIMITER, o->readUCharArrTillDelimiter(r, '\n', &line, &len));
    o->destroy(r);
}

TEST_F(PIOReaderTest, WritersEncodeAcrossTheirBuffer)
{
    // UTF-16: one mark, then little-endian units, however many flushes.
    EXPECT_EQ(std::string("\xff\xfe" "a\0b\0", 6), writerBytes(PLANG_CHARSET_UTF16, u"ab", 2));
    // A pair at the end of the 120-unit buffer is encoded whole.
    std::u16string text = std::u16string(119, u'a') + u"\U0001F600" + std::u16string(130, u'b') + u"\U0001F600";
    // The 119 letters put the first pair's halves at units 119 and 120, across the end of the
    // buffer. Encoding the halves separately would not give the four bytes expected here.
    std::string utf8 = std::string(119, 'a') + "\xf0\x9f\x98\x80" + std::string(130, 'b') + "\xf0\x9f\x98\x80";
    EXPECT_EQ(utf8, writerBytes(PLANG_CHARSET_UTF8, text, 1));
    EXPECT_EQ(utf8, writerBytes(PLANG_CHARSET_UTF8, text, 3));

    // GB18030 written by the writer, read back by the iconv tool.
    TempDir tmp;
    std::string sample = sampleText(60);
    std::u16string units = toUnits(sample, tmp);
    iotest::writeFile(tmp / "gb.txt", writerBytes(PLANG_CHARSET_GB18030, units, 5));
    EXPECT_EQ(sample, iotest::capture("iconv -f GB18030 -t UTF-8 " + (tmp / "gb.txt")));

    PIO_OStream *bytes = nullptr;
    ASSERT_EQ(0u, PIO_ByteArrayOStream_createByteArrayOStream(4, &bytes));
    PIO_Writer *w = nullptr;
    // The refused charset leaves the byte stream usable; the next writer is created over it.
    EXPECT_EQ(PLANG_E_CHARSET_ID, PIO_Writer_createWriterWithCharset(bytes, 9, &w));
    ASSERT_EQ(0u, PIO_Writer_createWriter(bytes, &w));
    uint32_t id = 9;
    PIO_WRITER_OPS(w)->getCharsetName(w, &id);
    EXPECT_EQ(PLANG_CHARSET_UTF8, id);
    EXPECT_EQ(PLANG_E_INVALID, PIO_WRITER_OPS(w)->writeUCharArr(w, reinterpret_cast<const PLang_UChar *>(u"x"), 0));
    EXPECT_EQ(PLANG_E_CHARSET_ID, PIO_WRITER_OPS(w)->setCharsetName(w, 9));
    // Written while UTF-8 is set, so it must come out as C3 A9 even if it is still waiting when
    // the charset changes. The same unit written after the change becomes the single byte E9.
    PIO_WRITER_OPS(w)->writeUChar(w, 0xE9);
    ASSERT_EQ(0u, PIO_WRITER_OPS(w)->setCharsetName(w, PLANG_CHARSET_ISO_8859_1));
    PIO_WRITER_OPS(w)->writeUChar(w, 0xE9);
    PIO_WRITER_OPS(w)->flush(w);
    uint8_t *out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, PIO_BYTEARRAY_OSTREAM_OPS(bytes)->getBytes(bytes, &out, &len));
    EXPECT_EQ("\xc3\xa9\xe9", std::string(reinterpret_cast<char *>(out), len));
    free(out);
    PIO_WRITER_OPS(w)->destroy(w);

    // Closed on purpose before the fixture does it. The writer cannot be created now, and the byte
    // stream still has to be destroyed by the test.
    PLang_Charset_uninitCharset();
    ASSERT_EQ(0u, PIO_ByteArrayOStream_createByteArrayOStream(4, &bytes));
    EXPECT_EQ(PLANG_E_NULL, PIO_Writer_createWriter(bytes, &w)); // the charset layer is not up
    PIO_OSTREAM_OPS(bytes)->destroy(bytes);
}

TEST_F(PIOReaderTest, ArrayReaderAndWriter)
{
    std::u16string text = u"line one\nline two";
    PIO_Reader *r = nullptr;
    ASSERT_EQ(0u, PIO_PUCharArrayReader_createPUCharArrayReader(reinterpret_cast<const PLang_UChar *>(text.data()),
                                                                 static_cast<uint32_t>(text.size()), 0, &r));
    const PIO_PUCharArrayReaderOps *o = PIO_UCHARARRAY_READER_OPS(r);
    uint32_t id = 0, size = 0;
    o->base.getCharsetName(r, &id);
    EXPECT_EQ(PLANG_CHARSET_UTF16, id);
    // Accepted, but without effect on the text: the units read afterwards are the same. Just the
    // id is checked.
    EXPECT_EQ(0u, o->base.setCharsetName(r, PLANG_CHARSET_UTF8));
    EXPECT_EQ(PLANG_E_CHARSET_ID, o->base.setCharsetName(r, 9));
    o->getSize(r, &size);
    EXPECT_EQ(text.size(), size);
    PLang_UChar *line = nullptr;
    uint32_t len = 0;
    // A limit of 0 does not drop the mark here: the reset still works after nine units, the first
    // line and its newline, have been read.
    o->base.mark(r, 0);
    ASSERT_EQ(0u, o->base.readUCharArrTillDelimiter(r, '\n', &line, &len));
    EXPECT_EQ(std::u16string(u"line one"), std::u16string(reinterpret_cast<char16_t *>(line)));
    free(line);
    o->base.reset(r);
    EXPECT_EQ(text, drain(r));
    PLang_UChar *copy = nullptr;
    // Returns the whole text, although drain has just moved the reader to its end.
    ASSERT_EQ(0u, o->getUChars(r, &copy, &len));
    EXPECT_EQ(text, std::u16string(reinterpret_cast<char16_t *>(copy), len));
    free(copy);
    o->base.destroy(r);
    EXPECT_EQ(PLANG_E_INVALID, PIO_PUCharArrayReader_createPUCharArrayReader(copy, 0, 1, &r));

    PIO_Writer *w = nullptr;
    // Starts with room for 2 units, so the 17 units of text force it to grow.
    ASSERT_EQ(0u, PIO_PUCharArrayWriter_createPUCharArrayWriter(2, &w));
    const PIO_PUCharArrayWriterOps *wo = PIO_UCHARARRAY_WRITER_OPS(w);
    EXPECT_EQ(PLANG_E_NOTHING_WRITTEN, wo->getUChars(w, &copy, &len));
    ASSERT_EQ(0u, wo->base.writeUCharArr(w, reinterpret_cast<const PLang_UChar *>(text.data()),
                                         static_cast<uint32_t>(text.size())));
    ASSERT_EQ(0u, wo->base.writeUChar(w, '!'));
    uint32_t cap = 0;
    wo->getCapacity(w, &cap);
    // A lower bound, so the test does not depend on how far the writer grows.
    EXPECT_GE(cap, text.size() + 1);
    ASSERT_EQ(0u, wo->getUChars(w, &copy, &len));
    EXPECT_EQ(text + u"!", std::u16string(reinterpret_cast<char16_t *>(copy), len));
    free(copy);
    wo->reset(w);
    wo->getSize(w, &size);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0u, wo->base.flush(w));
    wo->base.destroy(w);
    EXPECT_EQ(PLANG_E_INVALID, PIO_PUCharArrayWriter_createPUCharArrayWriter(0, &w));
}

namespace {

// An undecodable byte ends the text: what came before it is read, then
// every read answers the decoder's status; nothing after the byte appears.
TEST_F(PIOReaderTest, AReaderThatFailedKeepsItsStatus)
{
    // A hundred letters fit into one 120-unit buffer together with the bad byte, so the reader
    // meets the byte while it still has good units to hand out.
    const std::string before(100, 'a');
    const std::string bytes = before + "\xff" + std::string(300, 'b');
    PIO_Reader *r = nullptr;
    ASSERT_EQ(0u, PIO_Reader_createReaderWithCharset(overBytes(bytes), PLANG_CHARSET_UTF8, &r));
    std::u16string got;
    PLang_UChar chunk[64];
    DM_Status st = 0;
    // The limit of 20 reads stops the loop if a reader never reports the bad byte. Four hundred
    // units would need seven reads of 64.
    for (int i = 0; i < 20 && st == 0; ++i) {
        uint32_t n = 0;
        st = PIO_READER_OPS(r)->readUCharArr(r, chunk, 64, &n);
        // Appended whatever the status, as the failing call may deliver the last good units too.
        // The 100 letters are 64 from the first read and 36 after that.
        got.append(reinterpret_cast<char16_t *>(chunk), n);
    }
    EXPECT_EQ(PLANG_E_CONV_INVALID, st);
    EXPECT_EQ(std::u16string(before.begin(), before.end()), got);
    for (int i = 0; i < 3; ++i) {
        // Not zero beforehand, so the check below shows that a failed read resets the count.
        uint32_t n = 5;
        EXPECT_EQ(PLANG_E_CONV_INVALID, PIO_READER_OPS(r)->readUCharArr(r, chunk, 64, &n));
        EXPECT_EQ(0u, n);
        PLang_UChar u = 0;
        EXPECT_EQ(PLANG_E_CONV_INVALID, PIO_READER_OPS(r)->readUChar(r, &u));
    }
    PIO_READER_OPS(r)->destroy(r);
}

} // namespace

namespace {

// Everything a reader yields and the status that ended it, taken either a
// unit at a time (always through the reader's own unit buffer) or in the
// given sizes of request, the last size repeating.
struct Yield {
    std::u16string units;
    DM_Status status = 0;
};

// Reads bytes to the first status other than 0. An empty sizes list selects single-unit reads,
// which serve as the reference. If no reader could be created, the failure is recorded and an
// empty result returned.
Yield readAll(uint32_t charset, const std::string &bytes, const std::vector<uint32_t> &sizes)
{
    Yield y;
    PIO_Reader *r = nullptr;
    EXPECT_EQ(0u, PIO_Reader_createReaderWithCharset(overBytes(bytes), charset, &r));
    if (r == nullptr)
        return y;
    // Has to hold the largest request made, which is 65532 units.
    std::vector<PLang_UChar> chunk(70000);
    // The cap ends a reader that never stops. It must stay above the longest text, since
    // single-unit reading of 50000 letters takes 50001 passes.
    for (size_t i = 0; i < 100000 && y.status == 0; ++i) {
        if (sizes.empty()) {
            PLang_UChar u = 0;
            if ((y.status = PIO_READER_OPS(r)->readUChar(r, &u)) == 0)
                y.units.push_back(u);
            continue;
        }
        const uint32_t n = sizes[i < sizes.size() ? i : sizes.size() - 1];
        uint32_t got = 0;
        y.status = PIO_READER_OPS(r)->readUCharArr(r, chunk.data(), n, &got);
        EXPECT_LE(got, n);
        // Done before the loop tests the status, so units delivered together with the final status
        // are kept.
        y.units.append(reinterpret_cast<char16_t *>(chunk.data()), got);
    }
    PIO_READER_OPS(r)->destroy(r);
    return y;
}

} // namespace

// Large requests are decoded straight into the caller's buffer; whatever
// the request sizes, a reader yields the same units and ends with the same
// status as one read a unit at a time through its buffer.
TEST_F(PIOReaderTest, LargeRequestsYieldWhatUnitReadsYield)
{
    const std::string text = sampleText(3000);
    std::string utf16le = "\xff\xfe", utf16be = "\xfe\xff";
    // Builds both byte orders from the same characters: x becomes 78 00 in one and 00 78 in the
    // other, each behind its own mark.
    for (char c : std::string(40000, 'x') + "\x01") {
        utf16le += std::string{c, '\0'};
        utf16be += std::string{'\0', c};
    }
    struct Case {
        const char *what;
        uint32_t charset;
        // In the bad-byte cases FF cannot occur in UTF-8, and C3 needs a continuation byte, which
        // 28 is not. The cut case ends with the first two bytes of a three-byte character.
        std::string bytes;
    } cases[] = {
        {"ascii", PLANG_CHARSET_UTF8, std::string(50000, 'q')},
        {"mixed widths", PLANG_CHARSET_UTF8, text},
        {"bad byte early", PLANG_CHARSET_UTF8, std::string(100, 'a') + "\xff" + std::string(300, 'b')},
        {"bad byte past one pass", PLANG_CHARSET_UTF8, std::string(20000, 'a') + "\xc3\x28" + text},
        {"cut at the end", PLANG_CHARSET_UTF8, text + "\xe4\xb8"},
        {"marked little-endian", PLANG_CHARSET_UTF16, utf16le},
        {"marked big-endian", PLANG_CHARSET_UTF16, utf16be},
        {"latin-1", PLANG_CHARSET_ISO_8859_1, std::string(30000, '\xe9')},
        {"one unit", PLANG_CHARSET_UTF8, "z"},
    };
    // 121 is one more than the reader's 120-unit buffer. A small request before a large one can
    // leave decoded units in that buffer, and the large one has to deliver them first, without
    // loss or repetition.
    const std::vector<std::vector<uint32_t>> requests = {
        {65532}, {121, 65532}, {3, 200, 7, 16385, 40000}, {121}, {16384, 1, 20000}};
    for (const Case &c : cases) {
        const Yield unitwise = readAll(c.charset, c.bytes, {});
        for (const auto &sizes : requests) {
            SCOPED_TRACE(std::string(c.what) + ", first request " + std::to_string(sizes[0]));
            const Yield y = readAll(c.charset, c.bytes, sizes);
            EXPECT_EQ(unitwise.status, y.status);
            // Compared inside EXPECT_TRUE so that a failure prints two lengths and not tens of
            // thousands of units.
            EXPECT_TRUE(unitwise.units == y.units) << unitwise.units.size() << " units against " << y.units.size();
        }
    }
}
