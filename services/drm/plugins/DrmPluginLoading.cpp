/*
 * Finds plug-in libraries, has the manager load them, and records which path serves each support
 * info. The bulk route gathers file names, loads them, then registers without replacing; the
 * install route checks the caller, loads one file, introduces the client and registers with
 * replacing. Both end in registerSupportInfo, which needs the plug-in loaded first.
 */
#include "plugins/DrmPluginLoading.h"

#include <dirent.h>
#include <strings.h>

#include <androidhost/devpath.h>
#include <cutils/properties.h>

namespace drm {

namespace {

constexpr uid_t kSystemUid = 1000;
const char kGatedPluginLeaf[] = "libdrmpaxomavoneplugin.so";

bool drmEnabled() {
    char value[PROPERTY_VALUE_MAX] = {};
    // With a null default an unset property leaves the buffer empty, which counts as disabled.
    // "TRUE" enables, "1" does not.
    property_get("drm.service.enabled", value, nullptr);
    return value[0] != '\0' && strcasecmp(value, "true") == 0;
}

void registerSupportInfo(DrmPluginManager& manager, const android::String8& path,
                         DrmSupportInfoMap& supportInfos, bool replace) {
    // The path must be loaded already, or the engine is null here. The answered info belongs to
    // this function, hence the delete below; the map keeps its own copy.
    DrmPluginSupportInfo* info = manager.GetPluginEngine(path)->GetSupportInfo(0);
    if (info == nullptr) return;
    if (replace || supportInfos.indexOfKey(*info) < 0) {
        // The key compares by description alone: drop the old one so the new
        // lists come in with the new path.
        supportInfos.removeItem(*info);
        supportInfos.add(*info, path);
    }
    delete info;
}

}  // namespace

android::Vector<android::String8> DefaultPluginDirectories() {
    android::Vector<android::String8> dirs;
    dirs.push(android::String8(androidhost::devicePath("/vendor/lib/drm").c_str()));
    dirs.push(android::String8(androidhost::devicePath("/system/lib/drm").c_str()));
    return dirs;
}

void LoadPluginsFromDirectory(DrmPluginManager& manager, const android::String8& directory,
                              DrmSupportInfoMap& supportInfos) {
    const bool enabled = drmEnabled();
    android::Vector<android::String8> candidates;
    if (DIR* dir = opendir(directory.string())) {
        while (struct dirent* entry = readdir(dir)) {
            const android::String8 name(entry->d_name);
            // The last extension decides: "liba.so" passes, "liba.so.1" does not.
            if (name.getPathExtension() != ".so") continue;
            if (!enabled && name == kGatedPluginLeaf) continue;
            candidates.push(directory + "/" + name);
        }
        closedir(dir);
    }
    // Loading waits until the directory is closed, and a file that fails to load does not stop the
    // rest.
    for (size_t i = 0; i < candidates.size(); ++i) manager.LoadPlugin(candidates[i]);

    // This list also holds plug-ins from earlier directories; their entries stay because replace
    // is false.
    const android::Vector<android::String8> paths = manager.GetPathList();
    for (size_t i = 0; i < paths.size(); ++i) {
        registerSupportInfo(manager, paths[i], supportInfos, false);
    }
}

int32_t LoadAllPlugins(DrmPluginManager& manager, DrmSupportInfoMap& supportInfos) {
    const android::Vector<android::String8> dirs = manager.Directories();
    for (size_t i = 0; i < dirs.size(); ++i) LoadPluginsFromDirectory(manager, dirs[i], supportInfos);
    return 0;
}

int32_t InstallPlugin(DrmPluginManager& manager, DrmSupportInfoMap& supportInfos,
                      uid_t callerUid, int32_t uniqueId, const android::String8& path,
                      DrmInfoEventSink* sink) {
    if (callerUid != 0 && callerUid != kSystemUid) return -1;
    // A path that is loaded already succeeds too, so a repeated install introduces the client to
    // the existing engine.
    if (!manager.LoadPlugin(path)) return -1;
    DrmPluginEngine* engine = manager.GetPluginEngine(path);
    engine->InitializeClient(uniqueId);
    engine->SetInfoListener(uniqueId, sink);
    registerSupportInfo(manager, path, supportInfos, true);
    return 0;
}

}  // namespace drm
