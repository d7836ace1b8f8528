// XML text to WBXML: the XML pull parser's events written by the WBXML
// stream writer, the language chosen from the root where no DOCTYPE is.
#include <functional>

#include "ConverterCommon.hpp"
#include "EntryGuard.hpp"
#include "PLang_Integer.h"
#include "PXML_WBStreamWriter.h"

namespace {

using pxmlconv::Str;

// Replays the events of an XML pull parser on a WBXML stream writer, one event at a time. The
// output and input setters each build a fresh writer or parser and store it in the converter
// record, which owns both; convert needs one of each, in whichever order they were set, and gives
// PXML_E_NULL otherwise. While doctypeSeen is 0, a start tag goes through chooseLanguage before it
// is written, so that a document without a DOCTYPE can still select its token tables. Statuses
// travel straight back through step, and the first failure stops the run.
bool isAscii(const PLang_UChar *s, const char *a) { return s != nullptr && pxml::uequalAscii(s, pxml::ulen(s), a); }

// The root alone decides, while no DOCTYPE was seen; the writer's status is
// not examined (without the language it writes names literally).
DM_Status chooseLanguage(PXML_WbConverter *c, const PLang_UChar *name)
{
    PXML_PullParser *p = c->parser;
    PXML_StreamWriter *w = c->writer;
    if (isAscii(name, "SyncML")) {
        uint32_t count = 0;
        DM_Status st = p->ops->getAttributeCount(p, &count);
        // Any number of attributes other than one leaves the language unchosen, and that is no
        // error: st is PLANG_OK here unless the count itself failed.
        if (st != PLANG_OK || count != 1)
            return st;
        Str an, av;
        if ((st = p->ops->getAttributeName(p, 0, &an)) != PLANG_OK ||
            (st = p->ops->getAttributeValueIndex(p, 0, &av)) != PLANG_OK)
            return st;
        // The namespace value picks the public identifier: "SYNCML:SYNCML1.1" gives the SyncML 1.1
        // one, while "SYNCML:SYNCML1.2" matches neither string, leaves pub null and so writes no
        // DTD.
        const char *pub = isAscii(av.s, "SYNCML:SYNCML1.0")   ? "-//SYNCML//DTD SyncML 1.0//EN"
                          : isAscii(av.s, "SYNCML:SYNCML1.1") ? "-//SYNCML//DTD SyncML 1.1//EN"
                                                              : nullptr;
        if (isAscii(an.s, "xmlns") && pub != nullptr) {
            PLang_UChar *u = pxml::ufromAscii(pub);
            if (u == nullptr)
                return PXML_E_NO_MEMORY;
            // The identifier is needed only during this call, so the UTF-16 copy is freed right
            // after it.
            w->ops->writeDTD(w, name, nullptr, u, nullptr);
            std::free(u);
        }
    } else if (isAscii(name, "o-ex:rights")) {
        // No identifier exists to pass for this root, so the root name is all the writer gets to
        // find the language by.
        w->ops->writeDTD(w, name, nullptr, nullptr, nullptr);
    }
    return PLANG_OK;
}

// Writes a numeric character reference as its code. The name comes without "&#" and ";": "x41" is
// read as hex digits "41" and "65" as decimal, and both give code 65. step calls this only after
// expandEntity has succeeded.
DM_Status charEntity(PXML_WbConverter *c)
{
    PXML_PullParser *p = c->parser;
    PXML_StreamWriter *w = c->writer;
    Str name;
    DM_Status st = p->ops->getName(p, &name);
    if (st != PLANG_OK)
        return st;
    if (name.s == nullptr)
        return PXML_E_ENTITY;
    // Only a lower-case x marks hex; digits then starts one unit further on, so that n counts
    // digits alone.
    bool hex = name.s[0] == 'x';
    const PLang_UChar *digits = name.s + (hex ? 1 : 0);
    uint32_t code = 0, used = 0, n = pxml::ulen(digits);
    if ((st = PLang_Integer_parseUInt(digits, n, hex ? 16 : 10, &code, &used)) != PLANG_OK)
        return st;
    // The number must use up the whole name; a parse that stops early would otherwise write a
    // wrong character without notice.
    if (used != n)
        return PXML_E_ENTITY;
    if ((st = w->ops->writeCharacterEntityRef(w, code)) != PLANG_OK)
        return st;
    // The two events after the reference are taken here and their codes dropped. Left in the
    // stream they would reach step, and a text among them would write the character a second time.
    uint32_t ev = 0;
    if ((st = p->ops->next(p, &ev)) != PLANG_OK)
        return st;
    return p->ops->next(p, &ev);
}

DM_Status step(PXML_WbConverter *c, uint32_t ev, bool *done)
{
    PXML_PullParser *p = c->parser;
    PXML_StreamWriter *w = c->writer;
    DM_Status st = PLANG_OK;
    switch (ev) {
    case PXML_START_TAG: {
        Str name;
        if ((st = p->ops->getName(p, &name)) != PLANG_OK)
            return st;
        // This must come before copyStartTag: the language has to be known when the tag name is
        // turned into a token.
        if (!c->doctypeSeen && (st = chooseLanguage(c, name.s)) != PLANG_OK)
            return st;
        return pxmlconv::copyStartTag(p, w, name.s);
    }
    case PXML_END_TAG:
        return w->ops->writeEndElement(w);
    case PXML_TEXT: {
        // Every text goes over as it is, blanks included: they are data.
        Str text;
        // A null text with a good status is passed over and returns PLANG_OK.
        if ((st = p->ops->getText(p, &text)) != PLANG_OK || text.s == nullptr)
            return st;
        return w->ops->writeCharacters(w, text.s);
    }
    case PXML_CDSECT: {
        Str text;
        if ((st = p->ops->getText(p, &text)) != PLANG_OK)
            return st;
        return w->ops->writeCData(w, text.s);
    }
    case PXML_PROCESSING_INSTRUCTION:
        return pxmlconv::copyPI(p, w);
    case PXML_ENTITY_REF:
        if ((st = p->ops->expandEntity(p)) != PLANG_OK)
            return st;
        // For a reference that is not a character nothing is written here; the loop simply goes on
        // with what the parser delivers after the expansion.
        return p->ops->isCharEntity(p) == 1 ? charEntity(c) : PLANG_OK;
    case PXML_START_DOCUMENT: {
        Str encoding;
        if ((st = p->ops->getEncoding(p, &encoding)) != PLANG_OK)
            return st;
        return w->ops->writeStartDocument(w, nullptr, encoding.s, nullptr);
    }
    case PXML_DOCDECL: {
        // Set before the identifiers are read; from here on chooseLanguage is no longer called, so
        // it cannot override the document's own type.
        c->doctypeSeen = 1;
        Str pub, sys;
        if ((st = p->ops->getPublicId(p, &pub)) != PLANG_OK || (st = p->ops->getSystemId(p, &sys)) != PLANG_OK)
            return st;
        // The system identifier goes before the public one, the reverse of the order they are read
        // in. The root name is not passed.
        return w->ops->writeDTD(w, nullptr, sys.s, pub.s, nullptr);
    }
    // These events have no counterpart in the output, but they need a case of their own, since the
    // default would end the conversion.
    case PXML_IGNORABLE_WHITESPACE:
    case PXML_COMMENT:
    case PXML_END_ENTITY_REF:
        return PLANG_OK;
    case PXML_END_DOCUMENT:
        *done = true;
        // runEvents looks at the status before it looks at done, so a failure to finish the output
        // is still reported.
        return w->ops->writeEndDocument(w);
    default:
        return PXML_E_STATE;
    }
}

// Builds and fully prepares a writer before it touches the converter. The table set goes in before
// the output is attached, and a null set leaves the writer as it was created.
DM_Status useWriter(PXML_WbConverter *c, const std::function<DM_Status(PXML_StreamWriter *)> &output)
{
    PXML_StreamWriter *w = nullptr;
    DM_Status st = PXML_WBStreamWriter_createWBStreamWriter(&w);
    if (st != PLANG_OK)
        return st;
    if (c->languageTableSet != nullptr) {
        void *prm = nullptr;
        if ((st = w->ops->getParameter(w, &prm)) == PLANG_OK) {
            static_cast<PXML_WBStreamWriter_Params *>(prm)->languageTableSet = c->languageTableSet;
            // A set is an array of language entries, so its pointer is also its first entry: that
            // language is current until a DTD selects another.
            st = PXML_WBStreamWriter_setCurrentLanguage(w, c->languageTableSet);
        }
    }
    if (st == PLANG_OK)
        st = output(w);
    // On failure only the new writer goes; the converter keeps the one it had.
    if (st != PLANG_OK) {
        w->ops->destroy(w);
        return st;
    }
    if (c->writer != nullptr)
        c->writer->ops->destroy(c->writer);
    c->writer = w;
    return PLANG_OK;
}

// An XML pull parser with the converter's options; `input` before or
// after they are set.
DM_Status useParser(PXML_WbConverter *c, bool optionsFirst, uint8_t namespaces,
                    const std::function<DM_Status(PXML_PullParser *)> &input)
{
    PXML_PullParser *p = nullptr;
    DM_Status st = PXML_XML_PullParser_createPullParser(c->charset, nullptr, &p);
    if (st != PLANG_OK)
        return st;
    PXML_PullParserParameter *prm = nullptr;
    // The options live in the parser's own parameter record, so prm is valid only as long as p and
    // is not freed here.
    st = p->ops->getParameter(p, &prm);
    if (st == PLANG_OK && optionsFirst)
        pxmlconv::setOptions(prm, namespaces);
    if (st == PLANG_OK)
        st = input(p);
    if (st == PLANG_OK && !optionsFirst)
        pxmlconv::setOptions(prm, namespaces);
    // With optionsFirst false nothing can fail once input has succeeded, so an error then means
    // that the source was not accepted.
    if (st != PLANG_OK) {
        p->ops->destroyPullParser(p);
        return st;
    }
    if (c->parser != nullptr)
        c->parser->ops->destroyPullParser(c->parser);
    c->parser = p;
    return PLANG_OK;
}

} // namespace

