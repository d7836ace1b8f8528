// The schema validator on arbitrary bytes: those up to the first 0x01 are the
// schema document, written as s.xsd into a private directory; the rest is an
// instance that our parser reads with validation 2 inside that directory (an
// instance naming s.xsd through xsi:noNamespaceSchemaLocation or
// xsi:schemaLocation is judged against it).
//
// Holds: no crash, no endless loop, and a second parse of the same pair ends
// with the same status.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "PLang_Charset.h"
#include "PXML_PullParser.h"

namespace {

// A private directory, removed with its file when the run ends.
char gDir[] = "/tmp/schema_fuzz_XXXXXX";
char gFile[sizeof gDir + 8];

const std::string &directory()
{
    static const std::string dir = [] {
        if (mkdtemp(gDir) == nullptr)
            abort();
        std::snprintf(gFile, sizeof gFile, "%s/s.xsd", gDir);
        std::atexit([] {
            std::remove(gFile);
            rmdir(gDir);
        });
        return std::string(gDir) + "/";
    }();
    return dir;
}

DM_Status parse(const uint8_t *doc, size_t n)
{
    if (n == 0)
        return 0;
    PXML_PullParser *p = nullptr;
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0)
        return 1;
    PXML_PullParserParameter *prm = nullptr;
    p->ops->getParameter(p, &prm);
    prm->validation = 2;
    prm->namespaces = 1;
    std::u16string dir(directory().begin(), directory().end());
    p->ops->setLocalDirectory(p, reinterpret_cast<const PLang_UChar *>(dir.c_str()));
    DM_Status st = p->ops->setInputSourceBuffer(p, doc, static_cast<uint32_t>(n), 1);
    for (uint32_t ev = 0, steps = 0; st == 0 && ev != PXML_END_DOCUMENT && steps < 10000; ++steps)
        st = p->ops->next(p, &ev);
    p->ops->destroyPullParser(p);
    return st;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = PLang_Charset_initCharset() == 0;
    (void)ready;
    size_t split = 0;
    while (split < size && data[split] != 0x01)
        ++split;
    directory();
    FILE *f = std::fopen(gFile, "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, split, f);
    std::fclose(f);
    const uint8_t *doc = split < size ? data + split + 1 : data + size;
    size_t n = split < size ? size - split - 1 : 0;
    if (parse(doc, n) != parse(doc, n))
        abort();
    return 0;
}
