/*
 * Decodes a gzip body held in memory into one growing heap block, using zlib's raw inflate.
 * UncompressGzip builds a decoder, runs Gzip once and takes the block over through RawOutData;
 * after a failed run the destructor frees it. Gzip reads the first header with check_header and
 * then loops on gzread, which inflates straight into the block, compares each member's CRC and
 * moves on to the next member's header. m_nStatus steers the run: the loop goes on while it is
 * kRunning, and both error values turn the result into 0.
 */
#include <cstring>

#include "VMem.h"
#include "VZip.h"

namespace zmengine {

namespace {

const int kEof = -1;
const unsigned char kMagic0 = 0x1F;
const unsigned char kMagic1 = 0x8B;
const int kFlagHeaderCrc = 0x02;
const int kFlagExtra = 0x04;
const int kFlagName = 0x08;
const int kFlagComment = 0x10;
const int kFlagReserved = 0xE0;

// A block of capacity + 1 bytes holding the first keep bytes of old; the
// byte after the output is always a zero byte.
char* NewOutBuffer(unsigned int capacity, unsigned int keep, const char* old) {
    // The capacity is a positive int from the constructor or at most 0xFFFFFFF0 from Grow, so
    // adding one for the zero byte cannot wrap.
    char* p = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(capacity) + 1));
    if (!p) return nullptr;
    if (keep) std::memcpy(p, old, keep);
    p[keep] = 0;
    return p;
}

}  // namespace

int UncompressGzip(char* data, unsigned int length, char** out, unsigned int* outLength,
                   unsigned int maxOutput) {
    if (!data || !out || !outLength || length == 0) return 0;
    // The decoder reads data in place, without a copy. A length above 2147483647 turns negative in
    // the cast, counts as empty input in the constructor and makes Gzip fail.
    CGZIP2A decoder(reinterpret_cast<unsigned char*>(data), static_cast<int>(length), 1024, maxOutput);
    if (!decoder.Gzip()) return 0;
    decoder.RawOutData(out, outLength);
    return 1;
}

CGZIP2A::CGZIP2A(unsigned char* data, int length, int growStep, unsigned int maxOutput)
    : m_pOut(nullptr),
      m_nOutLength(0),
      m_pInitialOut(nullptr),
      m_nOutCapacity(0),
      m_nStatus(kRunning),
      m_nCrc(0),
      m_bEof(0),
      m_bTransparent(0),
      m_nInPos(0),
      m_pIn(data),
      m_nInLength(data && length > 0 ? static_cast<unsigned int>(length) : 0),
      m_nGrowStep(growStep > 0 ? static_cast<unsigned int>(growStep) : 1024),
      m_nMaxOutput(maxOutput),
      m_bInflaterReady(0),
      m_bOverLimit(0) {
    // zlib wants the allocator fields set before the inflater is made; zero selects its default
    // allocator.
    std::memset(&m_stream, 0, sizeof m_stream);
}

CGZIP2A::~CGZIP2A() { destroy(); }

void CGZIP2A::destroy() {
    if (m_bInflaterReady) {
        inflateEnd(&m_stream);
        m_bInflaterReady = 0;
    }
    // Until the first growth both pointers name the same block, which must be freed once;
    // afterwards they name two blocks.
    if (m_pOut && m_pOut != m_pInitialOut) CVMem::Deallocate(m_pOut);
    if (m_pInitialOut) CVMem::Deallocate(m_pInitialOut);
    m_pOut = nullptr;
    m_pInitialOut = nullptr;
    m_nOutLength = 0;
    m_nOutCapacity = 0;
}

void CGZIP2A::RawOutData(char** out, unsigned int* outLength) {
    if (out) *out = m_pOut;
    if (outLength) *outLength = m_nOutLength;
    // When the output never outgrew the first block, this pointer must be dropped too, or destroy
    // would free the caller's block. Otherwise the first block stays here for destroy.
    if (m_pOut == m_pInitialOut) m_pInitialOut = nullptr;
    m_pOut = nullptr;
    m_nOutLength = 0;
    m_nOutCapacity = 0;
}

