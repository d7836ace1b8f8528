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

// The elements of the records gathered for one writer call, which a WBXML
// writer takes under one entry instead of one per element. While they
// gather only the records are read, so that running them later stops at
// the same element with the same status as writing each at once would;
// whatever is written by other calls runs what has gathered first. After a
// failure nothing more is gathered or written, and run() answers it.
class Steps {
public:
    explicit Steps(PDS_ISyncWriterContext *ctx) : ctx_(ctx) {}
    Steps(const Steps &) = delete;
    Steps &operator=(const Steps &) = delete;

    PDS_ISyncWriterContext *context() const { return ctx_; }

    // The names written here are constants the writer may know by address;
    // a caller's name is not.
    void start(const char16_t *name) { start(text(name), true); }
    void start(const PLang_UChar *name, bool constant)
    {
        add(constant ? PXML_STEP_START | PXML_STEP_KEPT_NAME : PXML_STEP_START, name, nullptr);
    }
    // The element with its text, without content when value is null.
    void leaf(const char16_t *name, const PLang_UChar *value)
    {
        add(PXML_STEP_TEXT | PXML_STEP_KEPT_NAME, text(name), value);
    }
    // Optional elements are written only when their text is set.
    void optional(const char16_t *name, const PLang_UChar *value)
    {
        if (value != nullptr)
            leaf(name, value);
    }
    void end() { add(PXML_STEP_END, nullptr, nullptr); }

    // What other calls write, in its place among the steps.
    template <typename F> void call(F &&write)
    {
        if (run() == kOk)
            status_ = write();
    }

    DM_Status run()
    {
        if (status_ == kOk && n_ > 0)
            status_ = PXML_StreamWriter_writeSteps(ctx_->writer, steps_, n_);
        n_ = 0;
        return status_;
    }

private:
    void add(uint32_t kind, const PLang_UChar *name, const PLang_UChar *value)
    {
        if (n_ == kCapacity)
            run();
        if (status_ == kOk)
            steps_[n_++] = PXML_StreamWriter_Step{kind, name, value};
    }

    static constexpr uint32_t kCapacity = 40;
    PDS_ISyncWriterContext *ctx_;
    PXML_StreamWriter_Step steps_[kCapacity];
    uint32_t n_ = 0;
    DM_Status status_ = kOk;
};

// Meta's texts in the order they are written, in either encoding.
const struct {
    const char16_t *name;
    PLang_UString PDS_IMeta::*field;
} kMetaFields[] = {{u"Format", &PDS_IMeta::Format},         {u"Type", &PDS_IMeta::Type},
                   {u"Size", &PDS_IMeta::Size},             {u"MaxMsgSize", &PDS_IMeta::MaxMsgSize},
                   {u"MaxObjSize", &PDS_IMeta::MaxObjSize}, {u"NextNonce", &PDS_IMeta::NextNonce}};

// In XML each of Meta's texts carries its namespace.
DM_Status metInfMeta(PDS_ISyncWriterContext *ctx, PDS_IMeta *m)
{
    DM_TRY(ops(ctx)->writeStartElement(ctx->writer, text(u"Meta")));
    for (auto &f : kMetaFields)
        if (m->*f.field != nullptr)
            DM_TRY(ISyncWriter_writeMetInfTag(ctx, text(f.name), m->*f.field));
    return ops(ctx)->writeEndElement(ctx->writer);
}

void meta(Steps &p, PDS_IMeta *m)
{
    if (m == nullptr)
        return;
    if (isXml(p.context())) {
        p.call([&] { return metInfMeta(p.context(), m); });
        return;
    }
    p.start(u"Meta");
    for (auto &f : kMetaFields)
        p.optional(f.name, m->*f.field);
    p.end();
}

void targetSource(Steps &p, const PLang_UChar *name, bool constant, PDS_ISource *loc)
{
    if (loc == nullptr)
        return;
    p.start(name, constant);
    p.optional(u"LocName", loc->LocName);
    p.optional(u"LocURI", loc->LocURI);
    p.end();
}

void cred(Steps &p, PDS_ICred *c)
{
    if (c == nullptr)
        return;
    p.start(u"Cred");
    meta(p, c->Meta);
    p.optional(u"Data", c->Data);
    p.end();
}

