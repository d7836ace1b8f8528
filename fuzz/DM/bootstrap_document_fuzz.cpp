// Factory bootstrap documents read into account and proxy records,
// whatever counts and elements they hold.
#include <cstdint>
#include <cstdlib>

#include "PDS_DMBootstrap.h"
#include "dm_doubles.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Nothing is written, but a private root keeps it that way.
    dmtest::makeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PXML_PullParser *parser = nullptr;
    if (PDS_DMBootstrap_createParser(&parser) != 0)
        return 0;
    PDS_DMBootstrapDoc doc = {};
    if (PXML_PULLPARSER_OPS(parser)->setInputSourceBuffer(parser, data, static_cast<uint32_t>(size), 1) == 0)
        PDS_DMBootstrap_readDocument(parser, &doc);
    if (doc.accounts != nullptr && doc.accountCount > PDS_DMBOOTSTRAP_MAX_RECORDS)
        abort();
    PDS_DMBootstrap_clearDocument(&doc);
    PXML_PULLPARSER_OPS(parser)->destroyPullParser(parser);
    return 0;
}
