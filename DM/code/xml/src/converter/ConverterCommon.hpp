// Steps both converters share: the path rule, a start tag with its
// attributes, a processing instruction.
#pragma once

#include "PLang_Status.h"
#include "PXML_Converter.h"
#include "PXML_Internal.hpp"

namespace pxmlconv {

// A parser string, freed when it goes out of scope.
struct Str {
    PLang_UChar *s = nullptr;
    ~Str() { std::free(s); }
    PLang_UChar **operator&() { return &s; }
};

inline DM_Status checkPath(const PLang_UChar *path)
{
    if (path == nullptr || path[0] == 0)
        return PXML_E_NULL;
    return pxml::ulen(path) > PXML_CONVERTER_MAX_PATH ? PXML_CONVERTER_E_PATH_LENGTH : PLANG_OK;
}

// writeStartElement(name), then every attribute in order.
inline DM_Status copyStartTag(PXML_PullParser *p, PXML_StreamWriter *w, const PLang_UChar *name)
{
    DM_Status st = w->ops->writeStartElement(w, name);
    uint32_t count = 0;
    if (st == PLANG_OK)
        st = p->ops->getAttributeCount(p, &count);
    for (uint32_t i = 0; st == PLANG_OK && i < count; ++i) {
        Str an, av;
        if ((st = p->ops->getAttributeName(p, i, &an)) == PLANG_OK &&
            (st = p->ops->getAttributeValueIndex(p, i, &av)) == PLANG_OK)
            st = w->ops->writeAttribute(w, an.s, av.s);
    }
    return st;
}

inline DM_Status copyPI(PXML_PullParser *p, PXML_StreamWriter *w)
{
    Str target, data;
    DM_Status st = p->ops->getPITarget(p, &target);
    if (st == PLANG_OK)
        st = p->ops->getPIData(p, &data);
    return st != PLANG_OK ? st : w->ops->writePI(w, target.s, data.s);
}

inline void setOptions(PXML_PullParserParameter *prm, uint8_t namespaces)
{
    prm->whiteSpaceInText = 1;
    prm->skipComments = 1;
    prm->normalizeLineEnds = 1;
    prm->normalizeAttrValues = 1;
    prm->namespaces = namespaces;
}

// Events until the step says the document is done; the first failure ends it.
template <typename Converter, typename Step> DM_Status runEvents(Converter *c, Step step)
{
    if (c == nullptr || c->parser == nullptr || c->writer == nullptr)
        return PXML_E_NULL;
    for (bool done = false; !done;) {
        uint32_t ev = 0;
        DM_Status st = c->parser->ops->next(c->parser, &ev);
        if (st == PLANG_OK)
            st = step(c, ev, &done);
        if (st != PLANG_OK)
            return st;
    }
    return PLANG_OK;
}

template <typename Converter> void destroyParts(Converter *c)
{
    if (c == nullptr)
        return;
    if (c->parser != nullptr)
        c->parser->ops->destroyPullParser(c->parser);
    if (c->writer != nullptr)
        c->writer->ops->destroy(c->writer);
    std::free(c);
}

} // namespace pxmlconv
