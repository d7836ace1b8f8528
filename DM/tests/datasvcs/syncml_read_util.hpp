// Reading a message from bytes with either pull parser, for the tests.
#ifndef SYNCML_READ_UTIL_HPP
#define SYNCML_READ_UTIL_HPP

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "PDS_ISyncReader.h"
#include "PXML_WBXML_PullParser.h"
#include "syncml_dump.hpp"

namespace syncml_test {

// Both fields own their contents, so a result stays usable after the message it came from is
// destroyed.
struct Parsed {
    DM_Status status;
    std::string dump;
};

inline std::string dataPath(const std::string &file)
{
    // The fallback is a relative path, so without the variable the tests find their data only when
    // run from the directory that contains DM.
    const char *d = getenv("DM_SYNCML_TEST_DATA");
    return std::string(d != nullptr ? d : "DM/tests/datasvcs/data") + "/" + file;
}

inline std::vector<uint8_t> readFile(const std::string &path)
{
    // A file that cannot be opened gives an empty vector rather than an error, so callers assert
    // that the result is not empty.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// prepare, when given, may change the parser before the reader gets it.
inline Parsed readMessage(const std::vector<uint8_t> &bytes, bool wbxml,
                          const std::function<void(PDS_ISyncMsg *)> &inspect = nullptr,
                          const std::function<void(PXML_PullParser *)> &prepare = nullptr)
{
    PXML_PullParser *p = nullptr;
    DM_Status made = wbxml ? PXML_WBXML_PullParser_createPullParser(0, nullptr, PXML_wbxmlTablesGetDMSyncML12(), &p)
                           : PXML_XML_PullParser_createPullParser(0, nullptr, &p);
    if (made != 0)
        return {made, "(no parser)\n"};
    p->ops->setInputSourceBuffer(p, bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
    if (prepare)
        prepare(p);
    PDS_ISyncReaderContext ctx = {};
    ctx.parser = p;
    PUtil_LLStack_createLLStack(nullptr, nullptr, &ctx.stack);
    Parsed r;
    r.status = PDS_ISyncReader_parseMessage(&ctx);
    // The text is taken whatever the status, and before the message is destroyed below.
    r.dump = dump(ctx.message);
    if (inspect && ctx.message != nullptr)
        inspect(ctx.message);
    // The message dies here, so inspect must copy what it wants to keep and not hold on to the
    // pointer.
    PDS_ISyncMsg_destroyMsg(ctx.message);
    PUtil_LLStack_destroyLLStack(ctx.stack);
    p->ops->destroyPullParser(p);
    return r;
}

} // namespace syncml_test

#endif