extern "C" {

DM_Status PXML_WbConverter_createConverter(PXML_WbConverter **out, const PXML_WbxmlLanguage *set)
{
    return pxml::guarded([&]() -> DM_Status {
        return PXML_WbConverter_createConverterWithCharset(out, 0, set);
    });
}

// calloc leaves parser, writer and doctypeSeen at zero, which the setters and step rely on. The
// set is kept by pointer, so it must outlive the converter. On failure *out is not written.
DM_Status PXML_WbConverter_createConverterWithCharset(PXML_WbConverter **out, uint32_t charset,
                                                      const PXML_WbxmlLanguage *set)
{
    return pxml::guarded([&]() -> DM_Status {
        if (out == nullptr)
            return PXML_E_NULL;
        auto *c = static_cast<PXML_WbConverter *>(std::calloc(1, sizeof(PXML_WbConverter)));
        if (c == nullptr)
            return PXML_E_NO_MEMORY;
        c->charset = charset;
        c->languageTableSet = set;
        *out = c;
        return PLANG_OK;
    });
}

DM_Status PXML_WbConverter_setOutputSourceFileName(PXML_WbConverter *c, const PLang_UChar *path)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr)
            return PXML_E_NULL;
        DM_Status st = pxmlconv::checkPath(path);
        return st != PLANG_OK ? st
                              : useWriter(c, [&](PXML_StreamWriter *w) { return w->ops->setOutputSourceFileName(w, path); });
    });
}

