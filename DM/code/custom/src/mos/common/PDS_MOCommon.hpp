// What the management objects share: UTF-16 texts as std::u16string, the
// segments of an item's URI, the item's data as text, results and the one
// status mapping every object applies. C++ inside the module only.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DM_NoMemory.h"
#include "MHA_ILogger.h"
#include "PDS_DMPluginBase.h"
#include "PDS_VP.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"

namespace pds_mo {

using U16 = std::u16string;

inline U16 u16(const PLang_UChar *s)
{
    U16 out;
    for (; s != nullptr && *s != 0; ++s)
        out.push_back(static_cast<char16_t>(*s));
    return out;
}

inline U16 u16(const char *ascii)
{
    U16 out;
    for (; ascii != nullptr && *ascii != 0; ++ascii)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*ascii)));
    return out;
}

inline const PLang_UChar *units(const U16 &s) { return reinterpret_cast<const PLang_UChar *>(s.c_str()); }

// A malloc'd copy the item list owns (freed with PLang_UString_destoryUString).
inline DM_Status newUString(const U16 &s, PLang_UString *out)
{
    *out = nullptr;
    return PLang_UString_copy(units(s), static_cast<uint32_t>(s.size()), out);
}

inline bool sameIgnoringCase(const U16 &a, const char *ascii)
{
    U16 b = u16(ascii);
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// The URI's segments between "/" ("./DMAcc/a/ServerID" gives ".", "DMAcc",
// "a", "ServerID").
inline std::vector<U16> segments(const PLang_UChar *uri)
{
    std::vector<U16> out;
    U16 all = u16(uri), part;
    for (char16_t c : all) {
        if (c == u'/') {
            out.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    out.push_back(part);
    return out;
}

// The text after the last "/"; false when the URI has none or it is empty.
inline bool lastSegment(const PLang_UChar *uri, U16 &out)
{
    U16 all = u16(uri);
    size_t slash = all.rfind(u'/');
    if (slash == U16::npos || slash + 1 >= all.size())
        return false;
    out = all.substr(slash + 1);
    return true;
}

// The segment `back` places before the last one ("" when there is none).
inline U16 ancestor(const PLang_UChar *uri, size_t back)
{
    std::vector<U16> s = segments(uri);
    return s.size() > back ? s[s.size() - 1 - back] : U16();
}

// The item's data as received: a new name (owned, terminated) or the node's
// value of valueSize bytes.
inline std::string dataText(const PDS_VP_NodeCommand *item)
{
    if (item->data == nullptr)
        return std::string();
    if (item->dataOwned || item->node == nullptr)
        return std::string(reinterpret_cast<const char *>(item->data));
    return std::string(reinterpret_cast<const char *>(item->data), item->node->valueSize);
}

// UTF-8 bytes to a new UTF-16 string (null on failure).
inline PLang_UChar *utf8ToNew(const std::string &bytes)
{
    PLang_UChar *out = nullptr;
    uint32_t len = 0;
    if (bytes.empty()) {
        out = static_cast<PLang_UChar *>(calloc(1, sizeof(PLang_UChar)));
        return out;
    }
    if (PLang_UString_createUStringFromCharset(bytes.c_str(), static_cast<uint32_t>(bytes.size()), PLANG_CHARSET_UTF8,
                                               &out, &len) != 0)
        return nullptr;
    return out;
}

inline U16 utf8ToU16(const std::string &bytes)
{
    PLang_UChar *p = utf8ToNew(bytes);
    U16 out = u16(p);
    PLang_UString_destoryUString(p);
    return out;
}

// UTF-16 to UTF-8 bytes ("" for null).
inline std::string toUtf8(const PLang_UChar *s)
{
    if (s == nullptr || *s == 0)
        return std::string();
    PLang_Char *bytes = nullptr;
    uint32_t len = 0;
    if (PLang_UString_getBytes(s, PLANG_TO_END, PLANG_CHARSET_UTF8, &bytes, &len) != 0)
        return std::string();
    std::string out(bytes, len);
    free(bytes);
    return out;
}

// The item statuses of the objects: a status already set stays; 0 is 200;
// 202, 403, 404, 405 and 415 stay what they are; device full 420; already
// there 418; anything else 500.
inline void setStatus(PDS_VP_NodeCommand *item, uint32_t code)
{
    if (item->status != 0)
        return;
    switch (code) {
    case 0: item->status = 200; break;
    case 202:
    case 403:
    case 404:
    case 405:
    case 415:
    case 418:
    case 420: item->status = code; break;
    case 0x4010011u: item->status = 420; break;
    case 0x4010013u: item->status = 418; break;
    default: item->status = 500; break;
    }
}

// The item's result: 0, or 1 when the copy failed (or there is no value).
inline DM_Status setResult(PDS_VP_NodeCommand *item, const PLang_UChar *value)
{
    if (value == nullptr)
        return 1;
    PLang_UString_destoryUString(item->result);
    item->result = nullptr;
    return PLang_UString_copy(value, PLANG_TO_END, &item->result) == 0 ? 0 : 1;
}

inline DM_Status setResult(PDS_VP_NodeCommand *item, const U16 &value) { return setResult(item, units(value)); }

inline DM_Status setResult(PDS_VP_NodeCommand *item, const char *ascii) { return setResult(item, u16(ascii)); }

// ---- the class-table entries every object shares ----

// Hands out the cached descriptor, reading the DDF file on first use.
inline DM_Status getDescriptor(PDS_IDMPlugin *p, const char *fileName, PDS_VP_PluginDescriptor **out)
{
    if (p == nullptr || out == nullptr)
        return 1;
    auto *b = static_cast<PDS_DMPluginBase *>(p);
    if (b->descriptor == nullptr) {
        DM_Status st = PDS_VP_GetPluginDescriptor(units(u16(fileName)), &b->descriptor);
        if (st != 0)
            return st;
    }
    *out = b->descriptor;
    return 0;
}

inline DM_Status keepEngine(PDS_IDMPlugin *p, PDS_IME *me)
{
    if (p == nullptr)
        return 1;
    static_cast<PDS_DMPluginBase *>(p)->engine = me;
    return 0;
}

inline DM_Status nothingToDo(PDS_IDMPlugin *) { return 0; }
inline DM_Status endAtomicNothing(PDS_IDMPlugin *, uint32_t, uint8_t) { return 0; }

// The class table of an object: the entries every object fills, and the
// optional ones (null leaves the slot empty, which the engine skips).
struct PluginSlots {
    PDS_DMPlugin_DestroyFn destroy;
    PDS_DMPlugin_GetDescriptorFn getDescriptor;
    PDS_DMPlugin_HandleRequestFn handleRequest;
    PDS_DMPlugin_StartAtomicFn startAtomic = nothingToDo;
    PDS_DMPlugin_EndAtomicFn endAtomic = endAtomicNothing;
    PDS_DMPlugin_DestroyFn spare = nullptr;
    PDS_DMPlugin_HandleResponseFn handleResponse = nullptr;
    PDS_DMPlugin_SetCorrelatorFn setCorrelator = nullptr;
};

inline DM_Status setSlots(DM_PBase_ObjectClass *block, const PluginSlots &s)
{
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_DESTROY, s.destroy);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_GET_DESCRIPTOR, s.getDescriptor);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_START_MGMT_OP, keepEngine);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_HANDLE_REQUEST, s.handleRequest);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_START_ATOMIC, s.startAtomic);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_END_ATOMIC, s.endAtomic);
    DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_END_MGMT_OP, nothingToDo);
    if (s.spare != nullptr)
        DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_SPARE, s.spare);
    if (s.handleResponse != nullptr)
        DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_HANDLE_RESPONSE, s.handleResponse);
    if (s.setCorrelator != nullptr)
        DM_PBASE_SET_SLOT(block, PDS_DMPLUGIN_SLOT_SET_CORRELATOR, s.setCorrelator);
    return 0;
}

