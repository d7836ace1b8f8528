#ifndef ANDROIDHOST_DEVPATH_H
#define ANDROIDHOST_DEVPATH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Maps a built-in device path ("/dev/misc", "/data/data/...") to where it
 * lives on this host: under $ANDROIDHOST_ROOT when that is set and not empty,
 * unchanged otherwise. Writes a NUL-terminated path into out and returns its
 * length, or -1 when path is NULL or out is too small (out is then "" when
 * out_size > 0). Paths that come from outside must not go through here. */
int androidhost_device_path(const char* path, char* out, size_t out_size);

#ifdef __cplusplus
}

#include <string>

namespace androidhost {
/* Same mapping, for C++ callers. */
std::string devicePath(const std::string& path);
}  // namespace androidhost
#endif

#endif
