// The element names of SyncML DM and their type numbers, shared by the
// reader, the writer and the status builder.
#include "PDS_ISyncTags.hpp"

#include <string.h>

#include <string>


namespace pds_syncml {

constexpr Tag kTags[kTagCount] = {
    {u"SyncML", 1},      {u"SyncHdr", 2},    {u"SyncBody", 3},   {u"Chal", 4},       {u"Cmd", 5},
    {u"CmdID", 6},       {u"CmdRef", 7},     {u"Cred", 8},       {u"Final", 9},      {u"LocName", 10},
    {u"LocURI", 11},     {u"MoreData", 12},  {u"MsgID", 13},     {u"MsgRef", 14},    {u"RespURI", 15},
    {u"SessionID", 16},  {u"Source", 17},    {u"SourceRef", 18}, {u"Target", 19},    {u"TargetRef", 20},
    {u"VerDTD", 21},     {u"VerProto", 22},  {u"Data", 23},      {u"Item", 24},      {u"Meta", 25},
    {u"Correlator", 26}, {u"Format", 27},    {u"MaxMsgSize", 28}, {u"MaxObjSize", 29}, {u"MetInf", 30},
    {u"NextNonce", 31},  {u"Size", 32},      {u"Type", 33},      {u"Add", 34},       {u"Alert", 35},
    {u"Atomic", 36},     {u"Copy", 37},      {u"Delete", 38},    {u"Exec", 39},      {u"Get", 40},
    {u"Map", 41},        {u"MapItem", 42},   {u"Put", 43},       {u"Replace", 44},   {u"Results", 45},
    {u"Search", 46},     {u"Sequence", 47},  {u"Status", 48},    {u"Sync", 49},
};

constexpr uint32_t longestName()
{
    uint32_t longest = 0;
    for (const Tag &t : kTags)
        if (std::char_traits<char16_t>::length(t.name) > longest)
            longest = static_cast<uint32_t>(std::char_traits<char16_t>::length(t.name));
    return longest;
}
static_assert(longestName() == kLongestName, "the byte look-up holds names up to kLongestName");

constexpr bool typesInRowOrder()
{
    for (int i = 0; i < kTagCount; ++i)
        if (kTags[i].type != static_cast<uint32_t>(i + 1))
            return false;
    return true;
}
static_assert(typesInRowOrder(), "getTagName finds a type's row by its number");

const PLang_UChar *text(const char16_t *s) { return reinterpret_cast<const PLang_UChar *>(s); }

// Every start tag of a message is looked up, so the names are compared in
// place rather than through the measuring string comparison.
bool sameName(const PLang_UChar *a, const char16_t *b)
{
    for (; *a != 0 && static_cast<char16_t>(*a) == *b; ++a, ++b) {
    }
    return *a == 0 && *b == 0;
}

int indexOf(const PLang_UChar *name)
{
    if (name == nullptr)
        return -1;
    for (int i = 0; i < kTagCount; ++i)
        if (static_cast<char16_t>(name[0]) == kTags[i].name[0] && sameName(name, kTags[i].name))
            return i;
    return -1;
}

// The rows in an open-addressed table keyed by length and the first and
// last letters, so a lookup compares against one name or two. The names
// are ASCII, so a byte equals its UTF-16 unit.
constexpr uint32_t kSlots = 128;

uint32_t slotOf(uint32_t length, unsigned char first, unsigned char last)
{
    return (length * 37u + first * 5u + last * 3u) & (kSlots - 1);
}

struct Slots {
    int8_t row[kSlots];
    uint8_t length[kTagCount];
    char ascii[kTagCount][kLongestName];
};

Slots slots()
{
    Slots t{};
    for (int8_t &r : t.row)
        r = -1;
    for (int i = 0; i < kTagCount; ++i) {
        const char16_t *n = kTags[i].name;
        uint32_t length = static_cast<uint32_t>(std::char_traits<char16_t>::length(n));
        t.length[i] = static_cast<uint8_t>(length);
        for (uint32_t c = 0; c < length; ++c)
            t.ascii[i][c] = static_cast<char>(n[c]);
        uint32_t k = slotOf(length, static_cast<unsigned char>(n[0]), static_cast<unsigned char>(n[length - 1]));
        while (t.row[k] >= 0)
            k = (k + 1) & (kSlots - 1);
        t.row[k] = static_cast<int8_t>(i);
    }
    return t;
}

const Slots kSlotTable = slots();

// Equal first n bytes, n from 1 to the longest name: each length compares
// as a few fixed-size loads.
bool sameBytes(const char *a, const char *b, uint32_t n)
{
    switch (n) {
    case 1: return memcmp(a, b, 1) == 0;
    case 2: return memcmp(a, b, 2) == 0;
    case 3: return memcmp(a, b, 3) == 0;
    case 4: return memcmp(a, b, 4) == 0;
    case 5: return memcmp(a, b, 5) == 0;
    case 6: return memcmp(a, b, 6) == 0;
    case 7: return memcmp(a, b, 7) == 0;
    case 8: return memcmp(a, b, 8) == 0;
    case 9: return memcmp(a, b, 9) == 0;
    case 10: return memcmp(a, b, 10) == 0;
    default: return false;
    }
}

int indexOfBytes(const char *name, uint32_t length)
{
    if (name == nullptr || length == 0 || length > kLongestName)
        return -1;
    for (uint32_t k = slotOf(length, static_cast<unsigned char>(name[0]), static_cast<unsigned char>(name[length - 1]));
         kSlotTable.row[k] >= 0; k = (k + 1) & (kSlots - 1)) {
        int row = kSlotTable.row[k];
        if (kSlotTable.length[row] != length)
            continue;
        if (sameBytes(kSlotTable.ascii[row], name, length))
            return row;
    }
    return -1;
}

} // namespace pds_syncml

extern "C" {

void PDS_ISyncReader_getTagName(uint32_t type, const PLang_UChar **out)
{
    if (out == nullptr)
        return;
    // The rows are in type order, so the row of a type is found directly.
    if (type >= 1 && type <= static_cast<uint32_t>(pds_syncml::kTagCount)) {
        *out = pds_syncml::text(pds_syncml::kTags[type - 1].name);
        return;
    }
    for (const pds_syncml::Tag &t : pds_syncml::kTags)
        if (t.type == type) {
            *out = pds_syncml::text(t.name);
            return;
        }
}

uint32_t ISyncReader_getTagType(const PLang_UChar *name)
{
    int i = pds_syncml::indexOf(name);
    return i < 0 ? 0 : pds_syncml::kTags[i].type;
}

} // extern "C"
