/*
 * Runs CVFile against a real temporary directory and checks the results by other means: standard
 * streams, stat, readdir and the iconv tool. The fixture makes a fresh directory for each test and
 * removes it afterwards, holding its path as bytes in dir and as UTF-16 in udir. Tests build paths
 * from udir for CVFile and from dir for the independent checks, with IconvGbk supplying the bytes
 * a Chinese name should have on disk. A POSIX shell with iconv is needed, and one test also reads
 * /proc.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "EngineEnv.h"
#include "VFile.h"

using namespace zmengine;

namespace {

typedef std::u16string U16;

// The pointer belongs to the string passed in. A temporary such as udir + u"/x" lives until the
// end of the full expression, which is long enough for a call argument but not for a stored
// pointer.
const unsigned short* W(const U16& s) {
    return reinterpret_cast<const unsigned short*>(s.c_str());
}

CVString S(const U16& s) {
    return CVString(W(s));
}

// Widens byte by byte, which is right only for ASCII; the temporary directory's path must
// therefore be ASCII too.
U16 FromAscii(const std::string& s) {
    return U16(s.begin(), s.end());
}

std::string Utf8(const U16& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            // Three bytes carry 4, 6 and 6 bits: U+56FE becomes E5 9B BE.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A missing file reads as an empty string here, so tests that care about the difference ask
// Exists.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The GBK bytes of a text as the iconv tool gives them.
std::string IconvGbk(const std::string& dir, const U16& text) {
    // The leading dot keeps this scratch file out of DiskNames, which matters because it lies in
    // the directory under test.
    const std::string in = dir + "/.iconv-in";
    {
        // The inner block closes the stream, and so flushes the text, before iconv reads the file.
        std::ofstream f(in, std::ios::binary);
        f << Utf8(text);
    }
    FILE* p = popen(("iconv -f UTF-8 -t GBK '" + in + "'").c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A failed popen becomes -1, so it is reported by the same check as a failing iconv.
    const int rc = p ? pclose(p) : -1;
    unlink(in.c_str());
    EXPECT_EQ(rc, 0) << "iconv failed";
    return out;
}

class CVFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zmfile-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated
        // copy of the template.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
        udir = FromAscii(dir);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void Put(const std::string& name, const std::string& content) {
        std::ofstream f(dir + "/" + name, std::ios::binary);
        f << content;
    }
    // Sorted, because readdir promises no order; dot names, including "." and "..", are left out.
    std::vector<std::string> DiskNames() {
        std::vector<std::string> out;
        DIR* d = opendir(dir.c_str());
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }

    zmtest::EngineEnv env;
    std::string dir;
    U16 udir;
};

}  // namespace

TEST_F(CVFileTest, OpenModesFollowTheFlagTable) {
    struct Case {
        unsigned long flags;
        bool exists;
        bool opens;
        const char* after;  // content afterwards, null = no file
        bool writable;
    } cases[] = {
        {1, true, true, "old", false},       {1, false, false, nullptr, false},
        {2, true, true, "old", true},        {2, false, false, nullptr, false},
        {4, true, true, "old", true},        {4, false, false, nullptr, false},
        {0x1002, true, true, "", true},      {0x1004, false, true, "", true},
        {0x1001, true, true, "old", false},  {0, true, true, "", true},
        {3, false, true, "", true},          {5, true, true, "", true},
        {6, true, true, "", true},           {7, true, true, "", true},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each case has its own file name, so no case sees what an earlier one left behind.
        const std::string name = "f" + std::to_string(i++);
        if (c.exists) Put(name, "old");
        CVFile f;
        EXPECT_EQ(f.Open(S(udir + u"/" + FromAscii(name)), c.flags), c.opens ? 1 : 0) << std::hex << c.flags;
        EXPECT_EQ(f.IsOpened(), c.opens);
        if (c.opens) {
            EXPECT_EQ(f.GetPosition(), 0);
            f.Close();
        }
        // The content is checked before the second open below, which would empty the file again in
        // the "w+b" cases and then write to it.
        if (c.after)
            EXPECT_EQ(Slurp(dir + "/" + name), c.after) << std::hex << c.flags;
        else
            EXPECT_FALSE(Exists(dir + "/" + name)) << std::hex << c.flags;
        if (c.opens) {
            // A write through a read-only stream stores nothing and returns 0, which is how the
            // access granted by the flags shows.
            f.Open(S(udir + u"/" + FromAscii(name)), c.flags);
            EXPECT_EQ(f.Write("xy", 2), c.writable ? 2u : 0u) << std::hex << c.flags;
        }
    }
}

TEST_F(CVFileTest, StreamOperationsAndPositions) {
    CVFile f;
    ASSERT_EQ(f.Open(S(udir + u"/data.bin"), 0x1004), 1);
    EXPECT_EQ(f.Write("0123456789", 10), 10u);
    EXPECT_EQ(f.Write("x", 0), 0u);
    EXPECT_EQ(f.Flush(), 0);
    EXPECT_EQ(f.Seek(4, 0), 4);
    EXPECT_EQ(f.GetLength(), 10);
    EXPECT_EQ(f.GetPosition(), 4) << "GetLength keeps the position";
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "456");
    // Reading 3 bytes from position 4 left the stream at 7, so two back is 5; one before the end
    // of 10 bytes is 9.
    EXPECT_EQ(f.Seek(-2, 1), 5);
    EXPECT_EQ(f.Seek(-1, 2), 9);
    EXPECT_EQ(f.SeekToEnd(), 10);
    EXPECT_EQ(f.SeekToBegin(), 0);
    EXPECT_EQ(f.Read(buf, 0), 0u);
    EXPECT_EQ(f.SetLength(4), 1);
    EXPECT_EQ(f.GetLength(), 10) << "a shorter length leaves the file";
    // Three zero bytes are appended, and the position stays at 0, where SeekToBegin put it.
    EXPECT_EQ(f.SetLength(13), 1);
    EXPECT_EQ(f.GetLength(), 13);
    EXPECT_EQ(f.GetPosition(), 0);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_FALSE(f.IsOpened());
    EXPECT_EQ(Slurp(dir + "/data.bin"), std::string("0123456789") + std::string(3, '\0'));
}

TEST_F(CVFileTest, ClosedObjectAnswersZeroToEverything) {
    CVFile f;
    char buf[4];
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(f.Read(buf, 4), 0u);
    EXPECT_EQ(f.Write("ab", 2), 0u);
    EXPECT_EQ(f.Flush(), 0);
    EXPECT_EQ(f.Seek(3, 0), 0);
    EXPECT_EQ(f.SeekToBegin(), 0);
    EXPECT_EQ(f.SeekToEnd(), 0);
    EXPECT_EQ(f.GetPosition(), 0);
    EXPECT_EQ(f.GetLength(), 0);
}

namespace {

// The count includes ".", ".." and the descriptor opendir itself uses. These are the same in each
// call, so only differences between two counts mean anything.
int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

}  // namespace

TEST_F(CVFileTest, OpenOnAnOpenFileClosesTheOldStreamFirst) {
    // Taken before any stream is open, so that one open file must show as exactly one more.
    const int before = OpenDescriptors();
    CVFile f;
    ASSERT_EQ(f.Open(S(udir + u"/a"), 0x1004), 1);
    f.Write("kept", 4);  // still in the stream's buffer
    ASSERT_EQ(f.Open(S(udir + u"/b"), 0x1004), 1);
    EXPECT_EQ(Slurp(dir + "/a"), "kept") << "the old stream was flushed and closed";
    EXPECT_EQ(OpenDescriptors(), before + 1);
    // Flag 4 without the create bit never makes a file, so this open fails after the stream on "b"
    // has been closed.
    ASSERT_EQ(f.Open(S(udir + u"/missing"), 4), 0);
    EXPECT_FALSE(f.IsOpened()) << "a failed reopen leaves the object closed";
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(CVFileTest, ChineseNamesAreWrittenAsTheirGbkBytes) {
    const U16 names[] = {u"地图缓存.dat", u"离线数据包", u"北京市_110000.cfg", u"ascii.txt"};
    for (const U16& n : names) {
        CVFile f;
        ASSERT_EQ(f.Open(S(udir + u"/" + n), 0x1004), 1) << Utf8(n);
        f.Write("1", 1);
    }
    std::vector<std::string> expected;
    // The names on disk are compared as raw bytes, so a name stored as UTF-8 would fail even if
    // CVFile could open it again.
    for (const U16& n : names) expected.push_back(IconvGbk(dir, n));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(DiskNames(), expected);

    CVFile f;
    EXPECT_EQ(f.Open(S(udir + u"/" + names[0]), 1), 1) << "the same name opens the same file";
    char c = 0;
    EXPECT_EQ(f.Read(&c, 1), 1u);
    EXPECT_EQ(c, '1');
}

TEST_F(CVFileTest, PathsThatDoNotFitOrHaveNoGbkFormAreRefused) {
    // Exactly 127 narrow bytes open; 128 would be cut and are refused.
    const U16 base = udir + u"/";
    const U16 fits = base + U16(127 - base.size(), u'a');
    const U16 tooLong = base + U16(128 - base.size(), u'b');
    CVFile f;
    // The subtractions above need a base path shorter than 127 bytes, otherwise the unsigned
    // difference wraps.
    EXPECT_EQ(f.Open(S(fits), 0x1004), 1);
    f.Close();
    EXPECT_EQ(f.Open(S(tooLong), 0x1004), 0);
    // A long Chinese name: 2 bytes a character.
    const U16 wide = base + U16((128 - base.size()) / 2 + 1, u'图');
    // This path takes 129 or 130 bytes but usually far fewer units: a base of 19 gives 74 units
    // and 129 bytes. It is then the byte count that refuses it, not the unit count.
    EXPECT_EQ(f.Open(S(wide), 0x1004), 0);
    // Characters without a GBK form would be dropped and name another file.
    const U16 noGbk[] = {base + u"price€.txt", base + u"ไทย.txt", base + u"a\U0001F600b"};
    for (const U16& p : noGbk) EXPECT_EQ(f.Open(S(p), 0x1004), 0) << Utf8(p);
    // An empty path has no units and is refused before fopen is reached.
    EXPECT_EQ(f.Open(CVString(), 0x1004), 0);
    std::vector<std::string> names = DiskNames();
    ASSERT_EQ(names.size(), 1u) << "only the fitting file exists";
    EXPECT_EQ(names[0], std::string(127 - base.size(), 'a'));

    // The static operations have 255 bytes with their slash.
    const U16 dir255 = base + U16(254 - base.size(), u'd');
    const U16 dir256 = base + U16(255 - base.size(), u'e');
    // 254 bytes, the slash and the terminator fill the 256-byte buffer exactly; the next path is
    // one byte too long.
    EXPECT_EQ(CVFile::CreateDirectory(W(dir255)), 1);
    EXPECT_EQ(CVFile::CreateDirectory(W(dir256)), 0);
    EXPECT_EQ(CVFile::CreateDirectory(W(base + u"x€")), 0);
    EXPECT_EQ(CVFile::Remove(W(base + u"price€.txt")), 0);
    EXPECT_EQ(CVFile::IsDirectoryExit(nullptr), 0);
}

TEST_F(CVFileTest, DirectoriesAreCreatedLevelByLevel) {
    const U16 deep = udir + u"/缓存/瓦片/16";
    EXPECT_EQ(CVFile::IsDirectoryExit(W(deep)), 0);
    EXPECT_EQ(CVFile::CreateDirectory(W(deep)), 1);
    EXPECT_EQ(CVFile::IsDirectoryExit(W(deep)), 1);
    EXPECT_EQ(CVFile::IsDirectoryExit(W(deep + u"/")), 1);
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + IconvGbk(dir, u"缓存") + "/" + IconvGbk(dir, u"瓦片")).c_str(), &st), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(mask));
    EXPECT_EQ(CVFile::CreateDirectory(W(deep + u"/")), 1) << "existing levels are fine";
    Put("plain", "x");
    EXPECT_EQ(CVFile::IsDirectoryExit(W(udir + u"/plain")), 0) << "a file is not a directory";
    // The level "plain" exists and is passed over, then mkdir fails below it because it is a file.
    EXPECT_EQ(CVFile::CreateDirectory(W(udir + u"/plain/sub")), 0);
}

TEST_F(CVFileTest, RemoveAndRename) {
    Put("old.dat", "1");
    const U16 to = udir + u"/新名字.dat";
    EXPECT_EQ(CVFile::Rename(W(udir + u"/old.dat"), W(to)), 1);
    EXPECT_EQ(Slurp(dir + "/" + IconvGbk(dir, u"新名字.dat")), "1");
    // The source was moved away by the first rename, so the second has nothing to work on.
    EXPECT_EQ(CVFile::Rename(W(udir + u"/old.dat"), W(to)), 0);
    EXPECT_EQ(CVFile::Remove(W(to)), 1);
    EXPECT_EQ(CVFile::Remove(W(to)), 0);
    EXPECT_TRUE(DiskNames().empty());
}

TEST_F(CVFileTest, GetDirListsByContainedExtension) {
    // "b.dat.bak" tests a match inside the name, "datfile" the lack of a dot, and ".hidden.dat"
    // the skipping of dot names even when they match.
    for (const char* n : {"a.dat", "b.dat.bak", "c.txt", ".hidden.dat", "datfile"}) Put(n, "");
    mkdir((dir + "/sub.dat").c_str(), 0755);
    Put(IconvGbk(dir, u"城市.dat"), "");
    CVArray<CVString, CVString&> names;
    // GetDir takes both strings by non-const reference, so they must be named variables. A set
    // makes the comparison independent of readdir's order.
    auto list = [&](const U16& ext) {
        CVString d = S(udir);
        CVString e = S(ext);
        std::set<U16> out;
        const int n = CVFile::GetDir(d, e, names);
        EXPECT_EQ(n, names.GetSize());
        for (int i = 0; i < names.GetSize(); ++i)
            out.insert(U16(reinterpret_cast<const char16_t*>(static_cast<const unsigned short*>(names[i]))));
        return out;
    };
    const std::set<U16> dat = {u"a.dat", u"b.dat.bak", u"sub.dat", u"城市.dat"};
    // With and without its dot the extension gives the same filter, since GetDir adds a missing
    // one.
    EXPECT_EQ(list(u"dat"), dat);
    EXPECT_EQ(list(u".dat"), dat);
    EXPECT_EQ(list(u""), (std::set<U16>{u"a.dat", u"b.dat.bak", u"c.txt", u"datfile", u"sub.dat", u"城市.dat"}));
    EXPECT_EQ(list(u"xyz"), std::set<U16>{});
    // Limits: the names are left as they were.
    const size_t held = names.GetSize();
    CVString d = S(udir);
    CVString e32 = S(U16(32, u'x'));
    EXPECT_EQ(CVFile::GetDir(d, e32, names), 0);
    CVString d256 = S(U16(256, u'd'));
    CVString none;
    EXPECT_EQ(CVFile::GetDir(d256, none, names), 0);
    EXPECT_EQ(names.GetSize(), static_cast<int>(held));
    CVString missing = S(udir + u"/nope");
    EXPECT_EQ(CVFile::GetDir(missing, none, names), 0);
}

TEST_F(CVFileTest, GetDirTurnsBackSlashesIntoSlashesInTheCallersString) {
    Put("one.cfg", "");
    U16 back = udir;
    std::replace(back.begin(), back.end(), u'/', u'\\');
    back[0] = u'/';  // keep the path absolute
    back = u"/" + back.substr(1);
    // The trailing backslash becomes the final slash, so the caller's string ends in "/" through
    // the replacement alone; the slash GetDir may append goes only into its own narrow buffer.
    CVString d = S(back + u"\\");
    CVString e = S(u"cfg");
    CVArray<CVString, CVString&> names;
    EXPECT_EQ(CVFile::GetDir(d, e, names), 1);
    EXPECT_EQ(U16(reinterpret_cast<const char16_t*>(static_cast<const unsigned short*>(d))), udir + u"/");
}
