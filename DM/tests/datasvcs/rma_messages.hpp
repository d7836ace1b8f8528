// Server messages for the adapter's tests, and their replies as lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PDS_IRMAdapter.h"
#include "PLang_UString.h"
#include "me_doubles.hpp"

namespace rmatest {

// Builds SyncML DM 1.2 requests as XML text, reads them into message objects and flattens replies
// into strings, so that a test can compare a whole reply with a vector. Command fragments made by
// get and replace are joined and wrapped by message; parse turns that text into the object the
// adapter takes, and lines turns the adapter's answer back into text. Nothing is escaped on the
// way in, so a caller passes text that is already fit for XML, or wraps it in CDATA.
inline PDS_ISyncMsg *parse(const std::string &xml)
{
    PDS_ISyncMsg *m = metest::parseXml(reinterpret_cast<const uint8_t *>(xml.data()), xml.size());
    if (m == nullptr)
        ADD_FAILURE() << "does not read: " << xml;
    return m;
}

// Session and message ids are the same in every message, and Final is present each time. An empty
// hdrMeta leaves the Meta element out altogether instead of sending an empty one.
inline std::string message(const std::string &body, const std::string &hdrMeta = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>"
           "<SessionID>1</SessionID><MsgID>2</MsgID><Target><LocURI>IMEI:1</LocURI></Target>"
           "<Source><LocURI>srv</LocURI></Source>" +
           (hdrMeta.empty() ? "" : "<Meta>" + hdrMeta + "</Meta>") + "</SyncHdr><SyncBody>" + body +
           "<Final/></SyncBody></SyncML>";
}

inline std::string get(const std::string &id, const std::vector<std::string> &uris, const std::string &cmd = "Get")
{
    std::string s = "<" + cmd + "><CmdID>" + id + "</CmdID>";
    for (const auto &u : uris)
        s += "<Item><Target><LocURI>" + u + "</LocURI></Target></Item>";
    return s + "</" + cmd + ">";
}

inline std::string replace(const std::string &id, const std::string &uri, const std::string &data,
                    const std::string &meta = "<Format xmlns=\"syncml:metinf\">chr</Format>", bool more = false)
{
    return "<Replace><CmdID>" + id + "</CmdID><Item><Target><LocURI>" + uri + "</LocURI></Target><Meta>" + meta +
           "</Meta><Data>" + data + "</Data>" + (more ? "<MoreData/>" : "") + "</Item></Replace>";
}


// "Status <CmdRef> <Cmd> <TargetRef> <Data>" and "Results <CmdRef> <LocURI>=<Data>".
inline std::vector<std::string> lines(PDS_ISyncMsg *reply)
{
    std::vector<std::string> out;
    if (reply == nullptr)
        return out;
    auto walk = [&](PUtil_LinkList *list) {
        uint32_t n = 0;
        if (list == nullptr || PUtil_LinkList_getSize(list, &n) != 0)
            return;
        for (uint32_t i = 0; i < n; ++i) {
            void *e = nullptr;
            PUtil_LinkList_get(list, i, &e);
            auto *c = static_cast<PDS_ICommand *>(e);
            if (c->type == PDS_CMD_STATUS) {
                out.push_back("Status " + metest::text(c->CmdRef) + " " + metest::text(c->Cmd) + " " + metest::text(c->TargetRef) + " " +
                              metest::text(c->Data));
            } else if (c->type == PDS_CMD_RESULTS) {
                // Just the first item is shown, so a Results with several items would still give
                // one line.
                void *it = nullptr;
                PUtil_LinkList_get(c->items, 0, &it);
                auto *item = static_cast<PDS_IItem *>(it);
                out.push_back("Results " + metest::text(c->CmdRef) + " " + metest::text(item->Source->LocURI) + "=" + metest::text(item->Data));
            } else if (c->type == PDS_CMD_ALERT) {
                out.push_back("Alert " + metest::text(c->Data));
            }
        }
    };
    // The status list is walked first, so Status lines precede Results lines whatever order the
    // two were produced in.
    walk(reply->SyncBody->statusList);
    walk(reply->SyncBody->commandList);
    return out;
}

} // namespace rmatest
