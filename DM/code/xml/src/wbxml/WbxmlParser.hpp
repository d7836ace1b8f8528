// The WBXML kind's record and the per-language token index it decodes with.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "NamespaceScope.hpp"
#include "PXML_WBXML_PullParser.h"

namespace pwbxml {

inline void appendUtf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// What an element records of where its name came from and how it is lent.
// An entry of the tag table keeps its own ready (the short path takes it in
// one copy instead of working out each field at every tag).
struct ElemHead {
    // The name in the index, as peekASCIIName lends it (kept here rather
    // than reached through the entry: one load less before the caller has
    // it); null for any other, which the getter works out, and in a parser
    // of any charset but UTF-8 (whose short path is never taken), so that
    // the getter need not ask.
    const char *peek = nullptr;
    // Where peek is set: the same name as zero-terminated UTF-16, which
    // getName copies (null otherwise: the getter converts the name).
    const PLang_UChar *wide = nullptr;
    uint32_t peekSize = 0;
    // page * 64 + token for a tag of the table whose name is lent as it
    // stands (ASCII, no prefix); -1 otherwise.
    int32_t code = -1;
    int16_t page = -1;    // tag code page and token; -1 for a literal tag
    int16_t token = -1;
    bool ascii = false;   // the qualified name is ASCII
    bool hasPrefix = false;
};

struct Name {
    const char *s = nullptr;   // null: no entry
    uint32_t n = 0;
    bool ascii = false;        // every byte below 0x80
    bool pageRoot = false;     // "SyncML", "DevInf" or "MetInf", which may declare their page's namespace
    // Tag names of ASCII: the same name as zero-terminated UTF-16, so that
    // getName copies it rather than converting it on every tag.
    const PLang_UChar *wide = nullptr;
    // Tag entries: the record of an element of this tag (page, token).
    ElemHead head;
};

inline bool isAscii(const char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80)
            return false;
    return true;
}

struct AttrStart {
    Name name;
    Name prefix;   // s null: the token is the name alone
};

// Token -> UTF-8 name, per code page, for one language.
struct LangIndex {
    std::vector<Name> tags;          // page * 64 + token
    std::vector<AttrStart> attrs;    // page * 128 + token
    std::vector<Name> values;        // page * 128 + (token - 0x80)
    Name pageNs[256];                // namespace name of a tag code page, other units as '?'
    std::deque<std::string> store;
    std::deque<std::vector<PLang_UChar>> wideStore;
    uint32_t tagPages = 0, attrPages = 0, valuePages = 0;

    const Name *tag(uint32_t page, uint32_t token) const
    {
        if (page >= tagPages || token >= 64)
            return nullptr;
        const Name &n = tags[page * 64 + token];
        return n.s != nullptr ? &n : nullptr;
    }
    const AttrStart *attr(uint32_t page, uint32_t token) const
    {
        if (page >= attrPages || token >= 128)
            return nullptr;
        const AttrStart &a = attrs[page * 128 + token];
        return a.name.s != nullptr ? &a : nullptr;
    }
    const Name *pageNamespace(uint32_t page) const
    {
        return page < 256 && pageNs[page].s != nullptr ? &pageNs[page] : nullptr;
    }
    const Name *value(uint32_t page, uint32_t token) const
    {
        if (page >= valuePages || token < 0x80)
            return nullptr;
        const Name &n = values[page * 128 + (token - 0x80)];
        return n.s != nullptr ? &n : nullptr;
    }
};

// The index of a built-in language is made once and shared; any other
// language's index belongs to the parser that made it.
const LangIndex *sharedIndex(const PXML_WbxmlLanguage *language);
LangIndex *buildIndex(const PXML_WbxmlLanguage *language);

struct Elem : ElemHead {
    // The local name (whole name with namespaces off). A name of the tag
    // table is lent from the index (table) and copied into name only when a
    // getter needs it as a string: most readers never do.
    mutable std::string name;
    mutable const Name *table = nullptr;
    std::string prefix;
    const std::string &nameStr() const
    {
        if (table != nullptr) {
            name.assign(table->s, table->n);
            table = nullptr;
        }
        return name;
    }
    const char *nameData() const { return table != nullptr ? table->s : name.data(); }
    size_t nameSize() const { return table != nullptr ? table->n : name.size(); }
    std::string qualified() const { return hasPrefix ? prefix + ":" + nameStr() : nameStr(); }
};

struct Attr {
    std::string prefix;
    bool hasPrefix = false;
    std::string localName;
    std::string value;
};

