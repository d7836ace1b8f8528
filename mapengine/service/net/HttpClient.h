#ifndef ZMENGINE_HTTPCLIENT_H
#define ZMENGINE_HTTPCLIENT_H

#include <cstdint>

#include "AndroidSocket.h"
#include "NetMan.h"
#include "VArray.h"
#include "VMap.h"
#include "VMutex.h"
#include "VString.h"

namespace zmengine {

class CHttpClient;

// A short ASCII text as the zero-terminated wide units that the maps and
// CVString compare against, made once instead of converted on every use.
struct WideName {
    template <int N>
    explicit WideName(const char (&text)[N]) {
        static_assert(N <= kMax, "name too long");
        for (int i = 0; i < N; ++i) units[i] = static_cast<unsigned char>(text[i]);
    }
    operator const unsigned short*() const { return units; }
    static const int kMax = 32;
    unsigned short units[kMax];
};

// One connection of a client: the socket and what it is sending and
// receiving.
struct tagClientSocket : public CVSocket {
    tagClientSocket();
    ~tagClientSocket() override;

    CHttpClient* m_pOwner;
    char* m_pReqBytes;
    int m_nReqLength;
    int m_nSent;
    char* m_pBody;          // the owner's registered buffer
    int m_nWritePos;        // absolute offset into it
    int m_nBlockStart;
    int m_nCapacity;
    int m_bHeaderDone;
    char* m_pHeader;
    int m_nHeaderLength;
    int m_nHeaderCapacity;
    int m_nStatus;
    int m_nContentLength;
    // The body length the reply's framing announces for this connection:
    // from Content-Length or the answered range, 0 for a reply that has no
    // body, -1 when the body is chunked or ends where the peer closes.
    int m_nBodyLength;
    // A Content-Length that does not parse, or two that differ.
    int m_bBadLength;
    CVMapStringToString m_resHeaders;  // names lower-cased
    CVMapStringToString m_reqHeaders;

    // The closing flag, read under the socket's lock.
    int IsClosing() const;

    tagClientSocket(const tagClientSocket&) = delete;
    tagClientSocket& operator=(const tagClientSocket&) = delete;
};

// Network events on the engine bus (wparam request type, lparam request id).
enum EN_HTTP_EVENT {
    HTTP_EVT_DATA = 1002,
    HTTP_EVT_DONE = 1003,
    HTTP_EVT_CONNECT_FAILED = 1004,
    HTTP_EVT_SEND_FAILED = 1005,
    HTTP_EVT_RECV_FAILED = 1006,
    HTTP_EVT_BUFFER_FULL = 1007,
    HTTP_EVT_REDIRECT = 1120,
    HTTP_EVT_NET_STATUS = 2002,  // user-interface bus
};

class CHttpClient {
public:
    static const int kBlockSize = 20480;
    static const int kFirstHeaderBuffer = 2048;
    // A header that does not end within this many bytes is refused (1007).
    static const int kMaxHeaderBuffer = 16384;
    // Redirects followed in a row before the next one is refused (1004).
    static const int kMaxRedirects = 5;
    // Failures a request may have in all, whatever succeeded in between,
    // before it is given up with its failure event.
    static const int kMaxAttempts = 6;
    // How long a request may run, all its blocks and retries included,
    // unless the owner sets another limit.
    static const unsigned int kDefaultDeadlineMs = 120000;

    CHttpClient();
    virtual ~CHttpClient();

    int Init();
    int UnInit();
    void SetRequestType(EN_HTTP_REQ_TYPE type);
    void RegsiterBuffer(char* buffer, unsigned int* length, int capacity);
    void SetUseGzip(int on) { m_bUseGzip = on; }
    void SetNeedReceicedMSG(int on) { m_bNeedReceivedMsg = on; }
    void SetMaxReadFaildCnt(int n) { m_nMaxFailures = n; }
    void SetTimeOut(unsigned int ms);
    void SetProxyName(CVString& proxy) { m_strProxy = proxy; }
    // 0 lets a request run for as long as it keeps making progress.
    void SetDeadline(unsigned int ms);

    int RequestGet(CVString& url, unsigned long& id, int notify, unsigned long start, tagClientSocket* connection);
    int RequestPost(CVString& url, unsigned long id);
    void AddPostParam(const CVString& name, const CVString& value);
    void RemovePostParam(const CVString& name);
    void ClearPostParam();
    int RepeatLastReq(int redirect, tagClientSocket* connection);
    void CancelRequest(tagClientSocket* connection);
    void GetLastReq(int redirect, CVString& out);

    int IsBusy(tagClientSocket* connection);
    int GetSocketStatus(int& bytes);
    int GetResStatus(tagClientSocket* connection);
    int GetResHeader(tagClientSocket* connection, const CVString& name, CVString& value);
    // GetResHeader for a name that is lower-case already.
    int ResHeader(tagClientSocket* connection, const unsigned short* lowerName, CVString& value);
    // The stored value itself, null when absent: valid while the caller
    // holds the request lock, under which the headers change.
    const CVString* StoredResHeader(tagClientSocket* connection, const unsigned short* lowerName);
    int GetReqHeader(tagClientSocket* connection, const CVString& name, CVString& value);
    void AddReqHeader(tagClientSocket* connection, const CVString& name, const CVString& value);
    void RemoveReqHeader(tagClientSocket* connection, const CVString& name);
    void ClearReqHeader(tagClientSocket* connection);
    CVString GetResContentType(tagClientSocket* connection);
    int GetResContentLength(tagClientSocket* connection);
    int GetResContentTotalSize(tagClientSocket* connection);

