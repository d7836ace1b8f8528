#ifndef ANDROIDHOST_SENSORDEV_H
#define ANDROIDHOST_SENSORDEV_H

/* Character-device access for the daemons that talk to kernel drivers.
 *
 * On the phone these are open(2), ioctl(2) and close(2). On a host the
 * built-in device path is mapped through androidhost_device_path(); when a
 * Unix domain socket sits there, the calls reach the program listening on it
 * (a driver simulator) and carry the request code and its argument bytes.
 * Anything else at the mapped path is opened as a plain file. */

#ifdef __cplusplus
extern "C" {
#endif

int androidhost_dev_open(const char* path, int flags);
int androidhost_dev_ioctl(int fd, unsigned long request, void* arg);
int androidhost_dev_close(int fd);

/* Argument layout of a request the host layer knows how to carry: the number
 * of bytes sent from the caller's buffer and the number written back to it.
 * Returns 1 and fills the counts for a known code, 0 otherwise. */
int androidhost_dev_request_layout(unsigned long request, unsigned* in_bytes, unsigned* out_bytes);

#ifdef __cplusplus
}
#endif

#endif
