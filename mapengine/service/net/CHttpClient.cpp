/*
 * Runs HTTP requests over three client sockets. RequestGet and RequestPost check the network,
 * cancel what is running, reset the connection state, work out the target and start connecting;
 * the request text is built later, when SendHttpRequestData first runs for the connection. GETs go
 * through a gateway in byte ranges, while a POST uses the first socket alone. Outcomes leave as
 * scheduler messages with the request type and id. Request state is under m_requestLock and buffer
 * state under m_bufferLock, taken in that order where both are needed, and both are re-entered by
 * nested calls, so they must be recursive.
 */
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "AndroidScheduler.h"
#include "HttpClient.h"
#include "VMutex.h"
#include "ServiceHosts.h"
#include "VCMMap.h"
#include "VGlobalMan.h"
#include "VMem.h"
#include "VThread.h"

namespace zmengine {

namespace {

typedef CVMutexHold Hold;

// The code-page 0 bytes of a text in a new engine block (zero-terminated).
char* Narrow(const CVString& text, int* length) {
    const unsigned short* units = text;
    const int n = text.GetLength();
    // The first conversion only measures. An empty text is given a size of 1, so that it yields an
    // empty string instead of the null that means failure.
    const int need = n > 0 ? VUtil_WideCharToMultiByte(0, units, n, nullptr, 0, nullptr, nullptr) : 1;
    if (need <= 0) return nullptr;
    char* out = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(need) + 1));
    if (!out) return nullptr;
    // The block is one byte longer than the converted text, and clearing it supplies the
    // terminator. The caller frees the block with CVMem::Deallocate.
    std::memset(out, 0, static_cast<size_t>(need) + 1);
    if (n > 0) VUtil_WideCharToMultiByte(0, units, n, out, need, nullptr, nullptr);
    if (length) *length = static_cast<int>(std::strlen(out));
    return out;
}

CVString Decimal(long v) {
    // The longest 64-bit value takes 20 characters with its sign, so 24 bytes hold it and the
    // terminator.
    char b[24];
    std::snprintf(b, sizeof b, "%ld", v);
    return CVString(b);
}

bool SocketClosing(tagClientSocket* c) { return c->IsClosing() != 0; }

// The code-page 0 bytes of a request text, put together piece by piece.
// ASCII units are copied as they stand; a piece with other units goes
// through the code-page conversion, which converts unit by unit and stops
// at a zero unit, so the pieces give the bytes the whole text would.
class RequestBytes {
public:
    RequestBytes() = default;
    ~RequestBytes() { CVMem::Deallocate(m_pBytes); }
    void Add(const char* text, int n) {
        if (!Room(n)) return;
        std::memcpy(m_pBytes + m_nLength, text, static_cast<size_t>(n));
        m_nLength += n;
    }
    void Add(const char* text) { Add(text, static_cast<int>(std::strlen(text))); }
    void Add(const CVString& text) { Add(static_cast<const unsigned short*>(text), text.GetLength()); }
    void Add(const unsigned short* units, int n) {
        if (!units || !Room(n)) return;
        // The ASCII run in locals: a store through the byte pointer could
        // otherwise change the length as far as the compiler knows.
        char* out = m_pBytes + m_nLength;
        int i = 0;
        while (i < n && units[i] != 0 && units[i] < 0x80) {
            out[i] = static_cast<char>(units[i]);
            ++i;
        }
        m_nLength += i;
        // The ASCII run ended at a unit that needs converting, so the whole rest of the piece is
        // converted from there, including any later ASCII.
        if (i < n && units[i] != 0) {
            const int need = VUtil_WideCharToMultiByte(0, units + i, n - i, nullptr, 0, nullptr, nullptr);
            if (need <= 0 || !Room(need)) return;
            // The write position is taken from m_pBytes again because Room may have moved the
            // bytes to a new block, which leaves the local pointer stale.
            m_nLength += VUtil_WideCharToMultiByte(0, units + i, n - i, m_pBytes + m_nLength, need, nullptr, nullptr);
        }
    }
    // The zero-terminated bytes, now the caller's; null when memory ran out.
    char* Take(int* length) {
        // Room for the terminator is asked for here, and the reported length leaves it out. After
        // a successful Take nothing more may be added, since the length and capacity still
        // describe the block given away.
        if (m_bFailed || !Room(1)) return nullptr;
        m_pBytes[m_nLength] = 0;
        if (length) *length = m_nLength;
        char* out = m_pBytes;
        m_pBytes = nullptr;
        return out;
    }

    RequestBytes(const RequestBytes&) = delete;
    RequestBytes& operator=(const RequestBytes&) = delete;

private:
    // Makes space for n more bytes, doubling from 512: with 500 bytes held and 900 to come, 1400
    // are needed and the block becomes 2048. A failed allocation is remembered, so later pieces
    // are ignored and Take returns null, and callers need not check each Add.
    bool Room(int n) {
        if (m_bFailed) return false;
        if (m_nLength + n <= m_nCapacity) return true;
        int grown = m_nCapacity ? m_nCapacity * 2 : 512;
        while (grown < m_nLength + n) grown *= 2;
        char* more = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(grown)));
        if (!more) {
            m_bFailed = true;
            return false;
        }
        if (m_nLength) std::memcpy(more, m_pBytes, static_cast<size_t>(m_nLength));
        CVMem::Deallocate(m_pBytes);
        m_pBytes = more;
        m_nCapacity = grown;
        return true;
    }

    char* m_pBytes = nullptr;
    int m_nLength = 0;
    int m_nCapacity = 0;
    bool m_bFailed = false;
};

}  // namespace

