// The settings file: exact text per chip, round trip, corrupt files and a
// save that fails part way.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "SimHarness.h"
#include "daemon/ChipProfile.h"
#include "daemon/ParameterBlock.h"
#include "settings/Settings.h"

namespace {

// Checks the settings file by saving a parameter block, comparing the text on disk, and loading it
// back under either chip profile. The two literals are the expected texts, and sampleBlock() holds
// the numbers they spell out, so the three must change together. The active profile decides which
// lines a save writes and a load expects, so a test selects it before calling either. Later cases
// feed damaged or foreign text to the loader, then break off a save and look at what remains in
// the folder.
const char k7163File[] =
    "HSUC_HDST_FORM0 = 2\n"
    "HSUC_HO_FORM0.x = -120\n"
    "HSUC_HO_FORM0.y = 35\n"
    "HSUC_HO_FORM0.z = 32767\n"
    "HFLUCV_HREF_FORM0.x = 10\n"
    "HFLUCV_HREF_FORM0.y = -20\n"
    "HFLUCV_HREF_FORM0.z = -32768\n"
    "HSUC_HBASE_FORM0.x = 70000\n"
    "HSUC_HBASE_FORM0.y = -2147483648\n"
    "HSUC_HBASE_FORM0.z = 0\n"
    "HSUC_HDST_FORM1 = 3\n"
    "HSUC_HO_FORM1.x = 1\n"
    "HSUC_HO_FORM1.y = 2\n"
    "HSUC_HO_FORM1.z = 3\n"
    "HFLUCV_HREF_FORM1.x = 4\n"
    "HFLUCV_HREF_FORM1.y = 5\n"
    "HFLUCV_HREF_FORM1.z = 6\n"
    "HSUC_HBASE_FORM1.x = 7\n"
    "HSUC_HBASE_FORM1.y = 8\n"
    "HSUC_HBASE_FORM1.z = 2147483647\n";

// The same values as the other text without its six HBASE lines, which gives 14 lines instead of
// 20.
const char k7175File[] =
    "HSUC_HDST_FORM0 = 2\n"
    "HSUC_HO_FORM0.x = -120\n"
    "HSUC_HO_FORM0.y = 35\n"
    "HSUC_HO_FORM0.z = 32767\n"
    "HFLUCV_HREF_FORM0.x = 10\n"
    "HFLUCV_HREF_FORM0.y = -20\n"
    "HFLUCV_HREF_FORM0.z = -32768\n"
    "HSUC_HDST_FORM1 = 3\n"
    "HSUC_HO_FORM1.x = 1\n"
    "HSUC_HO_FORM1.y = 2\n"
    "HSUC_HO_FORM1.z = 3\n"
    "HFLUCV_HREF_FORM1.x = 4\n"
    "HFLUCV_HREF_FORM1.y = 5\n"
    "HFLUCV_HREF_FORM1.z = 6\n";

// Uses the limits of the 16-bit and 32-bit fields, so a sign or width error in formatting or
// parsing shows up in the text. Members not set here are zero.
CompassParameterBlock sampleBlock() {
    CompassParameterBlock b;
    std::memset(&b, 0, sizeof b);
    b.hdst_form[0] = 2;
    b.hdst_form[1] = 3;
    // The element types must match the block's fields because memcpy moves raw bytes: three
    // int16_t values are 6 bytes, three int32_t values 12.
    const int16_t ho0[3] = {-120, 35, 32767}, ho1[3] = {1, 2, 3};
    const int16_t hr0[3] = {10, -20, -32768}, hr1[3] = {4, 5, 6};
    const int32_t hb0[3] = {70000, INT32_MIN, 0}, hb1[3] = {7, 8, INT32_MAX};
    std::memcpy(b.ho_form[0], ho0, sizeof ho0);
    std::memcpy(b.ho_form[1], ho1, sizeof ho1);
    std::memcpy(b.href_form[0], hr0, sizeof hr0);
    std::memcpy(b.href_form[1], hr1, sizeof hr1);
    std::memcpy(b.hbase_form[0], hb0, sizeof hb0);
    std::memcpy(b.hbase_form[1], hb1, sizeof hb1);
    return b;
}

// Compares just the fields that have lines in the file. Pass base as false for a profile whose
// file has no HBASE lines, since a load then leaves hbase_form as it was.
bool sameStoredValues(const CompassParameterBlock& a, const CompassParameterBlock& b, bool base) {
    return std::memcmp(a.hdst_form, b.hdst_form, sizeof a.hdst_form) == 0 &&
           std::memcmp(a.ho_form, b.ho_form, sizeof a.ho_form) == 0 &&
           std::memcmp(a.href_form, b.href_form, sizeof a.href_form) == 0 &&
           (!base || std::memcmp(a.hbase_form, b.hbase_form, sizeof a.hbase_form) == 0);
}

class SettingsTest : public ::testing::Test {
protected:
    // The profile outlives a single test, so it is put back here; tests that never select one
    // would otherwise depend on which test ran before them.
    void TearDown() override { CompassSetProfile(kQM7163Profile); }
    std::string path() const { return root.file("/qmvd_set.txt"); }
    TempRoot root;
};

TEST_F(SettingsTest, WritesEachChipsFileByteForByteAndReadsItBack) {
    struct Case {
        const CompassChipProfile* profile;
        const char* text;
        int lines;
    } cases[] = {{&kQM7163Profile, k7163File, 20}, {&kQM7175Profile, k7175File, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile->program);
        CompassSetProfile(*c.profile);
        CompassParameterBlock b = sampleBlock();
        if (!c.profile->settingsHaveBase) std::memset(b.hbase_form, 0, sizeof b.hbase_form);
        ASSERT_EQ(SaveParametersTo(path().c_str(), &b), 1);
        std::string text = ReadFile(path());
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.lines);

        CompassParameterBlock back;
        // A non-zero fill makes untouched memory recognisable: a 16-bit field the load skips still
        // reads 0x5A5A, a 32-bit one 0x5A5A5A5A.
        std::memset(&back, 0x5A, sizeof back);
        ASSERT_EQ(LoadParametersFrom(path().c_str(), &back), 1);
        EXPECT_TRUE(sameStoredValues(b, back, c.profile->settingsHaveBase));
        // Only the stored values are touched by a load.
        EXPECT_EQ(back.hs[0], 0x5A5A);
        if (!c.profile->settingsHaveBase) {
            EXPECT_EQ(back.hbase_form[0][0], 0x5A5A5A5A);
        }
    }
}

