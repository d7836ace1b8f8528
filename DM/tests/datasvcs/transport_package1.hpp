// Package 1 as the DM transport's tests post it to the test DM server (an
// Alert 1201 with the Basic credential of its client "cli", "clipw"), and
// the buffer message that carries it.
#pragma once
#include <string>

#include "PDS_ITransport.h"

namespace transporttest {

inline std::string package1(const std::string &target)
{
    return "<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>"
           "<SessionID>1A</SessionID><MsgID>1</MsgID><Target><LocURI>" +
           target +
           "</LocURI></Target><Source><LocURI>IMEI:123456789012345</LocURI></Source><Cred><Meta>"
           "<Format xmlns=\"syncml:metinf\">b64</Format><Type xmlns=\"syncml:metinf\">syncml:auth-basic</Type>"
           "</Meta><Data>Y2xpOmNsaXB3</Data></Cred></SyncHdr><SyncBody><Alert><CmdID>1</CmdID><Data>1201</Data>"
           "</Alert><Final/></SyncBody></SyncML>";
}

// On the DM thread. The message borrows the bytes: they must outlive it.
inline DM_Status bufferMessage(PDS_ITransport *t, const std::string &bytes, PDS_ITransMsg **out)
{
    DM_Status st = PDS_ITransport_createMessage(t, out);
    if (st == 0)
        st = PDS_ITransMsg_setContentType(*out, PDS_TRANSMSG_XML);
    if (st == 0)
        st = PDS_ITransMsg_setContent(*out, PDS_TRANSMSG_BUFFER, const_cast<char *>(bytes.data()));
    if (st == 0)
        st = PDS_ITransMsg_setContentLength(*out, static_cast<uint32_t>(bytes.size()));
    return st;
}

} // namespace transporttest
