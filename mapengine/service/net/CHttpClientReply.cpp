#include <cassert>
#include <cstdint>
#include <cstring>

#include "HttpClient.h"
#include "VMutex.h"
#include "VMem.h"
#include "VXml.h"
#include "VZip.h"

namespace zmengine {

namespace {

typedef CVMutexHold Hold;

// Results of the read and the completion test beyond the socket's own.
const int kBufferFull = -100;
const int kClosing = -101;
const int kBlockRefused = -102;
const int kEnded = -2;         // the test already ended the request
const int kFull = -1;          // the reply can never fit the buffer
const int kBadChunk = -3;
// The next block offset of a reply answered whole: no block comes after it.
const int kWholeReply = 0x7FFFFFFF;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const WideName kTransferEncoding("transfer-encoding"), kContentLength("content-length"),
    kContentRange("content-range"), kContentEncoding("content-encoding"), kLocation("location"), kGzip("gzip");

bool IsChunked(CHttpClient* client, tagClientSocket* c) {
    static const WideName kChunked("chunked");
    const CVString* v = client->StoredResHeader(c, kTransferEncoding);
    return v && v->CompareNoCase(kChunked) == 0;
}

// The units of a header text as CVString(const char*) would make them, from
// bytes[0, n) with no zero among them: ASCII is widened into `wide`,
// anything else goes through the code page into `fallback`, by way of a
// zero-terminated copy in `scratch` (made on first need, n + 1 bytes or
// more; when memory runs out for it, *failed is set). Names are lower-cased
// as they are stored.
const unsigned short* HeaderUnits(const char* bytes, int n, unsigned short (&wide)[256], CVString& fallback,
                                  char*& scratch, int scratchSize, bool lower, bool* failed) {
    bool ascii = n > 0 && n < 256;
    for (int i = 0; ascii && i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == 0 || b >= 0x80) {
            ascii = false;
            break;
        }
        wide[i] = (lower && b >= 'A' && b <= 'Z') ? static_cast<unsigned short>(b + 32) : b;
    }
    if (ascii) {
        wide[n] = 0;
        return wide;
    }
    if (!scratch) scratch = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(scratchSize)));
    if (!scratch) {
        *failed = true;
        return nullptr;
    }
    std::memcpy(scratch, bytes, static_cast<size_t>(n));
    scratch[n] = 0;
    fallback = scratch;
    if (lower) fallback.MakeLower();
    return fallback;
}

bool SameUnits(const unsigned short* a, const unsigned short* b) {
    if (!a || !b) return a == b;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The registered buffer cleared with `data` at its start: only the bytes
// past the data are zeroed, the others are overwritten anyway.
void ClearAndPlace(char* buffer, int capacity, const char* data, int length) {
    assert(length >= 0 && length <= capacity);
    std::memcpy(buffer, data, static_cast<size_t>(length));
    std::memset(buffer + length, 0, static_cast<size_t>(capacity - length));
}

bool NameIs(tag_XML_NodeInfo* n, const char* name) {
    return n && n->type == XML_NODE_ELEMENT && n->text.Compare(name) == 0;
}

bool NonEmpty(const CVString* s) { return s && !s->IsEmpty(); }

// Two Content-Length values that give the same number.
bool SameLength(const CVString& a, const CVString& b) {
    int64_t v[2] = {-1, -1};
    const CVString* text[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        const CVString& t = *text[k];
        int i = 0;
        while (i < t.GetLength() && (t[i] == ' ' || t[i] == '\t')) ++i;
        int64_t n = 0;
        int digits = 0;
        for (; i < t.GetLength() && t[i] >= '0' && t[i] <= '9' && n <= 0x7FFFFFFF; ++i, ++digits)
            n = n * 10 + (t[i] - '0');
        while (i < t.GetLength() && (t[i] == ' ' || t[i] == '\t')) ++i;
        if (digits && i == t.GetLength() && n <= 0x7FFFFFFF) v[k] = n;
    }
    return v[0] >= 0 && v[0] == v[1];
}

// The end of the header (past its empty line) in bytes[from, length), or -1.
int HeaderEnd(const char* bytes, int from, int length) {
    for (int i = from; i + 4 <= length;) {
        const void* cr = std::memchr(bytes + i, '\r', static_cast<size_t>(length - 3 - i));
        if (!cr) return -1;
        i = static_cast<int>(static_cast<const char*>(cr) - bytes);
        if (std::memcmp(bytes + i, "\r\n\r\n", 4) == 0) return i + 4;
        ++i;
    }
    return -1;
}

// A "card" with a forward link on entering: the page an operator's gateway
// shows instead of the reply.
bool IsGatewayPage(const char* bytes, int length) {
    char* text = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(length) + 1));
    if (!text) return false;
    std::memcpy(text, bytes, static_cast<size_t>(length));
    text[length] = 0;
    CVString doc(text);
    CVMem::Deallocate(text);
    tag_XML_NodeInfo* root = xmlParseBuff(doc);
    bool found = false;
    static const unsigned short kForward[] = {'o', 'n', 'e', 'n', 't', 'e', 'r', 'f', 'o', 'r', 'w', 'a', 'r', 'd', 0};
    static const unsigned short kHref[] = {'h', 'r', 'e', 'f', 0};
    for (tag_XML_NodeInfo* wml = root; wml && !found; wml = wml->next) {
        if (!NameIs(wml, "wml")) continue;
        for (tag_XML_NodeInfo* card = wml->children; card && !found; card = card->next) {
            if (!NameIs(card, "card")) continue;
            if (NonEmpty(xmlGetProp(root, card->children, kForward))) found = true;
            for (tag_XML_NodeInfo* ev = card->children; ev && !found; ev = ev->next) {
                if (!NameIs(ev, "onevent")) continue;
                for (tag_XML_NodeInfo* go = ev->children; go && !found; go = go->next)
                    if (NameIs(go, "go") && NonEmpty(xmlGetProp(root, go->children, kHref))) found = true;
            }
        }
    }
    if (root) xmlFreeDoc(root);
    return found;
}

}  // namespace

