// SyncML writer: the message records element by element into a stream
// writer; every step stops at the first failing writer call.
#include "PDS_ISyncWriter.h"

#include "DM_NoMemory.h"
#include "PDS_ISyncReader.h"
#include "PDS_ISyncTags.hpp"
#include "PLang_Status.h"

namespace {

using pds_syncml::text;

constexpr DM_Status kOk = 0;

#define DM_TRY(expr)                                                                                                  \
    do {                                                                                                             \
        DM_Status st_ = (expr);                                                                                      \
        if (st_ != kOk)                                                                                              \
            return st_;                                                                                              \
    } while (0)

const PXML_StreamWriterOps *ops(PDS_ISyncWriterContext *ctx) { return ctx->writer->ops; }

bool isXml(PDS_ISyncWriterContext *ctx) { return ctx->encoding == PDS_SYNCML_ENCODING_XML; }

// Optional elements are written only when their text is set.
DM_Status optional(PDS_ISyncWriterContext *ctx, const char16_t *name, const PLang_UChar *value)
{
    return value == nullptr ? kOk : ISyncWriter_writeTagAndData(ctx, text(name), value);
}

DM_Status emptyElement(PDS_ISyncWriterContext *ctx, const char16_t *name)
{
    return PXML_StreamWriter_writeTextElement(ctx->writer, text(name), nullptr);
}

DM_Status writeList(PDS_ISyncWriterContext *ctx, PUtil_LinkList *list)
{
    for (PUtil_LinkNode *n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
        DM_TRY(ISyncWriter_writeCommand(static_cast<PDS_ICommand *>(n->element), ctx));
    return kOk;
}

DM_Status writeItems(PDS_ISyncWriterContext *ctx, PUtil_LinkList *list)
{
    for (PUtil_LinkNode *n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
        DM_TRY(ISyncWriter_writeItem(static_cast<PDS_IItem *>(n->element), ctx));
    return kOk;
}

} // namespace

extern "C" {

DM_Status ISyncWriter_writeTagAndData(PDS_ISyncWriterContext *ctx, const PLang_UChar *name, const PLang_UChar *value)
{
    return PXML_StreamWriter_writeTextElement(ctx->writer, name, value);
}

DM_Status ISyncWriter_writeMetInfTag(PDS_ISyncWriterContext *ctx, const PLang_UChar *name, const PLang_UChar *value)
{
    DM_TRY(ops(ctx)->writeStartElement(ctx->writer, name));
    if (value != nullptr) {
        DM_TRY(ops(ctx)->writeAttribute(ctx->writer, text(u"xmlns"), text(u"syncml:metinf")));
        DM_TRY(ops(ctx)->writeCharacters(ctx->writer, value));
    }
    return ops(ctx)->writeEndElement(ctx->writer);
}

DM_Status ISyncWriter_writeTagAndCDATA(PDS_ISyncWriterContext *ctx, const PLang_UChar *name, PDS_IItem *item)
{
    DM_TRY(ops(ctx)->writeStartElement(ctx->writer, name));
    if (item->Data != nullptr)
        DM_TRY(ops(ctx)->writeCData(ctx->writer, item->Data));
    else if (item->binaryData != nullptr)
        DM_TRY(ops(ctx)->writeCDataBytes(ctx->writer, item->binaryData, item->binaryLength));
    return ops(ctx)->writeEndElement(ctx->writer);
}

DM_Status ISyncWriter_writeMeta(PDS_ISyncWriterContext *ctx, PDS_IMeta *m)
{
    if (m == nullptr)
        return kOk;
    auto child = isXml(ctx) ? ISyncWriter_writeMetInfTag : ISyncWriter_writeTagAndData;
    const struct {
        const char16_t *name;
        PLang_UString value;
    } rows[] = {{u"Format", m->Format},         {u"Type", m->Type},
                {u"Size", m->Size},             {u"MaxMsgSize", m->MaxMsgSize},
                {u"MaxObjSize", m->MaxObjSize}, {u"NextNonce", m->NextNonce}};
    DM_TRY(ops(ctx)->writeStartElement(ctx->writer, text(u"Meta")));
    for (auto &r : rows)
        if (r.value != nullptr)
            DM_TRY(child(ctx, text(r.name), r.value));
    return ops(ctx)->writeEndElement(ctx->writer);
}

DM_Status ISyncWriter_writeTargetSource(PDS_ISyncWriterContext *ctx, const PLang_UChar *name, PDS_ISource *loc)
{
    if (loc == nullptr)
        return kOk;
    DM_TRY(ops(ctx)->writeStartElement(ctx->writer, name));
    DM_TRY(optional(ctx, u"LocName", loc->LocName));
    DM_TRY(optional(ctx, u"LocURI", loc->LocURI));
    return ops(ctx)->writeEndElement(ctx->writer);
}

DM_Status ISyncWriter_writeCred(PDS_ISyncWriterContext *ctx, PDS_ICred *c)
{
    if (c == nullptr)
        return kOk;
    DM_TRY(ops(ctx)->writeStartElement(ctx->writer, text(u"Cred")));
    DM_TRY(ISyncWriter_writeMeta(ctx, c->Meta));
    DM_TRY(optional(ctx, u"Data", c->Data));
    return ops(ctx)->writeEndElement(ctx->writer);
}

DM_Status ISyncWriter_writeItem(PDS_IItem *item, PDS_ISyncWriterContext *ctx)
{
    if (item == nullptr || ctx == nullptr)
        return PDS_SYNCML_E_FAILED;
    DM_TRY(ops(ctx)->writeStartElement(ctx->writer, text(u"Item")));
    DM_TRY(ISyncWriter_writeTargetSource(ctx, text(u"Source"), item->Source));
    DM_TRY(ISyncWriter_writeMeta(ctx, item->Meta));
    DM_TRY(ISyncWriter_writeTargetSource(ctx, text(u"Target"), item->Target));
    if (!item->emptyData || item->Data != nullptr) {
        if (item->binary)
            DM_TRY(ISyncWriter_writeTagAndCDATA(ctx, text(u"Data"), item));
        else
            DM_TRY(ISyncWriter_writeTagAndData(ctx, text(u"Data"), item->Data));
    }
    if (item->emptyData && ctx->emptyDataMarker)
        DM_TRY(ISyncWriter_writeTagAndData(ctx, text(u"Data"), text(u"" PDS_SYNCML_EMPTY_DATA_MARKER)));
    if (item->MoreData)
        DM_TRY(emptyElement(ctx, u"MoreData"));
    return ops(ctx)->writeEndElement(ctx->writer);
}

DM_Status ISyncWriter_writeCommand(PDS_ICommand *c, PDS_ISyncWriterContext *ctx)
{
    if (c == nullptr || ctx == nullptr)
        return PDS_SYNCML_E_FAILED;
    const PLang_UChar *name = nullptr;
    PDS_ISyncReader_getTagName(c->type, &name);
    if (name == nullptr || c->type < PDS_CMD_ADD)
        return PDS_SYNCML_E_UNKNOWN_COMMAND;
    DM_TRY(ops(ctx)->writeStartElement(ctx->writer, name));
    DM_TRY(optional(ctx, u"CmdID", c->CmdID));
    DM_TRY(optional(ctx, u"MsgRef", c->MsgRef));
    DM_TRY(optional(ctx, u"CmdRef", c->CmdRef));
    DM_TRY(optional(ctx, u"Cmd", c->Cmd));
    DM_TRY(optional(ctx, u"TargetRef", c->TargetRef));
    DM_TRY(optional(ctx, u"SourceRef", c->SourceRef));
    DM_TRY(optional(ctx, u"Data", c->Data));
    DM_TRY(optional(ctx, u"Correlator", c->Correlator));
    DM_TRY(writeList(ctx, c->commands));
    DM_TRY(writeItems(ctx, c->items));
    if (c->Chal != nullptr) {
        DM_TRY(ops(ctx)->writeStartElement(ctx->writer, text(u"Chal")));
        DM_TRY(ISyncWriter_writeMeta(ctx, c->Chal->Meta));
        DM_TRY(ops(ctx)->writeEndElement(ctx->writer));
    }
    DM_TRY(ISyncWriter_writeCred(ctx, c->Cred));
    DM_TRY(ISyncWriter_writeMeta(ctx, c->Meta));
    return ops(ctx)->writeEndElement(ctx->writer);
}

DM_Status ISyncWriter_writeSyncHdr(PDS_ISyncWriterContext *ctx, PDS_ISyncHdr *h)
{
    if (h == nullptr)
        return PDS_SYNCML_E_FAILED;
    DM_TRY(ops(ctx)->writeStartElement(ctx->writer, text(u"SyncHdr")));
    DM_TRY(ISyncWriter_writeTagAndData(ctx, text(u"VerDTD"), h->VerDTD));
    DM_TRY(ISyncWriter_writeTagAndData(ctx, text(u"VerProto"), h->VerProto));
    DM_TRY(ISyncWriter_writeTagAndData(ctx, text(u"SessionID"), h->SessionID));
    DM_TRY(ISyncWriter_writeTagAndData(ctx, text(u"MsgID"), h->MsgID));
    DM_TRY(optional(ctx, u"RespURI", h->RespURI));
    DM_TRY(ISyncWriter_writeTargetSource(ctx, text(u"Source"), h->Source));
    DM_TRY(ISyncWriter_writeTargetSource(ctx, text(u"Target"), h->Target));
    DM_TRY(ISyncWriter_writeCred(ctx, h->Cred));
    DM_TRY(ISyncWriter_writeMeta(ctx, h->Meta));
    return ops(ctx)->writeEndElement(ctx->writer);
}

DM_Status ISyncWriter_writeSyncML(PDS_ISyncWriterContext *ctx, PDS_ISyncMsg *msg)
{
    if (msg == nullptr || msg->SyncBody == nullptr)
        return PDS_SYNCML_E_FAILED;
    DM_TRY(ops(ctx)->writeStartElementNS(ctx->writer, nullptr, text(u"SyncML"), text(u"SYNCML:SYNCML1.2")));
    DM_TRY(ISyncWriter_writeSyncHdr(ctx, msg->SyncHdr));
    DM_TRY(ops(ctx)->writeStartElement(ctx->writer, text(u"SyncBody")));
    DM_TRY(writeList(ctx, msg->SyncBody->statusList));
    DM_TRY(writeList(ctx, msg->SyncBody->commandList));
    if (msg->SyncBody->Final == 1)
        DM_TRY(emptyElement(ctx, u"Final"));
    DM_TRY(ops(ctx)->writeEndElement(ctx->writer));
    return ops(ctx)->writeEndElement(ctx->writer);
}

DM_Status PDS_ISyncWriter_writeMessage(PDS_ISyncWriterContext *ctx)
{
    if (ctx == nullptr || ctx->writer == nullptr || ctx->message == nullptr)
        return PDS_SYNCML_E_FAILED;
    // The stream writers may let std::bad_alloc out of an element; the
    // document is then unfinished and the caller drops the writer.
    return dmCatchNoMemory(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        DM_TRY(ops(ctx)->writeStartDocument(ctx->writer, text(u"1.0"), text(u"UTF-8"), nullptr));
        if (!isXml(ctx))
            DM_TRY(ops(ctx)->writeDTD(ctx->writer, text(u"SyncML"), nullptr, text(u"-//SYNCML//DTD SyncML 1.2//EN"),
                                      nullptr));
        DM_TRY(ISyncWriter_writeSyncML(ctx, ctx->message));
        return ops(ctx)->writeEndDocument(ctx->writer);
    });
}

} // extern "C"
