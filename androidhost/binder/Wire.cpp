/*
 * Turns frames into bytes and back, and moves them with their descriptors over connected sockets.
 * On the way in, fillOnce appends socket bytes and descriptors to a Connection, takeFrame cuts one
 * frame off the front through decodeFrame, and readFrame repeats the two until a frame is whole or
 * the deadline passes. On the way out, writeFrame waits for room, while sendFrameNow stores what
 * did not fit in an Outgoing that later flushNow calls drain. Descriptors are matched to frames by
 * stream offset, so streamPos must advance with each byte taken from the buffer.
 */
#include "Wire.h"

#include <cassert>
#include <androidhost/endian.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace android {
namespace binder_host {

using androidhost::getLe32;
using androidhost::getLe64;
using androidhost::putLe32;
using androidhost::putLe64;

// The allowed characters include the dot but no slash, so "." and ".." are the two path elements
// with a special meaning that could still pass; they are refused by name. An empty name fails too.
bool validEndpointName(const std::string& name) {
    if (name.empty() || name.size() > kMaxEndpointName || name == "." || name == "..") return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Returns the descriptor count from the object list, not from f.fds; the two must agree, because
// the receiver checks the count against both the table and what arrives. A binder with endpoint
// "abc" takes 4 + 4 + 3 + 8 = 19 bytes and a descriptor object just its 4-byte kind, so one of
// each gives a 23-byte table and returns 1.
uint32_t encodeTable(const Frame& f, std::vector<uint8_t>* table) {
    table->clear();
    uint32_t fdCount = 0;
    for (const WireObject& o : f.objects) {
        putLe32(*table, o.kind);
        if (o.kind == kWireBinder) {
            putLe32(*table, static_cast<uint32_t>(o.endpoint.size()));
            table->insert(table->end(), o.endpoint.begin(), o.endpoint.end());
            putLe64(*table, o.token);
        } else {
            ++fdCount;
        }
    }
    return fdCount;
}

void encodeHeader(const Frame& f, size_t dataSize, size_t tableSize, uint32_t fdCount, uint8_t header[kHeaderSize]) {
    // The order of the words is the wire layout: word i lands at byte 4 * i, where decodeFrame
    // reads it. The 64-bit target goes low half first, at bytes 16 and 20, so that getLe64 can
    // read it whole.
    const uint32_t words[] = {kFrameMagic,
                              f.type,
                              f.code,
                              f.flags,
                              static_cast<uint32_t>(f.target),
                              static_cast<uint32_t>(f.target >> 32),
                              static_cast<uint32_t>(f.status),
                              static_cast<uint32_t>(dataSize),
                              static_cast<uint32_t>(f.objects.size()),
                              static_cast<uint32_t>(tableSize),
                              fdCount,
                              0};
    static_assert(sizeof words == kHeaderSize, "the header is twelve words");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The words are in wire order already: one copy.
    std::memcpy(header, words, kHeaderSize);
#else
    for (size_t i = 0; i < kHeaderSize / 4; ++i)
        for (int b = 0; b < 4; ++b) header[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
#endif
}

void encodeFrame(const Frame& f, size_t dataSize, std::vector<uint8_t>* header, std::vector<uint8_t>* table) {
    // The table comes first because the header carries its size and descriptor count.
    const uint32_t fdCount = encodeTable(f, table);
    header->resize(kHeaderSize);
    encodeHeader(f, dataSize, table->size(), fdCount, header->data());
}

// Checks the header, waits for the whole frame, then walks the table. consumed and fdCount are set
// only on Ok, but out is overwritten once the frame is complete, so after Malformed its contents
// are not to be used. out->fds is left alone for takeFrame to handle.
DecodeResult decodeFrame(const uint8_t* buf, size_t len, size_t* consumed, Frame* out, uint32_t* fdCount) {
    if (len < kHeaderSize) {
        // A wrong magic is known as soon as it is there.
        if (len >= 4 && getLe32(buf) != kFrameMagic) return DecodeResult::Malformed;
        return DecodeResult::NeedMore;
    }
    if (getLe32(buf) != kFrameMagic) return DecodeResult::Malformed;
    const uint32_t type = getLe32(buf + 4);
    const uint32_t dataSize = getLe32(buf + 28);
    const uint32_t objCount = getLe32(buf + 32);
    const uint32_t tableSize = getLe32(buf + 36);
    const uint32_t fds = getLe32(buf + 40);
    // The limits are checked before the length, so an oversized frame is refused from its header
    // alone instead of being buffered first. A descriptor needs an object that names it, hence fds
    // may not exceed objCount.
    if ((type != kFrameTransaction && type != kFrameReply && type != kFrameRelease) || getLe32(buf + 44) != 0 || dataSize > kMaxDataSize ||
        objCount > kMaxObjects || tableSize > kMaxObjectTable || fds > kMaxFds || fds > objCount) {
        return DecodeResult::Malformed;
    }
    // With the limits above, the sum is at most 48 + 2097152 + 81920 = 2179120, so it cannot
    // overflow.
    const size_t total = kHeaderSize + static_cast<size_t>(dataSize) + tableSize;
    if (len < total) return DecodeResult::NeedMore;

    out->type = type;
    out->code = getLe32(buf + 8);
    out->flags = getLe32(buf + 12);
    out->target = getLe64(buf + 16);
    out->status = static_cast<int32_t>(getLe32(buf + 24));
    out->data.assign(buf + kHeaderSize, buf + kHeaderSize + dataSize);
    out->objects.clear();
    out->objects.reserve(objCount);

    const uint8_t* p = buf + kHeaderSize + dataSize;
    size_t left = tableSize;
    uint32_t seenFds = 0;
    // left counts the table bytes not yet parsed and moves in step with p; each read is preceded
    // by a check that left covers it.
    for (uint32_t i = 0; i < objCount; ++i) {
        if (left < 4) return DecodeResult::Malformed;
        WireObject o;
        o.kind = getLe32(p);
        p += 4;
        left -= 4;
        if (o.kind == kWireBinder) {
            if (left < 4) return DecodeResult::Malformed;
            const uint32_t nameLen = getLe32(p);
            p += 4;
            left -= 4;
            // The 8 is the token after the name: a 3-byte name needs 11 bytes left. One check
            // covers both reads below.
            if (nameLen > kMaxEndpointName || left < static_cast<size_t>(nameLen) + 8) return DecodeResult::Malformed;
            o.endpoint.assign(reinterpret_cast<const char*>(p), nameLen);
            p += nameLen;
            left -= nameLen;
            o.token = getLe64(p);
            p += 8;
            left -= 8;
            if (!validEndpointName(o.endpoint)) return DecodeResult::Malformed;
        } else if (o.kind == kWireFd) {
            ++seenFds;
        } else {
            return DecodeResult::Malformed;
        }
        out->objects.push_back(std::move(o));
    }
    // The objects must fill the table exactly, and the header's descriptor count must equal the
    // number of descriptor objects.
    if (left != 0 || seenFds != fds) return DecodeResult::Malformed;
    *consumed = total;
    *fdCount = fds;
    return DecodeResult::Ok;
}

// Negative entries are skipped, and the emptied vector makes a second call harmless.
void closeFds(std::vector<int>& fds) {
    for (int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
    fds.clear();
}

// msg ends up pointing into control, so control must stay alive and unchanged until sendmsg is
// done. With no descriptors msg is not touched, which is why callers zero it first.
void attachFds(struct msghdr* msg, std::vector<char>* control, const std::vector<int>& fds) {
    if (fds.empty()) return;
    // CMSG_SPACE includes the trailing padding and sizes the buffer; cmsg_len below uses CMSG_LEN,
    // which leaves the padding out.
    control->assign(CMSG_SPACE(sizeof(int) * fds.size()), 0);
    msg->msg_control = control->data();
    msg->msg_controllen = control->size();
    struct cmsghdr* cm = CMSG_FIRSTHDR(msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
}

int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void ReadBuffer::consume(size_t n) {
    assert(n <= mEnd - mStart);
    mStart += n;
    // Going back to the start once empty gives the next read the full capacity without a move.
    if (mStart >= mEnd) mStart = mEnd = 0;
}

// Tries the free tail, then sliding the unread bytes to the front, then a larger block. With
// capacity 4096 and unread bytes from 3000 to 4000, asking for 2000 slides 1000 bytes down, while
// asking for 4096 doubles the block to 8192. Either of the last two makes earlier pointers from
// data() stale. The size does not change until commit.
uint8_t* ReadBuffer::room(size_t n) {
    if (mCap - mEnd >= n) return mMem.get() + mEnd;
    const size_t used = mEnd - mStart;
    if (mStart > 0 && mCap - used >= n) {
        std::memmove(mMem.get(), mMem.get() + mStart, used);
    } else {
        size_t cap = mCap < 4096 ? 4096 : mCap;
        while (cap - used < n) cap *= 2;
        std::unique_ptr<uint8_t[]> mem(new uint8_t[cap]);
        if (used > 0) std::memcpy(mem.get(), mMem.get() + mStart, used);
        mMem.swap(mem);
        mCap = cap;
    }
    mStart = 0;
    mEnd = used;
    return mMem.get() + mEnd;
}

Connection::~Connection() {
    // Descriptors that no frame has claimed still belong to the connection.
    for (const auto& d : fds) ::close(d.second);
    if (fd >= 0) ::close(fd);
}

namespace {

// A frame's header and table around its data, as the three pieces one
// sendmsg takes.
// The header lives in place: most frames carry no objects, and then nothing
// here touches the heap.
struct FrameBytes {
    // iov points into this object's own header and table and at the caller's data, so the object
    // must not be copied or moved and data must outlive it. The const_cast is needed because iovec
    // has no const form; sendmsg only reads.
    FrameBytes(const Frame& f, const uint8_t* data, size_t dataSize) {
        const uint32_t fdCount = encodeTable(f, &table);
        encodeHeader(f, dataSize, table.size(), fdCount, header);
        iov[0].iov_base = header;
        iov[0].iov_len = kHeaderSize;
        iov[1].iov_base = const_cast<uint8_t*>(data);
        iov[1].iov_len = dataSize;
        iov[2].iov_base = table.data();
        iov[2].iov_len = table.size();
        total = kHeaderSize + dataSize + table.size();
    }
    uint8_t header[kHeaderSize];
    std::vector<uint8_t> table;
    struct iovec iov[3];
    size_t total;
};

// Closes the descriptors that came with stream bytes before end.
void dropFdsBefore(Connection& c, uint64_t end) {
    // The queue is ordered by offset, since fillOnce appends at growing positions, so looking at
    // the front is enough. A descriptor exactly at end belongs to the byte after it and stays.
    while (!c.fds.empty() && c.fds.front().first < end) {
        ::close(c.fds.front().second);
        c.fds.pop_front();
    }
}

// Waits for the socket to be ready for events until the deadline: false
// when the time ran out.
bool waitReady(int fd, short events, int64_t deadlineMs) {
    for (;;) {
        int timeout = -1;
        if (deadlineMs >= 0) {
            const int64_t left = deadlineMs - nowMs();
            if (left <= 0) return false;
            // One poll lasts at most a minute and the loop works out the rest anew: a deadline 150
            // seconds away is waited for as 60, 60 and 30. Interrupted polls take the same path,
            // so signals do not extend the wait.
            timeout = left > 60000 ? 60000 : static_cast<int>(left);
        }
        struct pollfd p;
        p.fd = fd;
        p.events = events;
        p.revents = 0;
        const int n = ::poll(&p, 1, timeout);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let the read or write report it
    }
}

}  // namespace

void Connection::skip(size_t n) {
    assert(n <= in.size());
    in.consume(n);
    // The position must move before descriptors are dropped, because it is the bound they are
    // compared with.
    streamPos += n;
    dropFdsBefore(*this, streamPos);
}

size_t announcedFrameSize(const Connection& c) {
    if (c.in.size() < kHeaderSize) return 0;
    const uint8_t* h = c.in.data();
    // The sizes are taken as announced. readFrame asks only after decodeFrame answered NeedMore,
    // by which time a complete header has passed the limits.
    return kHeaderSize + static_cast<size_t>(getLe32(h + 28)) + getLe32(h + 36);
}

DecodeResult takeFrame(Connection& c, Frame* out) {
    size_t consumed = 0;
    uint32_t fdCount = 0;
    const DecodeResult r = decodeFrame(c.in.data(), c.in.size(), &consumed, out, &fdCount);
    if (r != DecodeResult::Ok) return r;
    // With streamPos 1000 and a frame of 148 bytes, end is 1148: a descriptor recorded at 1000
    // goes with this frame, one at 1148 with the next.
    const uint64_t end = c.streamPos + consumed;
    // A reused Frame may still own descriptors from its last use; they are closed here so that
    // they do not leak.
    closeFds(out->fds);
    while (!c.fds.empty() && c.fds.front().first < end) {
        const int fd = c.fds.front().second;
        c.fds.pop_front();
        if (out->fds.size() < fdCount) {
            out->fds.push_back(fd);
        } else {
            ::close(fd);  // came with the frame, claimed by nothing in it
        }
    }
    c.in.consume(consumed);
    c.streamPos = end;
    // The frame names more descriptors than came with its bytes. Its bytes are already consumed at
    // this point, so the call cannot be repeated for the same frame.
    if (out->fds.size() < fdCount) {
        closeFds(out->fds);
        return DecodeResult::Malformed;
    }
    return DecodeResult::Ok;
}

IoResult fillOnce(Connection& c, size_t want, bool wait) {
    // Grow step by step: a peer's announced size is only believed as far as
    // its bytes arrive.
    const size_t room = want < 4096 ? 4096 : (want > (1u << 20) ? (1u << 20) : want);
    struct iovec iov;
    iov.iov_base = c.in.room(room);
    iov.iov_len = room;
    // Big enough for the most descriptors a frame may name, and aligned because the kernel's
    // cmsghdr records are read in place.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // MSG_CMSG_CLOEXEC sets close-on-exec as the descriptors arrive, leaving no moment in
        // which a concurrent fork and exec could inherit them.
        n = ::recvmsg(c.fd, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const bool again = errno == EAGAIN || errno == EWOULDBLOCK;
        c.drained = again;
        return again ? IoResult::Again : IoResult::Error;
    }
    // Taken before commit, this is the offset of the first byte of this read: streamPos 1000 with
    // 200 bytes buffered gives 1200.
    const uint64_t at = c.streamPos + c.in.size();
    c.drained = static_cast<size_t>(n) < room && msg.msg_controllen == 0;
    for (struct cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
            const size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof fd);
                // Queued before the end and limit checks below, so that on those returns the
                // Connection owns the descriptors and its destructor closes them.
                c.fds.emplace_back(at, fd);
            }
        }
    }
    c.in.commit(static_cast<size_t>(n));
    // room is at least 4096, so a read of zero bytes is the peer's end of stream and not an empty
    // request.
    if (n == 0) return IoResult::Eof;
    // Descriptors only ever travel with the frame that claims them: more
    // than two frames' worth waiting is a peer parking them here.
    if ((msg.msg_flags & MSG_CTRUNC) != 0 || c.fds.size() > 2 * kMaxFds) return IoResult::Malformed;
    return IoResult::Ok;
}

IoResult readFrame(Connection& c, Frame* out, int64_t deadlineMs) {
    for (;;) {
        const DecodeResult r = takeFrame(c, out);
        if (r == DecodeResult::Malformed) return IoResult::Malformed;
        if (r == DecodeResult::Ok) return IoResult::Ok;
        const size_t have = c.in.size();
        const size_t total = announcedFrameSize(c);
        // Before the header is complete total is 0 and the rest of the header is asked for: 20
        // bytes held gives 28. Afterwards NeedMore implies total > have, so neither subtraction
        // can wrap.
        const size_t want = total > have ? total - have : kHeaderSize - have;
        if (deadlineMs >= 0) {
            const int64_t left = deadlineMs - nowMs();
            if (left <= 0) return IoResult::Timeout;
            // Set again only when far from what is left: calls of one
            // timeout on one connection set it once.
            if (c.recvTimeoutMs < 0 || c.recvTimeoutMs > left + left / 8 || c.recvTimeoutMs < left / 2) {
                // left is at least 1 here, so the value is never zero, which SO_RCVTIMEO would
                // take as no time-out at all.
                struct timeval tv;
                tv.tv_sec = static_cast<time_t>(left / 1000);
                tv.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
                ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                // Remembered for the comparison above. With 5000 set and 4900 left it is kept, as
                // 4900 + 612 is not below 5000; with 4000 left the bound is 4500 and it is set
                // again.
                c.recvTimeoutMs = left;
            }
        }
        const IoResult f = fillOnce(c, want, true);
        if (f == IoResult::Again) {
            // A non-blocking socket, or the time-out ran out.
            if (!waitReady(c.fd, POLLIN, deadlineMs)) return IoResult::Timeout;
            continue;
        }
        // Eof is also returned when the peer stops in the middle of a frame; the partial bytes
        // then remain in c.in.
        if (f != IoResult::Ok) return f;
    }
}

// The caller keeps ownership of f.fds. After a failure with *nothingSent false the peer holds part
// of a frame, so another frame on the same socket would be read as the rest of this one.
IoResult writeFrame(int fd, const Frame& f, const uint8_t* data, size_t dataSize, bool* nothingSent,
                    int64_t deadlineMs) {
    FrameBytes bytes(f, data, dataSize);
    struct iovec* iov = bytes.iov;
    const size_t total = bytes.total;

    std::vector<char> control;
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = iov;
    msg.msg_iovlen = 3;
    attachFds(&msg, &control, f.fds);
    size_t sent = 0;
    *nothingSent = true;
    while (sent < total) {
        // MSG_DONTWAIT leaves the waiting to waitReady, so the deadline holds on a blocking socket
        // too. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!waitReady(fd, POLLOUT, deadlineMs)) return IoResult::Timeout;
                continue;
            }
            return IoResult::Error;
        }
        *nothingSent = false;
        sent += static_cast<size_t>(n);
        // The descriptors went with the first bytes; go on with the rest.
        msg.msg_control = nullptr;
        msg.msg_controllen = 0;
        size_t skip = static_cast<size_t>(n);
        // Drops the pieces that went whole and trims the one cut short. With pieces of 48, 100 and
        // 19 bytes and 60 sent, the header goes, skip becomes 12, and the data piece continues at
        // byte 12 with 88 left. Empty pieces are dropped on the way.
        while (msg.msg_iovlen > 0 && skip >= msg.msg_iov[0].iov_len) {
            skip -= msg.msg_iov[0].iov_len;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            msg.msg_iov[0].iov_base = static_cast<uint8_t*>(msg.msg_iov[0].iov_base) + skip;
            msg.msg_iov[0].iov_len -= skip;
        }
    }
    return IoResult::Ok;
}

