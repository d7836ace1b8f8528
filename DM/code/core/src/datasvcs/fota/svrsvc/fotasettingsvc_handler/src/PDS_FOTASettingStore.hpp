// What the package store and the request handlers share: the PACKAGEDATA
// folder and its list of package ids.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "PPMS_IRegistrySvc.h"

namespace fotasettings {

// The keys of a folder, released on every path.
struct Keys {
    uint32_t *ids = nullptr;
    uint32_t count = 0;
    Keys() = default;
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;
    ~Keys() { free(ids); }
};

// "FOTASettings/PACKAGEDATA" in the DM module's registry folder.
DM_Status openPackageData(PPMS_IRegFolder **out);
// The package ids, in the registry's key order (0x101000b when none).
DM_Status packageIds(Keys *keys);

} // namespace fotasettings