// ---------------------------------------------------------------- reading

// How far this connection may write: never past the buffer, and for a reply
// of known length one byte past its end, so that a longer one is seen.
int CHttpClient::ReceiveLimit(tagClientSocket* c) {
    int limit = c->m_nCapacity;
    if (c->m_bHeaderDone && c->m_nBodyLength >= 0) {
        const int64_t end = static_cast<int64_t>(c->m_nBlockStart) + c->m_nBodyLength + 1;
        if (end < limit) limit = static_cast<int>(end);
    }
    return limit;
}

namespace {

// A decimal number of at most 10 digits below 2^31 at text[i]; -1 when
// there is none. i moves past it.
int64_t RangeNumber(const CVString& text, int& i) {
    int64_t v = 0;
    int digits = 0;
    for (; i < text.GetLength() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (++digits > 10) return -1;
        v = v * 10 + (text[i] - '0');
    }
    return digits && v <= 0x7FFFFFFF ? v : -1;
}

// "bytes first-last/total" and nothing else; a total of "*" is refused.
bool ParseContentRange(const CVString& v, int64_t& first, int64_t& last, int64_t& total) {
    int i = 0;
    const int n = v.GetLength();
    while (i < n && (v[i] == ' ' || v[i] == '\t')) ++i;
    static const char kUnit[] = "bytes ";
    for (int k = 0; kUnit[k]; ++k, ++i)
        if (i >= n || (v[i] | 0x20) != (kUnit[k] | 0x20)) return false;
    while (i < n && v[i] == ' ') ++i;
    first = RangeNumber(v, i);
    if (first < 0 || i >= n || v[i] != '-') return false;
    ++i;
    last = RangeNumber(v, i);
    if (last < 0 || i >= n || v[i] != '/') return false;
    ++i;
    total = RangeNumber(v, i);
    while (i < n && (v[i] == ' ' || v[i] == '\t')) ++i;
    return total >= 0 && i == n && first <= last && last < total;
}

}  // namespace