// Header names as wide texts, made once: the request path sets and looks
// them up for every block.
const WideName kHdrHost("Host"), kHdrAccept("Accept"), kHdrCacheControl("Cache-Control"),
    kHdrUserAgent("User-Agent"), kHdrConnection("Connection"), kHdrRange("Range"),
    kHdrAcceptEncoding("Accept-Encoding"), kHdrOnlineHost("X-Online-Host"), kHdrContentLength("Content-Length"),
    kHdrContentType("Content-Type");
// Reply headers are looked up by lower-case names, so these are written that way, unlike the
// request names above.
const WideName kResContentLength("content-length"), kResContentRange("content-range"),
    kResContentType("content-type");

// ---------------------------------------------------------------- connection

tagClientSocket::tagClientSocket()
    : m_pOwner(nullptr),
      m_pReqBytes(nullptr),
      m_nReqLength(0),
      m_nSent(0),
      m_pBody(nullptr),
      m_nWritePos(0),
      m_nBlockStart(0),
      m_nCapacity(0),
      m_bHeaderDone(0),
      m_pHeader(nullptr),
      m_nHeaderLength(0),
      m_nHeaderCapacity(0),
      m_nStatus(0),
      m_nContentLength(-1),
      m_nBodyLength(-1),
      m_bBadLength(0),
      m_resHeaders(10),
      m_reqHeaders(10) {}

int tagClientSocket::IsClosing() const {
    m_lock.Lock(CVMutex::kInfinite);
    const int closing = m_bClosing;
    m_lock.Unlock();
    return closing;
}

// The body pointer is left alone, because it leads into the buffer registered by the client's
// user.
tagClientSocket::~tagClientSocket() {
    CVMem::Deallocate(m_pReqBytes);
    CVMem::Deallocate(m_pHeader);
}

// ---------------------------------------------------------------- set-up

CHttpClient::CHttpClient()
    : m_pBuffer(nullptr),
      m_pLength(nullptr),
      m_nCapacity(0),
      m_nNextBlock(0),
      m_nMethod(0),
      m_bUseGzip(0),
      m_strVersion("1.1"),
      m_nPort(80),
      m_postParams(10),
      m_nFailures(0),
      m_nRequestType(-1),
      m_nRequestId(0),
      m_bNeedReceivedMsg(0),
      m_bNotify(0),
      m_nMaxFailures(3),
      m_nRedirects(0),
      m_bFollowing(0),
      m_nAttempts(0),
      m_nStartTick(0),
      m_nDeadlineMs(kDefaultDeadlineMs),
      m_bEnded(0),
      m_nReplyTotal(-1),
      m_bRetrying(0) {
    // The socket callback is static and finds its client through this pointer.
    for (auto& s : m_sockets) s.m_pOwner = this;
}

// A client destroyed without UnInit must not stay in the socket table.
CHttpClient::~CHttpClient() {
    if (CVSocketMan* man = NetSocketMan())
        for (auto& s : m_sockets) man->RemoveSocket(&s);
    Hold r(m_requestLock);
    Hold b(m_bufferLock);
    tagClientSocket& c = m_sockets[0];
    c.m_bHeaderDone = 0;
    c.m_nWritePos = 0;
    c.m_nHeaderLength = 0;
    c.m_nSent = 0;
    c.m_resHeaders.RemoveAll();
    CVMem::Deallocate(c.m_pReqBytes);
    // The sockets' own destructors run after this body and free the same fields, so each pointer
    // freed here has to be cleared or its block would be freed twice.
    c.m_pReqBytes = nullptr;
    for (auto& s : m_sockets) {
        CVMem::Deallocate(s.m_pHeader);
        s.m_pHeader = nullptr;
    }
}

int CHttpClient::Init() {
    CVSocketMan* man = NetSocketMan();
    if (!man) return 1;
    for (auto& s : m_sockets) man->AddSocket(&s);
    return 1;
}

// The sockets leave the manager before the client's locks are taken: the
// socket thread runs callbacks holding the manager's lock and then takes
// the client's, so the other order could deadlock. Once a socket is out of
// the table no callback can be running or start for it.
int CHttpClient::UnInit() {
    CVSocketMan* man = NetSocketMan();
    for (auto& s : m_sockets) {
        s.Close();
        if (man) man->RemoveSocket(&s);
    }
    Hold r(m_requestLock);
    if (CNetMan* net = NetManager()) {
        void* have = nullptr;
        // Another client may have registered under this type since, and its entry must stay. Only
        // an entry that still points here is removed.
        if (m_nRequestType >= 0 && net->Lookup(static_cast<unsigned short>(m_nRequestType), have) && have == this)
            net->RemoveHttpClient(static_cast<EN_HTTP_REQ_TYPE>(m_nRequestType));
    }
    Hold b(m_bufferLock);
    // The buffer and the length variable belong to whoever registered them. They are forgotten
    // rather than freed, and the zero capacities leave no room for further body bytes.
    m_pBuffer = nullptr;
    m_pLength = nullptr;
    m_nCapacity = 0;
    for (auto& s : m_sockets) {
        s.m_pBody = nullptr;
        s.m_nCapacity = 0;
        s.m_nWritePos = 0;
        s.m_nBlockStart = 0;
    }
    return 1;
}

void CHttpClient::SetRequestType(EN_HTTP_REQ_TYPE type) {
    CNetMan* net = NetManager();
    // A client is listed under one type at a time, so the old entry goes before the new one is
    // made. A negative type means it has not been listed yet.
    if (net && m_nRequestType >= 0) {
        void* have = nullptr;
        if (net->Lookup(static_cast<unsigned short>(m_nRequestType), have) && have == this)
            net->RemoveHttpClient(static_cast<EN_HTTP_REQ_TYPE>(m_nRequestType));
    }
    m_nRequestType = static_cast<int8_t>(type);
    if (net) net->AddHttpClient(type, this);
}

