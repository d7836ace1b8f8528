#ifndef ANDROIDHOST_BINDER_WIRE_H
#define ANDROIDHOST_BINDER_WIRE_H

// The message form between processes. Every message is one frame:
//
//   header, 48 bytes, little-endian, field by field:
//     0 u32 magic "AHB1"      4 u32 type (1 transaction, 2 reply, 3 release)
//     8 u32 code             12 u32 flags
//    16 u64 target token     24 i32 status (replies)
//    28 u32 data size        32 u32 object count
//    36 u32 object table size 40 u32 descriptor count   44 u32 reserved (0)
//   data bytes (the parcel's), then the object table: per object u32 kind,
//   and for a binder u32 name length, the endpoint name, u64 token.
//
// The descriptors of the frame travel with its bytes (SCM_RIGHTS), in the
// order of the table's descriptor objects.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace android {
namespace binder_host {

constexpr uint32_t kFrameMagic = 0x31424841;  // "AHB1"
constexpr uint32_t kFrameTransaction = 1;
constexpr uint32_t kFrameReply = 2;
// A holder gives up references it received: target = the token, code = how
// many. No reply.
constexpr uint32_t kFrameRelease = 3;
constexpr size_t kHeaderSize = 48;

constexpr uint32_t kWireBinder = 1;
constexpr uint32_t kWireFd = 2;

// Limits a peer's message must keep; anything beyond is malformed. A
// transaction of the services carries at most a few hundred kilobytes of
// content; the data limit leaves ample room above that without letting one
// frame claim much of a daemon's memory.
constexpr uint32_t kMaxDataSize = 2u << 20;
constexpr uint32_t kMaxObjects = 1024;
constexpr uint32_t kMaxObjectTable = 1024 * (4 + 4 + 64 + 8);
constexpr uint32_t kMaxFds = 253;  // what one SCM_RIGHTS message can carry
constexpr size_t kMaxEndpointName = 64;

struct WireObject {
    uint32_t kind = 0;
    std::string endpoint;
    uint64_t token = 0;
};

struct Frame {
    uint32_t type = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    uint64_t target = 0;
    int32_t status = 0;
    std::vector<uint8_t> data;
    std::vector<WireObject> objects;
    std::vector<int> fds;  // owned by whoever holds the frame
};

enum class DecodeResult { Ok, NeedMore, Malformed };

// Decodes one frame from buf (len bytes). On Ok, *consumed is its size and
// out holds it (without descriptors, which the caller attaches: the frame
// needs out.fdCount of them). Never reads beyond len.
DecodeResult decodeFrame(const uint8_t* buf, size_t len, size_t* consumed, Frame* out, uint32_t* fdCount);

// Encodes the header and object table of f for dataSize bytes of data (which
// go between them; f.data is not used).
void encodeFrame(const Frame& f, size_t dataSize, std::vector<uint8_t>* header, std::vector<uint8_t>* table);
// The two parts of encodeFrame: the object table (returning how many
// descriptors it names) and the header, for a table of tableSize bytes.
uint32_t encodeTable(const Frame& f, std::vector<uint8_t>* table);
void encodeHeader(const Frame& f, size_t dataSize, size_t tableSize, uint32_t fdCount, uint8_t header[kHeaderSize]);

// Endpoint names are single path elements of a restricted alphabet, so that
// a name from a peer can never point outside the runtime folder.
bool validEndpointName(const std::string& name);

// Bytes read from a socket and not used yet. Grows without zero-filling:
// every byte past the end is written by a read before it is looked at.
class ReadBuffer {
public:
    const uint8_t* data() const { return mMem.get() + mStart; }
    size_t size() const { return mEnd - mStart; }
    void consume(size_t n);
    // Room for n more bytes at the end.
    uint8_t* room(size_t n);
    void commit(size_t n) { mEnd += n; }

private:
    std::unique_ptr<uint8_t[]> mMem;
    size_t mCap = 0;
    size_t mStart = 0;
    size_t mEnd = 0;
};

// One connected socket with what has been read from it but not used yet.
struct Connection {
    int fd = -1;
    // The effective uid this process had when it connected: the identity the
    // peer sees on this connection for as long as it lasts.
    uid_t uid = 0;
    // The process at the other end (from the kernel), or -1.
    pid_t peerPid = -1;
    ReadBuffer in;
    // Stream offset of the first byte in `in`.
    uint64_t streamPos = 0;
    // Descriptors received, each with the stream offset of the bytes it came
    // with: a frame claims those that came with its own bytes.
    std::deque<std::pair<uint64_t, int>> fds;
    // The last read found the socket's queue empty: it took less than it had
    // room for and no descriptors (a read stops after those), or nothing.
    bool drained = false;
    // Whether a drained read is not to be trusted: the end of the
    // connection may be waiting behind it.
    bool readToEnd = false;
    // What SO_RCVTIMEO is set to on a blocking socket, in ms; -1 for none.
    int64_t recvTimeoutMs = -1;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();
    bool hasBufferedBytes() const { return in.size() > 0; }
    // Drops n buffered bytes unread, and the descriptors that came with them.
    void skip(size_t n);
};

enum class IoResult { Ok, Again, Eof, Error, Malformed, Timeout };

// Milliseconds of the monotonic clock; deadlines are points on it, and a
// negative deadline is none.
int64_t nowMs();

// The next whole frame from what c has buffered, with the descriptors that
// came with its bytes; descriptors of those bytes that the frame does not
// claim are closed. NeedMore when the frame is not all there yet.
DecodeResult takeFrame(Connection& c, Frame* out);
// What the buffered frame needs in all (header, data, table), once its
// header is there; 0 before.
size_t announcedFrameSize(const Connection& c);
// One read of up to about want bytes: Ok when bytes came, Again when none
// were there (without waiting, or when a blocking socket's receive time-out
// ran out).
IoResult fillOnce(Connection& c, size_t want, bool wait = false);

// Reads the next frame, waiting for bytes until the deadline. On a blocking
// socket each wait is the read itself, bounded by SO_RCVTIMEO.
IoResult readFrame(Connection& c, Frame* out, int64_t deadlineMs = -1);
// Writes a frame with its data (taken from data, not f.data) and
// descriptors, waiting for room until the deadline. Answers Ok, or a failure
// with *nothingSent telling whether the peer got no byte of it.
IoResult writeFrame(int fd, const Frame& f, const uint8_t* data, size_t dataSize, bool* nothingSent,
                    int64_t deadlineMs = -1);

// What a serving process could not write at once: the rest of a frame, and
// its descriptors (owned) while none of it has gone.
struct Outgoing {
    std::vector<uint8_t> bytes;
    size_t sent = 0;
    std::vector<int> fds;

    Outgoing() = default;
    Outgoing(const Outgoing&) = delete;
    Outgoing& operator=(const Outgoing&) = delete;
    ~Outgoing();
    bool empty() const { return sent >= bytes.size(); }
};

// Sends what the socket takes now of the frame and keeps the rest in out
// (which must be empty): Ok, with or without a rest, or Error.
IoResult sendFrameNow(int fd, const Frame& f, const uint8_t* data, size_t dataSize, Outgoing* out);
// Sends what the socket takes now of out: Ok, with or without a rest, or Error.
IoResult flushNow(int fd, Outgoing* out);

void closeFds(std::vector<int>& fds);
// Puts fds into msg as one SCM_RIGHTS message held in control.
void attachFds(struct msghdr* msg, std::vector<char>* control, const std::vector<int>& fds);

}  // namespace binder_host
}  // namespace android

#endif
