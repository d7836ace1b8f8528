// The SyncML element table, in search order.
#ifndef PDS_ISYNCTAGS_HPP
#define PDS_ISYNCTAGS_HPP

#include "DM_Types.h"

namespace pds_syncml {

struct Tag {
    const char16_t *name;
    uint32_t type;
};

constexpr int kTagCount = 49;
constexpr uint32_t kLongestName = 10;   // "Correlator", "MaxMsgSize", "MaxObjSize"
extern const Tag kTags[kTagCount];

const PLang_UChar *text(const char16_t *s);
// Row of an element name, -1 when it is not in the table.
int indexOf(const PLang_UChar *name);
// The same for a name given as bytes of ASCII.
int indexOfBytes(const char *name, uint32_t length);

} // namespace pds_syncml

#endif
