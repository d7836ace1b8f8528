// A document's events read once by our XML pull parser and replayed into a
// stream writer of either kind (used by the writer tests and the benchmark).
#ifndef DM_TESTS_XML_EVENTS_HPP
#define DM_TESTS_XML_EVENTS_HPP

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "PXML_PullParser.h"
#include "PXML_StreamWriter.h"

namespace xmlevents {

using U = std::basic_string<PLang_UChar>;

// Only start tags carry a name and attributes, only text and CDATA carry text. An end tag keeps no
// name, because the writer closes the innermost element by itself.
struct Event {
    uint32_t type;   // PXML_START_TAG, PXML_END_TAG, PXML_TEXT, PXML_CDSECT
    U name, text;
    std::vector<std::pair<U, U>> attrs;
};

// Takes over a string the parser allocated: copies it, frees it, and turns null into an empty
// string.
inline U take(PLang_UChar *s)
{
    U u = s != nullptr ? U(s) : U();
    free(s);
    return u;
}

// Whitespace-only text is left out, as a SyncML reader does.
inline DM_Status readEvents(const std::string &xml, std::vector<Event> &out)
{
    PXML_PullParser *p = nullptr;
    DM_Status st = PXML_XML_PullParser_createPullParser(0, nullptr, &p);
    if (st != 0)
        return st;
    st = p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(xml.data()),
                                      static_cast<uint32_t>(xml.size()), 1);
    uint32_t ev = 0;
    // The conditions run in order: after a failure next() is not called again, and the end of the
    // document stops the loop before it could be stored.
    while (st == 0 && (st = p->ops->next(p, &ev)) == 0 && ev != PXML_END_DOCUMENT) {
        Event e{ev, U(), U(), {}};
        PLang_UChar *s = nullptr;
        if (ev == PXML_START_TAG) {
            p->ops->getName(p, &s);
            e.name = take(s);
            uint32_t n = 0;
            p->ops->getAttributeCount(p, &n);
            for (uint32_t i = 0; i < n; ++i) {
                PLang_UChar *k = nullptr, *v = nullptr;
                p->ops->getAttributeName(p, i, &k);
                p->ops->getAttributeValueIndex(p, i, &v);
                e.attrs.emplace_back(take(k), take(v));
            }
        } else if (ev == PXML_TEXT || ev == PXML_CDSECT) {
            p->ops->getText(p, &s);
            e.text = take(s);
            // Drops the line breaks and indentation between elements. A CDATA section is kept even
            // when it is blank.
            if (ev == PXML_TEXT && e.text.find_first_not_of(U{' ', '\t', '\r', '\n'}) == U::npos)
                continue;
        } else if (ev != PXML_END_TAG) {
            // Comments, processing instructions and other kinds are skipped, so replay() meets
            // just the four kinds named in Event.
            continue;
        }
        out.push_back(std::move(e));
    }
    // Reached after a failure as well, in which case out keeps the events read up to that point.
    p->ops->destroyPullParser(p);
    return st;
}

// The first failing call's status.
inline DM_Status replay(const std::vector<Event> &events, PXML_StreamWriter *w)
{
    const PXML_StreamWriterOps *o = w->ops;
    for (const Event &e : events) {
        DM_Status st = 0;
        switch (e.type) {
        case PXML_START_TAG:
            st = o->writeStartElement(w, e.name.c_str());
            // Attributes have to follow their start element at once, as the writer refuses them
            // after content. The first failure ends the loop and is returned below.
            for (size_t i = 0; st == 0 && i < e.attrs.size(); ++i)
                st = o->writeAttribute(w, e.attrs[i].first.c_str(), e.attrs[i].second.c_str());
            break;
        case PXML_END_TAG:
            st = o->writeEndElement(w);
            break;
        case PXML_TEXT:
            st = o->writeCharacters(w, e.text.c_str());
            break;
        // Stands for CDATA, the one kind left of those readEvents() stores. An event of another
        // kind added by hand would be written as CDATA too.
        default:
            st = o->writeCData(w, e.text.c_str());
            break;
        }
        if (st != 0)
            return st;
    }
    return 0;
}

} // namespace xmlevents

#endif
