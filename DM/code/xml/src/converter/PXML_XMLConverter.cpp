// WBXML to XML text: the WBXML pull parser's events written by the XML
// stream writer.
#include <functional>
#include <string>

#include "ConverterCommon.hpp"
#include "EntryGuard.hpp"
#include "PXML_WBXML_PullParser.h"

namespace {

using pxmlconv::Str;

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF) to
// UTF-16; false for anything else.
bool utf8ToUtf16(const uint8_t *b, uint32_t n, std::basic_string<PLang_UChar> &out)
{
    for (uint32_t i = 0; i < n;) {
        // The lead byte tells how many bytes follow: 0x41 none, 0xC3 one, 0xE2 two, 0xF0 three.
        // The value 4 marks a byte that cannot lead, such as a stray continuation byte 0x80 or
        // anything from 0xF8 up.
        uint32_t c = b[i], extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        // The last byte of the sequence is at i + extra, so this also refuses a sequence cut off
        // by the end of the data and keeps the loop below within bounds.
        if (extra == 4 || i + extra >= n)
            return false;
        // The shifted mask strips the length bits: 0x1F, 0x0F or 0x07 for one, two or three
        // following bytes. For E2 82 AC this gives 2, then 0x82, then 0x20AC, as each further byte
        // adds six bits.
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (uint32_t k = 1; k <= extra; ++k) {
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // kMin holds the smallest value each length may carry, so C0 80 is refused as an overlong
        // zero. A plain zero byte is refused too: opaque passes the result on as a zero-terminated
        // string, which it would cut short.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0)
            return false;
        if (cp >= 0x10000) {
            // Values past 0xFFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
            // upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            out.push_back(static_cast<PLang_UChar>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<PLang_UChar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<PLang_UChar>(cp));
        }
        i += extra + 1;
    }
    return true;
}

// Opaque bytes as CDATA when they are text; binary data cannot be carried.
DM_Status opaque(PXML_PullParser *p, PXML_StreamWriter *w)
{
    PLang_Char *bytes = nullptr;
    uint32_t n = 0;
    DM_Status st = p->ops->getTextBytes(p, &bytes, &n);
    if (st != PLANG_OK)
        return st;
    std::basic_string<PLang_UChar> text;
    // Null bytes count as length 0, which is valid text, so an empty CDATA section is written. On
    // false, text may hold the part decoded so far and must not be used.
    bool ok = utf8ToUtf16(reinterpret_cast<const uint8_t *>(bytes != nullptr ? bytes : ""), bytes != nullptr ? n : 0, text);
    // The bytes belong to this function; freeing them before the check covers both outcomes.
    std::free(bytes);
    if (!ok)
        return PXML_E_CHARSET;
    return w->ops->writeCData(w, text.c_str());
}

// Handles one parser event; an event without a case, such as a comment or ignorable white space,
// ends the conversion with PXML_E_STATE.
DM_Status step(PXML_XMLConverter *c, uint32_t ev, bool *done)
{
    PXML_PullParser *p = c->parser;
    PXML_StreamWriter *w = c->writer;
    DM_Status st = PLANG_OK;
    switch (ev) {
    case PXML_START_TAG: {
        Str name;
        return (st = p->ops->getName(p, &name)) != PLANG_OK ? st : pxmlconv::copyStartTag(p, w, name.s);
    }
    case PXML_END_TAG:
        return w->ops->writeEndElement(w);
    case PXML_TEXT: {
        Str text;
        // A null text is no error: nothing is written and the status stays PLANG_OK.
        return (st = p->ops->getText(p, &text)) != PLANG_OK || text.s == nullptr ? st
                                                                                  : w->ops->writeCharacters(w, text.s);
    }
    // The section is fetched as raw bytes, not through getText, because opaque data has to prove
    // itself text first.
    case PXML_CDSECT:
        return opaque(p, w);
    case PXML_PROCESSING_INSTRUCTION:
        return pxmlconv::copyPI(p, w);
    case PXML_ENTITY_REF: {
        // Only character references are carried over; any other reference is skipped without
        // output.
        if (p->ops->isCharEntity(p) != 1)
            return PLANG_OK;
        Str name;
        uint32_t next = 0;
        if ((st = p->ops->getName(p, &name)) != PLANG_OK || (st = w->ops->writeEntityRef(w, name.s)) != PLANG_OK)
            return st;
        // The reference has been written by name, so the one event after it is taken here and its
        // code dropped; otherwise a text standing for the same character would be written as well.
        return p->ops->next(p, &next);
    }
    case PXML_START_DOCUMENT: {
        Str encoding;
        return (st = p->ops->getEncoding(p, &encoding)) != PLANG_OK
                   ? st
                   : w->ops->writeStartDocument(w, nullptr, encoding.s, nullptr);
    }
    case PXML_DOCDECL: {
        Str root, pub, sys;
        if ((st = p->ops->getDTDRootName(p, &root)) != PLANG_OK || (st = p->ops->getPublicId(p, &pub)) != PLANG_OK ||
            (st = p->ops->getSystemId(p, &sys)) != PLANG_OK)
            return st;
        // XML text cannot carry a public identifier without a system one,
        // which is all a WBXML header gives: the type is kept by its name.
        return w->ops->writeDTD(w, root.s, sys.s, sys.s != nullptr && sys.s[0] != 0 ? pub.s : nullptr, nullptr);
    }
    case PXML_END_DOCUMENT:
        *done = true;
        // A failure here is still returned although done is already set, since runEvents checks
        // the status first.
        return w->ops->writeEndDocument(w);
    default:
        return PXML_E_STATE;
    }
}

// The writer is compact: an indentation would add blanks to the content
// of every element, and to the texts of mixed content, which the WBXML
// document does not hold.
DM_Status useWriter(PXML_XMLConverter *c, bool textLineOff, const std::function<DM_Status(PXML_StreamWriter *)> &output)
{
    PXML_StreamWriter *w = nullptr;
    DM_Status st = PXML_StreamWriter_createStreamWriter(&w);
    if (st != PLANG_OK)
        return st;
    // The output is attached first and the format set afterwards, but both before the writer is
    // stored, so no event is ever written with the default layout.
    if ((st = output(w)) == PLANG_OK) {
        void *prm = nullptr;
        if ((st = w->ops->getParameter(w, &prm)) == PLANG_OK) {
            auto *params = static_cast<PXML_StreamWriter_Params *>(prm);
            params->format = PXML_WRITER_FORMAT_COMPACT;
            // Only the file output asks for this; buffer and stream outputs keep the writer's own
            // textLine setting.
            if (textLineOff)
                params->textLine = 0;
        }
    }
    // The old writer goes even when the new one could not be set up. The converter then has none,
    // and convert gives PXML_E_NULL until an output is set with success. Only a failure to create
    // the new writer, which returns earlier, leaves the old one in place.
    if (c->writer != nullptr)
        c->writer->ops->destroy(c->writer);
    c->writer = nullptr;
    if (st != PLANG_OK) {
        w->ops->destroy(w);
        return st;
    }
    c->writer = w;
    return PLANG_OK;
}

} // namespace

