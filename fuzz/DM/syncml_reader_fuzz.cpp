// The SyncML reader on arbitrary bytes: the first byte picks XML (even) or
// WBXML (odd), the rest is the message. A message that reads is written
// back in both encodings.
#include <cstdint>
#include <cstdlib>

#include "PDS_ISyncReader.h"
#include "PDS_ISyncWriter.h"
#include "PLang_Charset.h"
#include "PXML_WBStreamWriter.h"
#include "PXML_WBXML_PullParser.h"

namespace {

// Encodes the message once through a writer of the chosen encoding and throws the output away; the
// write's status is dropped, so a message that cannot be encoded does not end the run.
void writeBack(PDS_ISyncMsg *m, bool xml)
{
    PXML_StreamWriter *w = nullptr;
    if ((xml ? PXML_StreamWriter_createStreamWriter(&w) : PXML_WBStreamWriter_createWBStreamWriter(&w)) != 0)
        return;
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    w->ops->setOutputSourceBuffer(w, &bytes, &length);
    PDS_ISyncWriterContext ctx = {xml ? PDS_SYNCML_ENCODING_XML : 2u, 1, w, m};
    PDS_ISyncWriter_writeMessage(&ctx);
    // The writer holds the addresses of bytes and length, so it goes before the buffer; bytes
    // stays null if nothing was stored, which free accepts.
    w->ops->destroy(w);
    free(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Only the lowest bit counts: 0x02 picks XML, 0x03 WBXML.
    bool xml = (data[0] & 1) == 0;
    PXML_PullParser *p = nullptr;
    DM_Status made = xml ? PXML_XML_PullParser_createPullParser(0, nullptr, &p)
                         : PXML_WBXML_PullParser_createPullParser(0, nullptr, PXML_wbxmlTablesGetDMSyncML12(), &p);
    if (made != 0)
        return 0;
    // A one-byte input gives an empty document, length 0.
    p->ops->setInputSourceBuffer(p, data + 1, static_cast<uint32_t>(size - 1), 1);
    PDS_ISyncReaderContext ctx = {};
    ctx.parser = p;
    if (PUtil_LLStack_createLLStack(nullptr, nullptr, &ctx.stack) == 0) {
        if (PDS_ISyncReader_parseMessage(&ctx) == 0 && ctx.message != nullptr) {
            writeBack(ctx.message, true);
            writeBack(ctx.message, false);
        }
        // Reached after a failed parse too, so whatever the reader left in ctx.message is released
        // here, once both writes are done with it.
        PDS_ISyncMsg_destroyMsg(ctx.message);
        PUtil_LLStack_destroyLLStack(ctx.stack);
    }
    p->ops->destroyPullParser(p);
    return 0;
}
