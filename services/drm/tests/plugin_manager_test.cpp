#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/DrmPluginLoading.h"
#include "plugins/DrmPluginManager.h"

namespace drm {
namespace {

using android::String8;

// A device root with empty vendor and system plug-in folders, a property
// file and a trace file, all removed afterwards.
class PluginFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/drm_plugins_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        char* real = realpath(tmpl, nullptr);
        root = real;
        free(real);
        vendor = root + "/vendor/lib/drm";
        system = root + "/system/lib/drm";
        for (const std::string& d : {root + "/vendor", root + "/vendor/lib", vendor, root + "/system",
                                     root + "/system/lib", system}) {
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        }
        tracePath = root + "/trace";
        propertyPath = root + "/build.prop";
        setProperty("");
        setenv("ANDROIDHOST_ROOT", root.c_str(), 1);
        setenv("ANDROIDHOST_PROPERTIES", propertyPath.c_str(), 1);
        setenv("DRM_TEST_TRACE", tracePath.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("ANDROIDHOST_ROOT");
        unsetenv("ANDROIDHOST_PROPERTIES");
        unsetenv("DRM_TEST_TRACE");
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Writes the property file; an empty line leaves the property unset.
    void setProperty(const std::string& line) {
        std::ofstream(propertyPath) << line << "\n";
    }

    // Copies a built plug-in into a folder under a chosen name and mode.
    std::string place(const char* built, const std::string& dir, const std::string& name,
                      mode_t mode = 0644) {
        const std::string target = dir + "/" + name;
        std::ifstream in(built, std::ios::binary);
        std::ofstream(target, std::ios::binary) << in.rdbuf();
        EXPECT_EQ(chmod(target.c_str(), mode), 0);
        return target;
    }

    std::vector<std::string> trace() const {
        std::ifstream in(tracePath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    bool traced(const std::string& line) const {
        for (const std::string& l : trace()) {
            if (l == line) return true;
        }
        return false;
    }

    std::vector<std::string> loadAll() {
        DrmPluginManager& m = manager();
        LoadAllPlugins(m, infos);
        return paths();
    }

    std::vector<std::string> paths() {
        std::vector<std::string> out;
        const android::Vector<String8> list = manager().GetPathList();
        for (size_t i = 0; i < list.size(); ++i) out.push_back(list[i].string());
        return out;
    }

    DrmPluginManager& manager() {
        if (!mManager) mManager.reset(new DrmPluginManager(DefaultPluginDirectories(), getuid()));
        return *mManager;
    }

    // The path each registered description maps to.
    std::string servingPath(const char* description) const {
        for (size_t i = 0; i < infos.size(); ++i) {
            if (infos.keyAt(i).GetDescription() == description) return infos.valueAt(i).string();
        }
        return "";
    }

    std::string root, vendor, system, tracePath, propertyPath;
    DrmSupportInfoMap infos;
    std::unique_ptr<DrmPluginManager> mManager;
};

TEST_F(PluginFolders, OnlyTheLowerCaseExtensionIsLoaded) {
    place(PLUGIN_ALPHA_PATH, system, "upper.SO");
    place(PLUGIN_ALPHA_PATH, system, "none");
    const std::string lower = place(PLUGIN_ALPHA_PATH, system, "lower.so");
    EXPECT_EQ(loadAll(), std::vector<std::string>{lower});
    EXPECT_EQ(servingPath("alpha"), lower);
}

TEST_F(PluginFolders, LibraryWithoutDestroyIsNotListed) {
    const std::string beta = place(PLUGIN_BETA_PATH, system, "beta.so");
    place(PLUGIN_NODESTROY_PATH, system, "nodestroy.so");
    EXPECT_EQ(loadAll(), std::vector<std::string>{beta});
    EXPECT_FALSE(traced("nodestroy create 0"));
    EXPECT_EQ(servingPath("nodestroy"), "");
}

TEST_F(PluginFolders, GatedPluginNeedsTheProperty) {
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
    EXPECT_EQ(infos.size(), 1u);
    EXPECT_EQ(servingPath("beta"), inVendor);
}

TEST_F(PluginFolders, UntrustedFilesAreRefused) {
    const std::string good = place(PLUGIN_ALPHA_PATH, system, "good.so");
    place(PLUGIN_ALPHA_PATH, system, "groupwritable.so", 0664);
    place(PLUGIN_ALPHA_PATH, system, "otherwritable.so", 0646);
    ASSERT_EQ(symlink(good.c_str(), (system + "/link.so").c_str()), 0);
    const std::string outside = place(PLUGIN_ALPHA_PATH, root, "outside.so");
    ASSERT_EQ(mkdir((system + "/sub").c_str(), 0755), 0);
    const std::string nested = place(PLUGIN_ALPHA_PATH, system + "/sub", "nested.so");
    if (geteuid() == 0) {
        const std::string foreign = place(PLUGIN_ALPHA_PATH, system, "foreign.so");
        ASSERT_EQ(chown(foreign.c_str(), 4321, 4321), 0);
    }
    EXPECT_EQ(loadAll(), std::vector<std::string>{good});

    DrmPluginManager& m = manager();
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
    m.UnloadPlugin(String8(alpha.c_str()));
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(m.GetPluginEngine(String8(alpha.c_str())), nullptr);
    int destroyed = 0;
    for (const std::string& l : trace()) destroyed += l == "alpha destroy 0";
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace drm