extern "C" {

// A null out has its own status here, PXML_CONVERTER_E_NULL_OUT. The zeroed record starts without
// parser and writer, and the set is kept by pointer, so it must stay valid as long as the
// converter.
DM_Status PXML_XMLConverter_createConverter(PXML_XMLConverter **out, const PXML_WbxmlLanguage *set)
{
    return pxml::guarded([&]() -> DM_Status {
        if (out == nullptr)
            return PXML_CONVERTER_E_NULL_OUT;
        auto *c = static_cast<PXML_XMLConverter *>(std::calloc(1, sizeof(PXML_XMLConverter)));
        if (c == nullptr)
            return PXML_E_NO_MEMORY;
        c->languageTableSet = set;
        *out = c;
        return PLANG_OK;
    });
}

// The length limit is the one checkPath applies, but an empty path is not stopped here and goes on
// to the writer.
DM_Status PXML_XMLConverter_setOutputSourceFileName(PXML_XMLConverter *c, const PLang_UChar *path)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr || path == nullptr)
            return PXML_E_NULL;
        if (pxml::ulen(path) > PXML_CONVERTER_MAX_PATH)
            return PXML_CONVERTER_E_PATH_LENGTH;
        return useWriter(c, true, [&](PXML_StreamWriter *w) { return w->ops->setOutputSourceFileName(w, path); });
    });
}