DM_Status PXML_WbConverter_setOutputSourceBuffer(PXML_WbConverter *c, uint8_t **bytes, uint32_t *length)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr || bytes == nullptr)
            return PXML_E_NULL;
        return useWriter(c, [&](PXML_StreamWriter *w) { return w->ops->setOutputSourceBuffer(w, bytes, length); });
    });
}

DM_Status PXML_WbConverter_setOutputSource(PXML_WbConverter *c, PIO_OStream *stream)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr || stream == nullptr)
            return PXML_E_NULL;
        return useWriter(c, [&](PXML_StreamWriter *w) { return w->ops->setOutputSource(w, stream); });
    });
}

// A file is read with namespaces on and the options set before the input is opened; setInputSource
// does the opposite on both points.
DM_Status PXML_WbConverter_setInputSourceFileName(PXML_WbConverter *c, const PLang_UChar *path)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr)
            return PXML_E_NULL;
        DM_Status st = pxmlconv::checkPath(path);
        return st != PLANG_OK
                   ? st
                   : useParser(c, true, 1, [&](PXML_PullParser *p) { return p->ops->setInputSourceFileName(p, path); });
    });
}

DM_Status PXML_WbConverter_setInputSource(PXML_WbConverter *c, PIO_IStream *stream)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr || stream == nullptr)
            return PXML_E_NULL;
        return useParser(c, false, 0, [&](PXML_PullParser *p) { return p->ops->setInputSource(p, stream); });
    });
}

DM_Status PXML_WbConverter_setInputSourceBuffer(PXML_WbConverter *c, const uint8_t *bytes, uint32_t length,
                                                uint32_t copy)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr || bytes == nullptr)
            return PXML_E_NULL;
        PIO_IStream *s = nullptr;
        DM_Status st = PIO_ByteArrayIStream_createByteArrayIStream(bytes, length, copy, &s);
        if (st != PLANG_OK)
            return st;
        // Without a parser to read it the stream would leak, so it is destroyed here on failure;
        // on success the parser still needs it.
        if ((st = PXML_WbConverter_setInputSource(c, s)) != PLANG_OK)
            PIO_ISTREAM_OPS(s)->destroy(s);
        return st;
    });
}

// A failure part way leaves whatever the writer has already put out; nothing is rolled back.
DM_Status PXML_WbConverter_convert(PXML_WbConverter *c)
{
    return pxml::guarded([&]() -> DM_Status { return pxmlconv::runEvents(c, step); });
}

// Null is accepted. The parser and writer go with the record, the table set does not.
void PXML_WbConverter_destroyConverter(PXML_WbConverter *c) { pxmlconv::destroyParts(c); }

} // extern "C"
