// Building client messages in memory and writing them, for the tests.
#ifndef SYNCML_WRITE_UTIL_HPP
#define SYNCML_WRITE_UTIL_HPP

#include <cstdlib>
#include <string>
#include <vector>

#include "PDS_ISyncWriter.h"
#include "PXML_WBStreamWriter.h"
#include "syncml_test_util.hpp"

namespace syncml_test {

// Carries the result of one in-memory write, and the functions below it build what is written.
// clientReply assembles a message, using location for its addresses, and writeMessage runs it
// through an XML or WBXML stream writer and copies the output into a vector. The message stays
// with the caller throughout, who destroys it after writing. Bytes are meaningful when status is
// 0.
struct Written {
    DM_Status status;
    std::vector<uint8_t> bytes;
};

inline Written writeMessage(PDS_ISyncMsg *m, bool xml, uint8_t marker = 0)
{
    PXML_StreamWriter *w = nullptr;
    // If no stream writer could be made, its status is returned with no bytes, before w is used.
    DM_Status made = xml ? PXML_StreamWriter_createStreamWriter(&w) : PXML_WBStreamWriter_createWBStreamWriter(&w);
    if (made != 0)
        return {made, {}};
    if (xml) {
        void *prm = nullptr;
        // The parameter block is changed in place through the returned pointer. Compact output
        // lets tests compare text without indentation.
        w->ops->getParameter(w, &prm);
        static_cast<PXML_StreamWriter_Params *>(prm)->format = PXML_WRITER_FORMAT_COMPACT;
    }
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    // The writer is given the addresses of these two locals, so both must live until it has been
    // destroyed.
    w->ops->setOutputSourceBuffer(w, &bytes, &length);
    PDS_ISyncWriterContext ctx = {xml ? PDS_SYNCML_ENCODING_XML : 2u, marker, w, m};
    Written r{PDS_ISyncWriter_writeMessage(&ctx), {}};
    w->ops->destroy(w);
    // A null buffer leaves the vector empty; otherwise the bytes are copied before the buffer is
    // freed.
    if (bytes != nullptr)
        r.bytes.assign(bytes, bytes + length);
    free(bytes);
    return r;
}

inline PDS_ISource *location(const char16_t *uri, const char16_t *name = nullptr)
{
    PDS_ISource *s = nullptr;
    PDS_ISyncMsg_createSource(&s);
    // The result is meant to be handed to a message's setter, for Source and Target alike; nothing
    // here frees it.
    PDS_ISource_setLocURI(s, u(uri));
    if (name != nullptr)
        PDS_ISource_setLocName(s, u(name));
    return s;
}

// A client reply: SyncHdr (no SessionID) with Cred, the SyncHdr Status with
// a Chal, Results with a plain, a binary and an empty-data item, an Alert,
// Final.
inline PDS_ISyncMsg *clientReply()
{
    PDS_ISyncMsg *m = nullptr;
    PDS_ISyncMsg_createMessage(&m);
    PDS_ISyncHdr *h = m->SyncHdr;
    h->VerDTD = u(u"1.2");
    h->VerProto = u(u"DM/1.2");
    h->MsgID = u(u"2");
    PDS_ISyncHdr_setTarget(h, location(u"http://dm.example.test/"));
    PDS_ISyncHdr_setSource(h, location(u"IMEI:1", u"client"));
    PDS_ICred *cred = nullptr;
    PDS_ISyncMsg_createCred(&cred);
    PDS_IMeta *cm = nullptr;
    PDS_ISyncMsg_createMeta(&cm);
    PDS_IMeta_setType(cm, u(u"syncml:auth-md5"));
    PDS_IMeta_setFormat(cm, u(u"b64"));
    PDS_ICred_setMeta(cred, cm);
    PDS_ICred_setData(cred, u(u"ZGlnZXN0"));
    PDS_ISyncHdr_setCred(h, cred);

    PDS_ICommand *alert = command(PDS_CMD_ALERT, u"3");
    PDS_ICommand_setData(alert, u(u"1226"));
    // Added ahead of the Status although its id is higher, so a test can tell list order from id
    // order.
    PDS_ISyncBody_addCommand(m->SyncBody, alert);
    PDS_ICommand *st = command(PDS_CMD_STATUS, u"1");
    PDS_ICommand_setMsgRef(st, u(u"1"));
    PDS_ICommand_setCmdRef(st, u(u"0"));
    PDS_ICommand_setCmd(st, u(u"SyncHdr"));
    PDS_ICommand_setData(st, u(u"212"));
    PDS_IChal *chal = nullptr;
    PDS_ISyncMsg_createChal(&chal);
    PDS_IMeta *nm = nullptr;
    PDS_ISyncMsg_createMeta(&nm);
    PDS_IMeta_setNextNonce(nm, u(u"Tm9uY2U="));
    PDS_IChal_setMeta(chal, nm);
    PDS_ICommand_setChal(st, chal);
    PDS_ISyncBody_addSyncHdrStatus(m->SyncBody, st);

    PDS_ICommand *res = command(PDS_CMD_RESULTS, u"2");
    PDS_ICommand_setCmdRef(res, u(u"4"));
    PDS_IItem *plain = nullptr;
    PDS_ISyncMsg_createItem(&plain);
    PDS_IItem_setSource(plain, location(u"./DevInfo/Lang"));
    PDS_IMeta *im = nullptr;
    PDS_ISyncMsg_createMeta(&im);
    PDS_IMeta_setFormat(im, u(u"chr"));
    PDS_IItem_setMeta(plain, im);
    PDS_IItem_setData(plain, u(u"en-US & <more>"));
    PDS_ICommand_addItem(res, plain);
    PDS_IItem *bin = nullptr;
    PDS_ISyncMsg_createItem(&bin);
    PDS_IItem_setSource(bin, location(u"./Bin"));
    // Allocated with malloc because the item receives the pointer itself; this function does not
    // free it.
    uint8_t *b = static_cast<uint8_t *>(malloc(3));
    b[0] = 'a';
    b[1] = 'b';
    b[2] = 'c';
    PDS_IItem_setDataBytes(bin, b, 3);
    PDS_IItem_setCDataFlag(bin, 1);
    PDS_ICommand_addItem(res, bin);
    PDS_IItem *empty = nullptr;
    PDS_ISyncMsg_createItem(&empty);
    PDS_IItem_setSource(empty, location(u"./Empty"));
    // Set directly, with no data given, so the item has neither text nor bytes. This is the item
    // that the marker flag affects.
    empty->emptyData = 1;
    empty->MoreData = 1;
    PDS_ICommand_addItem(res, empty);
    PDS_ISyncBody_addCommand(m->SyncBody, res);
    PDS_ISyncBody_setFinal(m->SyncBody, 1);
    return m;
}

} // namespace syncml_test

#endif
