/*
 * Gives a test a throwaway device root and a plug-in manager that looks into it. SetUp makes the
 * folders and points the environment at them; the test then places plug-ins, and the first use of
 * manager() builds the manager. Plug-ins report what they do in the trace file, which trace()
 * reads back. Anything that shapes loading must therefore be in place before loadAll().
 */
#ifndef DRM_TESTS_PLUGINFOLDERS_H
#define DRM_TESTS_PLUGINFOLDERS_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/DrmPluginLoading.h"
#include "plugins/DrmPluginManager.h"

namespace drm {

using android::String8;

// A device root with empty vendor and system plug-in folders, a property
// file and a trace file, all removed afterwards.
class PluginFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/drm_plugins_XXXXXX";
        // mkdtemp replaces the X characters in place, so tmpl must be a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Resolves symbolic links, so that paths built from root equal resolved ones. The result
        // is allocated with malloc, hence the free.
        char* real = realpath(tmpl, nullptr);
        root = real;
        free(real);
        vendor = root + "/vendor/lib/drm";
        system = root + "/system/lib/drm";
        // Parents stand before their children, since mkdir makes one level at a time.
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
        // The temporary stream closes at the end of the statement, so the text is in the file when
        // the method returns.
        std::ofstream(propertyPath) << line << "\n";
    }

    // Copies a built plug-in into a folder under a chosen name and mode.
    std::string place(const char* built, const std::string& dir, const std::string& name,
                      mode_t mode = 0644) {
        const std::string target = dir + "/" + name;
        std::ifstream in(built, std::ios::binary);
        std::ofstream(target, std::ios::binary) << in.rdbuf();
        // Set after the copy is closed, and by chmod, so the process's umask cannot change the
        // mode a test asked for.
        EXPECT_EQ(chmod(target.c_str(), mode), 0);
        return target;
    }

    std::vector<std::string> trace() const {
        // Without a trace file the stream fails to open and the answer is an empty list.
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
        // Built on first use, after the test has set its files up. The test's own uid is the
        // trusted owner, because the files it places belong to it.
        if (!mManager) mManager.reset(new DrmPluginManager(DefaultPluginDirectories(), getuid()));
        return *mManager;
    }

    // The path each registered description maps to.
    std::string servingPath(const char* description) const {
        // A scan, since the map is keyed by whole support infos and the test knows only the
        // description.
        for (size_t i = 0; i < infos.size(); ++i) {
            if (infos.keyAt(i).GetDescription() == description) return infos.valueAt(i).string();
        }
        return "";
    }

    std::string root, vendor, system, tracePath, propertyPath;
    DrmSupportInfoMap infos;
    std::unique_ptr<DrmPluginManager> mManager;
};

}  // namespace drm

#endif
