/*
 * Turns a SyncML message held in memory into indented text, header first, then the body's status
 * list, then its command list. The entry function walks the message and hands its records to one
 * Out, whose methods append to a single string, so the order of the calls is the order of the
 * text. Absent strings and records print nothing, each level of depth adds two spaces, and nested
 * commands recurse. The message is only read: nothing in it is changed or freed.
 */
#include "syncml_dump.hpp"

namespace syncml_test {

// Takes 16-bit units up to a zero unit. Null gives an empty string, so callers that must tell null
// from empty have to check first, as Out::field does.
std::string utf8(const PLang_UChar *s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s) {
        uint32_t c = *s;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes: the top five bits, then the low six. 0xE9 gives C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Three bytes of four, six and six bits. 0x20AC gives E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

struct Out {
    std::string s;
    // A null value leaves no line while an empty string prints "Name=", so the dump tells an
    // absent field from an empty one.
    void field(int depth, const char *name, const PLang_UChar *v)
    {
        if (v != nullptr)
            s += std::string(depth * 2, ' ') + name + "=" + utf8(v) + "\n";
    }
    void line(int depth, const std::string &t) { s += std::string(depth * 2, ' ') + t + "\n"; }

    void meta(int d, const PDS_IMeta *m)
    {
        if (m == nullptr)
            return;
        line(d, "Meta");
        field(d + 1, "Type", m->Type);
        field(d + 1, "Format", m->Format);
        field(d + 1, "Size", m->Size);
        field(d + 1, "NextNonce", m->NextNonce);
        field(d + 1, "MaxMsgSize", m->MaxMsgSize);
        field(d + 1, "MaxObjSize", m->MaxObjSize);
    }
    void loc(int d, const char *name, const PDS_ISource *l)
    {
        if (l == nullptr)
            return;
        line(d, name);
        field(d + 1, "LocURI", l->LocURI);
        field(d + 1, "LocName", l->LocName);
    }
    void cred(int d, const PDS_ICred *c)
    {
        if (c == nullptr)
            return;
        line(d, "Cred");
        meta(d + 1, c->Meta);
        field(d + 1, "Data", c->Data);
    }
    void item(int d, const PDS_IItem *i)
    {
        line(d, "Item");
        loc(d + 1, "Target", i->Target);
        loc(d + 1, "Source", i->Source);
        meta(d + 1, i->Meta);
        field(d + 1, "Data", i->Data);
        // The bytes are counted by binaryLength, not ended by a zero, so the length is passed on
        // and zero bytes stay in the text.
        if (i->binaryData != nullptr)
            line(d + 1, "Bytes=" + std::string(reinterpret_cast<const char *>(i->binaryData), i->binaryLength));
        if (i->emptyData)
            line(d + 1, "EmptyData");
        if (i->MoreData)
            line(d + 1, "MoreData");
    }
    void command(int d, const PDS_ICommand *c)
    {
        // The parent comes from the command's own pointer, not from the nesting, so a child whose
        // parent was not set shows up without "parent=".
        line(d, "Command " + std::to_string(c->type) + (c->received ? " received" : "") +
                    (c->parent != nullptr ? " parent=" + utf8(c->parent->CmdID) : ""));
        field(d + 1, "CmdID", c->CmdID);
        field(d + 1, "MsgRef", c->MsgRef);
        field(d + 1, "CmdRef", c->CmdRef);
        field(d + 1, "Cmd", c->Cmd);
        cred(d + 1, c->Cred);
        if (c->Chal != nullptr) {
            line(d + 1, "Chal");
            meta(d + 2, c->Chal->Meta);
        }
        meta(d + 1, c->Meta);
        field(d + 1, "SourceRef", c->SourceRef);
        field(d + 1, "TargetRef", c->TargetRef);
        field(d + 1, "Correlator", c->Correlator);
        field(d + 1, "Data", c->Data);
        // Walking the nodes directly leaves the list's own iteration state alone. A missing list
        // counts as empty.
        for (PUtil_LinkNode *n = c->items != nullptr ? c->items->head : nullptr; n != nullptr; n = n->next)
            item(d + 1, static_cast<const PDS_IItem *>(n->element));
        for (PUtil_LinkNode *n = c->commands != nullptr ? c->commands->head : nullptr; n != nullptr; n = n->next)
            command(d + 1, static_cast<const PDS_ICommand *>(n->element));
    }
};

} // namespace

std::string dump(const PDS_ISyncMsg *m)
{
    Out o;
    // A text of its own keeps a missing message apart from one that holds nothing.
    if (m == nullptr)
        return "(no message)\n";
    if (const PDS_ISyncHdr *h = m->SyncHdr) {
        o.line(0, "SyncHdr");
        o.field(1, "VerDTD", h->VerDTD);
        o.field(1, "VerProto", h->VerProto);
        o.field(1, "SessionID", h->SessionID);
        o.field(1, "MsgID", h->MsgID);
        o.loc(1, "Target", h->Target);
        o.loc(1, "Source", h->Source);
        o.field(1, "RespURI", h->RespURI);
        o.cred(1, h->Cred);
        o.meta(1, h->Meta);
    }
    if (const PDS_ISyncBody *b = m->SyncBody) {
        o.line(0, std::string("SyncBody") + (b->Final ? " Final" : ""));
        for (PUtil_LinkNode *n = b->statusList != nullptr ? b->statusList->head : nullptr; n != nullptr; n = n->next)
            o.command(1, static_cast<const PDS_ICommand *>(n->element));
        for (PUtil_LinkNode *n = b->commandList != nullptr ? b->commandList->head : nullptr; n != nullptr; n = n->next)
            o.command(1, static_cast<const PDS_ICommand *>(n->element));
    }
    return o.s;
}

} // namespace syncml_test
