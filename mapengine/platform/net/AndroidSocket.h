#ifndef ZMENGINE_ANDROIDSOCKET_H
#define ZMENGINE_ANDROIDSOCKET_H

#include <atomic>
#include <cstdint>

#include "VArray.h"
#include "VMutex.h"
#include "VString.h"
#include "VThread.h"

namespace zmengine {

// States of a socket; 1 and 2 never occur.
enum ESOCKETSTATES : uint8_t {
    ESocketNone = 0,
    ESocketConnecting = 3,
    ESocketConnected = 4,
    ESocketReadable = 5,
    ESocketWaitData = 6,
    ESocketSendDone = 7,
    ESocketSending = 8,
    ESocketConnectFailed = 9,
    ESocketRecvEnd = 10,
    ESocketSendTimeOut = 11,
    ESocketKeepAlive = 12,
};

// Every socket is an IPv4 TCP stream, whatever the type.
enum VSOCK_TYPE {
    VSOCK_STREAM = 1,
    VSOCK_DGRAM = 2,
};

enum EConnectStatus {
    eConnecting = 1,
    eConnected = 2,
};

// Where the socket thread keeps resolved host names (the engine's DNS cache
// installs itself here). Addresses and ports are in network byte order.
class IVDnsCache {
public:
    virtual ~IVDnsCache() {}
    virtual int GetHostByName(CVString& host, unsigned int& address, unsigned int& port) = 0;
    virtual int AddHostAndName(CVString& host, unsigned int address, unsigned int port) = 0;
};

class CVSocketMan;

// A non-blocking IPv4 TCP socket. Create, connect and close are queued as
// commands that the socket thread carries out; every change of state the
// thread makes is reported to the owner through the state callback, on the
// socket thread with the manager's lock held.
class CVSocket {
public:
    typedef int (*StateCallback)(void* owner);
    static constexpr int kCmdClose = 1;
    static constexpr int kCmdCreate = 2;
    static constexpr int kCmdConnect = 3;
    static constexpr int kMaxHost = 127;
    static constexpr unsigned int kIdleLimitMs = 55000;

    CVSocket();
    virtual ~CVSocket();

    int Create(VSOCK_TYPE type, void* owner, StateCallback callback);
    // Always 0: the outcome arrives through the callback. A host that is
    // empty, longer than 127 bytes or not ASCII is refused: the connect
    // command then fails with state 9.
    int Connect(CVString& host, unsigned short port);
    int Close();
    int Send(const char* data, int length);
    int Recv(char* buffer, int size);
    unsigned long SetTimeOut(unsigned long ms);
    ESOCKETSTATES GetSocketState() const { return static_cast<ESOCKETSTATES>(m_nState.load()); }
    void SetSocketState(ESOCKETSTATES state);
    int GetSocketHandle() const { return m_hSocket.load(); }
    void* GetObj() const;

    CVSocket(const CVSocket&) = delete;
    CVSocket& operator=(const CVSocket&) = delete;

    StateCallback m_pfnCallback;
    CVArray<int, int> m_arrCmd;
    char m_szHost[kMaxHost + 1];
    uint16_t m_nPort;
    int m_bClosing;
    // The descriptor and the state are shared by the socket thread and the
    // owner: every change of them happens under m_lock, which also guards
    // the callback, the owner, the host, the port and the command queue.
    std::atomic<int> m_hSocket;
    mutable CVMutex m_lock;
    std::atomic<uint8_t> m_nState;
    void* m_pObj;
    std::atomic<uint32_t> m_nTimeOut;
    std::atomic<uint32_t> m_nLastActivity;  // monotonic milliseconds

private:
    friend class CVSocketMan;

    // Socket-thread side.
    void RunCommands(CVSocketMan* man);
    void DoCreate();
    void DoConnect(CVSocketMan* man);
    void DoClose();
    void CloseDescriptor();
    void Notify(ESOCKETSTATES state);
    void Touch();

    int m_bBadHost;  // the stored host was refused
};

// The registry of all sockets and the one socket thread that serves them:
// one readiness pass every 100 ms, time-outs, and the owners' callbacks.
class CVSocketMan {
public:
    typedef int (*Resolver)(const char* host, uint32_t* addressNetOrder);

    CVSocketMan();
    virtual ~CVSocketMan();

    int InitSocketMan();
    int SetSocketMax(long n);
    int AddSocket(CVSocket* s);
    int RemoveSocket(CVSocket* s);
    int RemoveAllSocket();
    int GetSocketCount();
    // 0, keeping the name before, when memory ran out.
    int SetProxyName(CVString& proxy);
    CVString GetProxyName();
    int GetConnectStatus() { return eConnected; }
    int EstablishConnection(int) { return 1; }
    int GetCurrentIapId() { return 0; }
    int EnumConnectionNames(CVArray<CVString, CVString&>&) { return 0; }
    // Stops the socket thread and waits for its end, then frees the table.
    void UnInitSocketMan();

    // The DNS cache the socket thread consults; null = resolve every time.
    void SetDnsCache(IVDnsCache* cache) { m_pDns.store(cache); }
    // How names missing from the cache are resolved (IPv4 only); null puts
    // back the C library's resolver.
    static void SetResolver(Resolver r);

    static unsigned long SocketThreadProc(void* man);

    CVSocketMan(const CVSocketMan&) = delete;
    CVSocketMan& operator=(const CVSocketMan&) = delete;

    CVSocket** m_ppSockets;
    int m_nCount;
    int m_nMax;
    CVString m_strProxy;
    std::atomic<int> m_bRun;
    // Guards the socket table, the count, the maximum and the proxy name.
    // The socket thread holds it for a whole readiness pass, owners' state
    // callbacks included; lock order: this lock, then a socket's own m_lock
    // or the locks an owner's callback takes (the HTTP client's request,
    // then buffer lock). So no owner may call in here while it holds one
    // of its own locks that its callback takes.
    CVMutex m_lock;
    CVThread m_thread;

private:
    friend class CVSocket;
    bool IsRegistered(const CVSocket* s) const;
    int Resolve(CVSocket* s, uint32_t* address, uint16_t* port);
    void Pass(unsigned int& waitBudgetMs);

    std::atomic<int> m_bThreadEnded;
    std::atomic<IVDnsCache*> m_pDns;
    CVArray<CVSocket*, CVSocket*> m_passSockets;  // the socket thread's own
    // The readiness records of a pass and their sockets, the socket thread's
    // own: kept from pass to pass, grown when more sockets are registered.
    bool PollRoom(int n);
    void FreePollRoom();
    void* m_pPollFds = nullptr;
    CVSocket** m_ppPolled = nullptr;
    int m_nPollRoom = 0;
};

}  // namespace zmengine

#endif