// The two pointers are handed to the writer as they are; length is not checked here.
DM_Status PXML_XMLConverter_setOutputSourceBuffer(PXML_XMLConverter *c, uint8_t **bytes, uint32_t *length)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr || bytes == nullptr)
            return PXML_E_NULL;
        return useWriter(c, false, [&](PXML_StreamWriter *w) { return w->ops->setOutputSourceBuffer(w, bytes, length); });
    });
}

DM_Status PXML_XMLConverter_setOutputSource(PXML_XMLConverter *c, PIO_OStream *stream)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr || stream == nullptr)
            return PXML_E_NULL;
        return useWriter(c, false, [&](PXML_StreamWriter *w) { return w->ops->setOutputSource(w, stream); });
    });
}

// The other two input setters end up here, so every source gets the same options, with namespaces
// on.
DM_Status PXML_XMLConverter_setInputSource(PXML_XMLConverter *c, PIO_IStream *stream)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr || stream == nullptr)
            return PXML_E_NULL;
        PXML_PullParser *p = nullptr;
        // The table set is given at creation, as the parser needs it to turn tokens back into
        // names. The charset argument is fixed at 0.
        DM_Status st = PXML_WBXML_PullParser_createPullParser(0, nullptr, c->languageTableSet, &p);
        if (st != PLANG_OK)
            return st;
        PXML_PullParserParameter *prm = nullptr;
        if ((st = p->ops->setInputSource(p, stream)) == PLANG_OK && (st = p->ops->getParameter(p, &prm)) == PLANG_OK)
            pxmlconv::setOptions(prm, 1);
        if (st != PLANG_OK) {
            p->ops->destroyPullParser(p);
            return st;
        }
        // The old parser is replaced only once the new one is complete, so a failed call leaves
        // the earlier input usable.
        if (c->parser != nullptr)
            c->parser->ops->destroyPullParser(c->parser);
        c->parser = p;
        return PLANG_OK;
    });
}

DM_Status PXML_XMLConverter_setInputSourceFilename(PXML_XMLConverter *c, const PLang_UChar *path)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr)
            return PXML_E_NULL;
        DM_Status st = pxmlconv::checkPath(path);
        PIO_IStream *s = nullptr;
        // Each step runs only if the one before it succeeded, so a bad path opens no file and st
        // holds the first failure.
        if (st == PLANG_OK && (st = PIO_FileIStream_createFileIStreamFromPath(path, &s)) == PLANG_OK &&
            (st = PXML_XMLConverter_setInputSource(c, s)) != PLANG_OK)
            PIO_ISTREAM_OPS(s)->destroy(s);
        return st;
    });
}

// The bytes are wrapped in a stream, and copy is passed on to it unchanged.
DM_Status PXML_XMLConverter_setInputSourceBuffer(PXML_XMLConverter *c, const uint8_t *bytes, uint32_t length,
                                                 uint32_t copy)
{
    return pxml::guarded([&]() -> DM_Status {
        if (c == nullptr || bytes == nullptr)
            return PXML_E_NULL;
        PIO_IStream *s = nullptr;
        DM_Status st = PIO_ByteArrayIStream_createByteArrayIStream(bytes, length, copy, &s);
        if (st == PLANG_OK && (st = PXML_XMLConverter_setInputSource(c, s)) != PLANG_OK)
            PIO_ISTREAM_OPS(s)->destroy(s);
        return st;
    });
}

// Both an input and an output must have been set, or the result is PXML_E_NULL.
DM_Status PXML_XMLConverter_convert(PXML_XMLConverter *c)
{
    return pxml::guarded([&]() -> DM_Status { return pxmlconv::runEvents(c, step); });
}

// Null is accepted; the parser and the writer are destroyed before the record that holds them.
void PXML_XMLConverter_destroyConverter(PXML_XMLConverter *c) { pxmlconv::destroyParts(c); }

} // extern "C"
