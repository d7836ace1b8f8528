#ifndef DRM_PLUGINS_DRMPLUGINMANAGER_H
#define DRM_PLUGINS_DRMPLUGINMANAGER_H

#include <sys/types.h>

#include <utils/KeyedVector.h>
#include <utils/String8.h>
#include <utils/Vector.h>

#include "plugins/DrmPluginEngine.h"

namespace drm {

struct DrmPluginEntry {
    android::String8 path;
    void* library;
    DrmPluginCreateFunction create;
    DrmPluginDestroyFunction destroy;
    DrmPluginEngine* engine;
    // The checked file, open while loaded: the loader knows libraries by the
    // name they were opened under, which names this descriptor.
    int fd;
};

// The loaded plug-ins by file path, and their paths in load order.
//
// A plug-in runs inside the daemon with all its rights, so only files that
// nobody but root (or the trusted owner) could have placed are loaded: a
// canonical path (no links, no "..") directly inside one of the plug-in
// directories, naming a regular file owned by root or the trusted owner and
// not writable by group or others. The file is opened once and loaded from
// that descriptor, so what was checked is what runs.
//
// Not thread-safe: the owner guards it with one lock.
class DrmPluginManager {
public:
    // directories: the host folders plug-ins may come from; trustedOwner: a
    // uid trusted besides root (root itself when 0).
    DrmPluginManager(const android::Vector<android::String8>& directories, uid_t trustedOwner);
    ~DrmPluginManager();
    DrmPluginManager(const DrmPluginManager&) = delete;
    DrmPluginManager& operator=(const DrmPluginManager&) = delete;

    bool IsPluginLoaded(const android::String8& path) const;
    // Null for a path that is not loaded.
    DrmPluginEngine* GetPluginEngine(const android::String8& path) const;
    // Loads the file unless it is loaded already or fails the checks or
    // lacks one of the two functions; answers whether it is loaded now.
    bool LoadPlugin(const android::String8& path);
    void UnloadPlugin(const android::String8& path);
    void UnloadAllPlugins();
    android::Vector<android::String8> GetPathList() const { return mPathList; }

    // The plug-in directories as canonical host paths, in the order given;
    // a directory that does not exist is left out.
    const android::Vector<android::String8>& Directories() const { return mDirectories; }

private:
    int OpenTrustedFile(const android::String8& path) const;

    android::Vector<android::String8> mDirectories;
    uid_t mTrustedOwner;
    android::KeyedVector<android::String8, DrmPluginEntry*> mPlugins;
    android::Vector<android::String8> mPathList;
};

}  // namespace drm

#endif
