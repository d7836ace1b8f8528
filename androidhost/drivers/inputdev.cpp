/*
 * Converts input records to and from their 16-byte wire form and opens, reads and closes the
 * device that carries them. Encode and decode mirror each other's offsets, so a change to one
 * needs the same change in the other. Off the phone, create and open map the path alike and thus
 * meet at the same FIFO.
 */
#include <androidhost/inputdev.h>

#include <androidhost/devpath.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Lowest byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" {

void androidhost_input_encode(const struct androidhost_input_event* ev, uint8_t out[ANDROIDHOST_INPUT_EVENT_SIZE]) {
    put32(out, ev->sec);
    put32(out + 4, ev->usec);
    out[8] = static_cast<uint8_t>(ev->type);
    out[9] = static_cast<uint8_t>(ev->type >> 8);
    out[10] = static_cast<uint8_t>(ev->code);
    out[11] = static_cast<uint8_t>(ev->code >> 8);
    put32(out + 12, static_cast<uint32_t>(ev->value));
}

void androidhost_input_decode(const uint8_t in[ANDROIDHOST_INPUT_EVENT_SIZE], struct androidhost_input_event* ev) {
    ev->sec = get32(in);
    ev->usec = get32(in + 4);
    ev->type = static_cast<uint16_t>(in[8] | in[9] << 8);
    ev->code = static_cast<uint16_t>(in[10] | in[11] << 8);
    ev->value = static_cast<int32_t>(get32(in + 12));
}

#ifdef __ANDROID__

int androidhost_input_open(const char* path, int flags) { return ::open(path, flags); }
int androidhost_input_create(const char*) { return 0; }

#else

int androidhost_input_open(const char* path, int flags) {
    return ::open(androidhost::devicePath(path).c_str(), flags | O_CLOEXEC);
}

int androidhost_input_create(const char* path) {
    std::string mapped = androidhost::devicePath(path);
    // The search starts at 1 to skip the leading slash, and each later slash ends a parent folder:
    // "/a/b/c" makes "/a" and "/a/b" and leaves "c" to mkfifo.
    for (size_t at = mapped.find('/', 1); at != std::string::npos; at = mapped.find('/', at + 1)) {
        std::string dir = mapped.substr(0, at);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
    if (::mkfifo(mapped.c_str(), 0644) == 0) return 0;
    struct stat st;
    // errno is tested first because stat may overwrite it. Something other than a FIFO at the path
    // is a failure.
    if (errno == EEXIST && ::stat(mapped.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return 0;
    return -1;
}

#endif

// Hands back what read(2) gives, so a count below 16 is possible and the caller has to deal with a
// partial record.
ssize_t androidhost_input_read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
int androidhost_input_close(int fd) { return ::close(fd); }

}  // extern "C"