// What the reply's framing says of its body, and whether a GET takes it:
// a block only as the exact range it asked for, of the same whole reply
// as the blocks before it; a whole reply (any other status) only on
// connection 0, which ends the fetching of blocks. A length that does not
// parse, a status that is not a final one, or a chunked block is refused.
int CHttpClient::HeaderAccepted(tagClientSocket* c) {
    if (c->m_bBadLength || c->m_nStatus < 200 || c->m_nStatus > 999) return 0;
    int length = -1;
    if (StoredResHeader(c, kContentLength)) {
        length = GetResContentLength(c);
        if (length < 0) return 0;
    }
    const bool chunked = IsChunked(this, c);
    if (chunked) length = -1;
    if (c->m_nStatus == 204 || c->m_nStatus == 304) length = 0;
    c->m_nBodyLength = length;
    if (m_nMethod != 0) {
        m_nReplyTotal = length;
        return 1;
    }
    if (c->m_nStatus == 206) {
        int64_t first = 0, last = 0, total = 0;
        const CVString* range = StoredResHeader(c, kContentRange);
        if (chunked || !range || !ParseContentRange(*range, first, last, total))
            return 0;
        const int64_t askedLast = static_cast<int64_t>(c->m_nBlockStart / kBlockSize) * kBlockSize + kBlockSize - 1;
        if (first != c->m_nWritePos || last != (askedLast < total - 1 ? askedLast : total - 1)) return 0;
        if (length >= 0 && length != last - first + 1) return 0;
        if (m_nReplyTotal >= 0 && m_nReplyTotal != total) return 0;
        c->m_nBodyLength = static_cast<int>(last - first + 1);
        m_nReplyTotal = static_cast<int>(total);
        return 1;
    }
    if (c != &m_sockets[0]) return 0;
    c->m_nWritePos = 0;
    c->m_nBlockStart = 0;
    m_nNextBlock = kWholeReply;
    m_nReplyTotal = length;
    m_arrBlocks.SetSize(1);
    m_arrBlocks[0] = 0;
    m_sockets[1].Close();
    m_sockets[2].Close();
    return 1;
}

int CHttpClient::ReadHttpResponseData(tagClientSocket* c) {
    Hold r(m_requestLock);
    Hold b(m_bufferLock);
    if (c->IsClosing()) return kClosing;
    if (!c->m_bHeaderDone) {
        if (!c->m_pHeader) {
            c->m_pHeader = static_cast<char*>(CVMem::Allocate(kFirstHeaderBuffer));
            if (!c->m_pHeader) return kBufferFull;
            c->m_nHeaderCapacity = kFirstHeaderBuffer;
        }
        if (c->m_nHeaderLength >= c->m_nHeaderCapacity) {
            if (c->m_nHeaderCapacity >= kMaxHeaderBuffer) return kBufferFull;
            int grown = c->m_nHeaderCapacity * 2;
            if (grown > kMaxHeaderBuffer) grown = kMaxHeaderBuffer;
            char* more = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(grown)));
            if (!more) return kBufferFull;
            std::memcpy(more, c->m_pHeader, static_cast<size_t>(c->m_nHeaderLength));
            CVMem::Deallocate(c->m_pHeader);
            c->m_pHeader = more;
            c->m_nHeaderCapacity = grown;
        }
        const int got = c->Recv(c->m_pHeader + c->m_nHeaderLength, c->m_nHeaderCapacity - c->m_nHeaderLength);
        if (got <= 0) return got;
        const int previous = c->m_nHeaderLength;
        c->m_nHeaderLength += got;
        int from = previous - 4;
        if (from < 0) from = 0;
        int end;
        for (;;) {
            end = HeaderEnd(c->m_pHeader, from, c->m_nHeaderLength);
            if (end < 0) return got;
            const int held = c->m_nHeaderLength;
            c->m_nHeaderLength = end;
            PharseHttpResHeader(c);
            c->m_nHeaderLength = held;
            if (c->m_nStatus < 100 || c->m_nStatus >= 200 || c->m_nStatus == 101) break;
            // An interim reply (100 Continue and the like) has no body: it
            // is dropped and what follows it is read as the reply.
            std::memmove(c->m_pHeader, c->m_pHeader + end, static_cast<size_t>(held - end));
            c->m_nHeaderLength = held - end;
            c->m_resHeaders.RemoveAllKept();
            c->m_bBadLength = 0;
            c->m_nStatus = 0;
            from = 0;
        }
        const int extra = c->m_nHeaderLength - end;
        c->m_nHeaderLength = end;
        c->m_bHeaderDone = 1;
        if (!HeaderAccepted(c)) return kBlockRefused;
        int room = ReceiveLimit(c) - c->m_nWritePos;
        if (!c->m_pBody || room < 0) room = 0;
        const int moved = extra < room ? extra : room;
        if (moved > 0) std::memcpy(c->m_pBody + c->m_nWritePos, c->m_pHeader + end, static_cast<size_t>(moved));
        c->m_nWritePos += moved;
        if (c == &m_sockets[0] && m_nMethod == 0 && m_nNextBlock == kBlockSize) {
            const int total = m_nReplyTotal;
            for (int i = 1; i <= 2; ++i) {
                if (total <= m_nNextBlock || m_nNextBlock >= m_nCapacity) break;
                tagClientSocket* next = &m_sockets[i];
                next->m_nWritePos = m_nNextBlock;
                m_nNextBlock += kBlockSize;
                m_arrBlocks.SetAtGrow(m_arrBlocks.GetSize(), 0);
                RepeatLastReq(0, next);
            }
        }
        return got;
    }
    if (!c->m_pBody || c->m_nWritePos >= c->m_nCapacity) return kBufferFull;
    const int room = ReceiveLimit(c) - c->m_nWritePos;
    if (room <= 0) return kBufferFull;
    const int got = c->Recv(c->m_pBody + c->m_nWritePos, room);
    if (got > 0) c->m_nWritePos += got;
    return got;
}

