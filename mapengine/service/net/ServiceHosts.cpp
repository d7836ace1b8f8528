#include "ServiceHosts.h"

#include <mutex>
#include <string>

namespace zmengine {

namespace {

const char* const kDefaults[SERVICE_HOST_COUNT] = {
    "client.map.zorvan.invalid", "loc.map.zorvan.invalid",     "img.map.zorvan.invalid",
    "offline.map.zorvan.invalid", "dl.map.zorvan.invalid",     "192.0.2.1",
    "t.zorvan.invalid",           "wap.map.zorvan.invalid",    "www.zorvan.invalid",
    "api.map.zorvan.invalid",     "share.map.zorvan.invalid",
};

// Guards g_hosts: Java sets a host while engine threads build requests.
// Taken alone, only to copy a host in or out.
std::mutex g_lock;
std::string g_hosts[SERVICE_HOST_COUNT];

}  // namespace

CVString GetServiceHost(EServiceHost which) {
    if (which < 0 || which >= SERVICE_HOST_COUNT) return CVString();
    std::string host;
    {
        std::lock_guard<std::mutex> g(g_lock);
        host = g_hosts[which];
    }
    return CVString(host.empty() ? kDefaults[which] : host.c_str());
}

void SetServiceHost(EServiceHost which, const char* host) {
    if (which < 0 || which >= SERVICE_HOST_COUNT) return;
    std::lock_guard<std::mutex> g(g_lock);
    g_hosts[which] = host ? host : "";
}

}  // namespace zmengine
