// The FOTA porting adaptor: the package files, the restart through the
// platform's hook only for a package staged in full, and the updater's
// result read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "androidhost/updater.h"
#include "custom_fixture.hpp"
#include "PDS_FOTAAdaptorExt.h"
#include "PDS_PortingAdaptor.h"

namespace {

using iotest::exists;
using iotest::readFile;
using iotest::writeFile;

class FotaAdaptor : public DataDirTest {
protected:
    // The request file lies under the test's own root, so the tests read back the restart request
    // as text.
    std::string requests() { return readFile(mapped(ANDROIDHOST_REBOOT_REQUESTS)); }
    size_t updateStartedEvents()
    {
        size_t n = 0;
        for (const auto &e : customtest::g_coreEvents)
            n += e.id == 1025u ? 1 : 0;
        return n;
    }
};

TEST_F(FotaAdaptor, DownloadAppendsToTheTemporaryPackage)
{
    // The return values differ by function: initDownload gives 1 on success, while the write and
    // size calls give 0 on success and 1 on failure.
    EXPECT_EQ(1u, PDS_FOTAAdaptor_initDownload());
    EXPECT_FALSE(exists(data("package_temp.app")));
    uint64_t size = 99;
    // No block has been written and no file exists yet, so asking for the size fails.
    EXPECT_EQ(1u, PDS_FOTAAdaptor_getDownloadedPkgsize(&size));

    std::string block(100, 'a');
    EXPECT_EQ(0u, PDS_FOTAAdaptor_writeDownloadedContent(reinterpret_cast<const uint8_t *>(block.data()), 100));
    block.assign(100, 'b');
    EXPECT_EQ(0u, PDS_FOTAAdaptor_writeDownloadedContent(reinterpret_cast<const uint8_t *>(block.data()), 100));
    EXPECT_EQ(0u, PDS_FOTAAdaptor_getDownloadedPkgsize(&size));
    EXPECT_EQ(200u, size);
    EXPECT_EQ(std::string(100, 'a') + std::string(100, 'b'), readFile(data("package_temp.app")));

    // Starting again drops the 200 bytes. The size call now succeeds with 0, unlike before the
    // first block.
    EXPECT_EQ(1u, PDS_FOTAAdaptor_initDownload());
    EXPECT_EQ(0u, PDS_FOTAAdaptor_getDownloadedPkgsize(&size));
    EXPECT_EQ(0u, size);

    // Clearing has to remove both the staged and the temporary package; a second call finds
    // neither and reports that with a nonzero value.
    writeFile(data("package.app"), "old");
    EXPECT_EQ(0, PDS_FOTAAdaptor_clearDownloadContent());
    EXPECT_FALSE(exists(data("package.app")));
    EXPECT_FALSE(exists(data("package_temp.app")));
    EXPECT_NE(0, PDS_FOTAAdaptor_clearDownloadContent());
}

// The descriptor kept between blocks never outlives the name: after any
// change of the file's entry or of a folder's above it, the next block goes
// to the file the path names then. Once with a data directory reached
// without links, once through a linked folder.
TEST_F(FotaAdaptor, EachBlockGoesToTheFileThePathNamesThen)
{
    namespace fs = std::filesystem;
    // Each change runs between two writes of one byte, "a" and then "b", and gets the data
    // directory's path.
    struct Case {
        const char *name;
        std::function<void(const std::string &dir)> change;
        const char *moved;   // where the first block ends up, beside the data directory's parent, or null
        const char *after;   // package_temp.app after the second block
    };
    const std::string temp = "package_temp.app";
    // The expected text tells which file took the second block: "ab" is the same file still under
    // its name, "b" a new or emptied one, and "nb" another file that took over the name and kept
    // its content.
    const Case cases[] = {
        {"nothing changed", [](const std::string &) {}, nullptr, "ab"},
        {"an entry beside it made and removed",
         [](const std::string &d) {
             // This alters the folder but not the package's own entry, so the second block must
             // still be appended.
             writeFile(d + "/other.txt", "o");
             fs::remove(d + "/other.txt");
         },
         nullptr, "ab"},
        {"emptied in place", [&](const std::string &d) { fs::resize_file(d + "/" + temp, 0); }, nullptr, "b"},
        {"removed", [&](const std::string &d) { fs::remove(d + "/" + temp); }, nullptr, "b"},
        {"renamed away", [&](const std::string &d) { fs::rename(d + "/" + temp, d + "/../moved"); }, "moved", "b"},
        {"replaced by a file renamed over it",
         [&](const std::string &d) {
             writeFile(d + "/new", "n");
             fs::rename(d + "/new", d + "/" + temp);
         },
         nullptr, "nb"},
        {"its folder renamed and made again",
         [&](const std::string &d) {
             // The old folder lands beside the new one, so the first block can be found through
             // the parent of the data directory.
             fs::rename(d, d + ".old");
             fs::create_directories(d);
         },
         "com.quenor.android.dmclient.old/package_temp.app", "b"},
        {"a folder above renamed and made again",
         [&](const std::string &d) {
             // Here the parent itself moves, taking the first block out of the place where moved
             // is looked up; hence the null below.
             fs::path data = fs::path(d).parent_path();
             fs::rename(data, data.string() + ".old");
             fs::create_directories(d);
         },
         nullptr, "b"},
    };
    for (bool linked : {false, true}) {
        std::string base = root_.path() + "/real";
        std::string root = base;
        if (linked) {
            root = root_.path() + "/link";
            // The link may point at a folder that does not exist yet, as base is made anew for
            // every case.
            fs::create_symlink(base, root);
        }
        // Replaces the root set by the fixture; TearDown unsets the variable whatever its value.
        setenv("ANDROIDHOST_ROOT", root.c_str(), 1);
        const std::string dir = root + "/data/data/com.quenor.android.dmclient";
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (linked ? ", through a link" : ""));
            // The result is ignored, because on the first round there is nothing to clear and the
            // call reports that.
            PDS_FOTAAdaptor_clearDownloadContent();
            fs::remove_all(base);
            // base has to exist before dir is made: with a link, dir leads through it, and the
            // folders below cannot be created while its target is missing.
            fs::create_directories(base);
            fs::create_directories(dir);
            const uint8_t a = 'a', b = 'b';
            ASSERT_EQ(0u, PDS_FOTAAdaptor_writeDownloadedContent(&a, 1));
            c.change(dir);
            ASSERT_EQ(0u, PDS_FOTAAdaptor_writeDownloadedContent(&b, 1));
            EXPECT_EQ(c.after, readFile(dir + "/" + temp));
            if (c.moved != nullptr) {
                // Exactly "a" shows that the second block did not follow the moved file.
                EXPECT_EQ("a", readFile(dir + "/../" + c.moved));
            }
        }
        PDS_FOTAAdaptor_clearDownloadContent();
        fs::remove_all(base);
        // Removing base leaves the link itself behind, so it goes separately.
        if (linked)
            fs::remove(root);
    }
}