void CHttpClient::PharseHttpResHeader(tagClientSocket* c) {
    const char* h = c->m_pHeader;
    const int n = c->m_nHeaderLength;
    int i = 0;
    while (i < n && h[i] != ' ' && h[i] != '\r') ++i;
    if (i < n && h[i] == ' ') ++i;
    char code[10] = {};
    for (int k = 0; k < 9 && i < n && h[i] != ' ' && h[i] != '\r'; ++k, ++i) code[k] = h[i];
    int status = 0;
    for (int k = 0; code[k] >= '0' && code[k] <= '9'; ++k) status = status * 10 + (code[k] - '0');
    c->m_nStatus = status;
    while (i < n && h[i] != '\n') ++i;
    ++i;
    // Only a header with other than ASCII text needs the scratch copy.
    char* line = nullptr;
    const int lineSize = n + 1;
    while (i < n) {
        int eol = i;
        while (eol < n && h[eol] != '\r') ++eol;
        if (eol >= n) break;
        if (eol == i) break;  // the empty line
        int colon = i;
        while (colon < eol && h[colon] != ':') ++colon;
        if (colon < eol) {
            unsigned short nameUnits[256], valueUnits[256];
            CVString nameText, valueText;
            bool failed = false;
            const unsigned short* name =
                HeaderUnits(h + i, colon - i, nameUnits, nameText, line, lineSize, true, &failed);
            int v = colon + 1;
            while (v < eol && (h[v] == ' ' || h[v] == '\t')) ++v;
            const unsigned short* value =
                failed ? nullptr : HeaderUnits(h + v, eol - v, valueUnits, valueText, line, lineSize, false, &failed);
            if (failed) {
                // Out of memory: no header is kept, as when nothing could be read.
                c->m_resHeaders.RemoveAll();
                c->m_bBadLength = 0;
                CVMem::Deallocate(line);
                return;
            }
            CVString before;
            // Two lengths that differ leave the body's end unknown.
            if (SameUnits(name, kContentLength) && c->m_resHeaders.Lookup(name, before) &&
                !SameLength(before, CVString(value)))
                c->m_bBadLength = 1;
            c->m_resHeaders.SetAtKept(name, value);
        }
        i = eol + 1;
        if (i < n && h[i] == '\n') ++i;
    }
    CVMem::Deallocate(line);
    GetResContentLength(c);
}

// ---------------------------------------------------------------- completion

