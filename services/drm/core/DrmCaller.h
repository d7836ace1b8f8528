#ifndef DRM_CORE_DRMCALLER_H
#define DRM_CORE_DRMCALLER_H

#include <sys/types.h>

namespace drm {

// Who makes a request: ids, listeners and sessions belong to the process
// that created them.
struct DrmCaller {
    uid_t uid;
    pid_t pid;
    bool operator==(const DrmCaller& o) const { return uid == o.uid && pid == o.pid; }
    bool operator<(const DrmCaller& o) const { return uid != o.uid ? uid < o.uid : pid < o.pid; }
};

}  // namespace drm

#endif