int CGZIP2A::Gzip() {
    if (m_pOut) return 0;  // one run per decoder
    m_pInitialOut = NewOutBuffer(m_nGrowStep, 0, nullptr);
    if (!m_pInitialOut) return 0;
    m_pOut = m_pInitialOut;
    m_nOutCapacity = m_nGrowStep;
    if (m_nInLength == 0) return 0;

    m_nCrc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    // Negative window bits mean raw deflate: zlib expects no header or trailer, because
    // check_header and gzread parse those themselves.
    if (inflateInit2_(&m_stream, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) return 0;
    m_bInflaterReady = 1;

    check_header();
    // The last member's trailer tells its length: taken as a first guess of
    // the output size, bounded by the limit and by what deflate can expand
    // the input to, so that most bodies need one buffer.
    if (m_nStatus == kRunning && !m_bTransparent && m_nInLength >= 18) {
        const unsigned char* t = m_pIn + m_nInLength - 4;
        uint64_t hint = uint64_t(t[0]) | uint64_t(t[1]) << 8 | uint64_t(t[2]) << 16 | uint64_t(t[3]) << 24;
        // Deflate expands by at most about 1032 to 1, so a 20-byte input claiming 4 GiB is cut to
        // a hint of 20640 bytes, for which Grow allocates 21504.
        const uint64_t expandable = uint64_t(m_nInLength) * 1032;
        if (hint > expandable) hint = expandable;
        if (hint > m_nOutCapacity && !Grow(hint)) m_nStatus = kRunning;  // a failed guess is no error
    }
    // Decoding goes straight into the output buffer, which grows as it fills.
    int ok = 1;
    while (m_nStatus == kRunning) {
        if (m_nOutLength == m_nOutCapacity || m_nOutLength == m_nMaxOutput) {
            if (m_nOutLength >= m_nMaxOutput) {
                // At the limit: one more byte of output means the body is too big.
                unsigned char probe;
                // This call also carries the decoder through the trailer if inflate has not yet
                // reported the end, so a body that fits the limit exactly still has its CRC
                // compared.
                if (gzread(&probe, 1) > 0) m_bOverLimit = 1;
                break;
            }
            if (!Grow(static_cast<uint64_t>(m_nOutLength) + 1)) {
                ok = 0;
                break;
            }
        }
        unsigned int room = m_nOutCapacity - m_nOutLength;
        // The first block may be larger than the limit: with a limit of 4 and a capacity of 1024
        // the room is 4.
        if (room > m_nMaxOutput - m_nOutLength) room = m_nMaxOutput - m_nOutLength;
        const int n = gzread(reinterpret_cast<unsigned char*>(m_pOut) + m_nOutLength, room);
        if (n <= 0) break;
        m_nOutLength += static_cast<unsigned int>(n);
    }
    // There is always a place for this byte, since each block has one more than its capacity.
    m_pOut[m_nOutLength] = 0;
    inflateEnd(&m_stream);
    m_bInflaterReady = 0;
    // A data error leaves only part of the body: it is a failure, not a
    // shorter success.
    if (m_nStatus == kError || m_nStatus == kDataError || m_bOverLimit) ok = 0;
    return ok;
}

// Running past the end sets m_bEof, which lets check_header skip fields freely and test for a cut
// header once, at its end.
int CGZIP2A::get_byte() {
    if (m_nInPos >= m_nInLength) {
        m_bEof = 1;
        return kEof;
    }
    return m_pIn[m_nInPos++];
}

int CGZIP2A::read(unsigned char* buffer, unsigned int n) {
    const unsigned int left = m_nInLength - m_nInPos;
    const unsigned int take = n < left ? n : left;
    if (take) std::memcpy(buffer, m_pIn + m_nInPos, take);
    m_nInPos += take;
    return static_cast<int>(take);
}

// Assembles four bytes, lowest first: 78 56 34 12 gives 0x12345678. A cut word also returns 0, so
// callers must look at m_nStatus to tell it from a real zero.
uint32_t CGZIP2A::getLong() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = get_byte();
        if (c == kEof) {
            m_nStatus = kDataError;
            return 0;
        }
        v |= static_cast<uint32_t>(c) << (8 * i);
    }
    return v;
}

// Runs before the first member and again after each trailer. It ends the stream when no input is
// left, switches to plain copying when the magic is absent, or leaves m_nInPos on the first
// deflate byte.
void CGZIP2A::check_header() {
    const unsigned int left = m_nInLength - m_nInPos;
    if (left == 0) {
        m_bEof = 1;
        m_nStatus = kStreamEnd;
        return;
    }
    if (left < 2 || m_pIn[m_nInPos] != kMagic0 || m_pIn[m_nInPos + 1] != kMagic1) {
        m_bTransparent = 1;  // nothing consumed: the bytes are copied as they are
        return;
    }
    m_nInPos += 2;
    const int method = get_byte();
    const int flags = get_byte();
    if (method != Z_DEFLATED || flags == kEof || (flags & kFlagReserved)) {
        m_nStatus = kDataError;
        return;
    }
    for (int i = 0; i < 6; ++i) get_byte();  // time, extra flags, operating system
    // The optional fields carry no offsets, so they must be skipped in the order the format fixes:
    // extra, name, comment, header CRC.
    if (flags & kFlagExtra) {
        const int lo = get_byte();
        const int hi = get_byte();
        unsigned int len = lo == kEof || hi == kEof ? 0 : static_cast<unsigned int>(lo | hi << 8);
        while (len-- != 0 && get_byte() != kEof) {
        }
    }
    if (flags & kFlagName) {
        int c;
        while ((c = get_byte()) != 0 && c != kEof) {
        }
    }
    if (flags & kFlagComment) {
        int c;
        while ((c = get_byte()) != 0 && c != kEof) {
        }
    }
    if (flags & kFlagHeaderCrc) {
        get_byte();
        get_byte();
    }
    if (m_bEof) m_nStatus = kDataError;  // the header was cut short
}