void item(Steps &p, PDS_IItem *item)
{
    PDS_ISyncWriterContext *ctx = p.context();
    if (item == nullptr) {
        p.call([] { return static_cast<DM_Status>(PDS_SYNCML_E_FAILED); });
        return;
    }
    p.start(u"Item");
    targetSource(p, text(u"Source"), true, item->Source);
    meta(p, item->Meta);
    targetSource(p, text(u"Target"), true, item->Target);
    if (!item->emptyData || item->Data != nullptr) {
        if (item->binary)
            p.call([&] { return ISyncWriter_writeTagAndCDATA(ctx, text(u"Data"), item); });
        else
            p.leaf(u"Data", item->Data);
    }
    if (item->emptyData && ctx->emptyDataMarker)
        p.leaf(u"Data", text(u"" PDS_SYNCML_EMPTY_DATA_MARKER));
    if (item->MoreData)
        p.leaf(u"MoreData", nullptr);
    p.end();
}

void commands(Steps &p, PUtil_LinkList *list)
{
    for (PUtil_LinkNode *n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
        p.call([&] { return ISyncWriter_writeCommand(static_cast<PDS_ICommand *>(n->element), p.context()); });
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
    Steps p(ctx);
    meta(p, m);
    return p.run();
}

DM_Status ISyncWriter_writeTargetSource(PDS_ISyncWriterContext *ctx, const PLang_UChar *name, PDS_ISource *loc)
{
    Steps p(ctx);
    targetSource(p, name, false, loc);
    return p.run();
}

DM_Status ISyncWriter_writeCred(PDS_ISyncWriterContext *ctx, PDS_ICred *c)
{
    Steps p(ctx);
    cred(p, c);
    return p.run();
}

DM_Status ISyncWriter_writeItem(PDS_IItem *it, PDS_ISyncWriterContext *ctx)
{
    if (it == nullptr || ctx == nullptr)
        return PDS_SYNCML_E_FAILED;
    Steps p(ctx);
    item(p, it);
    return p.run();
}

DM_Status ISyncWriter_writeCommand(PDS_ICommand *c, PDS_ISyncWriterContext *ctx)
{
    if (c == nullptr || ctx == nullptr)
        return PDS_SYNCML_E_FAILED;
    const PLang_UChar *name = nullptr;
    PDS_ISyncReader_getTagName(c->type, &name);
    if (name == nullptr || c->type < PDS_CMD_ADD)
        return PDS_SYNCML_E_UNKNOWN_COMMAND;
    Steps p(ctx);
    p.start(name, true); // from the element table
    p.optional(u"CmdID", c->CmdID);
    p.optional(u"MsgRef", c->MsgRef);
    p.optional(u"CmdRef", c->CmdRef);
    p.optional(u"Cmd", c->Cmd);
    p.optional(u"TargetRef", c->TargetRef);
    p.optional(u"SourceRef", c->SourceRef);
    p.optional(u"Data", c->Data);
    p.optional(u"Correlator", c->Correlator);
    commands(p, c->commands);
    for (PUtil_LinkNode *n = c->items != nullptr ? c->items->head : nullptr; n != nullptr; n = n->next)
        item(p, static_cast<PDS_IItem *>(n->element));
    if (c->Chal != nullptr) {
        p.start(u"Chal");
        meta(p, c->Chal->Meta);
        p.end();
    }
    cred(p, c->Cred);
    meta(p, c->Meta);
    p.end();
    return p.run();
}

DM_Status ISyncWriter_writeSyncHdr(PDS_ISyncWriterContext *ctx, PDS_ISyncHdr *h)
{
    if (h == nullptr)
        return PDS_SYNCML_E_FAILED;
    Steps p(ctx);
    p.start(u"SyncHdr");
    p.leaf(u"VerDTD", h->VerDTD);
    p.leaf(u"VerProto", h->VerProto);
    p.leaf(u"SessionID", h->SessionID);
    p.leaf(u"MsgID", h->MsgID);
    p.optional(u"RespURI", h->RespURI);
    targetSource(p, text(u"Source"), true, h->Source);
    targetSource(p, text(u"Target"), true, h->Target);
    cred(p, h->Cred);
    meta(p, h->Meta);
    p.end();
    return p.run();
}

DM_Status ISyncWriter_writeSyncML(PDS_ISyncWriterContext *ctx, PDS_ISyncMsg *msg)
{
    if (msg == nullptr || msg->SyncBody == nullptr)
        return PDS_SYNCML_E_FAILED;
    DM_TRY(ops(ctx)->writeStartElementNS(ctx->writer, nullptr, text(u"SyncML"), text(u"SYNCML:SYNCML1.2")));
    DM_TRY(ISyncWriter_writeSyncHdr(ctx, msg->SyncHdr));
    Steps p(ctx);
    p.start(u"SyncBody");
    commands(p, msg->SyncBody->statusList);
    commands(p, msg->SyncBody->commandList);
    if (msg->SyncBody->Final == 1)
        p.leaf(u"Final", nullptr);
    p.end();
    p.end();
    return p.run();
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