// 65537 is 0x10001, so its low 16 bits are 1 and the first line must say 1.
TEST_F(SettingsTest, LevelIsWrittenAsSixteenBits) {
    CompassParameterBlock b;
    std::memset(&b, 0, sizeof b);
    b.hdst_form[0] = 65537;
    ASSERT_EQ(SaveParametersTo(path().c_str(), &b), 1);
    EXPECT_EQ(ReadFile(path()).substr(0, 20), "HSUC_HDST_FORM0 = 1\n");
}

TEST_F(SettingsTest, CorruptFilesFailAndKeepWhatWasReadBefore) {
    std::string good = k7163File;
    auto replaceLine = [&](int line, const std::string& with) {
        std::string t = good;
        size_t pos = 0;
        for (int i = 0; i < line; ++i) pos = t.find('\n', pos) + 1;
        size_t end = t.find('\n', pos) + 1;
        return t.substr(0, pos) + with + t.substr(end);
    };
    struct Case {
        const char* what;
        std::string text;
        int16_t ho0x;    // value expected in ho_form[0][0] after the load
        int32_t hdst1;   // value expected in hdst_form[1] after the load
    } cases[] = {
        {"empty", "", 99, 99},
        {"two lines swapped", replaceLine(1, "HSUC_HO_FORM0.y = 35\n"), 99, 99},
        {"last line missing", good.substr(0, good.rfind("HSUC_HBASE_FORM1.z")), -120, 3},
        {"wrong key", replaceLine(10, "HSUC_HDST_FORM9 = 3\n"), -120, 99},
        {"value not a number", replaceLine(11, "HSUC_HO_FORM1.x = abc\n"), -120, 3},
        {"no equals sign", replaceLine(4, "HFLUCV_HREF_FORM0.x 10\n"), -120, 99},
        // Beyond the int range: a corrupt file rather than a wrapped value.
        {"value out of range", replaceLine(11, "HSUC_HO_FORM1.x = 99999999999\n"), -120, 3},
        {"negative out of range", replaceLine(8, "HSUC_HBASE_FORM0.y = -2147483649\n"), -120, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path(), c.text);
        CompassParameterBlock b;
        std::memset(&b, 0, sizeof b);
        b.ho_form[0][0] = 99;
        b.hdst_form[1] = 99;
        EXPECT_EQ(LoadParametersFrom(path().c_str(), &b), 0);
        EXPECT_EQ(b.ho_form[0][0], c.ho0x);
        EXPECT_EQ(b.hdst_form[1], c.hdst1);
    }
    // A missing file is reported as failure too; the block's contents are not looked at here.
    std::filesystem::remove(path());
    CompassParameterBlock b;
    EXPECT_EQ(LoadParametersFrom(path().c_str(), &b), 0);
}

