#ifndef ANDROIDHOST_UPDATER_H
#define ANDROIDHOST_UPDATER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The platform's restart into its firmware updater. On a phone the request
 * reboots the device and the updater installs the named package; on this
 * host it appends one line "update <package>" to the request log (below) and
 * returns. package must be a non-empty path without a line feed.
 * 0 when the request was recorded, -1 otherwise. */
int androidhost_reboot_to_update(const char* package);

/* Where the host records the requests and where the updater leaves its
 * result (device paths, mapped like every built-in one). */
#define ANDROIDHOST_REBOOT_REQUESTS "/data/androidhost/reboot_requests"
#define ANDROIDHOST_UPDATE_RESULT "/cache/fota/update_result"

/* The result text the updater left after its last run (a FUMO result code
 * such as "200" or "410"), without line end, into out. The number of bytes
 * written, or -1 when no result is there or it does not fit. */
int androidhost_update_result(char* out, size_t out_size);

/* What the updater of this host does after a run: leaves result (a short
 * text). Also the way tests stand in for a run. 0, or -1 on failure. */
int androidhost_write_update_result(const char* result);

/* Forgets the last result, so that it is reported once. 0 also when there
 * was none. */
int androidhost_clear_update_result(void);

#ifdef __cplusplus
}
#endif

#endif
