// The helpers of the DM session that its pieces share: the state and
// events, the incoming messages and package 1.
#pragma once

#include "PDS_ISession.h"
#include "PDS_ISyncMsg.h"

namespace pds_session {

PDS_ISyncSession *syncSession(PDS_ISession *s);
void sendCloseAnswer(PDS_ISession *s);
PLang_UString asciiText(const char *a);
PLang_UString copyText(const PLang_UChar *t);
bool hasText(const PLang_UChar *t);
DM_Status addAlert(PDS_ISyncBody *body, const char *code, PDS_ICommand **out);
// A parsed message keeps all its commands, in their order, in the status
// list; a built one keeps its non-Status commands in the command list.
bool hasAnyManagementCommand(PDS_ISyncBody *body);

} // namespace pds_session