void CHttpClient::RegsiterBuffer(char* buffer, unsigned int* length, int capacity) {
    Hold r(m_requestLock);
    Hold b(m_bufferLock);
    // A null buffer or a negative capacity is registered as room for nothing.
    if (!buffer || capacity < 0) capacity = 0;
    m_arrBlocks.SetSize(0);
    for (auto& s : m_sockets) {
        // The sockets share one buffer from its start; each connection's write position decides
        // where its block lands.
        s.m_pBody = buffer;
        s.m_nWritePos = 0;
        s.m_nBlockStart = 0;
        s.m_nCapacity = capacity;
    }
    m_pBuffer = buffer;
    m_pLength = length;
    m_nCapacity = capacity;
    m_nNextBlock = 0;
}

void CHttpClient::SetDeadline(unsigned int ms) {
    Hold r(m_requestLock);
    m_nDeadlineMs = ms;
}

void CHttpClient::SetTimeOut(unsigned int ms) {
    for (auto& s : m_sockets) s.SetTimeOut(ms);
}

// ---------------------------------------------------------------- URL parts

int CHttpClient::ValidHostChar(char c) {
    // The colon is accepted so that a port stays part of the host text. GetHttpHostName and
    // GetHttpPort take the two apart later.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
           c == '.';
}

int CHttpClient::PharseURL(const char* url, CVString& protocol, CVString& host, CVString& path,
                           unsigned short& port) {
    // Splits a URL into its parts. With "maps:8080/a?b=1" after the scheme, host is "maps:8080",
    // port 8080 and path "/a?b=1"; "maps?b=1" gives the path "/?b=1". The first colon is taken as
    // the end of the scheme, so a URL that names a port must have a scheme too.
    port = 80;
    if (!url) return 0;
    const char* p = url;
    const char* colon = std::strchr(url, ':');
    if (colon) {
        char scheme[32] = {};
        const size_t n = static_cast<size_t>(colon - url);
        // A scheme longer than 31 characters is cut, and the zeroed array supplies the terminator.
        std::memcpy(scheme, url, n < sizeof scheme - 1 ? n : sizeof scheme - 1);
        protocol = scheme;
        protocol.MakeUpper();
        p = colon + 1;
    } else {
        protocol = "HTTP";
    }
    if (p[0] == '/' && p[1] == '/') p += 2;
    const char* h = p;
    while (*p && ValidHostChar(*p)) ++p;
    const size_t hostLength = static_cast<size_t>(p - h);
    char* hostText = static_cast<char*>(CVMem::Allocate(hostLength + 1));
    if (!hostText) return 0;
    std::memcpy(hostText, h, hostLength);
    hostText[hostLength] = 0;
    host = hostText;
    CVMem::Deallocate(hostText);
    port = GetHttpPort(host);
    if (*p == '/') {
        path = p;
    } else {
        path = "/";
        path += p;
    }
    return 1;
}

CVString CHttpClient::GetHttpHostName(const CVString& host) {
    const int colon = host.Find(':');
    return colon < 0 ? host : host.Left(colon);
}

unsigned short CHttpClient::GetHttpPort(const CVString& host) {
    // Reads the port after the first colon and falls back to 80: "maps:8080" gives 8080 and
    // "maps:81x" gives 81, while "maps:", "maps:0" and "maps:70000" give 80. The limit is tested
    // at each digit, so a long number cannot overflow.
    const int colon = host.Find(':');
    if (colon < 0) return 80;
    unsigned long v = 0;
    for (int i = colon + 1; i < host.GetLength(); ++i) {
        const unsigned short u = host[i];
        if (u < '0' || u > '9') break;
        v = v * 10 + (u - '0');
        if (v > 65535) return 80;
    }
    return v ? static_cast<unsigned short>(v) : 80;
}

// ---------------------------------------------------------------- events

void CHttpClient::Post(unsigned int message) {
    // The messages that finish a request are recognised by their place in the enumeration, so a
    // new event between these two would count as an end as well.
    if ((message >= HTTP_EVT_DONE && message <= HTTP_EVT_BUFFER_FULL) || message == HTTP_EVT_REDIRECT) m_bEnded = 1;
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    CVScheduler* s = man ? man->m_pScheduler : nullptr;
    if (s)
        s->PostMessage(EMSGTYPE_ENGINE, message, static_cast<unsigned int>(static_cast<int>(m_nRequestType)),
                       static_cast<long>(m_nRequestId));
}

void CHttpClient::PostNetStatusToUI(tagClientSocket* c) {
    if (!m_bNotify || !c) return;
    const int t = m_nRequestType;
    // Only these four request types report progress to the UI, and only while m_bNotify is set.
    if (t != 0 && t != 1 && t != 6 && t != 11) return;
    int value = 0;
    // Several socket states share one reported value, and states not listed post nothing.
    switch (static_cast<int>(c->GetSocketState())) {
        case 0: case 2: case 3: value = 3; break;
        case 4: case 5: case 6: case 12: value = 6; break;
        case 7: case 8: value = 8; break;
        default: return;
    }
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    if (man && man->m_pScheduler)
        man->m_pScheduler->PostMessage(EMSGTYPE_UI, HTTP_EVT_NET_STATUS, static_cast<unsigned int>(t), value);
}

// ---------------------------------------------------------------- requests

int CHttpClient::CreateNewSocket(tagClientSocket* c) {
    // A socket with an open handle that is not closing is used again as it is.
    if (c->GetSocketHandle() > 0 && !SocketClosing(c)) return 1;
    c->m_pOwner = this;
    return c->Create(VSOCK_STREAM, c, VISocketCallBack);
}

