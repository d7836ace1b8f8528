#include "Wire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace android {
namespace binder_host {

namespace {

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void put64(std::vector<uint8_t>& v, uint64_t x) {
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t get64(const uint8_t* p) { return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32); }

}  // namespace

bool validEndpointName(const std::string& name) {
    if (name.empty() || name.size() > kMaxEndpointName || name == "." || name == "..") return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

void encodeFrame(const Frame& f, size_t dataSize, std::vector<uint8_t>* header, std::vector<uint8_t>* table) {
    table->clear();
    uint32_t fdCount = 0;
    for (const WireObject& o : f.objects) {
        put32(*table, o.kind);
        if (o.kind == kWireBinder) {
            put32(*table, static_cast<uint32_t>(o.endpoint.size()));
            table->insert(table->end(), o.endpoint.begin(), o.endpoint.end());
            put64(*table, o.token);
        } else {
            ++fdCount;
        }
    }
    header->clear();
    header->reserve(kHeaderSize);
    put32(*header, kFrameMagic);
    put32(*header, f.type);
    put32(*header, f.code);
    put32(*header, f.flags);
    put64(*header, f.target);
    put32(*header, static_cast<uint32_t>(f.status));
    put32(*header, static_cast<uint32_t>(dataSize));
    put32(*header, static_cast<uint32_t>(f.objects.size()));
    put32(*header, static_cast<uint32_t>(table->size()));
    put32(*header, fdCount);
    put32(*header, 0);
}

DecodeResult decodeFrame(const uint8_t* buf, size_t len, size_t* consumed, Frame* out, uint32_t* fdCount) {
    if (len < kHeaderSize) {
        // A wrong magic is known as soon as it is there.
        if (len >= 4 && get32(buf) != kFrameMagic) return DecodeResult::Malformed;
        return DecodeResult::NeedMore;
    }
    if (get32(buf) != kFrameMagic) return DecodeResult::Malformed;
    const uint32_t type = get32(buf + 4);
    const uint32_t dataSize = get32(buf + 28);
    const uint32_t objCount = get32(buf + 32);
    const uint32_t tableSize = get32(buf + 36);
    const uint32_t fds = get32(buf + 40);
    if ((type != kFrameTransaction && type != kFrameReply && type != kFrameRelease) || get32(buf + 44) != 0 || dataSize > kMaxDataSize ||
        objCount > kMaxObjects || tableSize > kMaxObjectTable || fds > kMaxFds || fds > objCount) {
        return DecodeResult::Malformed;
    }
    const size_t total = kHeaderSize + static_cast<size_t>(dataSize) + tableSize;
    if (len < total) return DecodeResult::NeedMore;

    out->type = type;
    out->code = get32(buf + 8);
    out->flags = get32(buf + 12);
    out->target = get64(buf + 16);
    out->status = static_cast<int32_t>(get32(buf + 24));
    out->data.assign(buf + kHeaderSize, buf + kHeaderSize + dataSize);
    out->objects.clear();
    out->objects.reserve(objCount);

    const uint8_t* p = buf + kHeaderSize + dataSize;
    size_t left = tableSize;
    uint32_t seenFds = 0;
    for (uint32_t i = 0; i < objCount; ++i) {
        if (left < 4) return DecodeResult::Malformed;
        WireObject o;
        o.kind = get32(p);
        p += 4;
        left -= 4;
        if (o.kind == kWireBinder) {
            if (left < 4) return DecodeResult::Malformed;
            const uint32_t nameLen = get32(p);
            p += 4;
            left -= 4;
            if (nameLen > kMaxEndpointName || left < static_cast<size_t>(nameLen) + 8) return DecodeResult::Malformed;
            o.endpoint.assign(reinterpret_cast<const char*>(p), nameLen);
            p += nameLen;
            left -= nameLen;
            o.token = get64(p);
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
    if (left != 0 || seenFds != fds) return DecodeResult::Malformed;
    *consumed = total;
    *fdCount = fds;
    return DecodeResult::Ok;
}

void closeFds(std::vector<int>& fds) {
    for (int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
    fds.clear();
}

Connection::~Connection() {
    for (int fd : fds) ::close(fd);
    if (fd >= 0) ::close(fd);
}

namespace {

// One recvmsg into the connection's buffer, keeping any descriptors that come.
IoResult fill(Connection& c, size_t want) {
    if (c.start > 0 && c.start == c.buf.size()) {
        c.buf.clear();
        c.start = 0;
    } else if (c.start > 65536) {
        c.buf.erase(c.buf.begin(), c.buf.begin() + static_cast<std::ptrdiff_t>(c.start));
        c.start = 0;
    }
    const size_t old = c.buf.size();
    // Grow step by step: a peer's announced size is only believed as far as
    // its bytes arrive.
    size_t room = want < 4096 ? 4096 : (want > (1u << 20) ? (1u << 20) : want);
    c.buf.resize(old + room);
    struct iovec iov;
    iov.iov_base = c.buf.data() + old;
    iov.iov_len = room;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(c.fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    c.buf.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    bool truncated = (msg.msg_flags & MSG_CTRUNC) != 0;
    if (n >= 0) {
        for (struct cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
                const size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof fd);
                    c.fds.push_back(fd);
                }
            }
        }
    }
    if (n < 0) return IoResult::Error;
    if (n == 0) return IoResult::Eof;
    if (truncated || c.fds.size() > 4 * kMaxFds) return IoResult::Malformed;
    return IoResult::Ok;
}

}  // namespace

IoResult readFrame(Connection& c, Frame* out) {
    for (;;) {
        size_t consumed = 0;
        uint32_t fdCount = 0;
        const DecodeResult r = decodeFrame(c.buf.data() + c.start, c.buf.size() - c.start, &consumed, out, &fdCount);
        if (r == DecodeResult::Malformed) return IoResult::Malformed;
        if (r == DecodeResult::Ok) {
            if (c.fds.size() < fdCount) return IoResult::Malformed;
            closeFds(out->fds);
            for (uint32_t i = 0; i < fdCount; ++i) {
                out->fds.push_back(c.fds.front());
                c.fds.pop_front();
            }
            c.start += consumed;
            return IoResult::Ok;
        }
        size_t want = kHeaderSize;
        const size_t have = c.buf.size() - c.start;
        if (have >= kHeaderSize) {
            const uint8_t* h = c.buf.data() + c.start;
            want = kHeaderSize + get32(h + 28) + get32(h + 36);
        }
        const IoResult f = fill(c, want - have);
        if (f != IoResult::Ok) return f;
    }
}

IoResult writeFrame(int fd, const Frame& f, const uint8_t* data, size_t dataSize, bool* nothingSent) {
    std::vector<uint8_t> header;
    std::vector<uint8_t> table;
    encodeFrame(f, dataSize, &header, &table);

    struct iovec iov[3];
    iov[0].iov_base = header.data();
    iov[0].iov_len = header.size();
    iov[1].iov_base = const_cast<uint8_t*>(data);
    iov[1].iov_len = dataSize;
    iov[2].iov_base = table.data();
    iov[2].iov_len = table.size();
    const size_t total = header.size() + dataSize + table.size();

    std::vector<char> control;
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = iov;
    msg.msg_iovlen = 3;
    if (!f.fds.empty()) {
        control.assign(CMSG_SPACE(sizeof(int) * f.fds.size()), 0);
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        struct cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * f.fds.size());
        std::memcpy(CMSG_DATA(cm), f.fds.data(), sizeof(int) * f.fds.size());
    }
    size_t sent = 0;
    *nothingSent = true;
    while (sent < total) {
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoResult::Error;
        }
        *nothingSent = false;
        sent += static_cast<size_t>(n);
        // The descriptors went with the first bytes; go on with the rest.
        msg.msg_control = nullptr;
        msg.msg_controllen = 0;
        size_t skip = static_cast<size_t>(n);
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

}  // namespace binder_host
}  // namespace android