TEST_F(FotaAdaptor, WritesFailWithoutTheDataDirectory)
{
    std::filesystem::remove_all(dataDir());
    // Both calls report failure as 1, and neither makes the missing folder for itself.
    const uint8_t b[1] = {1};
    EXPECT_EQ(1u, PDS_FOTAAdaptor_writeDownloadedContent(b, 1));
    EXPECT_EQ(1u, PDS_FOTAAdaptor_setExpectedPackageSize(1));
}

// The restart is asked for once, and only for a package of the announced
// length.
TEST_F(FotaAdaptor, RestartsOnlyForAPackageStagedInFull)
{
    // result is 1 when the restart was asked for. The good package has five bytes, "12345": an
    // announced 5 passes, 10 and 3 do not, and a size that was never announced does not either.
    struct Case {
        const char *name;
        long expected; // -1: none recorded
        const char *temp; // null: no download
        const char *staged; // package.app before the call, or null
        uint32_t result;
    } cases[] = {
        {"nothing downloaded, nothing announced", -1, nullptr, nullptr, 0},
        {"download without an announced size", -1, "12345", nullptr, 0},
        {"download cut short", 10, "12345", nullptr, 0},
        {"download longer than announced", 3, "12345", nullptr, 0},
        {"stale staged package of another length", 5, nullptr, "123", 0},
        {"download in full", 5, "12345", nullptr, 1},
        {"staged earlier in full", 5, nullptr, "12345", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole root goes, not just the data directory, because the recorded restart requests
        // lie outside it and would show up in the next case.
        std::filesystem::remove_all(root_.path());
        std::filesystem::create_directories(dataDir());
        customtest::reset();
        // -1 must not reach the call: as an unsigned size it would be a huge number rather than
        // none.
        if (c.expected >= 0) {
            ASSERT_EQ(0u, PDS_FOTAAdaptor_setExpectedPackageSize(static_cast<uint64_t>(c.expected)));
        }
        if (c.temp != nullptr)
            writeFile(data("package_temp.app"), c.temp);
        if (c.staged != nullptr)
            writeFile(data("package.app"), c.staged);
        // A result of an earlier update is planted in every case, so that a successful start can
        // be seen to clear it.
        ASSERT_EQ(0, androidhost_write_update_result("410"));

        EXPECT_EQ(c.result, PDS_FOTAAdaptor_startFotaUpdate(nullptr));
        if (c.result == 1) {
            // The whole file is compared, so a second request would fail the test. It names
            // package.app, the download having been moved there from its temporary name first.
            EXPECT_EQ("update " + data("package.app") + "\n", requests());
            EXPECT_EQ("12345", readFile(data("package.app")));
            EXPECT_FALSE(exists(data("package_temp.app")));
            EXPECT_EQ(1u, updateStartedEvents());
            // The old result is gone: what is read next is this run's.
            char text[8];
            EXPECT_EQ(-1, androidhost_update_result(text, sizeof text));
        } else {
            // A refusal asks for no restart, sends no event and leaves the download as it was
            // under its temporary name.
            EXPECT_FALSE(exists(mapped(ANDROIDHOST_REBOOT_REQUESTS)));
            EXPECT_EQ(0u, updateStartedEvents());
            if (c.temp != nullptr) {
                EXPECT_EQ(c.temp, readFile(data("package_temp.app")));
            }
        }
    }
}

TEST_F(FotaAdaptor, UpdateStartedEventUsesTheCallersEnvironment)
{
    ASSERT_EQ(0u, PDS_FOTAAdaptor_setExpectedPackageSize(2));
    writeFile(data("package_temp.app"), "ab");
    // Only the address of env matters: the double stores it without looking inside.
    int env = 0;
    EXPECT_EQ(1u, PDS_FOTAAdaptor_startFotaUpdateEnv(&env, nullptr));
    ASSERT_EQ(1u, customtest::g_coreEvents.size());
    EXPECT_EQ(&env, customtest::g_coreEvents[0].env);
}

TEST_F(FotaAdaptor, ReportsTheResultTheUpdaterLeft)
{
    struct Case {
        const char *text; // null: no result
        // The listed codes come back unchanged, and only the leading number counts, so "200 OK" is
        // 200. Any other text, an empty one included, gives 411. Having no result gives 410, the
        // same as a written "410".
        uint32_t code;
    } cases[] = {{"200", 200}, {"402", 402}, {"403", 403}, {"404", 404}, {"405", 405}, {"410", 410},
                 {"200 OK", 200}, {"500", 411}, {"", 411}, {"abc", 411}, {nullptr, 410}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(none)");
        if (c.text != nullptr) {
            ASSERT_EQ(0, androidhost_write_update_result(c.text));
        } else {
            ASSERT_EQ(0, androidhost_clear_update_result());
        }
        uint32_t code = 0;
        // The call returns 1 even when no result was left; the code alone tells the cases apart.
        EXPECT_EQ(1u, PDS_FOTAAdaptor_getFotaUpdateStatus(&code));
        EXPECT_EQ(c.code, code);
    }
    // Reported once: the reset forgets it.
    ASSERT_EQ(0, androidhost_write_update_result("200"));
    EXPECT_EQ(1u, PDS_FOTAAdaptor_resetFOTAUpdateStatus());
    uint32_t code = 0;
    EXPECT_EQ(1u, PDS_FOTAAdaptor_getFotaUpdateStatus(&code));
    EXPECT_EQ(410u, code);
}

TEST_F(FotaAdaptor, AsksJavaForDownloadAndUpdate)
{
    PDS_FOTAAdaptor_canStartDownload();
    PDS_FOTAAdaptor_canStartUpdate();
    ASSERT_EQ(2u, customtest::g_coreEvents.size());
    // The event's data tells the two questions apart as well: 1 with the download, 2 with the
    // update.
    EXPECT_EQ(1015u, customtest::g_coreEvents[0].id);
    EXPECT_EQ(1u, customtest::g_coreEvents[0].data);
    EXPECT_EQ(1016u, customtest::g_coreEvents[1].id);
    EXPECT_EQ(2u, customtest::g_coreEvents[1].data);
}

} // namespace
