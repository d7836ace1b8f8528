// The WBXML language tables and their lookups. Token assignments are those
// of the published code pages; languages without built-in code pages carry
// their identifiers only and are read through literal tags.
#include "PXML_WBXML_Tables.h"

#include <cstdlib>
#include <cstring>

#include "PLang_Status.h"
#include "PXML_Error.h"
#include "PXML_WBXML_PullParser.h"

// Maps names of WBXML languages to code pages and tokens through constant tables, and searches
// those tables linearly. A caller takes a language set from one of the getters, picks a row in it
// by public identifier, DTD address or root element, then hands that row to the tag, attribute,
// value or extension lookups. Language tables end in a sentinel row rather than carrying a count,
// so a table without one would be read past its end. Found rows point into the constant tables,
// while namespace and charset names come back as malloc'd copies that the caller must free.
#define U(s) reinterpret_cast<const PLang_UChar *>(u"" s)

namespace {

// Compares two zero-terminated strings unit by unit, with case significant: "Node" and "node" are
// different tags in the DM table.
bool ueq(const PLang_UChar *a, const PLang_UChar *b)
{
    // A null matches nothing, not even another null, so a table row with a null public identifier
    // or DTD address is passed over in searches by that field.
    if (a == nullptr || b == nullptr)
        return false;
    // Stops at the first difference or at the end of a. Testing a for zero is enough, because a
    // shorter b already differs at its terminator.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    // Equal only if both strings ended together: "si" against "si-id" stops with 0 against '-' and
    // gives false.
    return *a == *b;
}

// Counts 16-bit units without the terminator; s must not be null, so callers check first.
uint32_t ulen(const PLang_UChar *s)
{
    uint32_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// Tests the first n units, where n must not exceed the length of prefix. If s is shorter, its
// terminator differs from the prefix unit at that place and ends the loop before anything beyond
// it is read.
bool ustartsWith(const PLang_UChar *s, const PLang_UChar *prefix, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (s[i] != prefix[i])
            return false;
    return true;
}

// Looks for sub at each position of s where it could still fit; neither argument may be null.
bool ucontains(const PLang_UChar *s, const PLang_UChar *sub)
{
    uint32_t n = ulen(s), m = ulen(sub);
    if (m == 0)
        return true;
    // The bound is written as a sum because n - m would wrap around in unsigned arithmetic when
    // sub is the longer one. For ".com/" in "a.com/x", n is 7 and m is 5, so positions 0 to 2 are
    // tried and 1 matches.
    for (uint32_t i = 0; i + m <= n; ++i)
        if (ustartsWith(s + i, sub, m))
            return true;
    return false;
}

// Each row gives name, code page and token, and the null name ends the table. A token means
// something only together with its page: 0x05 is Add on page 0 and Anchor on page 1. In WBXML the
// tokens 0x00 to 0x04 are global on each page, so tags start at 0x05.
const PXML_WbxmlTagEntry kSyncML10Tags[] = {
    {U("Add"), 0, 0x05},
    {U("Alert"), 0, 0x06},
    {U("Archive"), 0, 0x07},
    {U("Atomic"), 0, 0x08},
    {U("Chal"), 0, 0x09},
    {U("Cmd"), 0, 0x0A},
    {U("CmdID"), 0, 0x0B},
    {U("CmdRef"), 0, 0x0C},
    {U("Copy"), 0, 0x0D},
    {U("Cred"), 0, 0x0E},
    {U("Data"), 0, 0x0F},
    {U("Delete"), 0, 0x10},
    {U("Exec"), 0, 0x11},
    {U("Final"), 0, 0x12},
    {U("Get"), 0, 0x13},
    {U("Item"), 0, 0x14},
    {U("Lang"), 0, 0x15},
    {U("LocName"), 0, 0x16},
    {U("LocURI"), 0, 0x17},
    {U("Map"), 0, 0x18},
    {U("MapItem"), 0, 0x19},
    {U("Meta"), 0, 0x1A},
    {U("MsgID"), 0, 0x1B},
    {U("MsgRef"), 0, 0x1C},
    {U("NoResp"), 0, 0x1D},
    {U("NoResults"), 0, 0x1E},
    {U("Put"), 0, 0x1F},
    {U("Replace"), 0, 0x20},
    {U("RespURI"), 0, 0x21},
    {U("Results"), 0, 0x22},
    {U("Search"), 0, 0x23},
    {U("Sequence"), 0, 0x24},
    {U("SessionID"), 0, 0x25},
    {U("SftDel"), 0, 0x26},
    {U("Source"), 0, 0x27},
    {U("SourceRef"), 0, 0x28},
    {U("Status"), 0, 0x29},
    {U("Sync"), 0, 0x2A},
    {U("SyncBody"), 0, 0x2B},
    {U("SyncHdr"), 0, 0x2C},
    {U("SyncML"), 0, 0x2D},
    {U("Target"), 0, 0x2E},
    {U("TargetRef"), 0, 0x2F},
    {U("Reservedforfutu"), 0, 0x30},
    {U("VerDTD"), 0, 0x31},
    {U("VerProto"), 0, 0x32},
    {U("Anchor"), 1, 0x05},
    {U("EMI"), 1, 0x06},
    {U("Format"), 1, 0x07},
    {U("FreeID"), 1, 0x08},
    {U("FreeMem"), 1, 0x09},
    {U("Last"), 1, 0x0A},
    {U("Mark"), 1, 0x0B},
    {U("MaxMsgSize"), 1, 0x0C},
    {U("Mem"), 1, 0x0D},
    {U("MetInf"), 1, 0x0E},
    {U("Next"), 1, 0x0F},
    {U("NextNonce"), 1, 0x10},
    {U("SharedMem"), 1, 0x11},
    {U("Size"), 1, 0x12},
    {U("Type"), 1, 0x13},
    {U("Version"), 1, 0x14},
    {nullptr, 0, 0},
};
// The 1.0 table plus NumberOfChanges and MoreData on page 0 and MaxObjSize on page 1. The rows the
// two versions share have the same tokens, so a change to one of them belongs in both tables.
const PXML_WbxmlTagEntry kSyncML11Tags[] = {
    {U("Add"), 0, 0x05},
    {U("Alert"), 0, 0x06},
    {U("Archive"), 0, 0x07},
    {U("Atomic"), 0, 0x08},
    {U("Chal"), 0, 0x09},
    {U("Cmd"), 0, 0x0A},
    {U("CmdID"), 0, 0x0B},
    {U("CmdRef"), 0, 0x0C},
    {U("Copy"), 0, 0x0D},
    {U("Cred"), 0, 0x0E},
    {U("Data"), 0, 0x0F},
    {U("Delete"), 0, 0x10},
    {U("Exec"), 0, 0x11},
    {U("Final"), 0, 0x12},
    {U("Get"), 0, 0x13},
    {U("Item"), 0, 0x14},
    {U("Lang"), 0, 0x15},
    {U("LocName"), 0, 0x16},
    {U("LocURI"), 0, 0x17},
    {U("Map"), 0, 0x18},
    {U("MapItem"), 0, 0x19},
    {U("Meta"), 0, 0x1A},
    {U("MsgID"), 0, 0x1B},
    {U("MsgRef"), 0, 0x1C},
    {U("NoResp"), 0, 0x1D},
    {U("NoResults"), 0, 0x1E},
    {U("Put"), 0, 0x1F},
    {U("Replace"), 0, 0x20},
    {U("RespURI"), 0, 0x21},
    {U("Results"), 0, 0x22},
    {U("Search"), 0, 0x23},
    {U("Sequence"), 0, 0x24},
    {U("SessionID"), 0, 0x25},
    {U("SftDel"), 0, 0x26},
    {U("Source"), 0, 0x27},
    {U("SourceRef"), 0, 0x28},
    {U("Status"), 0, 0x29},
    {U("Sync"), 0, 0x2A},
    {U("SyncBody"), 0, 0x2B},
    {U("SyncHdr"), 0, 0x2C},
    {U("SyncML"), 0, 0x2D},
    {U("Target"), 0, 0x2E},
    {U("TargetRef"), 0, 0x2F},
    {U("Reservedforfutu"), 0, 0x30},
    {U("VerDTD"), 0, 0x31},
    {U("VerProto"), 0, 0x32},
    {U("NumberOfChanges"), 0, 0x33},
    {U("MoreData"), 0, 0x34},
    {U("Anchor"), 1, 0x05},
    {U("EMI"), 1, 0x06},
    {U("Format"), 1, 0x07},
    {U("FreeID"), 1, 0x08},
    {U("FreeMem"), 1, 0x09},
    {U("Last"), 1, 0x0A},
    {U("Mark"), 1, 0x0B},
    {U("MaxMsgSize"), 1, 0x0C},
    {U("Mem"), 1, 0x0D},
    {U("MetInf"), 1, 0x0E},
    {U("Next"), 1, 0x0F},
    {U("NextNonce"), 1, 0x10},
    {U("SharedMem"), 1, 0x11},
    {U("Size"), 1, 0x12},
    {U("Type"), 1, 0x13},
    {U("Version"), 1, 0x14},
    {U("MaxObjSize"), 1, 0x15},
    {nullptr, 0, 0},
};
// The same rows as page 1 of the SyncML 1.1 table. They keep code page 1 here too, so this
// language has no tags on page 0.
const PXML_WbxmlTagEntry kMetInf11Tags[] = {
    {U("Anchor"), 1, 0x05},
    {U("EMI"), 1, 0x06},
    {U("Format"), 1, 0x07},
    {U("FreeID"), 1, 0x08},
    {U("FreeMem"), 1, 0x09},
    {U("Last"), 1, 0x0A},
    {U("Mark"), 1, 0x0B},
    {U("MaxMsgSize"), 1, 0x0C},
    {U("Mem"), 1, 0x0D},
    {U("MetInf"), 1, 0x0E},
    {U("Next"), 1, 0x0F},
    {U("NextNonce"), 1, 0x10},
    {U("SharedMem"), 1, 0x11},
    {U("Size"), 1, 0x12},
    {U("Type"), 1, 0x13},
    {U("Version"), 1, 0x14},
    {U("MaxObjSize"), 1, 0x15},
    {nullptr, 0, 0},
};
// DevInf has one code page and numbers its tags independently of SyncML: 0x05 is CTCap here but
// Add there. The language row must therefore be chosen before a token is looked up.
const PXML_WbxmlTagEntry kDevInf10Tags[] = {
    {U("CTCap"), 0, 0x05},
    {U("CTType"), 0, 0x06},
    {U("DataStore"), 0, 0x07},
    {U("DataType"), 0, 0x08},
    {U("DevID"), 0, 0x09},
    {U("DevInf"), 0, 0x0A},
    {U("DevTyp"), 0, 0x0B},
    {U("DisplayName"), 0, 0x0C},
    {U("DSMem"), 0, 0x0D},
    {U("Ext"), 0, 0x0E},
    {U("FwV"), 0, 0x0F},
    {U("HwV"), 0, 0x10},
    {U("Man"), 0, 0x11},
    {U("MaxGUIDSize"), 0, 0x12},
    {U("MaxID"), 0, 0x13},
    {U("MaxMem"), 0, 0x14},
    {U("Mod"), 0, 0x15},
    {U("OEM"), 0, 0x16},
    {U("ParamName"), 0, 0x17},
    {U("PropName"), 0, 0x18},
    {U("Rx"), 0, 0x19},
    {U("Rx-Pref"), 0, 0x1A},
    {U("SharedMem"), 0, 0x1B},
    {U("Size"), 0, 0x1C},
    {U("SourceRef"), 0, 0x1D},
    {U("SwV"), 0, 0x1E},
    {U("SyncCap"), 0, 0x1F},
    {U("SyncType"), 0, 0x20},
    {U("Tx"), 0, 0x21},
    {U("Tx-Pref"), 0, 0x22},
    {U("ValEnum"), 0, 0x23},
    {U("VerCT"), 0, 0x24},
    {U("VerDTD"), 0, 0x25},
    {U("XNam"), 0, 0x26},
    {U("XVal"), 0, 0x27},
    {nullptr, 0, 0},
};
// The DevInf 1.0 rows unchanged, followed by three additions at 0x28 to 0x2A.
const PXML_WbxmlTagEntry kDevInf11Tags[] = {
    {U("CTCap"), 0, 0x05},
    {U("CTType"), 0, 0x06},
    {U("DataStore"), 0, 0x07},
    {U("DataType"), 0, 0x08},
    {U("DevID"), 0, 0x09},
    {U("DevInf"), 0, 0x0A},
    {U("DevTyp"), 0, 0x0B},
    {U("DisplayName"), 0, 0x0C},
    {U("DSMem"), 0, 0x0D},
    {U("Ext"), 0, 0x0E},
    {U("FwV"), 0, 0x0F},
    {U("HwV"), 0, 0x10},
    {U("Man"), 0, 0x11},
    {U("MaxGUIDSize"), 0, 0x12},
    {U("MaxID"), 0, 0x13},
    {U("MaxMem"), 0, 0x14},
    {U("Mod"), 0, 0x15},
    {U("OEM"), 0, 0x16},
    {U("ParamName"), 0, 0x17},
    {U("PropName"), 0, 0x18},
    {U("Rx"), 0, 0x19},
    {U("Rx-Pref"), 0, 0x1A},
    {U("SharedMem"), 0, 0x1B},
    {U("Size"), 0, 0x1C},
    {U("SourceRef"), 0, 0x1D},
    {U("SwV"), 0, 0x1E},
    {U("SyncCap"), 0, 0x1F},
    {U("SyncType"), 0, 0x20},
    {U("Tx"), 0, 0x21},
    {U("Tx-Pref"), 0, 0x22},
    {U("ValEnum"), 0, 0x23},
    {U("VerCT"), 0, 0x24},
    {U("VerDTD"), 0, 0x25},
    {U("XNam"), 0, 0x26},
    {U("XVal"), 0, 0x27},
    {U("UTC"), 0, 0x28},
    {U("SupportNumberOfChanges"), 0, 0x29},
    {U("SupportLargeObjs"), 0, 0x2A},
    {nullptr, 0, 0},
};
// Tag tables A (TNDS) and B (sessions) of the DM sets are one and the same.
const PXML_WbxmlTagEntry kDmTagsA[] = {
    {U("Add"), 0, 0x05},
    {U("Alert"), 0, 0x06},
    {U("Archive"), 0, 0x07},
    {U("Atomic"), 0, 0x08},
    {U("Chal"), 0, 0x09},
    {U("Cmd"), 0, 0x0A},
    {U("CmdID"), 0, 0x0B},
    {U("CmdRef"), 0, 0x0C},
    {U("Copy"), 0, 0x0D},
    {U("Cred"), 0, 0x0E},
    {U("Data"), 0, 0x0F},
    {U("Delete"), 0, 0x10},
    {U("Exec"), 0, 0x11},
    {U("Final"), 0, 0x12},
    {U("Get"), 0, 0x13},
    {U("Item"), 0, 0x14},
    {U("Lang"), 0, 0x15},
    {U("LocName"), 0, 0x16},
    {U("LocURI"), 0, 0x17},
    {U("Map"), 0, 0x18},
    {U("MapItem"), 0, 0x19},
    {U("Meta"), 0, 0x1A},
    {U("MsgID"), 0, 0x1B},
    {U("MsgRef"), 0, 0x1C},
    {U("NoResp"), 0, 0x1D},
    {U("NoResults"), 0, 0x1E},
    {U("Put"), 0, 0x1F},
    {U("Replace"), 0, 0x20},
    {U("RespURI"), 0, 0x21},
    {U("Results"), 0, 0x22},
    {U("Search"), 0, 0x23},
    {U("Sequence"), 0, 0x24},
    {U("SessionID"), 0, 0x25},
    {U("SftDel"), 0, 0x26},
    {U("Source"), 0, 0x27},
    {U("SourceRef"), 0, 0x28},
    {U("Status"), 0, 0x29},
    {U("Sync"), 0, 0x2A},
    {U("SyncBody"), 0, 0x2B},
    {U("SyncHdr"), 0, 0x2C},
    {U("SyncML"), 0, 0x2D},
    {U("Target"), 0, 0x2E},
    {U("TargetRef"), 0, 0x2F},
    {U("Reservedforfutu"), 0, 0x30},
    {U("VerDTD"), 0, 0x31},
    {U("VerProto"), 0, 0x32},
    {U("NumberOfChanges"), 0, 0x33},
    {U("MoreData"), 0, 0x34},
    {U("Field"), 0, 0x35},
    {U("Filter"), 0, 0x36},
    {U("Record"), 0, 0x37},
    {U("FilterType"), 0, 0x38},
    {U("SourceParent"), 0, 0x39},
    {U("TargetParent"), 0, 0x3A},
    {U("Move"), 0, 0x3B},
    {U("Correlator"), 0, 0x3C},
    {U("Anchor"), 1, 0x05},
    {U("EMI"), 1, 0x06},
    {U("Format"), 1, 0x07},
    {U("FreeID"), 1, 0x08},
    {U("FreeMem"), 1, 0x09},
    {U("Last"), 1, 0x0A},
    {U("Mark"), 1, 0x0B},
    {U("MaxMsgSize"), 1, 0x0C},
    {U("Mem"), 1, 0x0D},
    {U("MetInf"), 1, 0x0E},
    {U("Next"), 1, 0x0F},
    {U("NextNonce"), 1, 0x10},
    {U("SharedMem"), 1, 0x11},
    {U("Size"), 1, 0x12},
    {U("Type"), 1, 0x13},
    {U("Version"), 1, 0x14},
    {U("MaxObjSize"), 1, 0x15},
    {U("AccessType"), 2, 0x05},
    {U("ACL"), 2, 0x06},
    {U("Add"), 2, 0x07},
    {U("b64"), 2, 0x08},
    {U("bin"), 2, 0x09},
    {U("bool"), 2, 0x0A},
    {U("chr"), 2, 0x0B},
    {U("CaseSense"), 2, 0x0C},
    {U("CIS"), 2, 0x0D},
    {U("Copy"), 2, 0x0E},
    {U("CS"), 2, 0x0F},
    {U("date"), 2, 0x10},
    {U("DDFName"), 2, 0x11},
    {U("DefaultValue"), 2, 0x12},
    {U("Delete"), 2, 0x13},
    {U("Description"), 2, 0x14},
    {U("DFFormat"), 2, 0x15},
    {U("DFProperties"), 2, 0x16},
    {U("DFTitle"), 2, 0x17},
    {U("DFType"), 2, 0x18},
    {U("Dynamic"), 2, 0x19},
    {U("Exec"), 2, 0x1A},
    {U("float"), 2, 0x1B},
    {U("Format"), 2, 0x1C},
    {U("Get"), 2, 0x1D},
    {U("int"), 2, 0x1E},
    {U("Man"), 2, 0x1F},
    {U("MgmtTree"), 2, 0x20},
    {U("MIME"), 2, 0x21},
    {U("Mod"), 2, 0x22},
    {U("Name"), 2, 0x23},
    {U("Node"), 2, 0x24},
    {U("node"), 2, 0x25},
    {U("NodeName"), 2, 0x26},
    {U("null"), 2, 0x27},
    {U("Occurrence"), 2, 0x28},
    {U("One"), 2, 0x29},
    {U("OneOrMore"), 2, 0x2A},
    {U("OneOrN"), 2, 0x2B},
    {U("Path"), 2, 0x2C},
    {U("Permanent"), 2, 0x2D},
    {U("Replace"), 2, 0x2E},
    {U("RTProperties"), 2, 0x2F},
    {U("Scope"), 2, 0x30},
    {U("Size"), 2, 0x31},
    {U("time"), 2, 0x32},
    {U("Title"), 2, 0x33},
    {U("TStamp"), 2, 0x34},
    {U("Type"), 2, 0x35},
    {U("Value"), 2, 0x36},
    {U("VerDTD"), 2, 0x37},
    {U("VerNo"), 2, 0x38},
    {U("xml"), 2, 0x39},
    {U("ZeroOrMore"), 2, 0x3A},
    {U("ZeroOrN"), 2, 0x3B},
    {U("ZeroOrOne"), 2, 0x3C},
    {nullptr, 0, 0},
};
// Attribute names are kept apart from tag names because WBXML gives attributes a token space of
// their own: 0x05 is the tag si here and action="signal-none" in the next table.
const PXML_WbxmlTagEntry kSiTags[] = {
    {U("si"), 0, 0x05},
    {U("indication"), 0, 0x06},
    {U("info"), 0, 0x07},
    {U("item"), 0, 0x08},
    {nullptr, 0, 0},
};
// Each row gives name, value prefix, code page and token. A null prefix means that the token
// stands for the name alone, and the whole value has to follow. One name may have several rows,
// which the attribute lookup tells apart by the longest prefix that fits.
const PXML_WbxmlAttrEntry kSiAttrs[] = {
    {U("action"), U("signal-none"), 0, 0x05},
    {U("action"), U("signal-low"), 0, 0x06},
    {U("action"), U("signal-medium"), 0, 0x07},
    {U("action"), U("signal-high"), 0, 0x08},
    {U("action"), U("delete"), 0, 0x09},
    {U("created"), nullptr, 0, 0x0A},
    {U("href"), nullptr, 0, 0x0B},
    {U("href"), U("http://"), 0, 0x0C},
    {U("href"), U("http://www."), 0, 0x0D},
    {U("href"), U("https://"), 0, 0x0E},
    {U("href"), U("https://www."), 0, 0x0F},
    {U("si-expires"), nullptr, 0, 0x10},
    {U("si-id"), nullptr, 0, 0x11},
    {U("class"), nullptr, 0, 0x12},
    {nullptr, nullptr, 0, 0},
};
// Fragments that can occur inside an attribute value. WBXML keeps attribute value tokens at 0x80
// and above, so they cannot collide with the attribute start tokens.
const PXML_WbxmlAttrValueEntry kSiValues[] = {
    {U(".com/"), 0, 0x85},
    {U(".edu/"), 0, 0x86},
    {U(".net/"), 0, 0x87},
    {U(".org/"), 0, 0x88},
    {nullptr, 0, 0},
};
const PXML_WbxmlTagEntry kSlTags[] = {
    {U("sl"), 0, 0x05},
    {nullptr, 0, 0},
};
const PXML_WbxmlAttrEntry kSlAttrs[] = {
    {U("action"), U("execute-low"), 0, 0x05},
    {U("action"), U("execute-high"), 0, 0x06},
    {U("action"), U("cache"), 0, 0x07},
    {U("href"), nullptr, 0, 0x08},
    {U("href"), U("http://"), 0, 0x09},
    {U("href"), U("http://www."), 0, 0x0A},
    {U("href"), U("https://"), 0, 0x0B},
    {U("href"), U("https://www."), 0, 0x0C},
    {nullptr, nullptr, 0, 0},
};
// The same fragments and tokens as for SI, kept as a separate table so that each language row
// points to its own.
const PXML_WbxmlAttrValueEntry kSlValues[] = {
    {U(".com/"), 0, 0x85},
    {U(".edu/"), 0, 0x86},
    {U(".net/"), 0, 0x87},
    {U(".org/"), 0, 0x88},
    {nullptr, 0, 0},
};
const PXML_WbxmlTagEntry kEmnTags[] = {
    {U("emn"), 0, 0x05},
    {nullptr, 0, 0},
};
// timestamp has only a bare row, so its value is never split. mailbox has a bare row as well as
// prefixes, so an address with another scheme still finds a token.
const PXML_WbxmlAttrEntry kEmnAttrs[] = {
    {U("timestamp"), nullptr, 0, 0x05},
    {U("mailbox"), nullptr, 0, 0x06},
    {U("mailbox"), U("mailat:"), 0, 0x07},
    {U("mailbox"), U("pop://"), 0, 0x08},
    {U("mailbox"), U("imap://"), 0, 0x09},
    {U("mailbox"), U("http://"), 0, 0x0A},
    {U("mailbox"), U("http://www."), 0, 0x0B},
    {U("mailbox"), U("https://"), 0, 0x0C},
    {U("mailbox"), U("https://www."), 0, 0x0D},
    {nullptr, nullptr, 0, 0},
};
// Unlike the SI and SL fragments these have no trailing slash, so ".com" is also found at the very
// end of a value.
const PXML_WbxmlAttrValueEntry kEmnValues[] = {
    {U(".com"), 0, 0x85},
    {U(".edu"), 0, 0x86},
    {U(".net"), 0, 0x87},
    {U(".org"), 0, 0x88},
    {nullptr, 0, 0},
};

// Each row ties a namespace name to the code page whose tags belong to it. Page 1 has the same
// MetInf namespace in the 1.0, 1.1 and 1.2 tables.
const PXML_WbxmlNamespaceEntry kSyncML10Ns[] = {{U("syncml:SYNCML1.0"), 0}, {U("syncml:metinf"), 1}, {nullptr, 0}};
const PXML_WbxmlNamespaceEntry kSyncML11Ns[] = {{U("syncml:SYNCML1.1"), 0}, {U("syncml:metinf"), 1}, {nullptr, 0}};
// Used by both DevInf versions, so their documents cannot be told apart by namespace.
const PXML_WbxmlNamespaceEntry kDevInfNs[] = {{U("syncml:devinf"), 0}, {nullptr, 0}};
// Adds a namespace for page 2, which holds the device description tags of the DM tag table.
const PXML_WbxmlNamespaceEntry kSyncML12Ns[] = {
    {U("syncml:SYNCML1.2"), 0}, {U("syncml:metinf"), 1}, {U("syncml:dmddf1.2"), 2}, {nullptr, 0}};

// Languages whose code pages are not built in: present, empty.
const PXML_WbxmlTagEntry kNoTags[] = {{nullptr, 0, 0}};
// Holds nothing but the sentinel, so a search ends at once. The lookups below answer the same for
// an empty table as for a null table pointer.
const PXML_WbxmlAttrEntry kNoAttrs[] = {{nullptr, nullptr, 0, 0}};
const PXML_WbxmlAttrValueEntry kNoValues[] = {{nullptr, 0, 0}};

// A null DTD address: the published address is not on record here, so such a
// DOCTYPE has no system identifier.
const PXML_WbxmlPublicID kOtaId = {0x01, nullptr, U("CHARACTERISTIC-LIST"), U("characteristic-list.dtd")};
// The fields are the numeric WBXML identifier, the XML public identifier, the root element and the
// DTD address. The four WML versions share the root "wml", so only the first two fields tell them
// apart.
const PXML_WbxmlPublicID kWml10Id = {0x02, U("-//WAPFORUM//DTD WML 1.0//EN"), U("wml"), nullptr};
const PXML_WbxmlPublicID kWml11Id = {0x04, U("-//WAPFORUM//DTD WML 1.1//EN"), U("wml"), nullptr};
const PXML_WbxmlPublicID kWml12Id = {0x09, U("-//WAPFORUM//DTD WML 1.2//EN"), U("wml"), nullptr};
const PXML_WbxmlPublicID kWml13Id = {0x0A, U("-//WAPFORUM//DTD WML 1.3//EN"), U("wml"), nullptr};
const PXML_WbxmlPublicID kDrmrelId = {0x0E, U("-//OMA//DTD DRMREL 1.0//EN"), U("o-ex:rights"), nullptr};
const PXML_WbxmlPublicID kSyncML11Id = {0xFD3, U("-//SYNCML//DTD SyncML 1.1//EN"), U("SyncML"),
                                        nullptr};
const PXML_WbxmlPublicID kDevInf11Id = {0xFD4, U("-//SYNCML//DTD DevInf 1.1//EN"), U("DevInf"),
                                        nullptr};
// Numeric identifier 0x01 is also used by the OTA and WV-CSP 1.2 rows, so a search by number
// cannot reach this one in the main set; its XML public identifier can.
const PXML_WbxmlPublicID kMetInf11Id = {0x01, U("-//SYNCML//DTD MetInf 1.1//EN"), U("MetInf"),
                                        nullptr};
const PXML_WbxmlPublicID kSyncML10Id = {0xFD1, U("-//SYNCML//DTD SyncML 1.0//EN"), U("SyncML"),
                                        nullptr};
const PXML_WbxmlPublicID kDevInf10Id = {0xFD2, U("-//SYNCML//DTD DevInf 1.0//EN"), U("DevInf"),
                                        nullptr};
const PXML_WbxmlPublicID kSiId = {0x05, U("-//WAPFORUM//DTD SI 1.0//EN"), U("si"), nullptr};
const PXML_WbxmlPublicID kEmnId = {0x0D, U("-//WAPFORUM//DTD EMN 1.0//EN"), U("emn"), nullptr};
const PXML_WbxmlPublicID kProvId = {0x0B, U("-//WAPFORUM//DTD PROV 1.0//EN"), U("wap-provisioningdoc"),
                                    nullptr};
const PXML_WbxmlPublicID kSlId = {0x06, U("-//WAPFORUM//DTD SL 1.0//EN"), U("sl"), nullptr};
const PXML_WbxmlPublicID kWvCsp11Id = {0x10, U("-//OMA//DTD WV-CSP 1.1//EN"), U("WV-CSP-Message"), nullptr};
const PXML_WbxmlPublicID kWvCsp12Id = {0x01, U("-//OMA//DTD WV-CSP 1.2//EN"), U("WV-CSP-Message"), nullptr};
const PXML_WbxmlPublicID kDmSyncML12Id = {0x1201, U("-//SYNCML//DTD SyncML 1.2//EN"), U("SyncML"),
                                          nullptr};
// Has the same identifiers as the SyncML 1.1 row of the main set. The two do not clash because
// they stand in different sets, and this one leads to the larger DM tag table.
const PXML_WbxmlPublicID kDmSyncML11Id = {0xFD3, U("-//SYNCML//DTD SyncML 1.1//EN"), U("SyncML"),
                                          nullptr};

// Row order is part of the behaviour, because searches return the first match. With only a root
// element, "wml" gives WML 1.0, "SyncML" gives 1.1 rather than 1.0, and "DevInf" gives 1.1; number
// 0x01 gives OTA. The last row has a null public identifier and PXML_WBXML_LANG_END, since some
// loops stop on the one and some on the other.
const PXML_WbxmlLanguage sv_table_entry[] = {
    {PXML_WBXML_LANG_OTA, &kOtaId, kNoTags, nullptr, kNoAttrs, nullptr, nullptr},
    {PXML_WBXML_LANG_WML10, &kWml10Id, kNoTags, nullptr, kNoAttrs, kNoValues, nullptr},
    {PXML_WBXML_LANG_WML11, &kWml11Id, kNoTags, nullptr, kNoAttrs, kNoValues, nullptr},
    {PXML_WBXML_LANG_WML12, &kWml12Id, kNoTags, nullptr, kNoAttrs, kNoValues, nullptr},
    {PXML_WBXML_LANG_WML13, &kWml13Id, kNoTags, nullptr, kNoAttrs, kNoValues, nullptr},
    {PXML_WBXML_LANG_DRMREL10, &kDrmrelId, kNoTags, nullptr, kNoAttrs, kNoValues, nullptr},
    {PXML_WBXML_LANG_SYNCML11, &kSyncML11Id, kSyncML11Tags, kSyncML11Ns, nullptr, nullptr, nullptr},
    {PXML_WBXML_LANG_DEVINF11, &kDevInf11Id, kDevInf11Tags, kDevInfNs, nullptr, nullptr, nullptr},
    {PXML_WBXML_LANG_METINF11, &kMetInf11Id, kMetInf11Tags, nullptr, nullptr, nullptr, nullptr},
    {PXML_WBXML_LANG_SYNCML10, &kSyncML10Id, kSyncML10Tags, kSyncML10Ns, nullptr, nullptr, nullptr},
    {PXML_WBXML_LANG_DEVINF10, &kDevInf10Id, kDevInf10Tags, kDevInfNs, nullptr, nullptr, nullptr},
    {PXML_WBXML_LANG_SI10, &kSiId, kSiTags, nullptr, kSiAttrs, kSiValues, nullptr},
    {PXML_WBXML_LANG_EMN10, &kEmnId, kEmnTags, nullptr, kEmnAttrs, kEmnValues, nullptr},
    {PXML_WBXML_LANG_PROV10, &kProvId, kNoTags, nullptr, kNoAttrs, kNoValues, nullptr},
    {PXML_WBXML_LANG_SL10, &kSlId, kSlTags, nullptr, kSlAttrs, kSlValues, nullptr},
    // The extension table of WV-CSP is not built in: EXT_T_0 gives 1063.
    {PXML_WBXML_LANG_WVCSP11, &kWvCsp11Id, kNoTags, nullptr, kNoAttrs, nullptr, nullptr},
    {PXML_WBXML_LANG_WVCSP12, &kWvCsp12Id, kNoTags, nullptr, kNoAttrs, nullptr, nullptr},
    {PXML_WBXML_LANG_END, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The usable row itself carries PXML_WBXML_LANG_END as its language id, so it is found through its
// public identifier fields and not by language id. The row of zeros after it ends both kinds of
// loop.
const PXML_WbxmlLanguage kDmTndsSet[] = {
    {PXML_WBXML_LANG_END, &kDmSyncML12Id, kDmTagsA, kSyncML12Ns, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// Same content as the TNDS set but a separate array, so the two getters return different pointers.
const PXML_WbxmlLanguage kDmSyncML12Set[] = {
    {PXML_WBXML_LANG_END, &kDmSyncML12Id, kDmTagsA, kSyncML12Ns, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// Combines the DM tags with the SyncML 1.1 namespaces. That namespace table has no row for page 2,
// so a namespace lookup for a tag of that page returns null.
const PXML_WbxmlLanguage kDmSyncML11Set[] = {
    {PXML_WBXML_LANG_END, &kDmSyncML11Id, kDmTagsA, kSyncML11Ns, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

extern "C" {

// Returns static storage that must not be freed. This is also the set that a parser uses when it
// is created with a null table set.
const PXML_WbxmlLanguage *PXML_wbxmlTablesGetMain(void) { return sv_table_entry; }
const PXML_WbxmlLanguage *PXML_wbxmlTablesGetDMTnds(void) { return kDmTndsSet; }
const PXML_WbxmlLanguage *PXML_wbxmlTablesGetDMSyncML12(void) { return kDmSyncML12Set; }
const PXML_WbxmlLanguage *PXML_wbxmlTablesGetDMSyncML11(void) { return kDmSyncML11Set; }

// Returns the first row with the given numeric identifier, or null if there is none or the set is
// null.
const PXML_WbxmlLanguage *PXML_wbxmlTablesSearchTableWithPublicID(const PXML_WbxmlLanguage *set, uint32_t publicId)
{
    if (set == nullptr)
        return nullptr;
    // Ends on the null public identifier and not on the language id, because the DM rows carry
    // PXML_WBXML_LANG_END and would otherwise be skipped.
    for (const PXML_WbxmlLanguage *e = set; e->publicId != nullptr; ++e)
        if (e->publicId->wbxmlPublicId == publicId)
            return e;
    return nullptr;
}

// Goes from language id to numeric public identifier. Each failure, including a null set, gives
// PXML_WBXML_PUBID_UNKNOWN.
uint32_t PXML_wbxmlTablesGetWbxmlPublicid(const PXML_WbxmlLanguage *set, uint32_t languageId)
{
    if (set == nullptr)
        return PXML_WBXML_PUBID_UNKNOWN;
    for (const PXML_WbxmlLanguage *e = set; e->languageId != 0; ++e) {
        // Must come before the comparison and must stay: the main set ends in this id and not in
        // zero, so the loop would otherwise run past the array. It also means that a DM set gives
        // the unknown identifier for any language id.
        if (e->languageId == PXML_WBXML_LANG_END)
            return PXML_WBXML_PUBID_UNKNOWN;
        if (e->languageId == languageId)
            return e->publicId != nullptr ? e->publicId->wbxmlPublicId : PXML_WBXML_PUBID_UNKNOWN;
    }
    return PXML_WBXML_PUBID_UNKNOWN;
}

// Finds a language from what a DOCTYPE offers, strongest evidence first. The whole set is searched
// for one key before the next key is tried, so a public identifier in a late row wins over a root
// element in an early one.
const PXML_WbxmlLanguage *PXML_wbxmlTablesSearchTable(const PXML_WbxmlLanguage *set, const PLang_UChar *xmlPublicId,
                                                      const PLang_UChar *dtdAddress, const PLang_UChar *rootName)
{
    if (set == nullptr)
        return nullptr;
    // The order here is the priority, and the choice of field in the loop below must follow it. An
    // unknown public identifier does not end the search: with root "si" the SI row is still found.
    const PLang_UChar *keys[3] = {xmlPublicId, dtdAddress, rootName};
    for (int k = 0; k < 3; ++k) {
        // A null key is skipped, so callers may pass just the parts they have.
        if (keys[k] == nullptr)
            continue;
        for (const PXML_WbxmlLanguage *e = set; e->publicId != nullptr; ++e) {
            const PXML_WbxmlPublicID *id = e->publicId;
            const PLang_UChar *field = k == 0 ? id->xmlPublicId : k == 1 ? id->dtdAddress : id->rootElement;
            // Rows with a null field drop out here. Of the rows in these sets, only OTA has a DTD
            // address to match.
            if (ueq(field, keys[k]))
                return e;
        }
    }
    return nullptr;
}

// Returns the namespace name for a code page as a byte string that the caller releases with free.
// Null can mean no table, no row for the page or no memory, and the caller cannot tell which.
PLang_Char *PXML_wbxmlTablesGetXmlns(const PXML_WbxmlNamespaceEntry *table, uint32_t codePage)
{
    if (table == nullptr)
        return nullptr;
    for (const PXML_WbxmlNamespaceEntry *e = table; e->name != nullptr; ++e) {
        if (e->codePage != codePage)
            continue;
        // Namespace names are ASCII.
        uint32_t n = ulen(e->name);
        auto *out = static_cast<PLang_Char *>(std::malloc(n + 1));
        if (out == nullptr)
            return nullptr;
        // Units from 0x80 up become '?' instead of being cut to their low byte, which would turn
        // 0x0141 into 'A'.
        for (uint32_t i = 0; i < n; ++i)
            out[i] = static_cast<PLang_Char>(e->name[i] < 0x80 ? e->name[i] : '?');
        out[n] = 0;
        return out;
    }
    return nullptr;
}

// Finds a tag by name alone and returns the first match, whatever its page. In the DM table Format
// is on page 1 as 0x07 and on page 2 as 0x1C, and this returns the page 1 row; a caller that needs
// another page cannot get it here.
const PXML_WbxmlTagEntry *PXML_wbxmlTablesGetTagFromXml(const PXML_WbxmlLanguage *entry, const PLang_UChar *name)
{
    if (entry == nullptr || entry->tags == nullptr || name == nullptr)
        return nullptr;
    for (const PXML_WbxmlTagEntry *t = entry->tags; t->name != nullptr; ++t)
        if (ueq(t->name, name))
            return t;
    return nullptr;
}

const PXML_WbxmlAttrEntry *PXML_wbxmlTablesGetAttrFromXml(const PXML_WbxmlLanguage *entry, const PLang_UChar *name,
                                                          const PLang_UChar *value, const PLang_UChar **rest)
{
    if (entry == nullptr || entry->attrs == nullptr || name == nullptr)
        return nullptr;
    // first is the first row with the name, bare the first one without a prefix, and best the row
    // with the longest prefix so far that is shorter than the value.
    const PXML_WbxmlAttrEntry *first = nullptr, *bare = nullptr, *best = nullptr;
    uint32_t bestLen = 0;
    uint32_t vn = value != nullptr ? ulen(value) : 0;
    for (const PXML_WbxmlAttrEntry *a = entry->attrs; a->name != nullptr; ++a) {
        if (!ueq(a->name, name))
            continue;
        if (first == nullptr)
            first = a;
        // Without a value the first row of the name decides, even if it has a prefix: SI action
        // gives the "signal-none" row.
        if (value == nullptr)
            break;
        if (a->valuePrefix == nullptr) {
            if (bare == nullptr)
                bare = a;
            continue;
        }
        uint32_t pn = ulen(a->valuePrefix);
        if (pn == vn && ustartsWith(value, a->valuePrefix, pn)) {
            if (rest != nullptr)
                *rest = nullptr;
            return a;
        }
        if (pn < vn && pn > bestLen && ustartsWith(value, a->valuePrefix, pn)) {
            best = a;
            bestLen = pn;
        }
    }
    if (first == nullptr)
        return nullptr;
    if (value == nullptr) {
        if (rest != nullptr)
            *rest = nullptr;
        return first;
    }
    if (best != nullptr) {
        if (rest != nullptr)
            *rest = value + bestLen;
        return best;
    }
    // No prefix fitted, so the whole value remains. The result may still be null with rest set, as
    // for SI action with a value not in the table, because action has no bare row.
    if (rest != nullptr)
        *rest = value;
    return bare;
}

// Matches the whole text, not a part of it. The language rows in this document's sets have no
// extension table, so for them the result is null.
const PXML_WbxmlExtEntry *PXML_wbxmlTablesGetExtFromXml(const PXML_WbxmlLanguage *entry, const PLang_UChar *text)
{
    if (entry == nullptr || entry->exts == nullptr || text == nullptr)
        return nullptr;
    for (const PXML_WbxmlExtEntry *e = entry->exts; e->text != nullptr; ++e)
        if (ueq(e->text, text))
            return e;
    return nullptr;
}

uint32_t PXML_wbxmlTablesContainsAttrValueFromXml(const PXML_WbxmlLanguage *entry, const PLang_UChar *text)
{
    if (entry == nullptr || entry->attrValues == nullptr || text == nullptr)
        return 0;
    for (const PXML_WbxmlAttrValueEntry *v = entry->attrValues; v->value != nullptr; ++v)
        if (ucontains(text, v->value))
            return 1;
    return 0;
}

namespace {
// Pairs IANA MIBenum numbers with charset names. Both functions below read this one table, so a
// new row serves the two directions at once.
const struct {
    uint32_t mib;
    const PLang_UChar *name;
} kCharsets[] = {{3, U("ASCII")}, {106, U("UTF-8")}, {1015, U("UTF-16")}, {2025, U("GB2312")}};
} // namespace

// Returns a copy of the name that the caller frees. The output is cleared before the search, so it
// is null after an unknown number or a failed allocation.
DM_Status PXML_wbxmlGetPUCharCharset(uint32_t mibEnum, PLang_UChar **name)
{
    if (name == nullptr)
        return PXML_E_NULL;
    *name = nullptr;
    for (const auto &c : kCharsets) {
        if (c.mib != mibEnum)
            continue;
        uint32_t n = ulen(c.name);
        // Sized in 16-bit units with room for the terminator: "UTF-8" has 5 units, so 6 are
        // allocated and copied.
        auto *out = static_cast<PLang_UChar *>(std::malloc((n + 1) * sizeof(PLang_UChar)));
        if (out == nullptr)
            return PXML_E_NO_MEMORY;
        std::memcpy(out, c.name, (n + 1) * sizeof(PLang_UChar));
        *name = out;
        return PLANG_OK;
    }
    return PXML_E_CHARSET;
}

// The reverse lookup. Names must match exactly, so "utf-8" is not found.
DM_Status PXML_wbxmlGetPUIntCharset(const PLang_UChar *name, uint32_t *mibEnum)
{
    if (name == nullptr || mibEnum == nullptr)
        return PXML_E_NULL;
    for (const auto &c : kCharsets)
        if (ueq(c.name, name)) {
            *mibEnum = c.mib;
            return PLANG_OK;
        }
    // An unknown name has a different status from an unknown number above, and leaves mibEnum as
    // it was.
    return PLANG_E_UNKNOWN_CHARSET;
}

} // extern "C"
