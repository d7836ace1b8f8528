// UTF-16 helpers for the SyncML tests.
#ifndef SYNCML_TEST_UTIL_HPP
#define SYNCML_TEST_UTIL_HPP

#include <string>

#include "PDS_ISyncMsg.h"
#include "PLang_UString.h"

namespace syncml_test {

// A new UTF-16 text the object model takes over.
inline PLang_UString u(const char16_t *s)
{
    PLang_UString out = nullptr;
    PLang_UString_copy(reinterpret_cast<const PLang_UChar *>(s), PLANG_TO_END, &out);
    return out;
}

inline std::u16string str(const PLang_UChar *s)
{
    return s == nullptr ? std::u16string(u"(null)") : std::u16string(reinterpret_cast<const char16_t *>(s));
}

inline PDS_ICommand *command(uint32_t type, const char16_t *cmdId, uint8_t received = 0)
{
    PDS_ICommand *c = nullptr;
    PDS_ISyncMsg_createCommand(type, &c);
    if (cmdId != nullptr)
        PDS_ICommand_setCmdID(c, u(cmdId));
    c->received = received;
    return c;
}

} // namespace syncml_test

#endif