// The texts agree for seven lines. On the eighth, one has HSUC_HBASE_FORM0.x where the other has
// HSUC_HDST_FORM1, so the load fails in both directions.
TEST_F(SettingsTest, ProgramsCannotReadEachOthersFiles) {
    CompassSetProfile(kQM7175Profile);
    WriteFile(path(), k7163File);
    CompassParameterBlock b;
    std::memset(&b, 0, sizeof b);
    EXPECT_EQ(LoadParametersFrom(path().c_str(), &b), 0);
    CompassSetProfile(kQM7163Profile);
    WriteFile(path(), k7175File);
    EXPECT_EQ(LoadParametersFrom(path().c_str(), &b), 0);
}

// The value 1234567 is cut after six characters. 123456 - 131072 = -7616 is stored, and the
// left-over 7 stands before the next key, so that key does not match and ho_form[0][1] keeps its
// zero.
TEST_F(SettingsTest, SixCharacterValuesOfQmvd7175LeaveTheRestForTheNextKey) {
    CompassSetProfile(kQM7175Profile);
    std::string t = k7175File;
    t.replace(t.find("HSUC_HO_FORM0.x = -120"), 22, "HSUC_HO_FORM0.x = 1234567");
    WriteFile(path(), t);
    CompassParameterBlock b;
    std::memset(&b, 0, sizeof b);
    EXPECT_EQ(LoadParametersFrom(path().c_str(), &b), 0);
    EXPECT_EQ(b.ho_form[0][0], -7616);  // 123456 in 16 bits
    EXPECT_EQ(b.ho_form[0][1], 0);
}

// A save that breaks off must not cost the calibration already on disk: the
// child writes under a file-size limit that the new contents exceed.
TEST_F(SettingsTest, FailedSaveKeepsThePreviousFile) {
    CompassParameterBlock small;
    std::memset(&small, 0, sizeof small);
    ASSERT_EQ(SaveParametersTo(path().c_str(), &small), 1);
    const std::string before = ReadFile(path());
    // The limit must lie between the two sizes: the all-zero block takes 442 bytes in the 20-line
    // form, the sample block 481. A change to keys or sample values can move either one past 460.
    ASSERT_LT(before.size(), 460u);

    // The limit is set in a child process so that it cannot affect the test program's own writes.
    // The child reports through its exit status, 0 meaning that the save returned failure.
    pid_t pid = ::fork();
    if (pid == 0) {
        // By default SIGXFSZ kills the process. Ignored, it lets the write fail with an error that
        // the save can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {460, 460};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        CompassParameterBlock big = sampleBlock();
        ::_exit(SaveParametersTo(path().c_str(), &big) == 0 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    // Tells a child that ended by itself from one killed by a signal, whose exit status would mean
    // nothing.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "the save should have failed";
    EXPECT_EQ(ReadFile(path()), before);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(root.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1) << "no temporary file may be left behind";
}

// A save killed part way leaves its temporary file; the next save reuses the
// one fixed name and the next start removes it.
TEST_F(SettingsTest, TemporaryFileHasOneFixedName) {
    const std::string tmp = path() + ".tmp";
    // Plants a left-over that stops in the middle of a key. The save must succeed in spite of it,
    // and afterwards the folder may hold just the settings file.
    WriteFile(tmp, "HSUC_HDST_FORM0 = 1\nHSUC_HO_");
    CompassParameterBlock b = sampleBlock();
    ASSERT_EQ(SaveParametersTo(path().c_str(), &b), 1);
    EXPECT_FALSE(std::filesystem::exists(tmp));
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(root.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
    // The clean-up takes the settings path, not the temporary one, and must leave the settings
    // file itself in place.
    WriteFile(tmp, "partial");
    RemoveSettingsTemporaryFrom(path().c_str());
    EXPECT_FALSE(std::filesystem::exists(tmp));
    EXPECT_TRUE(std::filesystem::exists(path()));
}

// A save does not create missing parent folders; it returns 0.
TEST_F(SettingsTest, SaveIntoMissingFolderFails) {
    CompassParameterBlock b = sampleBlock();
    EXPECT_EQ(SaveParametersTo(root.file("/no/such/dir/qmvd_set.txt").c_str(), &b), 0);
}

}  // namespace
