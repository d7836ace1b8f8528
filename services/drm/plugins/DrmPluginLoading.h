#ifndef DRM_PLUGINS_DRMPLUGINLOADING_H
#define DRM_PLUGINS_DRMPLUGINLOADING_H

#include <sys/types.h>

#include <cstdint>

#include <utils/KeyedVector.h>
#include <utils/String8.h>
#include <utils/Vector.h>

#include "plugins/DrmPluginManager.h"

namespace drm {

// Support infos (keyed by description) to the path of the plug-in that
// serves them.
using DrmSupportInfoMap = android::KeyedVector<DrmPluginSupportInfo, android::String8>;

// "/vendor/lib/drm" then "/system/lib/drm", mapped to this host.
android::Vector<android::String8> DefaultPluginDirectories();

// Loads the ".so" files of one directory in the order the file system lists
// them, then registers the support info of every loaded plug-in that is not
// registered yet (the first one loaded keeps an entry). The plug-in kept out
// unless DRM is enabled is never opened.
void LoadPluginsFromDirectory(DrmPluginManager& manager, const android::String8& directory,
                              DrmSupportInfoMap& supportInfos);

// Every plug-in directory of the manager in its order; answers 0.
int32_t LoadAllPlugins(DrmPluginManager& manager, DrmSupportInfoMap& supportInfos);

// Loads one plug-in on a client's request and introduces the client to it;
// its support info replaces a registered one with the same description.
// Only the system uid and root may install; answers 0, or -1 when the
// caller may not or the file was not loaded.
int32_t InstallPlugin(DrmPluginManager& manager, DrmSupportInfoMap& supportInfos,
                      uid_t callerUid, int32_t uniqueId, const android::String8& path,
                      DrmInfoEventSink* sink);

}  // namespace drm

#endif
