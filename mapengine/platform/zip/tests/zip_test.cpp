/*
 * Tests the gzip, MD5 and zip routines, mostly by comparing them with the command-line tools gzip,
 * md5sum and unzip on the same data. Every test gets its own temporary directory from the fixture,
 * builds its input there with Sh and WriteFile, and loses it in TearDown. Bodies and archives the
 * standard tools do not readily produce come from the helper command in g_script. The size limit
 * for extraction is process-wide, so a test that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "EngineEnv.h"
#include "VMem.h"
#include "VZip.h"

using namespace zmengine;

namespace {

// ZIP_TEST_SCRIPT must be defined by the build as a string that the shell can run as a command.
std::string g_script = ZIP_TEST_SCRIPT;

int Sh(const std::string& cmd) {
    const int r = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code; a shell ended by a signal gives -1,
    // which no test takes for success.
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a link counts as existing even when it points nowhere.
    return lstat(path.c_str(), &st) == 0;
}

// Widens byte by byte, which suits the ASCII paths and patterns used here.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// The pointer lives as long as the string: in W(U(...)) the temporary lasts until the end of the
// full expression, so it may be passed to a call but not stored.
const unsigned short* W(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.c_str()); }

std::string Noise(size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // Half text, half random bytes: compressible but not trivial.
    for (size_t i = 0; i < n; ++i) s[i] = (i / 512) % 2 ? char(rng()) : char('a' + rng() % 7);
    return s;
}

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/zmzipXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_root = tmpl;
    }
    void TearDown() override { Sh("rm -rf '" + m_root + "'"); }
    std::string P(const std::string& name) const { return m_root + "/" + name; }

    zmtest::EngineEnv m_env;
    std::string m_root;
};

// ---- gzip --------------------------------------------------------------------

struct GzipCase {
    const char* name;
    // Shell command writing the body to $OUT from the file $IN; $S is the helper.
    const char* make;
    // When false, UncompressGzip must refuse the body and gzip itself must fail on it too.
    bool ok;
    // Output expected: the input itself rather than what gzip -dc gives.
    bool passThrough;
};

// The damaged bodies each break one place. The bad CRC zeroes the word eight bytes from the end;
// the cut header keeps the ten fixed bytes and two more; the cut trailer leaves five bytes of
// eight. Offset 3 is the flag byte, where octal 040 is 0x20 and falls within the reserved bits
// 0xE0; offset 2 is the method, where 7 is not deflate.
const GzipCase kGzipCases[] = {
    {"gzip -c", "gzip -c $IN > $OUT", true, false},
    {"gzip -N (name and time)", "gzip -N -c $IN > $OUT", true, false},
    {"extra, comment and header CRC", "$S gzip-flags $OUT $IN", true, false},
    {"two members", "gzip -c $IN > $OUT && printf 'second member' | gzip -c >> $OUT", true, false},
    {"not gzip", "cp $IN $OUT", true, true},
    {"one byte of magic", "printf '\\037' > $OUT", true, true},
    {"bad CRC", "gzip -c $IN > $OUT && printf '\\000\\000\\000\\000' | "
                "dd of=$OUT bs=1 seek=$(($(stat -c %s $OUT) - 8)) conv=notrunc status=none",
     false, false},
    {"cut header", "gzip -N -c $IN | head -c 12 > $OUT", false, false},
    {"cut deflate data", "gzip -c $IN | head -c 300 > $OUT", false, false},
    {"cut trailer", "gzip -c $IN > $OUT && truncate -s -3 $OUT", false, false},
    {"reserved flag", "gzip -c $IN > $OUT && printf '\\040' | dd of=$OUT bs=1 seek=3 conv=notrunc status=none",
     false, false},
    {"bad method", "gzip -c $IN > $OUT && printf '\\007' | dd of=$OUT bs=1 seek=2 conv=notrunc status=none",
     false, false},
};

TEST_F(ZipTest, GzipBodiesDecodeAsGzipDoesAndErrorsFail) {
    const std::string in = P("plain");
    WriteFile(in, Noise(200000, 7));
    for (const GzipCase& c : kGzipCases) {
        SCOPED_TRACE(c.name);
        const std::string out = P("body.gz");
        std::string cmd = c.make;
        for (auto [key, value] : {std::pair<std::string, std::string>{"$IN", in}, {"$OUT", out}, {"$S", g_script}})
            for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
        // Running the command from a file avoids another layer of shell quoting.
        WriteFile(P("make.sh"), cmd + "\n");
        ASSERT_EQ(Sh("bash '" + P("make.sh") + "'"), 0) << cmd;
        std::string body = ReadFile(out);
        const int peer = Sh("gzip -dc '" + out + "' > '" + P("peer") + "' 2>/dev/null");
        // Both results start with junk values, so a success that failed to set them would be
        // noticed.
        char* decoded = reinterpret_cast<char*>(1);
        unsigned int length = 12345;
        const int r = UncompressGzip(&body[0], static_cast<unsigned>(body.size()), &decoded, &length, 1u << 30);
        if (!c.ok) {
            EXPECT_EQ(r, 0);
            EXPECT_NE(peer, 0) << "gzip accepts what we refuse";
            continue;
        }
        ASSERT_EQ(r, 1);
        const std::string expected = c.passThrough ? body : ReadFile(P("peer"));
        if (!c.passThrough) {
            EXPECT_EQ(peer, 0);
        }
        ASSERT_EQ(length, expected.size());
        EXPECT_TRUE(std::string(decoded, length) == expected);
        EXPECT_EQ(decoded[length], 0) << "a zero byte follows the output";
        CVMem::Deallocate(decoded);
    }
}

TEST_F(ZipTest, GzipOutputLimitIsHonoured) {
    const std::string data = Noise(100000, 3);
    WriteFile(P("plain"), data);
    ASSERT_EQ(Sh("gzip -c '" + P("plain") + "' > '" + P("b.gz") + "'"), 0);
    std::string body = ReadFile(P("b.gz"));
    char* out = nullptr;
    unsigned int n = 0;
    // One byte below the real size must fail and the exact size must pass; the second call reaches
    // the probe read in Gzip, which finds nothing more.
    EXPECT_EQ(UncompressGzip(&body[0], unsigned(body.size()), &out, &n, unsigned(data.size()) - 1), 0);
    ASSERT_EQ(UncompressGzip(&body[0], unsigned(body.size()), &out, &n, unsigned(data.size())), 1);
    EXPECT_EQ(n, data.size());
    CVMem::Deallocate(out);
    // Pass-through input obeys the limit too.
    std::string text = "plain text body";
    // Four bytes are copied, then the probe finds a fifth and the call fails.
    EXPECT_EQ(UncompressGzip(&text[0], unsigned(text.size()), &out, &n, 4), 0);
}

// The length word of the trailer is only a first guess of the output size.
TEST_F(ZipTest, GzipLengthWordDoesNotChangeTheOutput) {
    const std::string data = Noise(50000, 5);
    WriteFile(P("plain"), data);
    ASSERT_EQ(Sh("gzip -c '" + P("plain") + "' > '" + P("b.gz") + "'"), 0);
    const std::string body = ReadFile(P("b.gz"));
    // The values 0 and 1 are too small to cause an early growth. 49999 is one short of the truth,
    // yet rounds up to a capacity of 50176, and 0xFFFFFFFF is cut to 1032 times the body size.
    for (uint32_t word : {0u, 1u, 49999u, 0xFFFFFFFFu}) {
        std::string b = body;
        // Overwrites the last four bytes of the body, lowest byte first, as the trailer stores
        // them.
        for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = char(word >> (8 * i));
        char* out = nullptr;
        unsigned int n = 0;
        ASSERT_EQ(UncompressGzip(&b[0], unsigned(b.size()), &out, &n, 1u << 30), 1) << word;
        EXPECT_EQ(n, data.size());
        EXPECT_TRUE(std::memcmp(out, data.data(), n) == 0);
        EXPECT_EQ(out[n], 0);
        CVMem::Deallocate(out);
    }
}

TEST_F(ZipTest, GzipRefusesMissingArguments) {
    char data[] = "\x1f\x8b";
    char* out = nullptr;
    unsigned int n = 0;
    // Each call leaves out one argument and keeps the others valid, so every check is tested
    // alone.
    EXPECT_EQ(UncompressGzip(nullptr, 2, &out, &n, 100), 0);
    EXPECT_EQ(UncompressGzip(data, 0, &out, &n, 100), 0);
    EXPECT_EQ(UncompressGzip(data, 2, nullptr, &n, 100), 0);
    EXPECT_EQ(UncompressGzip(data, 2, &out, nullptr, 100), 0);
}

TEST_F(ZipTest, GzipLargeBodyDecodes) {
    // 16 MiB of output through 1 KiB growth steps: geometric growth keeps
    // this fast; the bytes must be the same as gzip's.
    const std::string data = Noise(16u << 20, 11);
    WriteFile(P("plain"), data);
    ASSERT_EQ(Sh("gzip -1 -c '" + P("plain") + "' > '" + P("b.gz") + "'"), 0);
    std::string body = ReadFile(P("b.gz"));
    char* out = nullptr;
    unsigned int n = 0;
    // The trailer's length word holds 16777216 here, so Gzip asks Grow for the whole size before
    // its loop starts.
    ASSERT_EQ(UncompressGzip(&body[0], unsigned(body.size()), &out, &n, 1u << 30), 1);
    ASSERT_EQ(n, data.size());
    EXPECT_TRUE(std::memcmp(out, data.data(), n) == 0);
    CVMem::Deallocate(out);
}

// ---- MD5 ---------------------------------------------------------------------

TEST_F(ZipTest, Md5MatchesMd5sum) {
    MD5 md5;
    // The lengths sit around MD5's 64-byte block: 55 bytes plus one padding byte and the
    // eight-byte length fill one block exactly, 56 need a second, and 64 are a full block before
    // padding.
    for (size_t len : {size_t(1), size_t(55), size_t(56), size_t(64), size_t(1) << 20}) {
        SCOPED_TRACE(len);
        std::string data = Noise(len, unsigned(len));
        WriteFile(P("m"), data);
        ASSERT_EQ(Sh("md5sum '" + P("m") + "' | cut -c1-32 > '" + P("m.sum") + "'"), 0);
        std::string expected = ReadFile(P("m.sum")).substr(0, 32);
        unsigned char out[40];
        // The filler shows that exactly 33 bytes are written: index 32 must become zero and index
        // 33 must stay as it was.
        std::memset(out, 'Z', sizeof out);
        md5.MD5Check(out, reinterpret_cast<unsigned char*>(&data[0]), unsigned(len));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), expected);
        EXPECT_EQ(out[32], 0);
        EXPECT_EQ(out[33], 'Z');
    }
    unsigned char out[33];
    std::memset(out, 'Z', sizeof out);
    unsigned char byte = 'a';
    md5.MD5Check(out, &byte, 0);
    md5.MD5Check(out, nullptr, 1);
    md5.MD5Check(nullptr, &byte, 1);
    EXPECT_EQ(out[0], 'Z');
}

// ---- zip ---------------------------------------------------------------------

void MakeTree(const std::string& root) {
    Sh("mkdir -p '" + root + "/a/b' '" + root + "/empty' '" + root + "/c'");
    WriteFile(root + "/top.txt", "top level\n");
    WriteFile(root + "/a/b/c.dat", Noise(70000, 1));
    WriteFile(root + "/a/zero.bin", "");
    WriteFile(root + "/c/big.bin", Noise(300000, 2));
}

TEST_F(ZipTest, ExtractsTreesLikeUnzip) {
    MakeTree(P("tree"));
    // The options give deflated members, stored members and forced zip64 records in turn.
    for (const char* opts : {"-r", "-r -0", "-r -fz"}) {
        SCOPED_TRACE(opts);
        Sh("rm -rf '" + P("ours") + "' '" + P("peer") + "' '" + P("t.zip") + "'");
        ASSERT_EQ(Sh("cd '" + P("tree") + "' && zip -q " + opts + " '" + P("t.zip") + "' ."), 0);
        ASSERT_EQ(Sh("unzip -q '" + P("t.zip") + "' -d '" + P("peer") + "'"), 0);
        EXPECT_EQ(ZipExtract(W(U(P("t.zip"))), W(U(P("ours")))), 1);
        // diff -r compares names as well as contents, so a missing empty directory would show too.
        EXPECT_EQ(Sh("diff -r '" + P("ours") + "' '" + P("peer") + "'"), 0);
        struct stat st;
        ASSERT_EQ(stat(P("ours/a/b").c_str(), &st), 0);
        // The 0700 comes from mkdirat for the levels inside the archive and from mkdir for the
        // target itself.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat(P("ours").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(ZipTest, MissingArchiveCreatesNothing) {
    EXPECT_EQ(ZipExtract(W(U(P("missing.zip"))), W(U(P("out2")))), 0);
    // Holds because ZipExtract opens the archive before it creates the target.
    EXPECT_FALSE(Exists(P("out2")));
}

TEST_F(ZipTest, AppointedFileExtractsOnlyTheFirstMatch) {
    Sh("mkdir -p '" + P("src/x") + "' '" + P("src/y") + "'");
    WriteFile(P("src/x/one.dat"), "first");
    WriteFile(P("src/y/one.dat"), "second");
    WriteFile(P("src/two.dat"), "other");
    // Naming the files one by one fixes their order in the archive, which makes x/one.dat the
    // first match for "one".
    ASSERT_EQ(Sh("cd '" + P("src") + "' && zip -q '" + P("m.zip") + "' x/one.dat y/one.dat two.dat"), 0);
    EXPECT_EQ(ZipExtractAppointedFile(W(U(P("m.zip"))), W(U(P("out"))), W(U("one"))), 1);
    EXPECT_EQ(ReadFile(P("out/x/one.dat")), "first");
    EXPECT_FALSE(Exists(P("out/y")));
    EXPECT_FALSE(Exists(P("out/two.dat")));
    EXPECT_EQ(ZipExtractAppointedFile(W(U(P("m.zip"))), W(U(P("out"))), W(U("three"))), 0);
}

TEST_F(ZipTest, HostileArchivesWriteNothingOutside) {
    Sh("mkdir -p '" + P("outside") + "'");
    const char* kinds[] = {"dotdot", "absolute", "backslash", "inner-dotdot", "empty-part", "link", "longer"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        Sh("rm -rf '" + P("target") + "' '" + P("h.zip") + "'");
        ASSERT_EQ(Sh(g_script + " " + kind + " '" + P("h.zip") + "'"), 0);
        EXPECT_EQ(ZipExtract(W(U(P("h.zip"))), W(U(P("target")))), 0);
        // The single-member call has its own path to ExtractMember, without ZipExtract's first
        // pass, so it is tried on each archive as well.
        EXPECT_EQ(ZipExtractAppointedFile(W(U(P("h.zip"))), W(U(P("target"))), W(U("evil"))), 0);
        EXPECT_FALSE(Exists(P("evil.txt")));
        EXPECT_FALSE(Exists("/tmp/zmengine-evil.txt"));
        EXPECT_FALSE(Exists(P("target/link")));
        // ls -A also lists names that start with a dot, so an empty answer means nothing at all
        // was written there.
        EXPECT_EQ(Sh("test -z \"$(ls -A '" + P("outside") + "')\""), 0);
    }
}

TEST_F(ZipTest, LinkInsideTargetIsNotFollowed) {
    Sh("mkdir -p '" + P("outside") + "' '" + P("target") + "'");
    // The link is in the target before extraction, where a check of member names cannot see it.
    // mkdirat reports that "a" exists, and openat with O_NOFOLLOW then refuses it.
    ASSERT_EQ(symlink(P("outside").c_str(), P("target/a").c_str()), 0);
    ASSERT_EQ(Sh(g_script + " through-link '" + P("h.zip") + "'"), 0);
    EXPECT_EQ(ZipExtract(W(U(P("h.zip"))), W(U(P("target")))), 0);
    EXPECT_FALSE(Exists(P("outside/evil.txt")));
}

TEST_F(ZipTest, DeclaredTotalOverTheLimitWritesNothing) {
    ASSERT_EQ(Sh(g_script + " big '" + P("h.zip") + "'"), 0);
    // The declared total lies above 100 and within 160, as the refusal here and the success below
    // show.
    const uint64_t old = ZipSetExtractLimit(100);
    EXPECT_EQ(ZipExtract(W(U(P("h.zip"))), W(U(P("target")))), 0);
    EXPECT_FALSE(Exists(P("target/one.bin")));
    // A single member is measured by its own size, so it passes under the limit that stopped the
    // whole archive.
    EXPECT_EQ(ZipExtractAppointedFile(W(U(P("h.zip"))), W(U(P("target"))), W(U("two"))), 1);
    ZipSetExtractLimit(160);
    EXPECT_EQ(ZipExtract(W(U(P("h.zip"))), W(U(P("target")))), 1);
    // Only EXPECT checks stand between the change and this line, and those do not leave the test,
    // so the old limit always comes back.
    ZipSetExtractLimit(old);
}

TEST_F(ZipTest, CompressionStubsAnswerOne) {
    EXPECT_EQ(ZipAddFile(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ZipAddFiles(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ZipCompress(nullptr, nullptr), 1);
    // Four different values, so that a change of byte order would show at the first and last
    // positions.
    unsigned char bytes[4] = {1, 2, 3, 4};
    V_SwapBytesn(bytes, 4);
    V_SwapBytesStepn(bytes, 4, 2);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
}

}  // namespace
