// The response header and chunk-size parsers of the HTTP engine, and the
// header reading of the connection: the input is a received header block
// (its lines double as chunk-size lines).
#include "PComm_HTTPSvc.h"

#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= IDMHTTP_HEADER_SIZE)
        return 0;
    static IDMHTTP_Engine engine;
    IDMHTTP_Engine *e = &engine;
    memset(e->responseHeader, 0, sizeof e->responseHeader);
    memcpy(e->responseHeader, data, size);
    for (size_t at = 0; at < size;) {
        const char *line = e->responseHeader + at;
        size_t n = strcspn(line, "\r\n");
        uint32_t chunk = 0;
        DMHTTP_ParseChunkSize(line, n, &chunk);
        at += n + 1;
    }
    DMHTTP_BlankBeforeColon(e->responseHeader);
    DMHTTP_SkipLWS(e->responseHeader);
    uint64_t length = 0;
    DMHTTP_ContentLengths(e->responseHeader, &length);
    DMHTTP_TransferCoding(e->responseHeader);
    IDMHTTP_StatusLine status{};
    DMHTTP_GetStatus(e, &status);
    char value[IDMHTTP_TEXT];
    for (const char *name : {"transfer-encoding", "content-length", "content-Range", "location", "connection"})
        IDMHTTP_GetHeaderValue(e, e->responseHeader, name, value, sizeof value);
    PComm_IConnection connection{};
    connection.engine = e;
    PComm_HTTPRespMsg *m = nullptr;
    if (PComm_IConnection_createRespMessageImpl(&connection, &m) == 0) {
        PComm_HTTPRespMsg_setDefaultHeaders(m, &connection, e->responseHeader);
        PComm_HTTPMsg_release(&m->msg);
    }
    return 0;
}
