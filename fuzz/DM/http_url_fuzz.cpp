// URL parsing, host normalisation and request formatting of the HTTP
// engine: the input is a URL; the parsed parts are formatted for every
// method, directly and through a proxy.
#include "IDMHTTP.h"

#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    static IDMHTTP_Engine engine;
    IDMHTTP_Engine *e = &engine;
    std::string url(reinterpret_cast<const char *>(data), size);
    char host[IDMHTTP_TEXT], path[IDMHTTP_TEXT];
    uint16_t port = 0;
    uint32_t protocol = 0;
    if (DMHTTP_ParseURL(e, url.c_str(), host, &port, path, e->urlUser, e->urlPassword, &protocol) != 0)
        return 0;
    char normal[IDMHTTP_TEXT];
    DMHTTP_NormaliseHost(host, normal, sizeof normal);
    strcpy(e->staticHeader, "User-Agent: fuzz\n");
    for (int proxy = 0; proxy < 2; ++proxy) {
        strcpy(e->proxyAddress, proxy ? "10.0.0.1" : "");
        strcpy(e->proxyUser, proxy ? "u" : "");
        for (uint32_t method = 0; method <= IDMHTTP_CONNECT; ++method) {
            e->method = method;
            DMHTTP_PackRequest(e, normal, port, path);
        }
    }
    return 0;
}
