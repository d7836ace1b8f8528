// The bytes a peer writes to a binder socket, with descriptors passed along:
// the first byte says how many descriptors go with the bytes (low nibble)
// and where the bytes are split into two writes (high nibble, in sixteenths;
// the descriptors travel with the second). The receiving side reads frames
// as a service does until the stream ends or goes bad, turning each into a
// parcel and reading it.
//
// Holds: no crash, and every descriptor received is closed again, whether
// its frame was good, malformed or never completed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "Descriptors.h"
#include "FuzzScratch.h"
#include "Runtime.h"
#include "Wire.h"

using namespace android;

namespace {

bool sendPart(int s, const uint8_t* p, size_t n, const std::vector<int>& fds) {
    struct iovec iov;
    iov.iov_base = const_cast<uint8_t*>(p);
    iov.iov_len = n;
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control;
    if (!fds.empty()) {
        control.assign(CMSG_SPACE(sizeof(int) * fds.size()), 0);
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        struct cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
    }
    return ::sendmsg(s, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        setenv("ANDROIDHOST_BINDER_DIR", fuzz::scratchPath("binder").c_str(), 1);
        return true;
    }();
    (void)ready;
    // What one socket buffer holds: the writer never blocks.
    if (size < 2 || size > 65536) return 0;
    const size_t fdCount = data[0] & 0x0F;
    const uint8_t* bytes = data + 1;
    const size_t n = size - 1;
    const size_t split = n * (data[0] >> 4) / 16;
    if (split == n && fdCount > 0) return 0;  // descriptors need bytes to travel with

    const int before = fuzz::lowestFreeDescriptor();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    {
        std::vector<int> sent = fuzz::openDescriptors(fdCount);
        if ((split > 0 && !sendPart(pair[1], bytes, split, {})) || !sendPart(pair[1], bytes + split, n - split, sent)) {
            std::abort();
        }
        for (int fd : sent) ::close(fd);
        ::shutdown(pair[1], SHUT_WR);

        binder_host::Connection c;
        c.fd = pair[0];
        for (int frames = 0; frames < 64; ++frames) {
            binder_host::Frame f;
            if (binder_host::readFrame(c, &f) != binder_host::IoResult::Ok) {
                binder_host::closeFds(f.fds);
                break;
            }
            if (f.type == binder_host::kFrameRelease) {
                binder_host::closeFds(f.fds);
                continue;
            }
            Parcel p;
            binder_host::ParcelAccess::fromWire(&p, f);
            binder_host::closeFds(f.fds);
            while (p.dataAvail() >= 4) {
                const size_t at = p.dataPosition();
                switch (static_cast<uint32_t>(p.readInt32()) % 4) {
                case 0: p.readStrongBinder(); break;
                case 1: p.readFileDescriptor(); break;
                case 2: p.readString16(); break;
                default: p.readString8(); break;
                }
                if (p.dataPosition() <= at) break;
            }
        }
    }  // the connection closes its socket and what it still holds
    ::close(pair[1]);
    // A proxy read from the bytes hands its release to the runtime's sender
    // thread, whose socket to the (absent) owner lives up to the release
    // deadline; a descriptor the frames left open never goes away. The
    // sender of an earlier input may still have held a descriptor when
    // `before` was taken, so only a higher lowest free slot means a leak.
    for (int waited = 0; fuzz::lowestFreeDescriptor() > before; waited += 10) {
        if (waited >= 3000) std::abort();
        ::usleep(10 * 1000);
    }
    return 0;
}