void CHttpClient::InitHttpContentAndFlag(tagClientSocket* connection) {
    Hold b(m_bufferLock);
    // Without a connection this is a new request: the first socket is used and the block list, the
    // reply length and the total are reset as well. With one, only that connection is reset and
    // the blocks already received stay counted.
    tagClientSocket* c = connection ? connection : &m_sockets[0];
    c->m_bHeaderDone = 0;
    c->m_nWritePos = 0;
    c->m_nHeaderLength = 0;
    c->m_nSent = 0;
    c->m_nStatus = 0;
    // Minus one stands for a length not known yet, since zero is a valid length.
    c->m_nContentLength = -1;
    c->m_nBodyLength = -1;
    c->m_bBadLength = 0;
    if (!c->m_pHeader) {
        c->m_pHeader = static_cast<char*>(CVMem::Allocate(kFirstHeaderBuffer));
        c->m_nHeaderCapacity = c->m_pHeader ? kFirstHeaderBuffer : 0;
    }
    // Kept for the next reply's headers, which are mostly the same texts.
    c->m_resHeaders.RemoveAllKept();
    // Dropping the old request text makes SendHttpRequestData build a new one for this request.
    CVMem::Deallocate(c->m_pReqBytes);
    c->m_pReqBytes = nullptr;
    c->m_nReqLength = 0;
    if (!connection) {
        m_arrBlocks.SetSize(0);
        if (m_pLength) *m_pLength = 0;
        m_nNextBlock = 0;
        m_nReplyTotal = -1;
        c->m_nBlockStart = 0;
    }
}

// A new request (not a further block or a retry of one): its attempts and
// its time start again.
void CHttpClient::StartRequest() {
    m_nAttempts = 0;
    m_nStartTick = V_GetMonotonicTick();
    m_bEnded = 0;
}

bool CHttpClient::DeadlinePassed() const {
    // A deadline of zero switches the limit off.
    return m_nDeadlineMs != 0 && V_GetMonotonicTick() - m_nStartTick > m_nDeadlineMs;
}

// Every block of a reply connects the same way: texts that already read
// right are left as they are.
int CHttpClient::Connect(tagClientSocket* c) {
    const bool proxied = !m_strProxy.IsEmpty();
    if (!proxied)
        m_strOnlineHost.Empty();
    else
        m_strOnlineHost = m_strHost;
    // With a proxy the connection goes to the proxy's host and port, while the Host header still
    // names the target. The port is cut from the host text because it is passed separately.
    CVString host = GetHttpHostName(proxied ? m_strProxy : m_strHost);
    const unsigned short port = proxied ? GetHttpPort(m_strProxy) : m_nPort;
    // The headers depend on the proxy and on the online host, so both must be settled before this
    // call. A result of zero from Connect means the attempt was started.
    AddDefaultHeader(c);
    return c->Connect(host, port);
}

// Without a network the request is remembered for a later repeat. The proxy
// is read before the request lock: the socket thread holds the manager's
// lock when it takes the client's.
int CHttpClient::NetworkUp(const CVString& url, unsigned long id, CVString& proxy, int method) {
    CVSocketMan* man = NetSocketMan();
    // Without a socket manager the network counts as up, and the request goes on.
    const int status = man ? man->GetConnectStatus() : eConnected;
    if (man) proxy = man->GetProxyName();
    if (status == eConnected) return 1;
    Hold r(m_requestLock);
    // A retry keeps its attempt count and start time, so the deadline covers the tries together.
    if (!m_bRetrying) StartRequest();
    m_nMethod = method;
    m_nRequestId = id;
    m_strLastReqUrl = url;
    // While the network is still connecting no failure is posted: the stored request can be
    // repeated later, though the caller gets 0 in both cases.
    if (status != eConnecting) Post(HTTP_EVT_CONNECT_FAILED);
    return 0;
}

int CHttpClient::ParseTarget(const CVString& url, const char* method) {
    m_strMethod = method;
    char* narrow = Narrow(url, nullptr);
    if (!narrow) {
        Post(HTTP_EVT_CONNECT_FAILED);
        return 0;
    }
    PharseURL(narrow, m_strProtocol, m_strHost, m_strPath, m_nPort);
    CVMem::Deallocate(narrow);
    return 1;
}

// The gateway's relay of a GET: its path carries the whole target URL
// percent-encoded. Every block of a reply asks for the same URL, so the
// relay made for the first is kept and used again while the URL, the
// request type and the gateway stay the same.
int CHttpClient::RelayTarget(const CVString& url) {
    const CVString gateway = GetServiceHost(SERVICE_GATEWAY);
    const bool same = !m_strRelayUrl.IsEmpty() && url.Compare(m_strRelayUrl) == 0 && m_nRelayType == m_nRequestType &&
                      gateway.Compare(m_strRelayGateway) == 0;
    if (!same) {
        // Emptied before anything is rebuilt and set again after the parts are ready, so that a
        // failed parse cannot leave a half-made relay that looks usable.
        m_strRelayUrl.Empty();
        // This is run for the protocol and the method; the host, path and port it finds are
        // replaced by the gateway's below.
        if (!ParseTarget(url, "GET")) return 0;
        m_strRelayProtocol = m_strProtocol;
        m_strRelayHost = GetHttpHostName(gateway) + ":80";
        m_strRelayPath = CVString("/?qt=rg&url=") + UrlEncode(url);
        if (m_nRequestType == 1)
            m_strRelayPath += "&rc=1";
        else if (m_nRequestType == 11)
            m_strRelayPath += "&rc=2&pro=sdk";
        else
            m_strRelayPath += "&rc=0";
        m_strRelayUrl = url;
        m_nRelayType = m_nRequestType;
        m_strRelayGateway = gateway;
    } else if (m_strMethod.Compare("GET") != 0) {
        // A POST in between leaves its own method behind, and the kept relay skips the parse that
        // would have set it.
        m_strMethod = "GET";
    }
    // For the blocks after the first these read so already: an assignment
    // of the same length keeps the block.
    m_strProtocol = m_strRelayProtocol;
    m_strHost = m_strRelayHost;
    m_strPath = m_strRelayPath;
    m_nPort = 80;
    return 1;
}