// Walks the chunks in the first received bytes: 1 complete (decoded length
// in *decoded, data copied to out when given), 0 more to come, kBadChunk for
// a size line or chunk end that is not what the format allows.
int CHttpClient::ChunkWalk(tagClientSocket* c, int received, char* out, int* decoded) {
    const char* b = c->m_pBody;
    if (!b) return 0;
    const int64_t n = received;
    int64_t pos = 0;
    int64_t total = 0;
    for (;;) {
        uint64_t size = 0;
        int digits = 0;       // leading zeros aside
        bool sized = false;
        while (pos < n && HexValue(b[pos]) >= 0) {
            const int d = HexValue(b[pos]);
            if ((digits || d) && ++digits > 15) return kBadChunk;
            size = size * 16 + static_cast<uint64_t>(d);
            sized = true;
            ++pos;
        }
        if (pos >= n) return 0;
        if (!sized) return kBadChunk;
        if (b[pos] == ';') {
            int ext = 0;
            while (pos < n && b[pos] != '\r') {
                if (++ext > 256) return kBadChunk;
                ++pos;
            }
            if (pos >= n) return 0;
        }
        if (b[pos] != '\r') return kBadChunk;
        if (pos + 1 >= n) return 0;
        if (b[pos + 1] != '\n') return kBadChunk;
        pos += 2;
        if (size == 0) {
            // Trailer fields, each a line with a colon, then the empty line.
            for (;;) {
                if (pos + 2 > n) return 0;
                if (b[pos] == '\r' && b[pos + 1] == '\n') {
                    if (decoded) *decoded = static_cast<int>(total);
                    return 1;
                }
                int64_t eol = pos;
                bool colon = false;
                while (eol < n && b[eol] != '\r') {
                    if (b[eol] == '\n') return kBadChunk;
                    colon |= b[eol] == ':';
                    ++eol;
                }
                if (eol + 1 >= n) return 0;
                if (b[eol + 1] != '\n' || !colon) return kBadChunk;
                pos = eol + 2;
            }
        }
        if (size > static_cast<uint64_t>(n - pos)) return 0;
        const int64_t s = static_cast<int64_t>(size);
        if (pos + s + 2 > n) return 0;
        if (b[pos + s] != '\r' || b[pos + s + 1] != '\n') return kBadChunk;
        if (out) std::memcpy(out + total, b + pos, static_cast<size_t>(s));
        total += s;
        pos += s + 2;
    }
}

// The blocks complete from the first on, and the part of this connection's
// block that has arrived when it is the first incomplete one.
int CHttpClient::ContiguousLength(tagClientSocket* c, int index, int own) {
    int64_t sum = 0;
    for (int i = 0; i < m_arrBlocks.GetSize(); ++i) {
        if (m_arrBlocks[i] > 0) {
            sum += m_arrBlocks[i];
            continue;
        }
        if (i == index) sum += own;
        break;
    }
    (void)c;
    return sum > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(sum);
}

int CHttpClient::IsReadFinished(tagClientSocket* c) {
    Hold r(m_requestLock);
    Hold b(m_bufferLock);
    if (!c->m_bHeaderDone) return 0;
    const int length = c->m_nBodyLength;
    if (length >= 0) {
        const int received = c->m_nWritePos - c->m_nBlockStart;
        const int total = m_nReplyTotal;
        if (received == length) {
            const int index = c->m_nBlockStart / kBlockSize;
            if (index >= m_arrBlocks.GetSize()) m_arrBlocks.SetSize(index + 1);
            m_arrBlocks[index] = c->m_nWritePos - index * kBlockSize;
            c->SetSocketState(ESocketKeepAlive);
            if (m_nMethod == 0 && m_nNextBlock < total && m_nNextBlock < m_nCapacity) {
                c->m_nWritePos = m_nNextBlock;
                m_nNextBlock += kBlockSize;
                m_arrBlocks.SetAtGrow(m_arrBlocks.GetSize(), 0);
                RepeatLastReq(0, c);
            }
        } else if (received > length) {
            if (m_pLength) *m_pLength = 0;
            CancelRequest(nullptr);
            Post(HTTP_EVT_CONNECT_FAILED);
            m_nFailures = 0;
            return kEnded;
        }
        const int index = c->m_nBlockStart / kBlockSize;
        const int sum = ContiguousLength(c, index, c->m_nWritePos - index * kBlockSize);
        if (m_pLength) *m_pLength = static_cast<unsigned int>(sum);
        if (sum == total) {
            c->SetSocketState(ESocketKeepAlive);
            return 1;
        }
        if (total > m_nCapacity && sum >= m_nCapacity) return kFull;
        return 0;
    }
    const int received = c->m_nWritePos - c->m_nBlockStart;
    if (m_pLength) *m_pLength = static_cast<unsigned int>(received);
    if (IsChunked(this, c)) {
        const int walked = ChunkWalk(c, received, nullptr, nullptr);
        if (walked == 1) {
            c->SetSocketState(ESocketKeepAlive);
            return 1;
        }
        if (walked < 0) return kBadChunk;
    }
    return 0;
}