Outgoing::~Outgoing() { closeFds(fds); }

namespace {

// One sendmsg of iov without waiting, with fds on its first byte: bytes
// sent, 0 when the socket took none, -1 on an error.
ssize_t sendNow(int fd, struct iovec* iov, size_t iovCount, const std::vector<int>& fds) {
    std::vector<char> control;
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = iov;
    msg.msg_iovlen = iovCount;
    attachFds(&msg, &control, fds);
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Both callers pass at least one byte, so 0 can stand for a full socket without being
        // confused with a completed send.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

}  // namespace

IoResult sendFrameNow(int fd, const Frame& f, const uint8_t* data, size_t dataSize, Outgoing* out) {
    FrameBytes bytes(f, data, dataSize);
    struct iovec* iov = bytes.iov;
    const size_t total = bytes.total;
    const ssize_t n = sendNow(fd, iov, 3, f.fds);
    if (n < 0) return IoResult::Error;
    const size_t sent = static_cast<size_t>(n);
    if (sent == total) return IoResult::Ok;
    // Keep what did not go; the descriptors too while none of it went.
    out->bytes.clear();
    out->sent = 0;
    out->bytes.reserve(total - sent);
    size_t skip = sent;
    // Copies the unsent tail of the three pieces into one block, because the header, the table and
    // possibly the caller's data are gone by the time flushNow runs.
    for (const struct iovec& v : bytes.iov) {
        const uint8_t* b = static_cast<const uint8_t*>(v.iov_base);
        if (skip >= v.iov_len) {
            skip -= v.iov_len;
            continue;
        }
        out->bytes.insert(out->bytes.end(), b + skip, b + v.iov_len);
        skip = 0;
    }
    if (sent == 0) {
        for (int d : f.fds) {
            // The caller still owns f.fds and may close them before the flush, so out gets
            // duplicates of its own. If duplicating fails, those made so far stay in out and are
            // closed with it.
            const int copy = ::fcntl(d, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) return IoResult::Error;
            out->fds.push_back(copy);
        }
    }
    return IoResult::Ok;
}

IoResult flushNow(int fd, Outgoing* out) {
    while (!out->empty()) {
        struct iovec iov;
        iov.iov_base = out->bytes.data() + out->sent;
        iov.iov_len = out->bytes.size() - out->sent;
        const ssize_t n = sendNow(fd, &iov, 1, out->fds);
        if (n < 0) return IoResult::Error;
        // The socket is full: Ok is returned with a rest, so callers tell whether they are done by
        // out->empty().
        if (n == 0) return IoResult::Ok;
        // The first byte carried the descriptors; closing and clearing the copies keeps the next
        // round from sending them twice.
        closeFds(out->fds);
        out->sent += static_cast<size_t>(n);
    }
    // Resets out so that it can take the rest of another frame from sendFrameNow.
    out->bytes.clear();
    out->sent = 0;
    return IoResult::Ok;
}

}  // namespace binder_host
}  // namespace android