int CHttpClient::RequestGet(CVString& url, unsigned long& id, int notify, unsigned long start,
                            tagClientSocket* connection) {
    // Starts a GET. Without a connection it is a new request for the first block; with one it
    // fetches a further block, or the rest of one, from offset start over that connection. Returns
    // 1 once connecting has begun.
    CVString proxy;
    if (!NetworkUp(url, id, proxy, 0)) return 0;
    Hold r(m_requestLock);
    m_nMethod = 0;
    // The redirect count starts again only for a request of the user's own; followed redirects and
    // further blocks keep it.
    if (!m_bFollowing && !connection) m_nRedirects = 0;
    // The same URL already under way is left running. The caller gets 0, and id is changed to that
    // of the running request.
    if (IsBusy(connection) && url.Compare(m_strLastReqUrl) == 0 && !url.IsEmpty()) {
        id = m_nRequestId;
        return 0;
    }
    // This must come after the comparison above and before the URL is stored below, because
    // cancelling without a connection empties m_strLastReqUrl.
    CancelRequest(connection);
    if (!connection) StartRequest();
    m_nRequestId = id;
    m_strLastReqUrl = url;
    tagClientSocket* c = connection ? connection : &m_sockets[0];
    if (!CreateNewSocket(c)) {
        Post(HTTP_EVT_CONNECT_FAILED);
        return 0;
    }
    {
        Hold b(m_bufferLock);
        InitHttpContentAndFlag(connection);
        if (connection) {
            // Set after the reset above, which puts the write position back to zero.
            connection->m_nBlockStart = static_cast<int>(start);
            connection->m_nWritePos = static_cast<int>(start);
        } else {
            // The first block begins at offset 0, and the next one to ask for begins one block
            // size further on.
            m_arrBlocks.SetAtGrow(m_arrBlocks.GetSize(), 0);
            m_nNextBlock += kBlockSize;
        }
    }
    if (!RelayTarget(url)) return 0;
    // Stored before Connect, which chooses the host to connect to by it.
    m_strProxy = proxy;
    if (Connect(c) != 0) {
        Post(HTTP_EVT_CONNECT_FAILED);
        return 0;
    }
    // Stored before the status call, which posts nothing when it is zero.
    m_bNotify = notify;
    PostNetStatusToUI(c);
    return 1;
}

int CHttpClient::RequestPost(CVString& url, unsigned long id) {
    CVString proxy;
    if (!NetworkUp(url, id, proxy, 1)) return 0;
    Hold r(m_requestLock);
    m_nMethod = 1;
    if (!m_bFollowing) m_nRedirects = 0;
    // Unlike a GET, a POST is not compared with the running request: whatever is under way is
    // closed, even for the same URL.
    CancelRequest(nullptr);
    if (!m_bRetrying) StartRequest();
    m_nRequestId = id;
    m_strLastReqUrl = url;
    tagClientSocket* c = &m_sockets[0];
    if (!CreateNewSocket(c)) {
        Post(HTTP_EVT_CONNECT_FAILED);
        return 0;
    }
    {
        Hold b(m_bufferLock);
        InitHttpContentAndFlag(nullptr);
        m_arrBlocks.SetAtGrow(m_arrBlocks.GetSize(), 0);
        // A POST's reply is not split, so the next block is put at the end of the buffer, past any
        // that could be asked for.
        m_nNextBlock = m_nCapacity;
    }
    if (!ParseTarget(url, "POST")) return 0;
    m_strProxy = proxy;
    if (Connect(c) != 0) {
        Post(HTTP_EVT_CONNECT_FAILED);
        return 0;
    }
    PostNetStatusToUI(c);
    return 1;
}

// The socket thread reads the parameters while it builds a request text.
void CHttpClient::AddPostParam(const CVString& name, const CVString& value) {
    Hold r(m_requestLock);
    m_postParams.SetAt(name, value);
}

void CHttpClient::RemovePostParam(const CVString& name) {
    Hold r(m_requestLock);
    m_postParams.RemoveKey(name);
}

void CHttpClient::ClearPostParam() {
    Hold r(m_requestLock);
    m_postParams.RemoveAll();
}

