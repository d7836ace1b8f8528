/*
 * Places built plug-in libraries in a system and a vendor folder and checks which of them the
 * plug-in manager loads, lists and lets serve a description. A test puts its files in place first,
 * then calls loadAll, and compares the paths it answers with the ones expected. The support info
 * in infos decides which path serves a description, while the trace file tells whether a library's
 * code ran at all. Later steps load, install or unload by path on the same manager, so they build
 * on what the scan left loaded.
 */
#include "PluginFolders.h"

namespace drm {
namespace {

// The three files are the same working library, so nothing but the name can keep two of them out.
TEST_F(PluginFolders, OnlyTheLowerCaseExtensionIsLoaded) {
    place(PLUGIN_ALPHA_PATH, system, "upper.SO");
    place(PLUGIN_ALPHA_PATH, system, "none");
    const std::string lower = place(PLUGIN_ALPHA_PATH, system, "lower.so");
    EXPECT_EQ(loadAll(), std::vector<std::string>{lower});
    EXPECT_EQ(servingPath("alpha"), lower);
}

// beta.so stands beside it to show that one refused library does not stop the others. The missing
// create line means the refusal comes before an engine is made.
TEST_F(PluginFolders, LibraryWithoutDestroyIsNotListed) {
    const std::string beta = place(PLUGIN_BETA_PATH, system, "beta.so");
    place(PLUGIN_NODESTROY_PATH, system, "nodestroy.so");
    EXPECT_EQ(loadAll(), std::vector<std::string>{beta});
    EXPECT_FALSE(traced("nodestroy create 0"));
    EXPECT_EQ(servingPath("nodestroy"), "");
}

TEST_F(PluginFolders, GatedPluginNeedsTheProperty) {
    // The whole value has to read "true" in any case: "TRUE" passes, while "truex" shows that a
    // matching start is not enough.
    const struct {
        const char* line;
        bool kept;
    } cases[] = {
        {"", false},
        {"drm.service.enabled=", false},
        {"drm.service.enabled=false", false},
        {"drm.service.enabled=truex", false},
        {"drm.service.enabled=TRUE", true},
        {"drm.service.enabled=true", true},
    };
    const std::string gated = place(PLUGIN_ALPHA_PATH, system, "libdrmpaxomavoneplugin.so");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        setProperty(c.line);
        // Plug-ins append to the trace, so a create line from an earlier round would otherwise be
        // taken for one of this round.
        unlink(tracePath.c_str());
        mManager.reset();
        infos.clear();
        EXPECT_EQ(loadAll().size(), c.kept ? 1u : 0u);
        EXPECT_EQ(manager().IsPluginLoaded(String8(gated.c_str())), c.kept);
        // Decided before the library is opened: its code never runs.
        EXPECT_EQ(traced("alpha create 0"), c.kept);
    }
}

TEST_F(PluginFolders, SameNameInBothFoldersLoadsTwiceVendorFirst) {
    const std::string inSystem = place(PLUGIN_BETA_PATH, system, "beta.so");
    const std::string inVendor = place(PLUGIN_BETA_PATH, vendor, "beta.so");
    EXPECT_EQ(loadAll(), (std::vector<std::string>{inVendor, inSystem}));
    // Both libraries describe themselves as beta and the map is keyed by description, so two
    // loaded paths share one entry.
    EXPECT_EQ(infos.size(), 1u);
    EXPECT_EQ(servingPath("beta"), inVendor);
}

TEST_F(PluginFolders, UntrustedFilesAreRefused) {
    const std::string good = place(PLUGIN_ALPHA_PATH, system, "good.so");
    place(PLUGIN_ALPHA_PATH, system, "groupwritable.so", 0664);
    place(PLUGIN_ALPHA_PATH, system, "otherwritable.so", 0646);
    // The link points at the good library, so it can only be refused for being a link.
    ASSERT_EQ(symlink(good.c_str(), (system + "/link.so").c_str()), 0);
    const std::string outside = place(PLUGIN_ALPHA_PATH, root, "outside.so");
    ASSERT_EQ(mkdir((system + "/sub").c_str(), 0755), 0);
    const std::string nested = place(PLUGIN_ALPHA_PATH, system + "/sub", "nested.so");
    // Giving a file to another owner needs root, so the foreign owner is tried only then.
    if (geteuid() == 0) {
        const std::string foreign = place(PLUGIN_ALPHA_PATH, system, "foreign.so");
        ASSERT_EQ(chown(foreign.c_str(), 4321, 4321), 0);
    }
    EXPECT_EQ(loadAll(), std::vector<std::string>{good});

    DrmPluginManager& m = manager();
    // These go straight to LoadPlugin, past the folder scan. Two of them spell the path of the
    // loaded good.so differently, and IsPluginLoaded must not take them for it.
    for (const std::string& path : {outside, nested, system + "/sub/../good.so", system + "//good.so",
                                    system + "/link.so", system + "/missing.so", std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(m.LoadPlugin(String8(path.c_str())));
        EXPECT_FALSE(m.IsPluginLoaded(String8(path.c_str())));
    }
    EXPECT_EQ(paths(), std::vector<std::string>{good});
}

TEST_F(PluginFolders, InstallNeedsTheSystemUidAndReplacesTheSupportInfo) {
    const std::string inVendor = place(PLUGIN_BETA_PATH, vendor, "beta.so");
    // Not a ".so" name, so only an install loads it.
    const std::string installable = place(PLUGIN_BETA_PATH, system, "extra.bin");
    loadAll();
    ASSERT_EQ(servingPath("beta"), inVendor);

    DrmPluginManager& m = manager();
    for (uid_t uid : {10001u, 2000u, 1013u}) {
        EXPECT_EQ(InstallPlugin(m, infos, uid, 7, String8(installable.c_str()), nullptr), -1);
    }
    EXPECT_FALSE(m.IsPluginLoaded(String8(installable.c_str())));
    EXPECT_FALSE(traced("beta InitializeClient 7"));

    EXPECT_EQ(InstallPlugin(m, infos, 1000, 7, String8(installable.c_str()), nullptr), 0);
    EXPECT_TRUE(traced("beta InitializeClient 7"));
    EXPECT_TRUE(traced("beta SetInfoListener 7"));
    EXPECT_EQ(servingPath("beta"), installable);
    // An install adds a second engine and moves only the support entry; the vendor library stays
    // loaded.
    EXPECT_EQ(paths(), (std::vector<std::string>{inVendor, installable}));

    // Installing a loaded path again introduces the new client and takes
    // the entry back.
    EXPECT_EQ(InstallPlugin(m, infos, 0, 9, String8(inVendor.c_str()), nullptr), 0);
    EXPECT_TRUE(traced("beta InitializeClient 9"));
    EXPECT_EQ(servingPath("beta"), inVendor);
    EXPECT_EQ(paths().size(), 2u);

    EXPECT_EQ(InstallPlugin(m, infos, 1000, 7, String8((system + "/absent.so").c_str()), nullptr), -1);
}

TEST_F(PluginFolders, UnloadingDestroysTheEngineOnce) {
    const std::string alpha = place(PLUGIN_ALPHA_PATH, system, "alpha.so");
    loadAll();
    DrmPluginManager& m = manager();
    m.UnloadPlugin(String8((system + "/absent.so").c_str()));
    EXPECT_EQ(paths(), std::vector<std::string>{alpha});
    m.UnloadPlugin(String8(alpha.c_str()));
    // The second unload finds nothing under the path and must not reach the engine again, which
    // the count of destroy lines confirms.
    m.UnloadPlugin(String8(alpha.c_str()));
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(m.GetPluginEngine(String8(alpha.c_str())), nullptr);
    int destroyed = 0;
    for (const std::string& l : trace()) destroyed += l == "alpha destroy 0";
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace drm
