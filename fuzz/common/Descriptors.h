// Descriptors a fuzz target hands to the code under test as if a peer had
// sent them, and the check that the code closed every one it was given.
#ifndef FUZZ_COMMON_DESCRIPTORS_H
#define FUZZ_COMMON_DESCRIPTORS_H

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace fuzz {

inline std::vector<int> openDescriptors(size_t n) {
    std::vector<int> fds;
    for (size_t i = 0; i < n; ++i) {
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0) std::abort();
        fds.push_back(fd);
    }
    return fds;
}

// Aborts when one of fds is still open: the code it was handed to leaked it.
inline void expectClosed(const std::vector<int>& fds) {
    for (int fd : fds) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) std::abort();
    }
}

// The lowest free descriptor number: received descriptors take the lowest
// free numbers, so one left open moves it.
inline int lowestFreeDescriptor() {
    const int fd = ::dup(0);
    if (fd < 0) std::abort();
    ::close(fd);
    return fd;
}

}  // namespace fuzz

#endif
