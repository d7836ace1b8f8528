#ifndef ANDROIDHOST_BINDER_REGISTRATIONPOLICY_H
#define ANDROIDHOST_BINDER_REGISTRATIONPOLICY_H

#include <string>
#include <sys/types.h>

namespace android {

// Who may register a well-known name. The table (ANDROIDHOST_SERVICE_POLICY,
// by default services.table beside the permission table) has lines
// `<name> <uid> [<uid>...]`, `#` starting a comment: a listed name is taken
// only by root and the uids its lines give. Names the table does not list
// keep the built-in rule for the daemons' own names ("MiscAgent",
// "drm.drmManager": root and system), and any other name is open to the
// registry's general rule. The table is read at each registration.
bool registrationAllowed(const std::string& name, uid_t uid);

// Where the table is looked for.
std::string registrationPolicyTable();

}  // namespace android

#endif