// Returns the bytes stored, which may be fewer than n, 0 at the end and -1 after an earlier error.
// An error met after some output still returns the count, so the caller must check m_nStatus as
// well.
int CGZIP2A::gzread(unsigned char* buffer, unsigned int n) {
    if (m_nStatus == kError || m_nStatus == kDataError) return -1;
    if (m_nStatus == kStreamEnd || n == 0) return 0;
    if (m_bTransparent) {
        const int got = read(buffer, n);
        if (got == 0) {
            m_bEof = 1;
            m_nStatus = kStreamEnd;
        }
        return got;
    }
    m_stream.next_out = buffer;
    m_stream.avail_out = n;
    // Marks the start of the output not yet in the CRC; one call can cross several members, each
    // with its own checksum.
    unsigned char* crcFrom = buffer;
    while (m_stream.avail_out != 0) {
        // The input is set again on each turn because getLong and check_header move m_nInPos
        // without telling zlib.
        m_stream.next_in = m_pIn + m_nInPos;
        m_stream.avail_in = m_nInLength - m_nInPos;
        if (m_stream.avail_in == 0) {
            m_nStatus = kDataError;  // the deflate data was cut short
            break;
        }
        const int r = inflate(&m_stream, Z_NO_FLUSH);
        m_nInPos = static_cast<unsigned int>(m_stream.next_in - m_pIn);
        if (r == Z_STREAM_END) {
            m_nCrc = static_cast<uint32_t>(
                crc32(m_nCrc, crcFrom, static_cast<uInt>(m_stream.next_out - crcFrom)));
            crcFrom = m_stream.next_out;
            const uint32_t stored = getLong();
            if (m_nStatus == kRunning && stored != m_nCrc) m_nStatus = kDataError;
            // The word must still be read, so that m_nInPos lands on the next member's header.
            getLong();  // the length word, not compared
            if (m_nStatus != kRunning) break;
            check_header();
            if (m_nStatus != kRunning || m_bTransparent) break;
            inflateReset(&m_stream);
            m_nCrc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
        } else if (r != Z_OK) {
            m_nStatus = r == Z_MEM_ERROR ? kError : kDataError;
            break;
        }
    }
    // A buffer that filled in mid-member leaves bytes to add here; the next call continues from
    // this CRC.
    if (m_stream.next_out != crcFrom)
        m_nCrc = static_cast<uint32_t>(crc32(m_nCrc, crcFrom, static_cast<uInt>(m_stream.next_out - crcFrom)));
    return static_cast<int>(n - m_stream.avail_out);
}

// A full 1024-byte block asking for 1025 gets 2048; with a limit of 1500 it gets 1500. On failure
// the old block and its contents stay as they were.
int CGZIP2A::Grow(uint64_t need) {
    // Geometric growth keeps decoding linear; the capacity stays a multiple
    // of the growth step and never passes the output limit.
    uint64_t cap = (need / m_nGrowStep + 1) * m_nGrowStep;
    const uint64_t doubled = static_cast<uint64_t>(m_nOutCapacity) * 2;
    if (doubled > cap) cap = doubled;
    if (cap > m_nMaxOutput) cap = m_nMaxOutput;
    if (cap > 0xFFFFFFF0u) cap = 0xFFFFFFF0u;
    if (cap < need) {
        m_nStatus = kError;
        return 0;
    }
    char* p = NewOutBuffer(static_cast<unsigned int>(cap), m_nOutLength, m_pOut);
    if (!p) {
        m_nStatus = kError;
        return 0;
    }
    // The first block is left alone because m_pInitialOut still owns it until destroy.
    if (m_pOut != m_pInitialOut) CVMem::Deallocate(m_pOut);
    m_pOut = p;
    m_nOutCapacity = static_cast<unsigned int>(cap);
    return 1;
}

int CGZIP2A::write(const unsigned char* bytes, unsigned int n) {
    // Testing n first keeps the subtraction from wrapping below zero.
    if (n > m_nMaxOutput || m_nOutLength > m_nMaxOutput - n) {
        m_bOverLimit = 1;
        return -1;
    }
    const uint64_t need = static_cast<uint64_t>(m_nOutLength) + n;
    if (need > m_nOutCapacity && !Grow(need)) return -1;
    std::memcpy(m_pOut + m_nOutLength, bytes, n);
    m_nOutLength += n;
    m_pOut[m_nOutLength] = 0;
    return static_cast<int>(n);
}

}  // namespace zmengine
