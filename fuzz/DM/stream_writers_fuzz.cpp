// Both stream writers driven by arbitrary bytes: each step takes an
// operation byte and a string of UTF-16 units (names, texts, values, as a
// server could send them). Whatever the writers accept, the XML they write
// must read back through our XML pull parser without a well-formedness
// error, and the WBXML writer must end its document.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PLang_Charset.h"
#include "PXML_PullParser.h"
#include "PXML_WBStreamWriter.h"

namespace {

using U = std::basic_string<PLang_UChar>;

struct Input {
    const uint8_t *p;
    size_t n;
    bool take(uint8_t &b)
    {
        if (n == 0)
            return false;
        b = *p++;
        --n;
        return true;
    }
    U str()
    {
        uint8_t len = 0;
        take(len);
        U s;
        for (uint8_t i = 0; i < len % 16 && n >= 2; ++i, p += 2, n -= 2) {
            PLang_UChar c = static_cast<PLang_UChar>(p[0] | (p[1] << 8));
            s.push_back(c != 0 ? c : 'a');
        }
        return s;
    }
};

void drive(PXML_StreamWriter *w, Input in)
{
    const PXML_StreamWriterOps *o = w->ops;
    uint8_t op = 0;
    // The root stays open: content outside it is the caller's order, not
    // something a value can bring about.
    int depth = 1;
    for (int steps = 0; steps < 200 && in.take(op); ++steps) {
        U a = in.str(), b = in.str();
        switch (op % 10) {
        case 0:
        case 1:
            depth += o->writeStartElement(w, a.c_str()) == 0 ? 1 : 0;
            break;
        case 2:
            if (depth > 1 && o->writeEndElement(w) == 0)
                --depth;
            break;
        case 3:
        case 4: {
            // The step number keeps the names of one element apart: naming
            // one attribute twice is the caller's mistake.
            std::string step = "_" + std::to_string(steps);
            a.append(step.begin(), step.end());
            o->writeAttribute(w, a.c_str(), b.c_str());
            break;
        }
        case 5:
            o->writeCharacters(w, a.c_str());
            break;
        case 6:
            o->writeCData(w, a.c_str());
            break;
        case 7:
            o->writePI(w, a.c_str(), b.c_str());
            break;
        case 8:
            if (o->writeComment != nullptr)
                o->writeComment(w, a.c_str());
            break;
        default:
            if (o->writeEntityRef != nullptr)
                o->writeEntityRef(w, a.c_str());
            break;
        }
    }
}

bool wellFormed(const uint8_t *bytes, uint32_t n)
{
    PXML_PullParser *p = nullptr;
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0)
        return true;
    DM_Status st = p->ops->setInputSourceBuffer(p, bytes, n, 0);
    uint32_t ev = 0;
    while (st == 0 && (st = p->ops->next(p, &ev)) == 0 && ev != PXML_END_DOCUMENT) {
    }
    p->ops->destroyPullParser(p);
    // Only the writers' own faults count: running out of memory does not.
    return st == 0 || st == PXML_E_NO_MEMORY;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started || size < 1)
        return 0;
    Input in{data + 1, size - 1};
    {
        PXML_StreamWriter *w = nullptr;
        PXML_StreamWriter_createStreamWriter(&w);
        uint8_t *bytes = nullptr;
        uint32_t n = 0;
        w->ops->setOutputSourceBuffer(w, &bytes, &n);
        void *prm = nullptr;
        w->ops->getParameter(w, &prm);
        auto *x = static_cast<PXML_StreamWriter_Params *>(prm);
        x->format = data[0] % 3;
        x->escape = (data[0] >> 2) & 1;
        x->quote = (data[0] & 8) != 0 ? '\'' : '"';
        // One root, so that the document has exactly one.
        const PLang_UChar root[] = {'r', 0};
        w->ops->writeStartElement(w, root);
        drive(w, in);
        while (w->ops->writeEndElement(w) == 0) {
        }
        if (w->ops->writeEndDocument(w) == 0 && !wellFormed(bytes, n)) {
            fwrite(bytes, 1, n, stderr); // the document, to see what went wrong
            abort();
        }
        w->ops->destroy(w);
        free(bytes);
    }
    {
        PXML_StreamWriter *w = nullptr;
        PXML_WBStreamWriter_createWBStreamWriter(&w);
        uint8_t *bytes = nullptr;
        uint32_t n = 0;
        w->ops->setOutputSourceBuffer(w, &bytes, &n);
        drive(w, in);
        w->ops->writeEndDocument(w);
        w->ops->destroy(w);
        free(bytes);
    }
    return 0;
}