// What serving an item list gives: handleRequest's answer, and whether the
// list stays with the object (completed later, when Java has answered).
struct Served {
    DM_Status status;
    bool pending = false;
};

// The frame of every handleRequest: the virtual plug-in's dispatch, the
// object's serving of an answer 1801 (running out of memory there answers
// noMemory) and the completion that continues the engine.
template <typename Serve>
DM_Status serveItems(PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree, Serve &&serve, DM_Status noMemory = 1)
{
    if (p == nullptr || tree == nullptr)
        return 1;
    PDS_VP_PluginCommands *list = nullptr;
    DM_Status st = PDS_VP_HandleCommand(p, type, tree, &list);
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_DETAIL, "ErrCode Received %d", static_cast<int>(st));
    if (st != PDS_VP_SERVE_ITEMS)
        return st;
    Served s = dmCatchNoMemory(Served{noMemory}, [&] { return serve(list); });
    if (!s.pending)
        PDS_VP_HandleCommandComplete(p, list);
    return s.status;
}

// Releases what the base part holds (the descriptor among it).
inline void releaseBase(PDS_DMPluginBase *b)
{
    PDS_VP_DestroyPluginDescriptor(b->descriptor);
    b->descriptor = nullptr;
    PDS_DMPluginBase_destroyimpl(b);
}

} // namespace pds_mo
