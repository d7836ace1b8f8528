#ifndef ANDROIDHOST_INPUTDEV_H
#define ANDROIDHOST_INPUTDEV_H

/* Input-event devices ("/dev/input/event0"): a stream of 16-byte records.
 *
 * On the phone these are open(2), read(2) and close(2) on the kernel's
 * device. On a host the built-in path is mapped through the androidhost
 * device-path mapping, where a FIFO stands for the device: tests and driver
 * simulators create it and write key records into it. */

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One record as the device delivers it: time (seconds, microseconds), type,
 * code and value; little-endian on the wire, field by field. */
struct androidhost_input_event {
    uint32_t sec;
    uint32_t usec;
    uint16_t type;
    uint16_t code;
    int32_t value;
};

#define ANDROIDHOST_INPUT_EVENT_SIZE 16

int androidhost_input_open(const char* path, int flags);
ssize_t androidhost_input_read(int fd, void* buf, size_t n);
int androidhost_input_close(int fd);

void androidhost_input_encode(const struct androidhost_input_event* ev, uint8_t out[ANDROIDHOST_INPUT_EVENT_SIZE]);
void androidhost_input_decode(const uint8_t in[ANDROIDHOST_INPUT_EVENT_SIZE], struct androidhost_input_event* ev);

/* Host only: creates the FIFO at the mapped path of a built-in device path
 * (its folders too). 0 on success (also when a FIFO is already there). */
int androidhost_input_create(const char* path);

#ifdef __cplusplus
}
#endif

#endif
