// The XML kind's record, shared by the kind and the common getters.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "NamespaceScope.hpp"
#include "PXML_PullParser.h"

namespace pxml {

// An element record with the link that holds it on the element stack and
// the room of its name buffer, in one block: a start tag costs no
// allocation once the document's depth has been reached.
struct ElementSlot {
    PXML_ElementInfo info;   // first, so the stack's element is the slot
    PUtil_LinkNode link;
    uint32_t capacity;       // units the local name buffer holds
    uint32_t length;         // units of the local name
    ElementSlot *nextSpare;
};

// An attribute record of the parser's own making and the room (in units)
// of its local-name and value buffers, kept for the next tags' attributes.
struct AttrSlot {
    PXML_AttrInfo *info;
    uint32_t nameRoom;
    uint32_t valueRoom;
};

// A growable UTF-16 text, always terminated; grows geometrically.
struct UBuf {
    PLang_UChar *data = nullptr;
    uint32_t len = 0;
    uint32_t cap = 0;
    bool set = false;   // the field holds a value (empty or not)
    // Every unit is known to be in 1..0x7F, so its bytes are its units;
    // false says only that it is not known.
    bool narrow = true;

    bool reserve(uint32_t extra)
    {
        if (len + extra + 1 <= cap)
            return true;
        uint64_t want = cap < 64 ? 64 : cap;
        while (want < static_cast<uint64_t>(len) + extra + 1)
            want *= 2;
        if (want > 0x7FFFFFFFu)
            return false;
        auto *d = static_cast<PLang_UChar *>(std::realloc(data, want * sizeof(PLang_UChar)));
        if (d == nullptr)
            return false;
        data = d;
        cap = static_cast<uint32_t>(want);
        return true;
    }
    bool push(PLang_UChar c)
    {
        if (len + 2 > cap && !reserve(1))
            return false;
        data[len++] = c;
        data[len] = 0;
        narrow = narrow && static_cast<uint16_t>(c - 1) < 0x7F;
        return true;
    }
    // ascii: the caller knows every unit of s to be in 1..0x7F.
    bool append(const PLang_UChar *s, uint32_t n, bool ascii = false)
    {
        if (!reserve(n))
            return false;
        if (n != 0)
            std::memcpy(data + len, s, n * sizeof(PLang_UChar));
        len += n;
        data[len] = 0;
        narrow = narrow && (ascii || n == 0);
        return true;
    }
    void clear()
    {
        len = 0;
        set = false;
        narrow = true;
        if (data != nullptr)
            data[0] = 0;
    }
    void release()
    {
        std::free(data);
        data = nullptr;
        len = cap = 0;
        set = false;
        narrow = true;
    }
    const PLang_UChar *get() const
    {
        static const PLang_UChar kEmpty[1] = {0};
        return set ? (data != nullptr ? data : kEmpty) : nullptr;
    }
};

// A UBuf on the stack, released on every way out.
struct LocalBuf : UBuf {
    LocalBuf() = default;
    LocalBuf(const LocalBuf &) = delete;
    LocalBuf &operator=(const LocalBuf &) = delete;
    ~LocalBuf() { release(); }
};

struct XmlParser {
    PXML_PullParser head;
    PIO_Reader *reader;
    PUtil_LLStack *entityStack;
    UBuf name;
    PLang_UChar *prefix;
    UBuf text;
    PLang_UChar *buffer;       // current input: the document buffer or a replacement text
    PLang_UChar *dtdRootName;
    PLang_UChar *publicId;
    PLang_UChar *systemId;
    uint32_t position;
    uint32_t line;
    uint32_t column;
    uint8_t schemaActive;
    uint8_t markupStarted;
    uint8_t insideEntity;
    uint8_t entityEnd;
    uint8_t readOn;
    uint8_t textDeclSeen;
    uint8_t defaultValuePending;
    // Scanner state beyond the record's fields.
    PLang_UChar *docBuffer;    // the 65,536-unit document buffer
    uint32_t end;              // units of data in the current buffer
    uint8_t inputEnded;        // the reader reported its end
    uint8_t started;           // setInputSource succeeded
    uint8_t afterEntityRef;    // the last event was an unexpanded reference
    uint64_t unitsRead;        // document units decoded so far
    uint64_t unitsExpanded;    // replacement units read from entities
    ElementSlot *spareSlots;   // popped element records, name buffers kept
    PUtil_ArrayList *spareAttributes;   // an emptied attribute list kept for the next tag
    DM_Status failed;          // a failed next keeps answering with its status
    NsScope ns;                // the namespace records in scope, indexed
    PXML_EntitySource entitySource;   // declared entities (later: the DTD validator)
    void *entitySourceContext;
    uint32_t createCharset;    // the charset given at creation, restored by reset
    UBuf attrName;             // the tag's attribute being read, kept for the next tags
    UBuf attrValue;
    const uint8_t *classes;    // the character-class table, fetched once a document
    // The first attrLive slots hold the current tag's records, in the order
    // of the attribute list; the slots after them are spare.
    AttrSlot *attrSlots;
    uint32_t attrSlotCount;
    uint32_t attrSlotRoom;
    uint32_t attrLive;
};

inline XmlParser *xp(PXML_PullParser *p)
{
    return reinterpret_cast<XmlParser *>(p);
}

inline uint32_t hashUnits(const PLang_UChar *s, uint32_t n, uint32_t h = 2166136261u)
{
    for (uint32_t i = 0; i < n; ++i)
        h = (h ^ s[i]) * 16777619u;
    return h;
}

// The one account of entity expansion, for expanded references and for
// references replaced in text and attribute values: 1020 when the name is
// already being expanded, when the expansions nest too deep, or when the
// replacement text read so far would pass its allowance (eight times the
// document read, at least PXML_MIN_EXPANSION_LIMIT units); otherwise the
// units are counted.
DM_Status chargeExpansion(PXML_PullParser *p, const PLang_UChar *name, uint32_t nameLength, uint64_t units);

} // namespace pxml