int CHttpClient::PharseChunkedData(tagClientSocket* c) {
    Hold b(m_bufferLock);
    if (!IsChunked(this, c) || !m_pBuffer) return 1;
    const int received = c->m_nWritePos - c->m_nBlockStart;
    char* tmp = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(received) + 1));
    if (!tmp) return 0;
    int decoded = 0;
    if (ChunkWalk(c, received, tmp, &decoded) != 1) {
        CVMem::Deallocate(tmp);
        return 0;
    }
    ClearAndPlace(m_pBuffer, m_nCapacity, tmp, decoded);
    CVMem::Deallocate(tmp);
    c->m_nWritePos = decoded;
    c->m_nContentLength = decoded;
    if (m_pLength) *m_pLength = static_cast<unsigned int>(decoded);
    return 1;
}

int CHttpClient::UnCompressResData(tagClientSocket* c) {
    Hold r(m_requestLock);
    Hold b(m_bufferLock);
    const CVString* encoding = StoredResHeader(c, kContentEncoding);
    if (!encoding || encoding->CompareNoCase(kGzip) != 0) return 1;
    if (!m_pLength || *m_pLength == 0 || !m_pBuffer) return 1;
    char* out = nullptr;
    unsigned int outLength = 0;
    if (!UncompressGzip(m_pBuffer, *m_pLength, &out, &outLength, static_cast<unsigned int>(m_nCapacity)) ||
        outLength > static_cast<unsigned int>(m_nCapacity)) {
        CVMem::Deallocate(out);
        return 0;
    }
    ClearAndPlace(m_pBuffer, m_nCapacity, out, static_cast<int>(outLength));
    CVMem::Deallocate(out);
    *m_pLength = outLength;
    return 1;
}

int CHttpClient::Process302orWapXML(tagClientSocket* c) {
    if (c->m_nStatus == 302) {
        CVString location;
        if (ResHeader(c, kLocation, location) && !location.IsEmpty()) {
            m_strRedirectUrl = location;
            Post(HTTP_EVT_REDIRECT);
            return 1;
        }
    }
    if (m_strProxy.IsEmpty() || !m_pBuffer || !m_pLength) return 0;
    const unsigned int length = *m_pLength;
    if (length == 0 || length > 2048 || m_pBuffer[0] != '<') return 0;
    if (GetResContentType(c).Find("text") < 0) return 0;
    if (!IsGatewayPage(m_pBuffer, static_cast<int>(length))) return 0;
    m_strRedirectUrl = m_strLastReqUrl;
    Post(HTTP_EVT_REDIRECT);
    return 1;
}

void CHttpClient::Complete(tagClientSocket* c) {
    if (!PharseChunkedData(c)) {
        GiveUp(HTTP_EVT_RECV_FAILED);
        return;
    }
    if (!UnCompressResData(c)) {
        CancelRequest(c);
        Post(HTTP_EVT_BUFFER_FULL);
        return;
    }
    if (Process302orWapXML(c)) return;
    m_nFailures = 0;
    m_nRedirects = 0;
    CancelRequest(c);
    Post(HTTP_EVT_DONE);
}

// ---------------------------------------------------------------- callback

// The last request stays known after a give-up, so that it can be repeated.
void CHttpClient::GiveUp(unsigned int message) {
    CVString url = m_strLastReqUrl;
    CancelRequest(nullptr);
    m_strLastReqUrl = url;
    Post(message);
    m_nFailures = 0;
}

// Failures in a row are limited, and so are failures in all and the
// request's time: a peer that sends a little and then fails would
// otherwise keep a request going for ever.
void CHttpClient::Retry(tagClientSocket* c, unsigned int message) {
    ++m_nAttempts;
    if (++m_nFailures < m_nMaxFailures && m_nAttempts < kMaxAttempts && !DeadlinePassed()) {
        // A body without a length cannot be resumed by range, and a whole
        // reply resumed by one would be one block of a reply that was never
        // split into blocks: both start again as a new GET would.
        if (m_nMethod == 0 && c == &m_sockets[0] && c->m_bHeaderDone &&
            (c->m_nBodyLength < 0 || m_nNextBlock == kWholeReply)) {
            Hold b(m_bufferLock);
            c->m_nWritePos = 0;
            c->m_nBlockStart = 0;
            m_nNextBlock = kBlockSize;
            m_nReplyTotal = -1;
            m_arrBlocks.SetSize(1);
            m_arrBlocks[0] = 0;
        }
        CVString url = m_strLastReqUrl;
        CancelRequest(c);
        m_strLastReqUrl = url;
        m_bRetrying = 1;
        RepeatLastReq(0, c);
        m_bRetrying = 0;
    } else {
        GiveUp(message);
    }
}

