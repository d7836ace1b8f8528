// The namespace forms of both writers, made of their slots 7 and 10; the
// forms of several calls in one, made of the calls they stand for.
#include "WriterCommon.hpp"

#include "PLang_Status.h"
#include "PXML_StreamWriter.h"

namespace pxmlw {

namespace {

// "prefix:local", or local alone without a prefix.
void qualified(const PLang_UChar *prefix, const PLang_UChar *local, UStr &out)
{
    // The name is built by appending, so anything already in out would end up in front of it.
    out.clear();
    if (prefix != nullptr && prefix[0] != 0) {
        out = prefix;
        out.push_back(':');
    }
    out += local;
}

} // namespace

DM_Status writeNamespace(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *uri)
{
    // An empty uri is refused like a null one before anything reaches the writer, so xmlns=""
    // cannot be written through here.
    if (w == nullptr || uri == nullptr || uri[0] == 0)
        return PXML_E_NULL;
    UStr name;
    qualified(nullptr, pxmlw::ascii("xmlns").c_str(), name);
    // Prefix "a" makes the attribute name "xmlns:a"; a null or empty prefix leaves plain "xmlns".
    if (prefix != nullptr && prefix[0] != 0) {
        name.push_back(':');
        name += prefix;
    }
    return w->ops->writeAttribute(w, name.c_str(), uri);
}

DM_Status writeDefaultNamespace(PXML_StreamWriter *w, const PLang_UChar *uri) { return writeNamespace(w, nullptr, uri); }

DM_Status writeStartElementNS(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *local,
                              const PLang_UChar *uri)
{
    if (w == nullptr || local == nullptr || local[0] == 0)
        return PXML_E_NULL;
    UStr name;
    qualified(prefix, local, name);
    // The element is started first because the declaration is an attribute of its start tag:
    // prefix "a", local "b" and uri "u" give the element "a:b", then the attribute "xmlns:a". If
    // the second call fails, the element has already been started.
    DM_Status st = w->ops->writeStartElement(w, name.c_str());
    if (st != PLANG_OK || uri == nullptr || uri[0] == 0)
        return st;
    return writeNamespace(w, prefix, uri);
}

DM_Status writeAttributeNS(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *uri,
                           const PLang_UChar *local, const PLang_UChar *value)
{
    if (w == nullptr || local == nullptr || local[0] == 0 || value == nullptr || value[0] == 0)
        return PXML_E_NULL;
    UStr name;
    qualified(prefix, local, name);
    DM_Status st = w->ops->writeAttribute(w, name.c_str(), value);
    if (st != PLANG_OK || uri == nullptr || uri[0] == 0)
        return st;
    return writeNamespace(w, prefix, uri);
}

DM_Status textElementCalls(PXML_StreamWriter *w, const PLang_UChar *name, const PLang_UChar *text)
{
    DM_Status st = w->ops->writeStartElement(w, name);
    // Null text skips the call, while an empty string is still handed to writeCharacters.
    if (st == PLANG_OK && text != nullptr)
        st = w->ops->writeCharacters(w, text);
    // After a failed text the end is not written, so the caller gets the first failing status.
    return st != PLANG_OK ? st : w->ops->writeEndElement(w);
}

DM_Status stepCalls(PXML_StreamWriter *w, const PXML_StreamWriter_Step *steps, uint32_t count)
{
    // The kept-name flag is ignored here, since the writer's own calls take the name afresh each
    // time.
    return runSteps(
        steps, count, [w](const PXML_StreamWriter_Step &p, bool) { return w->ops->writeStartElement(w, p.name); },
        [w](const PXML_StreamWriter_Step &p, bool) { return textElementCalls(w, p.name, p.text); },
        [w] { return w->ops->writeEndElement(w); });
}

} // namespace pxmlw
