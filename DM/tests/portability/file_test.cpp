// Path objects and the file primitives: drive and data-directory mapping,
// tests for existence, parents made on open and mkdir, tree removal without
// a shell and without following links, rename and truncate.
#include "PIO_File.h"

#include <fcntl.h>
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "Posal.h"

#include "io_test_util.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

using iotest::TempDir;
using iotest::units;

namespace {

// Sets ANDROIDHOST_ROOT for one test and restores it after.
class DeviceRoot {
public:
    // The environment belongs to the whole process, so the object must stay alive for as long as
    // paths are being mapped under its root.
    explicit DeviceRoot(const std::string &root)
    {
        const char *old = getenv("ANDROIDHOST_ROOT");
        had_ = old != nullptr;
        // The value is copied before setenv runs, because the pointer from getenv may not survive
        // the change.
        if (had_)
            old_ = old;
        setenv("ANDROIDHOST_ROOT", root.c_str(), 1);
    }
    ~DeviceRoot()
    {
        // had_ tells a variable that was unset from one that was set to an empty string, so both
        // states come back as they were.
        if (had_)
            setenv("ANDROIDHOST_ROOT", old_.c_str(), 1);
        else
            unsetenv("ANDROIDHOST_ROOT");
    }

private:
    bool had_ = false;
    std::string old_;
};

// Maps an engine path and returns a copy of the platform path, taken before the object is
// destroyed. A failure is recorded and yields an empty string.
std::string platformPath(const std::u16string &engine)
{
    auto u = units(engine);
    PIO_File *f = nullptr;
    EXPECT_EQ(0u, PIO_File_createFile(u.data(), PLANG_TO_END, &f));
    std::string p = f != nullptr ? f->path : "";
    PIO_File_destroyFile(f);
    return p;
}

// Starts from a platform path, whereas platformPath() starts from an engine path. The caller owns
// the object and gives it back to PIO_File_destroyFile. A failure is only recorded, so the result
// may be null.
PIO_File *fileAt(const std::string &path)
{
    PIO_File *f = nullptr;
    EXPECT_EQ(0u, PIO_File_createFile_fromPath(path.c_str(), PLANG_TO_END, &f));
    return f;
}

// Reads the mode of a link itself, not of its target. The mask drops the file type but keeps the
// set-id and sticky bits, so a stray one shows up in a comparison with 0700.
mode_t modeOf(const std::string &path)
{
    struct stat st{};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(PIOFile, MapsEnginePathsToPlatformPaths)
{
    // Only a lone drive letter between slashes is mapped, which is why "/ab/" passes through
    // unchanged. Letters beyond ASCII become UTF-8: U+4E2D turns into the bytes e4 b8 ad.
    struct Case {
        std::u16string engine;
        std::string platform;
    } cases[] = {
        {u"/data/x.txt", "/data/x.txt"},
        {u"/a/img.bin", "/Linux/shared/img.bin"},
        {u"/c/img.bin", "/Linux/img.bin"},
        {u"/ab/img.bin", "/ab/img.bin"},
        {u"/data/\u00e9t\u00e9/\u4e2d.txt", "/data/\xc3\xa9t\xc3\xa9/\xe4\xb8\xad.txt"},
    };
    // A root inherited from the caller's environment would be put in front of the drive paths and
    // break the first table.
    unsetenv("ANDROIDHOST_ROOT");
    for (const Case &c : cases)
        EXPECT_EQ(c.platform, platformPath(c.engine));

    // The phone's drives are device paths: on a host they live under the root.
    DeviceRoot root("/tmp/devroot");
    EXPECT_EQ("/tmp/devroot/Linux/shared/img.bin", platformPath(u"/a/img.bin"));
    EXPECT_EQ("/tmp/devroot/Linux/img.bin", platformPath(u"/c/img.bin"));
    EXPECT_EQ("/data/x.txt", platformPath(u"/data/x.txt")); // a given path is used as given

    // 9 is none of the expected types, so an output left unwritten would fail the first row.
    uint32_t type = 9;
    struct TypeCase {
        std::u16string path;
        // 0 stands for a path under /a/, 1 for one under /c/ and 2 for the rest. The slash after
        // the letter is required: "/a" alone gives 2.
        uint32_t type;
    } types[] = {{u"/a/x", 0}, {u"/c/x", 1}, {u"/data/x", 2}, {u"/a", 2}, {u"", 2}};
    for (const TypeCase &t : types) {
        auto u = units(t.path);
        ASSERT_EQ(0u, PIO_File_getFileDriveType(u.data(), &type));
        EXPECT_EQ(t.type, type);
    }
    EXPECT_EQ(PLANG_E_NULL, PIO_File_getFileDriveType(nullptr, &type));

    // A length cuts the engine path.
    auto u = units(u"/data/x.txtjunk");
    // "/data/x.txt" is 11 units long, so "junk" stays outside.
    PIO_File *f = nullptr;
    ASSERT_EQ(0u, PIO_File_createFile(u.data(), 11, &f));
    EXPECT_STREQ("/data/x.txt", f->path);
    PIO_File_destroyFile(f);
    EXPECT_EQ(PLANG_E_NULL, PIO_File_createFile(nullptr, PLANG_TO_END, &f));
    EXPECT_EQ(0u, PIO_File_destroyFile(nullptr));
}

TEST(PIOFile, DataDirectoryIsADevicePath)
{
    TempDir tmp;
    // The data directory is an absolute device path; with the root set to the temporary folder,
    // the files made below land there.
    DeviceRoot root(tmp.path());
    PLang_Char *path = nullptr;
    ASSERT_EQ(0u, PIO_DataDir_getPath("reg.db", &path));
    EXPECT_EQ(tmp.path() + "/data/data/com.quenor.android.dmclient/reg.db", path);
    PLang_String_destoryString(path);

    PLang_UChar *upath = nullptr;
    ASSERT_EQ(0u, PIO_DataDir_getUPath("DMLog.txt", &upath));
    PIO_File *f = nullptr;
    // The path goes through createFile once more and must come out with the root in front just
    // once.
    ASSERT_EQ(0u, PIO_File_createFile(upath, PLANG_TO_END, &f));
    EXPECT_EQ(tmp.path() + "/data/data/com.quenor.android.dmclient/DMLog.txt", f->path);
    // Created with its missing parents, which are private to the application.
    ASSERT_EQ(0u, PIO_File_createNewFile(f));
    EXPECT_TRUE(iotest::exists(f->path));
    // The deepest and the topmost folder are both checked, so a mode given only to the last one
    // made would be noticed.
    EXPECT_EQ(0700u, modeOf(tmp.path() + "/data/data/com.quenor.android.dmclient"));
    EXPECT_EQ(0700u, modeOf(tmp.path() + "/data"));
    PIO_File_destroyFile(f);
    PLang_UString_destoryUString(upath);
}

TEST(PIOFile, ExistenceParentsAndNames)
{
    TempDir tmp;
    std::string missing = tmp / "missing.txt";
    PIO_File *f = fileAt(missing);
    auto u = units(std::u16string(missing.begin(), missing.end()));
    // The two tests answer in opposite senses. PIO_File_exists gives 1 for a file that is there
    // and 0 for one that is not, while PIO_File_isFileExisting returns a status, 0 when the file
    // is there and 1 when it is missing. Swapping one for the other inverts a condition.
    EXPECT_EQ(0, PIO_File_exists(f));
    EXPECT_EQ(1, PIO_File_isFileExisting(u.data()));
    EXPECT_EQ(0, PIO_File_exists(nullptr));
    PIO_FileInfo info{};
    EXPECT_EQ(PLANG_E_FILE_NOT_FOUND, PIO_File_getFileInfo(f, &info));
    ASSERT_EQ(0u, PIO_File_createNewFile(f));
    EXPECT_EQ(1, PIO_File_exists(f));
    EXPECT_EQ(0, PIO_File_isFileExisting(u.data()));
    iotest::writeFile(missing, "12345");
    ASSERT_EQ(0u, PIO_File_getFileInfo(f, &info));
    EXPECT_EQ(5u, info.size);
    EXPECT_EQ(0u, info.flag);

    PLang_UChar *name = nullptr;
    uint32_t len = 0;
    // The name is the whole path, not its last part, as the length shows.
    ASSERT_EQ(0u, PIO_File_getName(f, &name, &len));
    EXPECT_EQ(missing.size(), len);
    PLang_UString_destoryUString(name);
    PIO_File_destroyFile(f);

    // The parent keeps its final slash, so "/file" gives "/". A path with no slash has no parent;
    // the output then stays null and the free below does nothing.
    struct ParentCase {
        const char *path;
        DM_Status status;
        const char *parent;
    } parents[] = {{"/data/dir/file", 0, "/data/dir/"}, {"/file", 0, "/"}, {"file", PLANG_E_NOT_FOUND, nullptr}};
    for (const ParentCase &c : parents) {
        PIO_File *p = fileAt(c.path);
        // With a null pointer here the function allocates the result, which the caller frees;
        // below, a pointer to a buffer and its capacity are passed instead.
        PLang_Char *out = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(c.status, PIO_File_getParent(p, &out, &n)) << c.path;
        if (c.parent != nullptr) {
            EXPECT_STREQ(c.parent, out);
            EXPECT_EQ(strlen(c.parent), n);
        }
        free(out);
        PIO_File_destroyFile(p);
    }
    // A given buffer is never written past its capacity.
    PIO_File *p = fileAt("/data/dir/file");
    // "/data/dir/" needs 11 bytes with its terminator and only 6 are offered, so the call must
    // fail and leave the x's alone.
    char small[6] = "xxxxx";
    PLang_Char *given = small;
    uint32_t cap = sizeof small;
    EXPECT_EQ(PLANG_E_FULL, PIO_File_getParent(p, &given, &cap));
    EXPECT_STREQ("xxxxx", small);
    char big[32];
    given = big;
    cap = sizeof big;
    // PIO_File_getPath gives the folder part of the path, not the full path that its name
    // suggests.
    ASSERT_EQ(0u, PIO_File_getPath(p, &given, &cap));
    EXPECT_STREQ("/data/dir/", big);
    PIO_File_destroyFile(p);
}

TEST(PIOFile, OpenForWritingMakesMissingParents)
{
    TempDir tmp;
    std::string path = tmp / "a/b/c.txt";
    // The file manager argument may be null, as the later opens show.
    PIO_FileHandle *h = PIO_FILE_OPEN(PIO_File_getFileMgr(), path.c_str(), PIO_FILE_MODE_READWRITE);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(3u, PIO_FILE_WRITE(h, "abc", 3));
    // The handle is released before the file is read back, so that buffered bytes have reached it.
    EXPECT_EQ(0u, PIO_FILE_RELEASE(h));
    EXPECT_EQ("abc", iotest::readFile(path));
    EXPECT_EQ(0700u, modeOf(tmp / "a"));
    EXPECT_EQ(0700u, modeOf(tmp / "a/b"));
    // Other modes make no parents.
    EXPECT_EQ(nullptr, PIO_FILE_OPEN(nullptr, (tmp / "x/y.txt").c_str(), PIO_FILE_MODE_WRITE));
    // The error is fetched right after the failed open, before another file call could replace it.
    EXPECT_EQ(ENOENT, PIO_FILE_GET_LAST_ERROR(nullptr, nullptr));
    EXPECT_EQ(1u, PIO_FILE_RELEASE(nullptr));

    // 450 bytes read back whole; a count below 1 reads nothing.
    std::string big(450, 'q');
    // A repeating alphabet, unlike one repeated letter, shows bytes that come back shifted or out
    // of order.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    iotest::writeFile(tmp / "big", big);
    h = PIO_FILE_OPEN(nullptr, (tmp / "big").c_str(), PIO_FILE_MODE_READ);
    ASSERT_NE(nullptr, h);
    std::vector<char> buf(500);
    // The empty read must not move the position, or the next one could not return all 450 bytes.
    EXPECT_EQ(0u, PIO_FILE_READ(h, buf.data(), 0));
    // Asking for more than is left is no error: the count returned is what the file held.
    EXPECT_EQ(450u, PIO_FILE_READ(h, buf.data(), 500));
    EXPECT_EQ(big, std::string(buf.data(), 450));
    EXPECT_EQ(450u, PIO_FILE_TELL(h));
    // The offset is relative to the end, so -10 in a file of 450 bytes lands on 440.
    EXPECT_EQ(0u, PIO_FILE_SEEK(h, PIO_FILE_SEEK_END, -10));
    EXPECT_EQ(440u, PIO_FILE_TELL(h));
    PIO_FILE_RELEASE(h);
}

// No descriptor the layer opens is inherited by a program it starts.
TEST(PIOFile, OpenFilesAreClosedOnExec)
{
    TempDir tmp;
    // Writing comes first because it creates the file, which the read mode at the end of the list
    // needs.
    for (uint32_t mode : {PIO_FILE_MODE_WRITE, PIO_FILE_MODE_READWRITE, PIO_FILE_MODE_APPEND, PIO_FILE_MODE_READ}) {
        PIO_FileHandle *h = PIO_FILE_OPEN(nullptr, (tmp / "f").c_str(), mode);
        ASSERT_NE(nullptr, h) << mode;
        // Close-on-exec is a flag of the descriptor, so it is read from the one beneath the
        // stream.
        EXPECT_NE(0, fcntl(fileno(h), F_GETFD) & FD_CLOEXEC) << mode;
        PIO_FILE_RELEASE(h);
    }
}

TEST(PIOFile, MakesDirectoriesWithParents)
{
    TempDir tmp;
    // The rows run in order on one folder: "one" is made by the first and found existing by the
    // last. A trailing slash is accepted, and the path in made leaves it off for the checks.
    struct Case {
        std::string path;
        DM_Status status;
        std::string made;
    } cases[] = {
        {tmp / "one", 0, tmp / "one"},
        {tmp / "p/q/r", 0, tmp / "p/q/r"},
        {tmp / "s/t/", 0, tmp / "s/t"},
        {tmp / "one", PLANG_E_FILE_EXISTS, tmp / "one"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, PIO_File_mkdir_Ex(c.path.c_str())) << c.path;
        EXPECT_TRUE(std::filesystem::is_directory(c.made)) << c.made;
        EXPECT_EQ(0700u, modeOf(c.made)) << c.made; // never the decimal 666 (01232)
    }
    EXPECT_EQ(PLANG_E_NULL, PIO_File_mkdir_Ex(nullptr));
    EXPECT_EQ(PLANG_E_NULL, PIO_File_mkdirs(nullptr));
}

TEST(PIOFile, RemovesTreesWithoutAShell)
{
    TempDir tmp;
    // A name that a shell would turn into a command.
    std::string evil = tmp / "a b'$(touch pwned)";
    std::filesystem::create_directories(evil + "/sub dir/deeper");
    iotest::writeFile(evil + "/file one", "1");
    iotest::writeFile(evil + "/sub dir/it's", "2");
    iotest::writeFile(evil + "/sub dir/deeper/x", "3");
    // A link to a folder outside the tree, and a dangling one.
    std::string outside = tmp / "keep";
    std::filesystem::create_directories(outside);
    iotest::writeFile(outside + "/precious", "p");
    // A removal that went through this link would delete "precious". The dangling link is the
    // opposite trap: looking at its target fails, yet the link must go or its folder is not empty.
    ASSERT_EQ(0, symlink(outside.c_str(), (evil + "/sub dir/link").c_str()));
    ASSERT_EQ(0, symlink((tmp / "nowhere").c_str(), (evil + "/dangling").c_str()));

    ASSERT_EQ(0u, PIO_File_rmdir_Ex(evil.c_str()));
    EXPECT_FALSE(iotest::exists(evil));
    EXPECT_EQ("p", iotest::readFile(outside + "/precious")); // the link was not followed
    EXPECT_FALSE(iotest::exists(tmp / "pwned"));
    EXPECT_FALSE(iotest::exists("pwned"));
    EXPECT_FALSE(iotest::exists(evil + "/pwned"));

    // An empty folder, a missing one, a file and a link given as the folder.
    std::filesystem::create_directories(tmp / "empty");
    PIO_File *f = fileAt(tmp / "empty");
    EXPECT_EQ(0u, PIO_File_rmdir(f));
    EXPECT_FALSE(iotest::exists(tmp / "empty"));
    // The object holds a path and not an open folder, so it can be used again once the folder is
    // gone; the second removal then reports 1.
    EXPECT_EQ(1u, PIO_File_rmdir(f));
    PIO_File_destroyFile(f);
    ASSERT_EQ(0, symlink(outside.c_str(), (tmp / "alias").c_str()));
    // A link given as the top folder is refused, and its target keeps its contents.
    EXPECT_EQ(1u, PIO_FILE_REMOVE_DIR(nullptr, (tmp / "alias").c_str()));
    EXPECT_EQ("p", iotest::readFile(outside + "/precious"));
    EXPECT_EQ(PLANG_E_NULL, PIO_File_rmdir_Ex(nullptr));
}

TEST(PIOFile, DeletesAndRenames)
{
    TempDir tmp;
    // Engine paths name the same file in every operation, letters beyond
    // ASCII included.
    std::string made = tmp / "\xc3\xa9t\xc3\xa9.txt";
    iotest::writeFile(made, "x");
    // Widening byte by byte is enough for the temporary path as long as it is ASCII; the names
    // with other letters are written as UTF-16 below.
    std::u16string base(tmp.path().begin(), tmp.path().end());
    auto ete = units(base + u"/\u00e9t\u00e9.txt");
    auto moved = units(base + u"/\u4e2d.txt");
    EXPECT_EQ(0, PIO_File_isFileExisting(ete.data()));
    // The old name comes first and the new one second.
    ASSERT_EQ(0u, PIO_File_renamePropFile(ete.data(), moved.data()));
    EXPECT_EQ("x", iotest::readFile(tmp / "\xe4\xb8\xad.txt"));
    // A unit whose low byte is '/' does not reach another folder.
    auto sneaky = units(base + u"/sub\u012f\u022e\u022e\u012fvictim");
    std::filesystem::create_directories(tmp / "sub");
    iotest::writeFile(tmp / "victim", "v");
    EXPECT_EQ(1u, PIO_File_deleteFile(sneaky.data()));
    EXPECT_EQ("v", iotest::readFile(tmp / "victim"));
    // Moves the file back to its first name, so that the deletion and the repeats after it start
    // from a known state.
    ASSERT_EQ(0u, PIO_File_renameFile(moved.data(), ete.data()));
    ASSERT_EQ(0u, PIO_File_deleteFile(ete.data()));
    EXPECT_FALSE(iotest::exists(made));
    EXPECT_EQ(1u, PIO_File_deleteFile(ete.data()));
    EXPECT_EQ(1u, PIO_File_renameFile(ete.data(), moved.data()));
    EXPECT_EQ(PLANG_E_NULL, PIO_File_renameFile(nullptr, moved.data()));

    PIO_File *victim = fileAt(tmp / "victim");
    EXPECT_EQ(0u, PIO_File_delete(victim));
    EXPECT_EQ(1u, PIO_File_delete(victim));
    EXPECT_EQ(PLANG_E_NULL, PIO_File_delete(nullptr));
    PIO_File_destroyFile(victim);

    std::filesystem::create_directories(tmp / "d1");
    // Equal names are refused with a status of their own, though no folder "a" is made here; a
    // missing source gives 1 further down.
    EXPECT_EQ(PLANG_E_FILE, PIO_File_renameDirectory("a", "a"));
    EXPECT_EQ(0u, PIO_File_renameDirectory((tmp / "d1").c_str(), (tmp / "d2").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "d2"));
    EXPECT_EQ(1u, PIO_File_renameDirectory((tmp / "d1").c_str(), (tmp / "d3").c_str()));
    EXPECT_EQ(PLANG_E_NULL, PIO_File_renameDirectory(nullptr, "a"));
}

TEST(PIOFile, TruncatesKeepingTheStart)
{
    TempDir tmp;
    iotest::writeFile(tmp / "ten", "0123456789");
    PIO_File *f = fileAt(tmp / "ten");
    // Truncation only shortens: 20 is beyond the 10 bytes there, so the call fails and the file is
    // not padded.
    EXPECT_EQ(PLANG_E_FILE, PIO_File_truncate(f, 20));
    EXPECT_EQ("0123456789", iotest::readFile(tmp / "ten"));
    EXPECT_EQ(0u, PIO_File_truncate(f, 4));
    EXPECT_EQ("0123", iotest::readFile(tmp / "ten"));
    PIO_File_destroyFile(f);
    PIO_File *missing = fileAt(tmp / "none");
    EXPECT_EQ(PLANG_E_FILE_NOT_FOUND, PIO_File_truncate(missing, 0));
    PIO_File_destroyFile(missing);

    PIO_FileHandle *h = PIO_FILE_OPEN(nullptr, (tmp / "ten").c_str(), PIO_FILE_MODE_APPEND);
    ASSERT_NE(nullptr, h);
    // The same operation on an open handle. The file holds "0123" by now, and a size of 1 leaves
    // "0".
    EXPECT_EQ(0u, PIO_FileUtil_truncate(h, 1));
    EXPECT_EQ(PLANG_E_NULL, PIO_FileUtil_truncate(nullptr, 1));
    PIO_FILE_RELEASE(h);
    EXPECT_EQ("0", iotest::readFile(tmp / "ten"));
}

TEST(PIOFile, ListingIsNotSupportedAndTheLayerStarts)
{
    PIO_File *f = fileAt("/");
    PIO_File *next = nullptr;
    EXPECT_EQ(PLANG_E_UNSUPPORTED, PIO_File_listFilesItrInit(f));
    EXPECT_EQ(PLANG_E_UNSUPPORTED, PIO_File_fileIteratorInit(f));
    EXPECT_EQ(PLANG_E_UNSUPPORTED, PIO_File_listFilesItrNext(f, &next));
    EXPECT_EQ(PLANG_E_UNSUPPORTED, PIO_File_fileIterateNext(f, &next));
    PIO_File_destroyFile(f);

    // Starting the layer sets the file manager and stopping it clears the pointer again, so the
    // pointer should be fetched while the layer is up.
    ASSERT_EQ(0u, Posal_initPosal());
    EXPECT_NE(nullptr, PIO_File_getFileMgr());
    EXPECT_EQ(0u, Posal_uninitPosal());
    EXPECT_EQ(nullptr, PIO_File_getFileMgr());
}

TEST(PIOFile, ReverseMappingAndJoinedNames)
{
    // The platform paths below carry no root, so none may be set.
    unsetenv("ANDROIDHOST_ROOT");
    struct Case {
        const char *platform;
        std::u16string engine;
    } cases[] = {
        {"/Linux/shared/img.bin", u"/a/img.bin"}, {"/Linux/img.bin", u"/c/img.bin"}, {"/data/x", u"/data/x"}};
    // "/Linux/shared/" also begins with "/Linux/", so the longer prefix must win; otherwise the
    // first row would come back as "/c/shared/img.bin".
    for (const Case &c : cases) {
        PIO_File *f = fileAt(c.platform);
        PLang_UChar *out = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(0u, PIO_File_convertToPUChar(f, &out, &len));
        EXPECT_EQ(c.engine, std::u16string(out, out + len));
        PLang_UString_destoryUString(out);
        PIO_File_destroyFile(f);
    }
    auto parent = units(u"/data/");
    auto name = units(u"n.txt");
    PIO_File *joined = nullptr;
    // The parts are joined as they stand, with no separator added, so the parent must bring its
    // own slash. Joining to a file path shows it: "/data/n.txt" and "n.txt" give
    // "/data/n.txtn.txt".
    ASSERT_EQ(0u, PIO_File_createFileWithParent(parent.data(), name.data(), &joined));
    EXPECT_STREQ("/data/n.txt", joined->path);
    PIO_File *again = nullptr;
    ASSERT_EQ(0u, PIO_File_createFileWithParentFile(joined, name.data(), &again));
    EXPECT_STREQ("/data/n.txtn.txt", again->path);
    PIO_File *up = nullptr;
    ASSERT_EQ(0u, PIO_File_getParentFile(joined, &up));
    // The parent keeps its slash and can therefore serve as the first part of another join.
    EXPECT_STREQ("/data/", up->path);
    auto wide = units(u"\u4e2d");
    PIO_File *none = nullptr;
    // The join refuses a name that createFile would convert to UTF-8, and leaves the output null.
    EXPECT_EQ(PLANG_E_CONV_INVALID, PIO_File_createFileWithParent(parent.data(), wide.data(), &none));
    EXPECT_EQ(nullptr, none);
    PIO_File_destroyFile(joined);
    PIO_File_destroyFile(again);
    PIO_File_destroyFile(up);
    auto missing = units(u"/nonexistent-dir/file");
    // Returns a status and not a yes or no: a missing file is PLANG_E_FILE_NOT_FOUND, which is not
    // zero.
    EXPECT_EQ(PLANG_E_FILE_NOT_FOUND, FileAlreadyExists(missing.data()));
}
