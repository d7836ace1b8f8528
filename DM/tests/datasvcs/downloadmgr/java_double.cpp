// Java's side as the real porting adaptors see it in the download manager's
// tests: the device information (for the User-Agent line) and the core
// events, which are only counted.
#include "dl_util.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "CustomUtil.h"
#include "JniAppAdaptor.h"

namespace dltest {

// Where the adaptors under test write: their own answer, not a copy of it.
std::string dataFile(const char *name) { return dmcustom::dataDirPath(name); }

} // namespace dltest

extern "C" {

void jniappadaptorHandleGenericAppRequest(PLang_UChar **record, int32_t requestId)
{
    static const char16_t *const devInfo[] = {u"IMEI:490154203237518", u"ACME", u"X1", u"en"};
    static const char16_t *const devDetail[] = {u"phone", u"ACME Corp", u"fw1", u"sw2", u"hw3"};
    const bool info = requestId == static_cast<int32_t>(JNIAPPADAPTOR_REQ_DEVINFO);
    const size_t n = info ? 4 : 5;
    for (size_t i = 0; i < n; ++i) {
        std::u16string text = info ? devInfo[i] : devDetail[i];
        record[i] = static_cast<PLang_UChar *>(malloc((text.size() + 1) * sizeof(PLang_UChar)));
        if (record[i] != nullptr)
            memcpy(record[i], text.c_str(), (text.size() + 1) * sizeof(PLang_UChar));
    }
}

void jniappadaptorHandlePluginRequest(uint32_t, void *) {}

} // extern "C"