    tagClientSocket* Connection(int i) { return (i >= 0 && i < 3) ? &m_sockets[i] : nullptr; }
    unsigned long GetRequestId() const { return m_nRequestId; }
    int8_t GetRequestType() const { return m_nRequestType; }

    static int PharseURL(const char* url, CVString& protocol, CVString& host, CVString& path, unsigned short& port);
    static CVString GetHttpHostName(const CVString& host);
    static unsigned short GetHttpPort(const CVString& host);
    static int ValidHostChar(char c);
    static int VISocketCallBack(void* connection);
    // 1 when a redirect from one absolute URL to another may be followed:
    // both http(s), the target without user information, same host and port.
    static int RedirectAllowed(const char* from, const char* to);

    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Request side.
    void AddDefaultHeader(tagClientSocket* c);
    // The request text in code page 0 as a new engine block (zero-terminated,
    // its length in *length); null when memory ran out.
    char* GetHttpSendString(tagClientSocket* c, int* length);
    int SendHttpRequestData(tagClientSocket* c);
    int CreateNewSocket(tagClientSocket* c);
    void InitHttpContentAndFlag(tagClientSocket* c);
    void PostNetStatusToUI(tagClientSocket* c);
    // Reply side.
    int ReadHttpResponseData(tagClientSocket* c);
    void PharseHttpResHeader(tagClientSocket* c);
    int IsReadFinished(tagClientSocket* c);
    int PharseChunkedData(tagClientSocket* c);
    int UnCompressResData(tagClientSocket* c);
    int Process302orWapXML(tagClientSocket* c);
    int InternalSocketCallBack(tagClientSocket* c);
    // What a GET accepts as the answer for a block, and how far a
    // connection may write.
    int HeaderAccepted(tagClientSocket* c);
    int ReceiveLimit(tagClientSocket* c);

    tagClientSocket m_sockets[3];
    // Two locks, taken by the owner's thread (requests, cancel, the map
    // request manager reading a reply) and by the socket thread (every
    // socket callback). m_requestLock guards the request: its URL, method,
    // host, headers, blocks, failure counts, type, id and the per-request
    // state further down. m_bufferLock guards the reply buffer, its length
    // word and capacity, and each connection's write position into it.
    // Order: m_requestLock before m_bufferLock, never the other way; a
    // reader of the reply that needs both takes them in that order.
    CVMutex m_bufferLock;
    char* m_pBuffer;
    unsigned int* m_pLength;
    int m_nCapacity;
    int m_nNextBlock;
    CVString m_strLastReqUrl;
    CVString m_strRedirectUrl;
    int m_nMethod;  // 0 GET, 1 POST
    int m_bUseGzip;
    CVString m_strVersion;
    CVString m_strMethod;
    CVString m_strProtocol;
    CVString m_strHost;
    CVString m_strOnlineHost;
    CVString m_strPath;
    unsigned short m_nPort;
    CVMapStringToString m_postParams;
    CVArray<int, int> m_arrBlocks;
    CVString m_strProxy;
    int m_nFailures;
    int8_t m_nRequestType;
    unsigned long m_nRequestId;
    int m_bNeedReceivedMsg;
    int m_bNotify;
    int m_nMaxFailures;
    CVMutex m_requestLock;

private:
    void Post(unsigned int message);
    void GiveUp(unsigned int message);
    void Retry(tagClientSocket* c, unsigned int message);
    void Complete(tagClientSocket* c);
    void AfterRead(tagClientSocket* c, int read, bool fromSent);
    int Connect(tagClientSocket* c);
    int ParseTarget(const CVString& url, const char* method);
    int RelayTarget(const CVString& url);
    int NetworkUp(const CVString& url, unsigned long id, CVString& proxy, int method);
    int StartBlock(tagClientSocket* c);
    int ChunkWalk(tagClientSocket* c, int received, char* out, int* decoded);
    int ContiguousLength(tagClientSocket* c, int index, int own);
    void StartRequest();
    unsigned int DeadlineEvent(tagClientSocket* c);
    bool DeadlinePassed() const;

    int m_nRedirects;     // redirects followed in a row
    int m_bFollowing;     // inside RepeatLastReq(1, ...)
    // The request under way, guarded by the request lock: its failures in
    // all, when it began, whether its end event has been posted (the
    // callbacks of an ended request do nothing more) and the size of the
    // whole reply its first answer announced (-1 while unknown).
    int m_nAttempts;
    unsigned int m_nStartTick;
    unsigned int m_nDeadlineMs;
    int m_bEnded;
    int m_nReplyTotal;
    int m_bRetrying;  // inside a retry: the request goes on
    // The relay last made by RelayTarget, for the URL, request type and
    // gateway it was made for (guarded by the request lock).
    CVString m_strRelayUrl;
    CVString m_strRelayGateway;
    CVString m_strRelayProtocol;
    CVString m_strRelayHost;
    CVString m_strRelayPath;
    int m_nRelayType = -1;
};

}  // namespace zmengine

#endif
