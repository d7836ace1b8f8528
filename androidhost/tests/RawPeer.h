/*
 * Builds a frame as plain bytes and sends it over a unix stream socket, so a test can cut, trickle
 * or repeat it at will. No state is kept between calls: the caller owns the connected socket and
 * closes it.
 */
#ifndef ANDROIDHOST_TESTS_RAWPEER_H
#define ANDROIDHOST_TESTS_RAWPEER_H

// A peer that speaks the binder wire form by hand, for tests that send what
// the library never would.
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "Wire.h"

namespace raw_peer {

// Answers -1 on failure. With nonblocking set, a listener whose backlog is full fails the connect
// at once instead of making it wait.
inline int connectPath(const std::string& path, bool nonblocking = false) {
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline std::vector<uint8_t> frameBytes(const android::binder_host::Frame& f, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> header;
    std::vector<uint8_t> table;
    // Only the size of data goes in, so the data itself must be placed between header and table
    // below.
    android::binder_host::encodeFrame(f, data.size(), &header, &table);
    std::vector<uint8_t> out = header;
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

// Sends bytes, with descriptors attached to the first of them.
inline bool sendWithFds(int fd, const uint8_t* bytes, size_t len, const std::vector<int>& fds) {
    struct iovec iov;
    iov.iov_base = const_cast<uint8_t*>(bytes);
    iov.iov_len = len;
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control;
    android::binder_host::attachFds(&msg, &control, fds);
    // A short send counts as failure, and a closed peer gives false rather than a SIGPIPE.
    return sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
}

}  // namespace raw_peer

#endif
