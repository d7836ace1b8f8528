/*
 * Keeps a table of running plug-in engines by path, together with the libraries behind them.
 * LoadPlugin sends a path through OpenTrustedFile, loads the library from the resulting descriptor
 * and stores engine, library and descriptor as one entry; UnloadPlugin releases them in reverse
 * order. mPlugins and mPathList hold the same paths and must change together.
 */
#include "plugins/DrmPluginManager.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace drm {

namespace {

// The canonical form of a path, or "" when it cannot be resolved.
android::String8 canonicalPath(const char* path) {
    // Given a null buffer, realpath allocates the result, so it has to be freed here after
    // copying.
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) return android::String8();
    android::String8 result(resolved);
    free(resolved);
    return result;
}

}  // namespace

DrmPluginManager::DrmPluginManager(const android::Vector<android::String8>& directories,
                                   uid_t trustedOwner)
    : mTrustedOwner(trustedOwner) {
    for (size_t i = 0; i < directories.size(); ++i) {
        // Directories are stored resolved because OpenTrustedFile compares them as text. If
        // "/vendor/lib/drm" links to "/system/vendor/lib/drm", the latter is kept and files must
        // be named through it.
        const android::String8 dir = canonicalPath(directories[i].string());
        if (!dir.isEmpty()) mDirectories.push(dir);
    }
}

DrmPluginManager::~DrmPluginManager() { UnloadAllPlugins(); }

bool DrmPluginManager::IsPluginLoaded(const android::String8& path) const {
    return mPlugins.indexOfKey(path) >= 0;
}

DrmPluginEngine* DrmPluginManager::GetPluginEngine(const android::String8& path) const {
    const ssize_t i = mPlugins.indexOfKey(path);
    return i < 0 ? nullptr : mPlugins.valueAt(static_cast<size_t>(i))->engine;
}

int DrmPluginManager::OpenTrustedFile(const android::String8& path) const {
    if (path.isEmpty() || canonicalPath(path.string()) != path) return -1;
    bool inDirectory = false;
    for (size_t i = 0; i < mDirectories.size(); ++i) {
        // The immediate parent has to match: with directory "/d", "/d/a.so" passes and
        // "/d/sub/a.so" does not.
        if (path.getPathDir() == mDirectories[i]) inDirectory = true;
    }
    if (!inDirectory) return -1;
    const int fd = open(path.string(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // fstat looks at the opened file rather than the name, which could point elsewhere by now.
    // Mode 0644 passes; 0664 has the group write bit set and is refused.
    const bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         (st.st_uid == 0 || st.st_uid == mTrustedOwner) &&
                         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!trusted) {
        close(fd);
        return -1;
    }
    return fd;
}

bool DrmPluginManager::LoadPlugin(const android::String8& path) {
    if (IsPluginLoaded(path)) return true;
    const int fd = OpenTrustedFile(path);
    if (fd < 0) return false;
    char byDescriptor[40];
    snprintf(byDescriptor, sizeof byDescriptor, "/proc/self/fd/%d", fd);
    void* library = dlopen(byDescriptor, RTLD_LAZY);
    if (library == nullptr) {
        close(fd);
        return false;
    }
    auto create = reinterpret_cast<DrmPluginCreateFunction>(dlsym(library, "create"));
    auto destroy = reinterpret_cast<DrmPluginDestroyFunction>(dlsym(library, "destroy"));
    DrmPluginEngine* engine = create != nullptr && destroy != nullptr ? create() : nullptr;
    if (engine == nullptr) {
        dlclose(library);
        close(fd);
        return false;
    }
    mPathList.push(path);
    // The descriptor stays open with the entry. If it were closed, the next plug-in could get the
    // same number, and dlopen could take its path for the library already loaded.
    mPlugins.add(path, new DrmPluginEntry{path, library, create, destroy, engine, fd});
    return true;
}

void DrmPluginManager::UnloadPlugin(const android::String8& path) {
    const ssize_t i = mPlugins.indexOfKey(path);
    if (i < 0) return;
    DrmPluginEntry* entry = mPlugins.valueAt(static_cast<size_t>(i));
    // The engine's code lives in the library, so it must be destroyed before dlclose can unmap it.
    entry->destroy(entry->engine);
    dlclose(entry->library);
    close(entry->fd);
    mPlugins.removeItemsAt(static_cast<size_t>(i));
    delete entry;
    // Going backwards keeps the indexes still to be visited valid after a removal.
    for (size_t k = mPathList.size(); k > 0; --k) {
        if (mPathList[k - 1] == path) mPathList.removeAt(k - 1);
    }
}

void DrmPluginManager::UnloadAllPlugins() {
    // Works on a copy, since UnloadPlugin removes entries from mPathList during the loop.
    const android::Vector<android::String8> paths = mPathList;
    for (size_t i = 0; i < paths.size(); ++i) UnloadPlugin(paths[i]);
    mPathList.clear();
}

}  // namespace drm
