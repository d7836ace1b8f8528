/*
 * Publishes the process-wide socket manager and net manager pointers, maps each request type to
 * the HTTP client serving it, and caches resolved hosts. Activity and status queries look a client
 * up by type and ask it directly. The DNS cache maps a host to an index into two parallel arrays
 * of addresses and ports, and both of its methods hold one lock throughout, so a lookup cannot see
 * a half-added entry.
 */
#include <atomic>
#include <cstdint>

#include "HttpClient.h"
#include "VMutex.h"
#include "NetMan.h"

namespace zmengine {

namespace {

std::atomic<CVSocketMan*> g_socketMan{nullptr};
std::atomic<CNetMan*> g_netMan{nullptr};

typedef CVMutexHold Hold;

}  // namespace

void SetNetServices(CVSocketMan* socketMan, CNetMan* netMan) {
    g_socketMan.store(socketMan);
    g_netMan.store(netMan);
}

CVSocketMan* NetSocketMan() { return g_socketMan.load(); }
CNetMan* NetManager() { return g_netMan.load(); }

// ---------------------------------------------------------------- CNetMan

int CNetMan::AddHttpClient(EN_HTTP_REQ_TYPE type, CHttpClient* client) {
    void* have = nullptr;
    const unsigned short key = static_cast<unsigned short>(type);
    // The first client registered for a type stays: a second add returns 0 and leaves the entry
    // alone until it is removed.
    if (Lookup(key, have)) return 0;
    SetAt(key, client);
    return 1;
}

int CNetMan::RemoveHttpClient(EN_HTTP_REQ_TYPE type) {
    return RemoveKey(static_cast<unsigned short>(type));
}

int CNetMan::RemoveAllHttpClient() {
    RemoveAll();
    return 1;
}

int CNetMan::GetNetActivityStatus() {
    for (unsigned short type = 0; type <= 11; ++type) {
        void* client = nullptr;
        if (Lookup(type, client) && client && static_cast<CHttpClient*>(client)->IsBusy(nullptr)) return 1;
    }
    return 0;
}

int CNetMan::GetHttpStatus(EN_HTTP_REQ_TYPE type, int& bytes) {
    void* client = nullptr;
    if (!Lookup(static_cast<unsigned short>(type), client) || !client) return 0;
    return static_cast<CHttpClient*>(client)->GetSocketStatus(bytes);
}

// ---------------------------------------------------------------- CDNSCache

int CDNSCache::GetHostByName(CVString& host, unsigned int& address, unsigned int& port) {
    Hold h(m_lock);
    void* slot = nullptr;
    // Lookup's result decides a hit, not the slot value, because the first cached host has index
    // 0, which is stored as a null pointer.
    if (host.IsEmpty() || !Lookup(host, slot)) return 0;
    const uintptr_t index = reinterpret_cast<uintptr_t>(slot);
    if (index >= static_cast<uintptr_t>(m_arrAddress.GetSize()) ||
        index >= static_cast<uintptr_t>(m_arrPort.GetSize())) {
        RemoveKey(host);
        return 0;
    }
    address = m_arrAddress[static_cast<int>(index)];
    port = m_arrPort[static_cast<int>(index)];
    return 1;
}

int CDNSCache::AddHostAndName(CVString& host, unsigned int address, unsigned int port) {
    Hold h(m_lock);
    if (host.IsEmpty()) return 1;
    void* slot = nullptr;
    if (Lookup(host, slot)) {
        const uintptr_t index = reinterpret_cast<uintptr_t>(slot);
        if (index < static_cast<uintptr_t>(m_arrAddress.GetSize()) &&
            index < static_cast<uintptr_t>(m_arrPort.GetSize())) {
            m_arrAddress[static_cast<int>(index)] = address;
            m_arrPort[static_cast<int>(index)] = port;
            return 1;
        }
        RemoveKey(host);
    }
    // Both arrays grow at the same index, which keeps them parallel: with three entries present,
    // the next host gets index 3 in each.
    const int index = m_arrAddress.GetSize();
    m_arrAddress.SetAtGrow(index, address);
    m_arrPort.SetAtGrow(index, port);
    SetAt(host, reinterpret_cast<void*>(static_cast<uintptr_t>(index)));
    return 1;
}

}  // namespace zmengine
