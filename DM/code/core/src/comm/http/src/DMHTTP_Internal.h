// What the engine's files share and nobody else uses.
#ifndef DMHTTP_INTERNAL_H
#define DMHTTP_INTERNAL_H

#include "IDMHTTP.h"

namespace dmhttp {

void report(IDMHTTP_Engine *e, uint32_t kind, uint32_t code);
void cancelTimer(IDMHTTP_Engine *e);
DM_Status armConnectTimer(IDMHTTP_Engine *e);
// The overall deadline of an exchange: armed when a request is handed
// over, cancelled when its exchange ends.
void armDeadline(IDMHTTP_Engine *e);
void cancelDeadline(IDMHTTP_Engine *e);
DM_Status createSocket(IDMHTTP_Engine *e);
// Closes the spool file and frees the in-memory body of the last exchange.
void releaseExchange(IDMHTTP_Engine *e);
// Status, header and body descriptor of the response record; the reply file
// is named when the body went into the spool file.
void fillResponse(IDMHTTP_Engine *e, bool withFile);
// Sends the request kept while a close was under way.
void sendDeferred(IDMHTTP_Engine *e);

} // namespace dmhttp

#endif
