// "Java" for the management objects' sessions: the JNI adaptor's answer to
// the custom layers' device-information requests, which fill the cache that
// DevInfo and DevDetail serve (the rest of the JNI side comes with
// dm_test_doubles).
#include <cstdlib>
#include <cstring>
#include <string>

#include "JniAppAdaptor.h"
#include "session_e2e_devid.hpp"

extern "C" void jniappadaptorHandleGenericAppRequest(PLang_UChar **record, int32_t requestId)
{
    static const std::u16string devInfo[] = {std::u16string(e2e::kDevId, e2e::kDevId + strlen(e2e::kDevId)), u"Quenor",
                                             u"Q7", u"en-US"};
    static const std::u16string devDetail[] = {u"phone", u"Quenor", u"fw-1.0.7", u"sw-2.3.4", u"hw-B"};
    const bool info = requestId == static_cast<int32_t>(JNIAPPADAPTOR_REQ_DEVINFO);
    const std::u16string *answer = info ? devInfo : devDetail;
    const size_t count = info ? 4 : 5;
    for (size_t i = 0; i < count; ++i) {
        record[i] = static_cast<PLang_UChar *>(malloc((answer[i].size() + 1) * sizeof(PLang_UChar)));
        if (record[i] != nullptr)
            memcpy(record[i], answer[i].c_str(), (answer[i].size() + 1) * sizeof(PLang_UChar));
    }
}