// The event a request gets when its time runs out, by what it was doing.
unsigned int CHttpClient::DeadlineEvent(tagClientSocket* c) {
    switch (c->GetSocketState()) {
        case ESocketNone:
        case ESocketConnecting:
        case ESocketConnectFailed:
            return HTTP_EVT_CONNECT_FAILED;
        case ESocketConnected:
        case ESocketSending:
        case ESocketSendTimeOut:
            return HTTP_EVT_SEND_FAILED;
        case ESocketSendDone:
            return c->m_nSent < c->m_nReqLength ? HTTP_EVT_SEND_FAILED : HTTP_EVT_RECV_FAILED;
        default:
            return HTTP_EVT_RECV_FAILED;
    }
}

void CHttpClient::AfterRead(tagClientSocket* c, int read, bool fromSent) {
    if (read == kBlockRefused) {
        GiveUp(HTTP_EVT_RECV_FAILED);
        return;
    }
    const int finished = IsReadFinished(c);
    if (finished == 1) {
        Complete(c);
        return;
    }
    if (finished == kEnded) return;
    if (finished == kFull) {
        GiveUp(HTTP_EVT_BUFFER_FULL);
        return;
    }
    if (finished == kBadChunk) {
        GiveUp(HTTP_EVT_RECV_FAILED);
        return;
    }
    if (read > 0) {
        m_nFailures = 0;
        if (m_bNeedReceivedMsg) Post(HTTP_EVT_DATA);
        return;
    }
    if (read == -2) return;
    if (read == kBufferFull) {
        // Every connection stops: the reply cannot be used beyond what is
        // contiguous, and one 1007 is enough.
        GiveUp(HTTP_EVT_BUFFER_FULL);
        return;
    }
    if (read == 0 && !fromSent && c->m_bHeaderDone && c->m_nBodyLength < 0 && !IsChunked(this, c)) {
        // A body without a length ends where the peer closes.
        Complete(c);
        return;
    }
    if (read == -1 || (read == 0 && !fromSent)) {
        Retry(c, HTTP_EVT_RECV_FAILED);
        return;
    }
    CancelRequest(c);
    Post(HTTP_EVT_RECV_FAILED);
}

int CHttpClient::InternalSocketCallBack(tagClientSocket* c) {
    // The request lock first, then the buffer lock, as on the request path.
    Hold r(m_requestLock);
    if (c->IsClosing() || m_bEnded) return 0;
    if (DeadlinePassed()) {
        GiveUp(DeadlineEvent(c));
        return 0;
    }
    switch (c->GetSocketState()) {
        case ESocketConnected: {
            if (SendHttpRequestData(c) < 0)
                Retry(c, HTTP_EVT_SEND_FAILED);
            else
                m_nFailures = 0;
            PostNetStatusToUI(c);
            break;
        }
        case ESocketReadable:
            AfterRead(c, ReadHttpResponseData(c), false);
            break;
        case ESocketSendDone:
            if (c->m_nSent >= c->m_nReqLength) {
                const int read = ReadHttpResponseData(c);
                PostNetStatusToUI(c);
                AfterRead(c, read, true);
            } else if (SendHttpRequestData(c) < 0) {
                Retry(c, HTTP_EVT_SEND_FAILED);
            } else {
                m_nFailures = 0;
            }
            break;
        case ESocketConnectFailed:
            Retry(c, HTTP_EVT_CONNECT_FAILED);
            break;
        case ESocketRecvEnd:
            Retry(c, HTTP_EVT_RECV_FAILED);
            break;
        case ESocketSendTimeOut:
            Retry(c, HTTP_EVT_SEND_FAILED);
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace zmengine
