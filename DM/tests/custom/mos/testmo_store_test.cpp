// The test object's file store: "testmo.txt" in the data directory, written
// here and decoded by Python's struct, written by Python and read here.
#include <gtest/gtest.h>

#include <string>

#include "PDS_CustomPluginModule.h"
#include "PIO_File.h"
#include "PLang_UString.h"
#include "dm_doubles.hpp"

namespace {

// Widens each byte to one PLang_UChar; the cast to unsigned char keeps bytes above 0x7F from being
// sign-extended. The extra zeroed element is the terminator. The caller releases the string.
PLang_UString owned(const std::string &s)
{
    auto *out = static_cast<PLang_UChar *>(calloc(s.size() + 1, sizeof(PLang_UChar)));
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

// A null string gives "", so this alone cannot tell an absent field from an empty one.
std::string narrow(const PLang_UChar *s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

class TestMOStore : public ::testing::Test {
protected:
    // Only the directory is made here. file_ is just the path, and the file itself first appears
    // when a test writes it.
    void SetUp() override
    {
        root_ = dmtest::makeRoot();
        PLang_Char *dir = nullptr;
        ASSERT_EQ(0u, PIO_DataDir_getPath("", &dir));
        dmtest::commandOutput(std::string("mkdir -p '") + reinterpret_cast<char *>(dir) + "'");
        free(dir);
        PLang_Char *path = nullptr;
        ASSERT_EQ(0u, PIO_DataDir_getPath("testmo.txt", &path));
        file_ = reinterpret_cast<char *>(path);
        free(path);
    }
    void TearDown() override { dmtest::removeTree(root_); }
    std::string decoded() { return dmtest::commandOutput("python3 " DM_TESTMO_DECODER " '" + file_ + "'"); }

    std::string root_, file_;
};

struct Case {
    const char *name, *test, *leaf, *expected;
};

TEST_F(TestMOStore, WritesOneZeroPaddedRecordOfNameTestAndLeaf)
{
    // The cases overwrite one another in the same file, with ever fewer fields. "Test" and "hello"
    // must therefore vanish in the later records, which the padding and the empty fields show.
    const Case cases[] = {
        {"obj1", "Test", "hello", "size=2000\npadded=True\nname=obj1\ntest=Test\nleaf=hello\n"},
        {"obj1", "Test", nullptr, "size=2000\npadded=True\nname=obj1\ntest=Test\nleaf=\n"},
        {"obj2", nullptr, nullptr, "size=2000\npadded=True\nname=obj2\ntest=\nleaf=\n"},
    };
    for (const Case &c : cases) {
        PDS_TestMORecord r{owned(c.name), c.test ? owned(c.test) : nullptr, c.leaf ? owned(c.leaf) : nullptr};
        // Add runs only if Update fails; the value compared is 0 after a good Update and otherwise
        // the status of Add.
        EXPECT_EQ(0u, PDS_TestDMSettingsvc_UpdateProfile(&r) == 0 ? 0u : PDS_TestDMSettingsvc_AddProfile(&r));
        EXPECT_EQ(c.expected, decoded()) << c.name;
        PDS_TestMORecord *back = nullptr;
        ASSERT_EQ(0u, PDS_TestDMSettingsvc_GetProfile(&back));
        EXPECT_EQ(c.name, narrow(back->name));
        EXPECT_EQ(c.test ? c.test : "", narrow(back->testNode));
        EXPECT_EQ(c.leaf ? c.leaf : "", narrow(back->leaf));
        // A leaf that was not given comes back as null, not as an empty string; narrow() would
        // hide the difference.
        EXPECT_EQ(c.leaf == nullptr, back->leaf == nullptr);
        // The record read back is released by the store's own function, while the strings of r
        // stay the test's and are released one by one.
        PDS_TestDMSettingsvc_DestroyProfile(back);
        PLang_UString_destoryUString(r.name);
        PLang_UString_destoryUString(r.testNode);
        PLang_UString_destoryUString(r.leaf);
    }
    // Delete removes the file: no object any more.
    EXPECT_EQ(0u, PDS_TestDMSettingsvc_DeleteProfile(nullptr));
    PDS_TestMORecord *none = nullptr;
    // With no file the read answers 1 and leaves the out pointer null.
    EXPECT_EQ(1u, PDS_TestDMSettingsvc_GetProfile(&none));
    EXPECT_EQ(nullptr, none);
    EXPECT_NE(0u, PDS_TestDMSettingsvc_UpdateProfile(nullptr));
}

TEST_F(TestMOStore, ReadsARecordPythonWrote)
{
    // The leaf has spaces in it, so the reader must not stop at the first one.
    dmtest::commandOutput("python3 " DM_TESTMO_DECODER " '" + file_ + "' write node7 Test 'v a l'");
    PDS_TestMORecord *r = nullptr;
    ASSERT_EQ(0u, PDS_TestDMSettingsvc_GetProfile(&r));
    EXPECT_EQ("node7", narrow(r->name));
    EXPECT_EQ("Test", narrow(r->testNode));
    EXPECT_EQ("v a l", narrow(r->leaf));
    PDS_TestDMSettingsvc_DestroyProfile(r);
    // A file without a name holds no object.
    dmtest::commandOutput("python3 " DM_TESTMO_DECODER " '" + file_ + "' write '' Test x");
    // r still holds the address of the record destroyed above, so the null expected next shows
    // that a failed read resets the pointer.
    EXPECT_EQ(1u, PDS_TestDMSettingsvc_GetProfile(&r));
    EXPECT_EQ(nullptr, r);
}

} // namespace
