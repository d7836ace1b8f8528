#ifndef ZMENGINE_SERVICEHOSTS_H
#define ZMENGINE_SERVICEHOSTS_H

#include "VString.h"

namespace zmengine {

// The hosts of the map service. Each is a setting: the defaults name no
// reachable host, so nothing leaves the device until the product sets them.
enum EServiceHost {
    SERVICE_GATEWAY = 0,   // the client gateway (relay of every GET, port 80)
    SERVICE_LOCATION,      // "/loc"
    SERVICE_IMAGE,         // map images
    SERVICE_OFFLINE,       // offline task lists
    SERVICE_DOWNLOAD,      // configuration files, version check
    SERVICE_CONFIG_IPV4,   // configuration versions, numeric IPv4
    SERVICE_SHORTURL,      // share POSTs
    SERVICE_WAP,           // share link targets
    SERVICE_WEB,           // suggestions, user-flag share
    SERVICE_API,           // reverse geocoding
    SERVICE_SHARE,         // location share
    SERVICE_HOST_COUNT
};

// The host text of one service (may carry ":port").
CVString GetServiceHost(EServiceHost which);
// Replaces one host; null or empty puts back the default.
void SetServiceHost(EServiceHost which, const char* host);

}  // namespace zmengine

#endif
