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
extern const Tag kTags[kTagCount];

const PLang_UChar *text(const char16_t *s);
// Row of an element name, -1 when it is not in the table.
int indexOf(const PLang_UChar *name);

} // namespace pds_syncml

#endif