struct WbxmlParser {
    PXML_PullParser head;
    std::string text;             // text of text, white-space and PI events; PI data
    // A text that is one string of a buffer input or of the string table
    // is lent from where it lies instead (null: the text is in text). Valid
    // for the event that made it.
    const char *textLent = nullptr;
    uint32_t textLentSize = 0;
    const char *textData() const { return textLent != nullptr ? textLent : text.data(); }
    size_t textSize() const { return textLent != nullptr ? textLentSize : text.size(); }
    std::vector<std::string> pieces;
    uint32_t pieceNext = 0;
    std::string name;             // PI target, entity name, DTD root local name
    std::string prefix;
    bool hasPrefix = false;
    const Elem *tag = nullptr;    // the element of a start or end tag event, else null
    std::string expanded;         // replacement made by expandEntity
    std::string lentName;
    std::string qname;            // the name of the tag being read         // a qualified name lent by peekASCIIName
    std::string dtdRoot, publicIdText, systemId;
    bool hasDtdRoot = false, hasPublicIdText = false, hasSystemId = false;
    std::string currentNs;
    // The index's namespace name that currentNs and the first attribute
    // record (as an xmlns attribute) were last set to by the short path;
    // null once either may hold anything else.
    const char *nsAttrFrom = nullptr;
    std::string strtab, savedStrtab;   // each with a zero byte after it
    // A string table of a buffer input is lent from the buffer (null: it is
    // in strtab); its length without the zero byte.
    const char *strtabLent = nullptr, *savedStrtabLent = nullptr;
    uint32_t strtabLength = 0, savedStrtabLength = 0;
    const PXML_WbxmlLanguage *set = nullptr;
    const PXML_WbxmlLanguage *language = nullptr, *savedLanguage = nullptr;
    const LangIndex *index = nullptr, *savedIndex = nullptr;
    LangIndex *ownIndex = nullptr, *savedOwnIndex = nullptr;
    PIO_IStream *input = nullptr;
    // Blocks read from the input; looking ahead is looking here. A stream
    // is read into ownBlock; a buffer given in memory is read in place, the
    // block being a window over it that moves as a read block would.
    static constexpr uint32_t kBlock = 4096;
    uint8_t *ownBlock = nullptr;
    const uint8_t *block = nullptr;
    uint32_t blockPos = 0, blockLen = 0;
    const uint8_t *mem = nullptr;   // the buffer input, else null
    uint8_t *memCopy = nullptr;     // the parser's copy of it, when it made one
    uint32_t memLen = 0, memPos = 0;   // memPos: how far a stream over it would have been read
    DM_Status readStatus = 0;   // why the input stopped giving bytes
    uint32_t textMode = 1;
    uint32_t publicId = 1, savedPublicId = 1;
    uint32_t embeddedDepth = 0;
    int32_t publicIdIndex = -1;
    int32_t charsetMib = -1;
    uint8_t version = 0, tagPage = 0, attrPage = 0, nsKeepPage = 0;
    uint8_t savedTagPage = 0, savedAttrPage = 0, savedNsKeepPage = 0;
    uint8_t embedded = 0, doctypePending = 0, prologPIsPending = 0;
    uint8_t nsAttrPending = 0, started = 0;
    // Work an earlier event left for the next ones, one bit each, so that
    // a next without any (most of them) tests one byte.
    enum : uint8_t { kPieces = 1, kExpanded = 2, kEndEntity = 4, kAfterEntityRef = 8 };
    uint8_t todo = 0;
    // next may go straight to the content: an input, no failure, not at
    // the end, and the namespace list made. Cleared wherever one of them
    // may stop holding.
    uint8_t ready = 0;
    // next may try the short path at once: ready, in the content, nothing
    // pending (no work left, no end of an empty tag, no entity kind to
    // clear), no validator, names lent as UTF-8, not in an embedded
    // document and no namespace declared, so that most events test one
    // byte. Worked
    // out by the full reader after each event it reads and cleared
    // wherever one of them may stop holding.
    uint8_t quick = 0;
    std::vector<Elem> elems;
    // The last event was an END whose element is still to leave. A word of
    // its own, away from the flags the short path tests together in one
    // load (which a byte just written would stall).
    uint32_t afterEnd = 0;
    uint32_t elemCount = 0;       // open elements (records beyond it are kept for reuse)
    uint32_t elemRecords = 0;     // elems.size(), which the short path compares with
    std::vector<Attr> attrs;
    uint32_t attrCount = 0;       // attributes of the current tag (records beyond it are kept for reuse)
    std::string nsValue;          // the value of a namespace attribute being added
    pxml::NsScope ns;             // the namespace records in scope, indexed
    uint32_t maxLength = PXML_WBXML_DEFAULT_MAX_LENGTH;
    uint32_t createCharset = 0;
    DM_Status failed = 0;
};

inline WbxmlParser *wp(PXML_PullParser *p)
{
    return reinterpret_cast<WbxmlParser *>(p);
}

} // namespace pwbxml
