#ifndef ZMENGINE_NETMAN_H
#define ZMENGINE_NETMAN_H

#include "AndroidSocket.h"
#include "VArray.h"
#include "VMap.h"
#include "VMutex.h"
#include "VString.h"

namespace zmengine {

// Request types of the HTTP clients; each type has at most one client.
enum EN_HTTP_REQ_TYPE {
    EN_HTTP_REQ_SEARCH = 0,
    EN_HTTP_REQ_MAPIMAGE = 1,
    EN_HTTP_REQ_LOCATION = 2,
    EN_HTTP_REQ_CITY = 3,
    EN_HTTP_REQ_LOCUPLOAD = 5,
    EN_HTTP_REQ_COMMON = 9,
    EN_HTTP_REQ_OFFLINEIMAGE = 11,
};

class CHttpClient;

// Request type -> the one client serving it (not owned).
class CNetMan : public CVMapWordToPtr {
public:
    CNetMan() : CVMapWordToPtr(10) {}
    ~CNetMan() override {}

    int AddHttpClient(EN_HTTP_REQ_TYPE type, CHttpClient* client);
    int RemoveHttpClient(EN_HTTP_REQ_TYPE type);
    int RemoveAllHttpClient();
    int GetNetActivityStatus();
    int GetHttpStatus(EN_HTTP_REQ_TYPE type, int& bytes);
};

// Host name -> IPv4 address and port (both in network byte order); entries
// are never evicted.
class CDNSCache : public CVMapStringToPtr, public IVDnsCache {
public:
    CDNSCache() : CVMapStringToPtr(10) {}
    ~CDNSCache() override {}

    int GetHostByName(CVString& host, unsigned int& address, unsigned int& port) override;
    int AddHostAndName(CVString& host, unsigned int address, unsigned int port) override;

    CVArray<unsigned int, unsigned int> m_arrAddress;
    CVArray<unsigned int, unsigned int> m_arrPort;
    // Guards the cached names, addresses and ports, which the socket thread
    // looks up and adds while resolving. Taken alone.
    CVMutex m_lock;
};

// Where the HTTP clients find the socket manager and the net manager: the
// application manager installs its own; tests install theirs.
void SetNetServices(CVSocketMan* socketMan, CNetMan* netMan);
CVSocketMan* NetSocketMan();
CNetMan* NetManager();

}  // namespace zmengine

#endif