namespace {

// The parts of an absolute http(s) URL that decide where it leads, read
// the way a URL parser reads them: the scheme up to the first ":", the
// authority after "//" up to the first "/", "?" or "#", user information
// up to its last "@", then the host and the port. Anything a parser could
// read another way (a backslash, blanks, control bytes, escapes in the
// host) is refused.
struct UrlTarget {
    // Kept in lower case, so that a plain string comparison ignores the case of the original.
    char host[256];
    // Holds the scheme's default when the URL names no port, so a URL with ":80" and one without
    // compare equal under http.
    unsigned int port;
    bool userInfo;
};

bool HostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool ParseHttpTarget(const char* url, UrlTarget& out) {
    if (!url) return false;
    const char* p = url;
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) return false;
    const char* colon = p;
    while ((*colon >= 'a' && *colon <= 'z') || (*colon >= 'A' && *colon <= 'Z') || (*colon >= '0' && *colon <= '9') ||
           *colon == '+' || *colon == '-' || *colon == '.')
        ++colon;
    if (*colon != ':') return false;
    const size_t schemeLength = static_cast<size_t>(colon - p);
    unsigned int defaultPort;
    // The length is compared as well, so that a scheme merely beginning with these letters does
    // not match.
    if (schemeLength == 4 && strncasecmp(p, "http", 4) == 0)
        defaultPort = 80;
    else if (schemeLength == 5 && strncasecmp(p, "https", 5) == 0)
        defaultPort = 443;
    else
        return false;
    p = colon + 1;
    if (p[0] != '/' || p[1] != '/') return false;
    p += 2;
    const char* end = p;
    while (*end && *end != '/' && *end != '?' && *end != '#') {
        const unsigned char u = static_cast<unsigned char>(*end);
        // Bytes from 0x7F up are refused too, which leaves printable ASCII without blanks or
        // backslashes.
        if (u <= 0x20 || u >= 0x7F || u == '\\') return false;
        ++end;
    }
    const char* at = nullptr;
    // The last "@" ends the user information, so with "a@b@maps" the host is "maps".
    for (const char* q = p; q < end; ++q)
        if (*q == '@') at = q;
    out.userInfo = at != nullptr;
    const char* h = at ? at + 1 : p;
    const char* hostEnd = h;
    while (hostEnd < end && HostByte(*hostEnd)) ++hostEnd;
    const size_t hostLength = static_cast<size_t>(hostEnd - h);
    // An empty host is refused, and so is one of 256 characters or more, as the array needs a byte
    // for the terminator.
    if (hostLength == 0 || hostLength >= sizeof out.host) return false;
    for (size_t i = 0; i < hostLength; ++i) {
        const char c = h[i];
        out.host[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out.host[hostLength] = 0;
    out.port = defaultPort;
    if (hostEnd == end) return true;
    if (*hostEnd != ':') return false;
    unsigned int port = 0;
    int digits = 0;
    // Digits alone may follow the colon. "Maps:0080" gives host "maps" and port 80, while a colon
    // with nothing after it keeps the default.
    for (const char* q = hostEnd + 1; q < end; ++q, ++digits) {
        if (*q < '0' || *q > '9') return false;
        port = port * 10 + static_cast<unsigned int>(*q - '0');
        if (port > 65535) return false;
    }
    if (digits) out.port = port;
    return true;
}

}  // namespace

// User information in a redirect is refused outright: the host the check
// reads must be the one every later parser of the URL reads.
int CHttpClient::RedirectAllowed(const char* from, const char* to) {
    UrlTarget a, b;
    // A URL that cannot be parsed on either side refuses the redirect. Schemes are compared
    // through their ports: without explicit ports, http and https differ as 80 and 443.
    if (!ParseHttpTarget(from, a) || !ParseHttpTarget(to, b)) return 0;
    return !b.userInfo && std::strcmp(a.host, b.host) == 0 && a.port == b.port;
}

// A redirect is followed only to the host of the request it answers and
// only a few times in a row: the reply that names it comes from outside.
int CHttpClient::RepeatLastReq(int redirect, tagClientSocket* connection) {
    Hold r(m_requestLock);
    // A copy is needed: the request functions take the URL by reference and cancel first, which
    // empties m_strLastReqUrl before they store the URL again.
    CVString url = redirect ? m_strRedirectUrl : m_strLastReqUrl;
    if (url.IsEmpty()) return 1;
    if (redirect) {
        char* a = Narrow(m_strLastReqUrl, nullptr);
        char* b = Narrow(url, nullptr);
        // A URL that could not be narrowed for lack of memory counts as refused.
        const bool allowed = a && b && RedirectAllowed(a, b);
        CVMem::Deallocate(a);
        CVMem::Deallocate(b);
        if (!allowed || m_nRedirects >= kMaxRedirects) {
            Post(HTTP_EVT_CONNECT_FAILED);
            return 0;
        }
        ++m_nRedirects;
    }
    unsigned long id = m_nRequestId;
    // The mark stops the request functions from clearing the redirect count, without which the
    // limit above would not be reached.
    m_bFollowing = redirect ? 1 : m_bFollowing;
    int ok;
    if (m_nMethod == 0) {
        // Taken before the request resets the connection, so that an interrupted block goes on
        // from the bytes it already has instead of starting over.
        const unsigned long start = connection ? static_cast<unsigned long>(connection->m_nWritePos) : 0;
        ok = RequestGet(url, id, m_bNotify, start, connection);
    } else {
        ok = RequestPost(url, id);
    }
    if (redirect) m_bFollowing = 0;
    return ok;
}

void CHttpClient::CancelRequest(tagClientSocket* connection) {
    Hold r(m_requestLock);
    // Cancelling one connection keeps the stored URL, so its block can be asked for again.
    // Cancelling the whole request closes the three sockets and forgets the URL, which leaves
    // nothing to repeat.
    if (connection) {
        connection->Close();
    } else {
        for (auto& s : m_sockets) s.Close();
        m_strLastReqUrl.Empty();
    }
}

void CHttpClient::GetLastReq(int redirect, CVString& out) {
    Hold r(m_requestLock);
    const CVString& s = redirect ? m_strRedirectUrl : m_strLastReqUrl;
    // With nothing stored, out keeps the value the caller gave it.
    if (!s.IsEmpty()) out = s;
}

// ---------------------------------------------------------------- queries

int CHttpClient::IsBusy(tagClientSocket* connection) {
    for (int i = 0; i < 3; ++i) {
        tagClientSocket* c = &m_sockets[i];
        if (connection && c != connection) continue;
        const int state = c->GetSocketState();
        // States 1 to 8 count as working unless the socket is already closing. Without a
        // connection, one busy socket is enough.
        if (state >= 1 && state <= 8 && !SocketClosing(c)) return 1;
    }
    return 0;
}

int CHttpClient::GetSocketStatus(int& bytes) {
    Hold r(m_requestLock);
    bytes = 0;
    int state = 0;
    for (int i = 0; i < 3; ++i) {
        tagClientSocket* c = &m_sockets[i];
        state = c->GetSocketState();
        if (state == 5 || state == 6) bytes += c->m_nHeaderLength;
        if (state == 7 || state == 8) bytes += c->m_nSent;
        // Sockets in state 0 or 12 are passed over and add no bytes, so the count belongs to the
        // socket whose state is returned. If the three are passed over, the last one's state is
        // the answer.
        if (state != 0 && state != 12) return state;
    }
    return state;
}

int CHttpClient::GetResStatus(tagClientSocket* connection) {
    Hold r(m_requestLock);
    if (connection) return connection->m_nStatus;
    for (int i = 0; i < 2; ++i)
        if (m_sockets[i].m_nStatus != 200) return m_sockets[i].m_nStatus;
    return m_sockets[2].m_nStatus;
}

int CHttpClient::GetResHeader(tagClientSocket* connection, const CVString& name, CVString& value) {
    if (!connection) return 0;
    Hold r(m_requestLock);
    CVString key = name;
    // Stored reply names are in lower case, so any spelling of the name finds its header.
    // ResHeader skips this step and needs a lower-case name from its caller.
    key.MakeLower();
    return connection->m_resHeaders.Lookup(key, value);
}

int CHttpClient::ResHeader(tagClientSocket* connection, const unsigned short* lowerName, CVString& value) {
    if (!connection) return 0;
    Hold r(m_requestLock);
    return connection->m_resHeaders.Lookup(lowerName, value);
}

const CVString* CHttpClient::StoredResHeader(tagClientSocket* connection, const unsigned short* lowerName) {
    if (!connection) return nullptr;
    Hold r(m_requestLock);
    // The pointer returned leads into the map, and this function's lock ends with it. A caller
    // must hold m_requestLock while using the text, as the two length functions below do.
    unsigned int bucket;
    const CVMapStringToString::CAssoc* a = connection->m_resHeaders.GetAssocAt(lowerName, bucket);
    return a ? &a->value : nullptr;
}

int CHttpClient::GetReqHeader(tagClientSocket* connection, const CVString& name, CVString& value) {
    return connection ? connection->m_reqHeaders.Lookup(name, value) : 0;
}

void CHttpClient::AddReqHeader(tagClientSocket* connection, const CVString& name, const CVString& value) {
    if (connection) connection->m_reqHeaders.SetAt(name, value);
}

void CHttpClient::RemoveReqHeader(tagClientSocket* connection, const CVString& name) {
    if (connection) connection->m_reqHeaders.RemoveKey(name);
}

void CHttpClient::ClearReqHeader(tagClientSocket* connection) {
    if (connection) connection->m_reqHeaders.RemoveAll();
}

CVString CHttpClient::GetResContentType(tagClientSocket* connection) {
    CVString v;
    ResHeader(connection, kResContentType, v);
    return v;
}

namespace {

// A decimal header value with blanks around it; -1 unless it is digits
// alone and fits an int.
int HeaderNumber(const CVString& v, int from) {
    long long n = 0;
    int digits = 0;
    int i = from;
    const int length = v.GetLength();
    while (i < length && (v[i] == ' ' || v[i] == '\t')) ++i;
    for (; i < length && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        // The sum is kept in 64 bits and tested at each digit, so a value like 3000000000 gives -1
        // instead of overflowing.
        if (n > 0x7FFFFFFF) return -1;
        ++digits;
    }
    while (i < length && (v[i] == ' ' || v[i] == '\t')) ++i;
    return digits && i == length ? static_cast<int>(n) : -1;
}

}  // namespace

int CHttpClient::GetResContentLength(tagClientSocket* connection) {
    Hold r(m_requestLock);
    const CVString* v = StoredResHeader(connection, kResContentLength);
    // A missing header returns -1 and leaves the stored length as it was.
    if (!v) return -1;
    connection->m_nContentLength = HeaderNumber(*v, 0);
    return connection->m_nContentLength;
}

int CHttpClient::GetResContentTotalSize(tagClientSocket* connection) {
    Hold r(m_requestLock);
    if (const CVString* v = StoredResHeader(connection, kResContentRange)) {
        // For "bytes 0-999/5000" the total is 5000, and an unknown total written as "*" gives -1.
        // A range without a slash does not fall back to the content length, which would measure
        // this part alone.
        const int slash = v->ReverseFind('/');
        return slash < 0 ? -1 : HeaderNumber(*v, slash + 1);
    }
    if (const CVString* v = StoredResHeader(connection, kResContentLength)) return HeaderNumber(*v, 0);
    return -1;
}

// ---------------------------------------------------------------- request text

namespace {

// A header set to a value, the stored text kept when it already reads so.
void SetHeader(CVMapStringToString& h, const unsigned short* name, const unsigned short* value) {
    CVString& slot = h[name];
    if (slot.Compare(value) != 0) slot = value;
}

// The decimal digits of v (as %d writes them) at out[at]; the end.
int PutDecimal(unsigned short* out, int at, int v) {
    unsigned int u = static_cast<unsigned int>(v);
    if (v < 0) {
        out[at++] = '-';
        // Negating in unsigned arithmetic also works for the smallest int, which has no positive
        // counterpart.
        u = 0u - u;
    }
    unsigned short digits[10];
    int k = 0;
    // Digits come out lowest first and are written back in reverse: 305 is stored as 5, 0, 3. The
    // loop runs once even for zero, which gives "0".
    do {
        digits[k++] = static_cast<unsigned short>('0' + u % 10);
        u /= 10;
    } while (u);
    while (k) out[at++] = digits[--k];
    return at;
}

void SetHeaderIfAbsent(CVMapStringToString& h, const unsigned short* name, const char* value) {
    const unsigned short* stored = nullptr;
    // Looked up first because indexing would create the entry. A value set earlier through
    // AddReqHeader is kept.
    if (!h.LookupKey(name, stored)) h[name] = value;
}

}  // namespace

void CHttpClient::AddDefaultHeader(tagClientSocket* c) {
    CVMapStringToString& h = c->m_reqHeaders;
    SetHeader(h, kHdrHost, m_strHost);
    SetHeaderIfAbsent(h, kHdrAccept, "*/*");
    SetHeaderIfAbsent(h, kHdrCacheControl, "no-cache");
    SetHeaderIfAbsent(h, kHdrUserAgent, "Mozilla/4.0 (compatible; MSIE 4.01; Windows CE)");
    SetHeaderIfAbsent(h, kHdrConnection, "Keep-Alive");
    // "bytes=%d-%d", written straight as wide units: it changes with every block.
    unsigned short wide[48];
    static const char kBytes[] = "bytes=";
    int n = 0;
    for (; kBytes[n]; ++n) wide[n] = static_cast<unsigned char>(kBytes[n]);
    n = PutDecimal(wide, n, c->m_nWritePos);
    wide[n++] = '-';
    // The end is that of the block holding the start, so a resumed block keeps its original end.
    // If the block size were 1000, a block resumed at 2300 would ask for "bytes=2300-2999".
    n = PutDecimal(wide, n, (c->m_nBlockStart / kBlockSize) * kBlockSize + kBlockSize - 1);
    wide[n] = 0;
    SetHeader(h, kHdrRange, wide);
    if (m_bUseGzip) {
        static const WideName kGzip("gzip");
        SetHeader(h, kHdrAcceptEncoding, kGzip);
    } else {
        // Headers stay with the connection between requests, so one that no longer applies has to
        // be taken out; the proxy's header below is handled the same way.
        h.RemoveKey(kHdrAcceptEncoding);
    }
    if (!m_strProxy.IsEmpty())
        SetHeader(h, kHdrOnlineHost, m_strOnlineHost);
    else
        h.RemoveKey(kHdrOnlineHost);
}

// The request line, the headers in the map's order and a POST's body, in
// code page 0, built straight into the bytes that are sent.
char* CHttpClient::GetHttpSendString(tagClientSocket* c, int* length) {
    // Left from an earlier POST on this connection, these would otherwise go out with a GET.
    c->m_reqHeaders.RemoveKey(kHdrContentLength);
    c->m_reqHeaders.RemoveKey(kHdrContentType);
    RequestBytes out;
    out.Add(m_strMethod);
    out.Add(" ", 1);
    out.Add(m_strPath);
    out.Add(" ", 1);
    out.Add(m_strProtocol);
    out.Add("/", 1);
    out.Add(m_strVersion);
    out.Add("\r\n", 2);
    CVString body;
    if (m_nMethod == 1) {
        void* pos = m_postParams.GetStartPosition();
        while (pos) {
            CVString name, value;
            m_postParams.GetNextAssoc(pos, name, value);
            // Each pair goes in front of the ones before it, so the body runs against the map's
            // order: a=1 followed by b=2 gives "&b=2&a=1", and the leading "&" is cut off
            // afterwards.
            body = CVString("&") + UrlEncode(name) + "=" + UrlEncode(value) + body;
        }
        if (!body.IsEmpty()) body = body.Mid(1);
        // The length is counted in text units, which matches the bytes sent as long as the encoded
        // body is plain ASCII.
        c->m_reqHeaders.SetAt(kHdrContentLength, Decimal(body.GetLength()));
        c->m_reqHeaders.SetAt(kHdrContentType, CVString("application/x-www-form-urlencoded"));
    }
    // The map's enumeration order (by bucket, newest first within one),
    // walked on the map's own texts rather than on copies of them.
    const CVMapStringToString& h = c->m_reqHeaders;
    for (unsigned int bucket = 0; h.m_pHashTable && bucket < h.m_nHashTableSize; ++bucket) {
        for (const CVMapStringToString::CAssoc* a = h.m_pHashTable[bucket]; a; a = a->pNext) {
            out.Add(a->key);
            out.Add(": ", 2);
            out.Add(a->value);
            out.Add("\r\n", 2);
        }
    }
    // The empty line ends the headers and is sent for a GET as well.
    out.Add("\r\n", 2);
    if (m_nMethod == 1) out.Add(body);
    return out.Take(length);
}

int CHttpClient::SendHttpRequestData(tagClientSocket* c) {
    Hold r(m_requestLock);
    Hold b(m_bufferLock);
    // Results are 0 when the send went through, even in part, -101 for a closing socket, -2 when
    // the text could not be built and -1 when sending failed.
    if (SocketClosing(c)) return -101;
    // The text is built once per request and kept, so that later calls can go on with it.
    if (!c->m_pReqBytes) {
        int n = 0;
        char* bytes = GetHttpSendString(c, &n);
        if (!bytes) return -2;
        c->m_pReqBytes = bytes;
        c->m_nReqLength = n;
        c->m_nSent = 0;
    }
    // Sending goes on after the bytes already taken: if 512 of 700 went out, the next call offers
    // the remaining 188.
    const int sent = c->Send(c->m_pReqBytes + c->m_nSent, c->m_nReqLength - c->m_nSent);
    if (sent < 0) return -1;
    c->m_nSent += sent;
    return 0;
}

int CHttpClient::VISocketCallBack(void* connection) {
    // The pointer is the socket itself, as handed over in CreateNewSocket; the call is passed on
    // to the client that owns it.
    tagClientSocket* c = static_cast<tagClientSocket*>(connection);
    if (!c || !c->m_pOwner) return 0;
    return c->m_pOwner->InternalSocketCallBack(c);
}

}  // namespace zmengine
