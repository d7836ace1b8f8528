// The XML text writer: checks the order of calls against a stack of open
// items, closes a start tag lazily so that attributes can still follow, and
// escapes every text and attribute value whatever the escape setting, so
// that a value that came from a server cannot add markup.
#include "PXML_StreamWriter.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "PIO_Reader.h"
#include "PIO_Stream.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PUtil_Base64Codec.h"
#include "PXML_Utils.h"
#include "EntryGuard.hpp"
#include "WriterCommon.hpp"

using pxmlw::UStr;
using pxmlw::ulen;
using pxmlw::writeAttributeNS;
using pxmlw::writeDefaultNamespace;
using pxmlw::writeNamespace;
using pxmlw::writeStartElementNS;

namespace {

// Turns writer calls into XML text by moving the item on top of a stack through these states. An
// element starts in kStartTag, switches to kAttribute and back as attributes are written, and
// reaches kContent once its '>' is out; the other states belong to one construct that is pushed,
// written and popped. The text goes through raw and writeChar to the output writer, which must be
// set first, and writeEndDocument closes what is open, flushes and hands over a file or buffer
// result. The first three values must stay adjacent, because range tests on them mean "an element
// or its text".
enum : uint32_t {
    kStartTag = 1, kAttribute = 2, kContent = 3, kPI = 4, kCData = 6, kDoctype = 7, kComment = 8,
};
// Longest file path accepted, in UTF-16 units without the ending zero.
constexpr uint32_t kMaxPath = 200;

// One open construct. The name is needed again for the end tag; texts, comments and CDATA sections
// are pushed without one.
struct Item {
    UStr name;
    uint32_t state;
};

// Allocated with calloc, so no constructor runs: members have to be plain data, which is why the
// stack is held by pointer.
struct XmlWriter {
    // Must stay the first member: xw casts a pointer to this head back to the whole object.
    PXML_StreamWriter head;
    PIO_Writer *out;
    std::vector<Item> *stack;
    PXML_StreamWriter_Params params;
    PIO_OStream *bytes; // the byte-array stream under out in file and buffer mode (owned through out)
    // 1 while the document is to go to the file at path. Buffer mode is marked by
    // head.bufferOutput instead; with both at 0, deliver has nothing to do.
    uint8_t fileFlag;
    PLang_UChar *path;
    DM_Status lost; // 1003 once a piece of the document was lost to lack of memory
};

// Valid just for writers made by PXML_StreamWriter_createStreamWriter in this file, since other
// kinds need not have this layout behind the head.
XmlWriter *xw(PXML_StreamWriter *w) { return reinterpret_cast<XmlWriter *>(w); }
DM_Status *lostOf(PXML_StreamWriter *w) { return &xw(w)->lost; }

const PLang_UChar kCrLf[] = {'\r', '\n', 0};

// Writes n units unescaped; the callers have checked or escaped them.
DM_Status raw(XmlWriter *w, const PLang_UChar *s, uint32_t n)
{
    // Something now follows the last text, so the next end tag may be indented again. This happens
    // even for an empty write, and writeCharacters therefore sets the flag after its own output.
    w->params.inlineText = 0;
    if (n == 0)
        return PLANG_OK;
    return PIO_WRITER_OPS(w->out)->writeUCharArr(w->out, s, n);
}
DM_Status raw(XmlWriter *w, const UStr &s) { return raw(w, s.data(), static_cast<uint32_t>(s.size())); }
DM_Status raw(XmlWriter *w, const char *ascii) { return raw(w, pxmlw::ascii(ascii)); }
// A null string counts as empty and succeeds, which PXML_StreamWriter_writeRaw passes on to its
// callers.
DM_Status raw(XmlWriter *w, const PLang_UChar *s) { return raw(w, s, s != nullptr ? ulen(s) : 0); }

// Unlike raw, this leaves inlineText as it is.
DM_Status writeChar(XmlWriter *w, PLang_UChar c) { return PIO_WRITER_OPS(w->out)->writeUChar(w->out, c); }

bool indented(const XmlWriter *w) { return w->params.format == PXML_WRITER_FORMAT_INDENTED; }
bool canonical(const XmlWriter *w) { return w->params.format == PXML_WRITER_FORMAT_CANONICAL; }

DM_Status crlfIfIndented(XmlWriter *w) { return indented(w) ? raw(w, kCrLf, 2) : PLANG_OK; }

Item *top(XmlWriter *w) { return w->stack->empty() ? nullptr : &w->stack->back(); }

// Indents for the item on top, which must already be pushed, or not yet popped, to be counted. The
// outermost level gets no indent: with indentBase 0 and three items on the stack, two units are
// written, which is 8 blanks with the default unit of 4.
DM_Status writeIndent(XmlWriter *w)
{
    uint64_t d = w->stack->size();
    uint64_t b = w->params.indentBase;
    // The test for d + b == 1 and the loop bound i + 1 < d + b avoid subtracting from unsigned
    // values. An empty stack gets no indent even when indentBase is set.
    if (d == 0 || d + b == 1 || w->params.indentUnit == nullptr || w->params.indentLength == 0)
        return PLANG_OK;
    UStr s;
    // indentLength units are read from indentUnit in each round, so whoever changes one through
    // getParameter has to keep the two in step.
    for (uint64_t i = 0; i + 1 < d + b; ++i)
        s.append(w->params.indentUnit, w->params.indentLength);
    return raw(w, s);
}

// Writes the closing quote and puts the element back into kStartTag, so that another attribute or
// the '>' can follow. The quote parameter must not change while an attribute is open, or the value
// would end with a different character than it began with.
DM_Status endAttribute(XmlWriter *w)
{
    Item *t = top(w);
    if (t == nullptr || t->state != kAttribute)
        return PXML_E_STATE;
    t->state = kStartTag;
    return writeChar(w, w->params.quote);
}

// '>' of an open start tag (after its open attribute); the line break
// follows in indented format unless character data stays on the line.
DM_Status closeStartTag(XmlWriter *w, bool forInlineText)
{
    Item *t = top(w);
    DM_Status st = PLANG_OK;
    if (t->state == kAttribute && (st = endAttribute(w)) != PLANG_OK)
        return st;
    t->state = kContent;
    if ((st = writeChar(w, '>')) != PLANG_OK)
        return st;
    // With textLine at 0 a text follows the '>' directly, since a line break here would become
    // part of the element's character data. Other content starts on a new line.
    if (indented(w) && (!forInlineText || w->params.textLine == 1))
        return raw(w, kCrLf, 2);
    return PLANG_OK;
}

// Brings an element on top into content state; an empty stack is fine.
DM_Status toContent(XmlWriter *w, bool forInlineText)
{
    Item *t = top(w);
    if (t == nullptr || t->state == kContent)
        return PLANG_OK;
    if (t->state == kStartTag || t->state == kAttribute)
        return closeStartTag(w, forInlineText);
    return PXML_E_STATE;
}

// Text and attribute values. The characters that end a value or start
// markup are always replaced; escape 1 adds '"' in any case and, in the
// canonical form, TAB, CR and LF.
DM_Status writeEscaped(XmlWriter *w, const PLang_UChar *text)
{
    if (text == nullptr || text[0] == 0)
        return PLANG_OK;
    uint32_t n = ulen(text);
    if (!pxmlw::allXmlChars(text, n))
        return PXML_E_NULL;
    // Escaping depends on the state on top, so the caller must have an attribute open or a content
    // item pushed; in other states the text goes out as it is.
    Item *t = top(w);
    if (t == nullptr || t->state < kStartTag || t->state > kContent)
        return raw(w, text, n);
    const PLang_UChar q = w->params.quote;
    const bool full = w->params.escape != 0;
    // The canonical replacements need both the canonical format and a nonzero escape setting.
    const bool canon = full && w->head.ops->isCanonicalXML(&w->head) == 1;
    UStr s;
    s.reserve(n + 16);
    for (uint32_t i = 0; i < n; ++i) {
        PLang_UChar c = text[i];
        const char *rep = nullptr;
        // The order of the tests matters: the named replacements come before the general test for
        // the quote character, so a quote of '"' or an apostrophe gets its named entity.
        if (c == '&')
            rep = "&amp;";
        else if (c == '<')
            rep = "&lt;";
        else if (c == '>')
            rep = "&gt;";
        else if (c == '"' && (full || q == '"'))
            rep = "&quot;";
        else if (c == '\'' && q == '\'')
            rep = "&apos;";
        else if (c == q)
            rep = "";
        else if (canon && c == '\t')
            rep = "&#9;";
        else if (canon && c == '\r')
            rep = "&#13;";
        else if (canon && c == '\n')
            rep = "&#10;";
        if (rep == nullptr)
            s.push_back(c);
        else if (rep[0] == 0)
            s += pxmlw::ascii(("&#" + std::to_string(c) + ";").c_str());
        else
            s += pxmlw::ascii(rep);
    }
    return raw(w, s);
}

// Names every XML 1.0 reader takes (the narrower letter classes, so that
// no reader of the document refuses one).
bool validName(const PLang_UChar *name)
{
    if (name == nullptr || PXML_Utils_isNameStartChar(name[0], 0) == 0)
        return false;
    for (const PLang_UChar *c = name + 1; *c != 0; ++c)
        if (*c != ':' && PXML_Utils_isNCNameChar(*c, 0) == 0)
            return false;
    return true;
}

// Copies the name, so the caller's string may go away. Pushing can move the items in memory: an
// Item pointer from top must not be used after this call.
DM_Status pushItem(XmlWriter *w, const PLang_UChar *name, uint32_t state)
{
    w->stack->push_back(Item{name != nullptr ? UStr(name) : UStr(), state});
    return PLANG_OK;
}

// Pops just the item the caller expects; a different state on top leaves the stack untouched and
// gives PXML_E_STATE.
DM_Status popItem(XmlWriter *w, uint32_t state)
{
    Item *t = top(w);
    if (t == nullptr || t->state != state)
        return PXML_E_STATE;
    w->stack->pop_back();
    return PLANG_OK;
}

// A fresh writer has no output, so writing calls answer PXML_E_NULL until one of the
// setOutputSource operations has succeeded.
DM_Status checkWriter(PXML_StreamWriter *w) { return w == nullptr || xw(w)->out == nullptr ? PXML_E_NULL : PLANG_OK; }

// ---- table operations ----

DM_Status setOutputSource(PXML_StreamWriter *w, PIO_OStream *stream)
{
    if (w == nullptr || stream == nullptr)
        return PXML_E_NULL;
    XmlWriter *x = xw(w);
    PIO_Writer *nw = nullptr;
    DM_Status st = PIO_Writer_createWriterWithCharset(stream, PLANG_CHARSET_UTF8, &nw);
    if (st != PLANG_OK)
        return st;
    // One output at a time: a replaced writer would otherwise be lost.
    if (x->out != nullptr)
        PIO_WRITER_OPS(x->out)->destroy(x->out);
    x->out = nw;
    x->bytes = nullptr;
    x->fileFlag = 0;
    x->head.bufferOutput = 0;
    return PLANG_OK;
}

// Sends the output to memory, for deliver to fetch at the end of the document.
DM_Status useByteArray(XmlWriter *x)
{
    PIO_OStream *s = nullptr;
    DM_Status st = PIO_ByteArrayOStream_createByteArrayOStream(120, &s);
    if (st != PLANG_OK)
        return st;
    if ((st = setOutputSource(&x->head, s)) != PLANG_OK) {
        // Until setOutputSource succeeds the stream has no other owner, so it is destroyed here;
        // afterwards it goes with the writer in out.
        PIO_OSTREAM_OPS(s)->destroy(s);
        return st;
    }
    // Set after the call, because setOutputSource clears this field.
    x->bytes = s;
    return PLANG_OK;
}

// Opens no file yet: the document is collected in memory and the file is created by deliver when
// writeEndDocument succeeds. An unwritable path is therefore reported there and not here.
DM_Status setOutputSourceFileName(PXML_StreamWriter *w, const PLang_UChar *path)
{
    if (w == nullptr || path == nullptr || path[0] == 0)
        return PXML_E_NULL;
    uint32_t n = ulen(path);
    if (n > kMaxPath)
        return PLANG_E_RANGE;
    XmlWriter *x = xw(w);
    // The path is copied before the output is switched, so that running out of memory here leaves
    // the old output and the old path in place.
    PLang_UChar *copy = pxmlw::dup(path, n);
    if (copy == nullptr)
        return PXML_E_NO_MEMORY;
    DM_Status st = useByteArray(x);
    if (st != PLANG_OK) {
        free(copy);
        return st;
    }
    free(x->path);
    x->path = copy;
    x->fileFlag = 1;
    return PLANG_OK;
}

// The two pointers are kept and filled by writeEndDocument, so the caller's variables must live
// until then. The fields are set after useByteArray, which resets bufferOutput on its way.
DM_Status setOutputSourceBuffer(PXML_StreamWriter *w, uint8_t **bytes, uint32_t *length)
{
    if (w == nullptr || bytes == nullptr || length == nullptr)
        return PXML_E_NULL;
    XmlWriter *x = xw(w);
    DM_Status st = useByteArray(x);
    if (st != PLANG_OK)
        return st;
    w->bytesOut = bytes;
    w->lengthOut = length;
    w->bufferOutput = 1;
    return PLANG_OK;
}

// Hands out the live parameters, not a copy: a change takes effect with the next write. An
// indentUnit put in this way must come from malloc, as destroy frees it.
DM_Status getParameter(PXML_StreamWriter *w, void **params)
{
    if (w == nullptr || params == nullptr)
        return PXML_E_NULL;
    *params = &xw(w)->params;
    return PLANG_OK;
}

// A null or empty encoding means UTF-8; a name the charset layer does not know fails with its
// status.
DM_Status charsetOf(const PLang_UChar *encoding, uint32_t *id)
{
    const UStr utf8 = pxmlw::ascii("UTF-8");
    return PLang_CharsetName_getCharsetNameFromUStr(encoding != nullptr && encoding[0] != 0 ? encoding : utf8.c_str(),
                                                   id);
}

// Allowed while no item is open. The canonical form has no XML declaration, but the charset is
// still set for it.
DM_Status writeStartDocument(PXML_StreamWriter *w, const PLang_UChar *version, const PLang_UChar *encoding,
                             const PLang_UChar *standalone)
{
    DM_Status st = checkWriter(w);
    if (st != PLANG_OK)
        return st;
    XmlWriter *x = xw(w);
    if (!x->stack->empty())
        return PXML_E_STATE;
    uint32_t id = 0;
    if ((st = charsetOf(encoding, &id)) != PLANG_OK)
        return st;
    // The charset is switched before the declaration is written, so the declaration is already
    // encoded in the charset it names.
    if ((st = PIO_WRITER_OPS(x->out)->setCharsetName(x->out, id)) != PLANG_OK)
        return st;
    if (canonical(x))
        return PLANG_OK;
    auto orDefault = [](const PLang_UChar *s, const char *d) {
        return s != nullptr && s[0] != 0 ? UStr(s) : pxmlw::ascii(d);
    };
    const UStr q(1, x->params.quote);
    UStr s = pxmlw::ascii("<?xml version=") + q + orDefault(version, "1.0") + q + pxmlw::ascii(" encoding=") + q +
             orDefault(encoding, "UTF-8") + q + pxmlw::ascii(" standalone=") + q + orDefault(standalone, "no") + q +
             pxmlw::ascii(" ?>\r\n");
    return raw(x, s);
}

DM_Status flush(PXML_StreamWriter *w)
{
    DM_Status st = checkWriter(w);
    return st != PLANG_OK ? st : PIO_WRITER_OPS(xw(w)->out)->flush(xw(w)->out);
}

// Writes '<' and the name and leaves the tag open, so that attributes can follow; the next content
// or the end of the element closes it.
DM_Status writeStartElement(PXML_StreamWriter *w, const PLang_UChar *name)
{
    if (w == nullptr || name == nullptr || name[0] == 0 || !validName(name))
        return PXML_E_NULL;
    XmlWriter *x = xw(w);
    if (x->out == nullptr)
        return PXML_E_NULL;
    Item *t = top(x);
    DM_Status st = PLANG_OK;
    // An attribute left open is an error here, whereas writeCharacters and writeCData end it
    // themselves.
    if (t != nullptr && t->state == kStartTag)
        st = closeStartTag(x, false);
    else if (t != nullptr && t->state != kContent)
        return PXML_E_STATE;
    // The element is pushed before the indent is written, because writeIndent counts it: a child
    // of the root finds two items and gets one unit.
    if (st != PLANG_OK || (st = pushItem(x, name, kStartTag)) != PLANG_OK)
        return st;
    if (indented(x) && (st = writeIndent(x)) != PLANG_OK)
        return st;
    if ((st = writeChar(x, '<')) != PLANG_OK)
        return st;
    return raw(x, name);
}

DM_Status writeEndElement(PXML_StreamWriter *w)
{
    if (w == nullptr)
        return PXML_E_NULL;
    XmlWriter *x = xw(w);
    Item *t = top(x);
    if (x->out == nullptr || t == nullptr || t->state < kStartTag || t->state > kContent)
        return PXML_E_STATE;
    DM_Status st = PLANG_OK;
    if (t->state == kAttribute && (st = endAttribute(x)) != PLANG_OK)
        return st;
    // An element that never left kStartTag is empty and gets the short form. The canonical form
    // does not know that form, so there the '>' and a full end tag are written.
    if (t->state == kStartTag && !canonical(x)) {
        st = raw(x, "/>");
    } else {
        if (t->state == kStartTag)
            st = writeChar(x, '>');
        else if (indented(x) && x->params.inlineText == 0)
            st = writeIndent(x);
        if (st == PLANG_OK)
            st = raw(x, pxmlw::ascii("</") + t->name + pxmlw::ascii(">"));
    }
    if (st == PLANG_OK)
        st = crlfIfIndented(x);
    if (st != PLANG_OK)
        return st;
    // Popped last: the name and the depth were still needed above, and after a failed write the
    // element stays open.
    x->stack->pop_back();
    return PLANG_OK;
}

// Goes through the public start and end calls, so their checks of name and state apply here too. A
// null value gives an empty attribute.
DM_Status writeAttribute(PXML_StreamWriter *w, const PLang_UChar *name, const PLang_UChar *value)
{
    DM_Status st = PXML_XML_StreamWriter_writeStartAttribute(w, name);
    if (st == PLANG_OK)
        st = writeEscaped(xw(w), value);
    if (st == PLANG_OK)
        st = PXML_XML_StreamWriter_writeEndAttribute(w);
    return st;
}

// Null text contains nothing, so callers can pass optional arguments without a test.
bool hasSub(const PLang_UChar *s, const char *sub)
{
    if (s == nullptr)
        return false;
    UStr hay(s);
    return hay.find(pxmlw::ascii(sub)) != UStr::npos;
}

// The data is checked before the start is written, so refused data leaves no half instruction
// behind. It goes out unescaped, since references are not recognised inside a processing
// instruction.
DM_Status writePI(PXML_StreamWriter *w, const PLang_UChar *target, const PLang_UChar *data)
{
    if (w == nullptr)
        return PXML_E_NULL;
    // "?>" inside the data would end the instruction early.
    if (data != nullptr && (hasSub(data, "?>") || !pxmlw::allXmlChars(data, ulen(data))))
        return PXML_E_NULL;
    DM_Status st = PXML_XML_StreamWriter_writeStartPI(w, target);
    if (st == PLANG_OK && data != nullptr)
        st = raw(xw(w), data);
    if (st == PLANG_OK)
        st = PXML_XML_StreamWriter_writeEndPI(w);
    return st;
}

// Text is also accepted while a start tag or an attribute is open; both are closed first.
DM_Status writeCharacters(PXML_StreamWriter *w, const PLang_UChar *text)
{
    if (w == nullptr || text == nullptr || xw(w)->out == nullptr)
        return PXML_E_NULL;
    XmlWriter *x = xw(w);
    if (!pxmlw::allXmlChars(text, ulen(text)))
        return PXML_E_NULL;
    // This runs for an empty text too: the start tag gets its '>', so the element ends with a full
    // end tag and not in the short form.
    DM_Status st = toContent(x, true);
    if (st != PLANG_OK || text[0] == 0)
        return st;
    // The nameless item serves two purposes: writeEscaped sees content on top and escapes, even
    // outside an element, and writeIndent counts one level more. A text on its own line in the
    // root element finds two items and gets one unit.
    pushItem(x, nullptr, kContent);
    const bool ownLine = indented(x) && x->params.textLine == 1;
    if (ownLine)
        st = writeIndent(x);
    if (st == PLANG_OK)
        st = writeEscaped(x, text);
    if (st == PLANG_OK && ownLine)
        st = raw(x, kCrLf, 2);
    if (st != PLANG_OK)
        return st;
    // Must come after the writes, because raw clears the flag. writeEndElement reads it to keep
    // the end tag on the line of the text.
    if (x->params.textLine == 0)
        x->params.inlineText = 1;
    return popItem(x, kContent);
}

// Ends the construct on top: its closing text, the line break, the pop.
DM_Status closeItem(XmlWriter *x, uint32_t state, const char *closing)
{
    Item *t = top(x);
    if (t == nullptr || t->state != state)
        return PXML_E_STATE;
    DM_Status st = raw(x, closing);
    if (st == PLANG_OK)
        st = crlfIfIndented(x);
    if (st == PLANG_OK)
        x->stack->pop_back();
    return st;
}

DM_Status writeEndCData(XmlWriter *x) { return closeItem(x, kCData, "]]>"); }

// The canonical form has no CDATA sections, so the text is written there as escaped characters.
DM_Status writeCData(PXML_StreamWriter *w, const PLang_UChar *text)
{
    if (w == nullptr || text == nullptr || xw(w)->out == nullptr)
        return PXML_E_NULL;
    XmlWriter *x = xw(w);
    if (canonical(x))
        return w->ops->writeCharacters(w, text);
    if (!pxmlw::allXmlChars(text, ulen(text)))
        return PXML_E_NULL;
    DM_Status st = toContent(x, false);
    if (st != PLANG_OK)
        return st;
    pushItem(x, nullptr, kCData);
    if (indented(x) && (st = writeIndent(x)) != PLANG_OK)
        return st;
    // A "]]>" in the text ends one section after "]]" and starts the next
    // with ">", so the text reads back whole.
    UStr body = pxmlw::ascii("<![CDATA[");
    const UStr end = pxmlw::ascii("]]>");
    UStr t(text);
    size_t from = 0;
    // For "a]]>b" the match is at 1, so the first section takes the 3 units "a]]" and from becomes
    // 3; no further match follows, and the second section holds ">b". The search goes on from the
    // '>', so nothing is skipped or copied twice.
    for (size_t at = t.find(end); at != UStr::npos; at = t.find(end, from)) {
        body.append(t, from, at + 2 - from);
        body += pxmlw::ascii("]]><![CDATA[");
        from = at + 2;
    }
    body.append(t, from, UStr::npos);
    if ((st = raw(x, body)) != PLANG_OK)
        return st;
    return writeEndCData(x);
}

// Takes UTF-8 bytes, whatever the charset of the output is; bytes that cannot be converted fail
// before anything is written.
DM_Status writeCDataBytes(PXML_StreamWriter *w, const uint8_t *bytes, uint32_t length)
{
    if (w == nullptr || bytes == nullptr)
        return PXML_E_NULL;
    PLang_UChar *text = nullptr;
    uint32_t n = 0;
    DM_Status st = length == 0 ? PLANG_OK
                               : PLang_UString_createUStringFromCharset(reinterpret_cast<const PLang_Char *>(bytes),
                                                                        length, PLANG_CHARSET_UTF8, &text, &n);
    if (st != PLANG_OK)
        return st;
    // writeCData refuses a null text, so zero bytes are passed as an empty string and give an
    // empty section.
    static const PLang_UChar kEmpty[] = {0};
    st = w->ops->writeCData(w, text != nullptr ? text : kEmpty);
    free(text);
    return st;
}

// Identifiers are written unescaped, as references are not expanded in them, so a value with the
// current quote character has to be refused. Null means absent and passes.
bool validIds(const XmlWriter *x, const PLang_UChar *a, const PLang_UChar *b)
{
    for (const PLang_UChar *s : {a, b})
        if (s != nullptr && (UStr(s).find(x->params.quote) != UStr::npos || !pxmlw::allXmlChars(s, ulen(s))))
            return false;
    return true;
}

// Left out in the canonical form, where the call succeeds without looking at its arguments.
// Otherwise no item may be open, which keeps the declaration out of elements.
DM_Status writeDTD(PXML_StreamWriter *w, const PLang_UChar *root, const PLang_UChar *systemId,
                   const PLang_UChar *publicId, const PLang_UChar *subset)
{
    if (w == nullptr)
        return PXML_E_NULL;
    XmlWriter *x = xw(w);
    if (canonical(x))
        return PLANG_OK;
    // An identifier holding the quote would end early.
    if (root == nullptr || root[0] == 0 || !validName(root) || x->out == nullptr || !validIds(x, systemId, publicId))
        return PXML_E_NULL;
    if (!x->stack->empty())
        return PXML_E_STATE;
    const bool ind = indented(x);
    const UStr q(1, x->params.quote);
    pushItem(x, root, kDoctype);
    UStr s = pxmlw::ascii("<!DOCTYPE ") + UStr(root) + pxmlw::ascii(ind ? "\n" : " ");
    if (publicId != nullptr && publicId[0] != 0) {
        if (systemId == nullptr || systemId[0] == 0)
            return PXML_E_NULL;
        s += pxmlw::ascii("PUBLIC ") + q + UStr(publicId) + q + pxmlw::ascii(ind ? "\n       " : " ") + q +
             UStr(systemId) + q;
    } else if (systemId != nullptr && systemId[0] != 0) {
        if (ind)
            s += pxmlw::ascii("\r\n");
        s += pxmlw::ascii(" SYSTEM ") + q + UStr(systemId) + q;
    }
    if (subset != nullptr && subset[0] != 0)
        s += pxmlw::ascii(ind ? "[\r\n" : "[") + UStr(subset) + pxmlw::ascii(ind ? "\r\n]" : "]");
    s += pxmlw::ascii(ind ? ">\r\n" : ">");
    DM_Status st = raw(x, s);
    return st != PLANG_OK ? st : popItem(x, kDoctype);
}

// The output writer takes the byte-array stream with it, so bytes is not destroyed separately. The
// stack came from new and is deleted; the rest came from malloc-style calls and is freed.
DM_Status destroy(PXML_StreamWriter *w)
{
    if (w == nullptr)
        return PLANG_OK;
    XmlWriter *x = xw(w);
    if (x->out != nullptr)
        PIO_WRITER_OPS(x->out)->destroy(x->out);
    delete x->stack;
    free(x->params.indentUnit);
    free(x->path);
    free(x);
    return PLANG_OK;
}

DM_Status writeEndComment(XmlWriter *x) { return closeItem(x, kComment, "-->"); }

// Comments are dropped in the canonical form, before the start tag is touched, so an element with
// nothing else in it still counts as empty. Null text gives an empty comment.
DM_Status writeComment(PXML_StreamWriter *w, const PLang_UChar *text)
{
    if (w == nullptr || xw(w)->out == nullptr)
        return PXML_E_NULL;
    XmlWriter *x = xw(w);
    if (canonical(x))
        return PLANG_OK;
    // "--" inside a comment, or a last '-', is not well-formed.
    uint32_t n = text != nullptr ? ulen(text) : 0;
    // All checks come before the first write, so a refused comment leaves the document and the
    // stack as they were.
    if (hasSub(text, "--") || (n > 0 && text[n - 1] == '-') || !pxmlw::allXmlChars(text, n))
        return PXML_E_NULL;
    Item *t = top(x);
    if (t != nullptr && t->state == kAttribute)
        return PXML_E_STATE;
    DM_Status st = toContent(x, false);
    if (st != PLANG_OK)
        return st;
    pushItem(x, nullptr, kComment);
    if (indented(x) && (st = writeIndent(x)) != PLANG_OK)
        return st;
    if ((st = raw(x, "<!--")) != PLANG_OK || (st = raw(x, text, n)) != PLANG_OK)
        return st;
    return writeEndComment(x);
}

// A character reference ("65", "x41") or an entity name.
bool charRef(const PLang_UChar *name)
{
    return (name[0] & 0xFF) >= '0' && (name[0] & 0xFF) <= '9' ? true
           : name[0] == 'x' && (name[1] & 0xFF) >= '0' && (name[1] & 0xFF) <= '9';
}

// For "x41" the value goes 4, then 4 * 16 + 1 = 65, the letter A. A digit that does not fit the
// base makes the reference invalid, so "6A" is refused.
bool validRef(const PLang_UChar *name)
{
    if (!charRef(name))
        return validName(name);
    const bool hex = name[0] == 'x';
    uint64_t v = 0;
    for (const PLang_UChar *p = name + (hex ? 1 : 0); *p != 0; ++p) {
        int d = *p >= '0' && *p <= '9' ? *p - '0'
                : hex && *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                : hex && *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                                : -1;
        // The limit is tested after each digit, so a long run of digits stops early and v cannot
        // overflow.
        if (d < 0 || (v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d)) > 0x10FFFF)
            return false;
    }
    // The second test takes a single UTF-16 unit, so it is skipped for values above 0xFFFF, which
    // the cast would cut short.
    return pxmlw::xmlCodePoint(static_cast<uint32_t>(v)) &&
           (v > 0xFFFF || PXML_Utils_isCharacter(static_cast<PLang_UChar>(v), 0) == 1);
}

DM_Status writeEntityRef(PXML_StreamWriter *w, const PLang_UChar *name)
{
    if (w == nullptr || name == nullptr || name[0] == 0 || xw(w)->out == nullptr || !validRef(name))
        return PXML_E_NULL;
    XmlWriter *x = xw(w);
    Item *t = top(x);
    DM_Status st = PLANG_OK;
    if (t != nullptr && (t->state == kStartTag || t->state == kAttribute)) {
        if ((st = closeStartTag(x, false)) != PLANG_OK)
            return st;
        if (canonical(x))
            return PLANG_OK;
        if (indented(x) && ((st = raw(x, kCrLf, 2)) != PLANG_OK || (st = writeIndent(x)) != PLANG_OK))
            return st;
    } else if (t != nullptr && t->state != kContent) {
        return PXML_E_STATE;
    }
    if (canonical(x))
        return PLANG_OK;
    pushItem(x, nullptr, kContent);
    if (indented(x) && (st = writeIndent(x)) != PLANG_OK)
        return st;
    UStr s = pxmlw::ascii(charRef(name) ? "&#" : "&") + UStr(name) + pxmlw::ascii(";");
    if ((st = raw(x, s)) != PLANG_OK || (st = crlfIfIndented(x)) != PLANG_OK)
        return st;
    return popItem(x, kContent);
}

// Takes over the writer: it is destroyed with this object or when another output is set. There is
// no byte array under it, so deliver does nothing and the text is wherever that writer puts it.
DM_Status setOutputSourceWriter(PXML_StreamWriter *w, PIO_Writer *writer)
{
    if (w == nullptr || writer == nullptr)
        return PXML_E_NULL;
    XmlWriter *x = xw(w);
    if (x->out != nullptr)
        PIO_WRITER_OPS(x->out)->destroy(x->out);
    x->out = writer;
    x->bytes = nullptr;
    x->fileFlag = 0;
    w->bufferOutput = 0;
    return PLANG_OK;
}

DM_Status isCanonicalXML(PXML_StreamWriter *w) { return w != nullptr && canonical(xw(w)) ? 1 : 0; }

// Hands over the collected document; writeEndDocument flushes first, so that characters still held
// by the writer have reached the byte array.
DM_Status deliver(XmlWriter *x)
{
    if (x->bytes == nullptr || (x->fileFlag == 0 && x->head.bufferOutput == 0))
        return PLANG_OK;
    uint8_t *bytes = nullptr;
    uint32_t n = 0;
    DM_Status st = PIO_BYTEARRAY_OSTREAM_OPS(x->bytes)->getBytes(x->bytes, &bytes, &n);
    if (st != PLANG_OK)
        return st;
    // Buffer mode passes the array itself to the caller, who then owns it and frees it; file mode
    // frees it below.
    if (x->head.bufferOutput != 0) {
        *x->head.bytesOut = bytes;
        *x->head.lengthOut = n;
        return PLANG_OK;
    }
    PIO_OStream *file = nullptr;
    st = PIO_FileOStream_createFileOStreamFromPath(x->path, 0, &file);
    if (st == PLANG_OK) {
        st = PIO_OSTREAM_OPS(file)->write(file, bytes, n);
        // Destroying the stream closes the file and can fail too; its status counts when the write
        // itself succeeded, so the first error is the one reported.
        DM_Status st2 = PIO_OSTREAM_OPS(file)->destroy(file);
        if (st == PLANG_OK)
            st = st2;
    }
    free(bytes);
    free(x->path);
    // The file is written once: with the path and flag cleared, a further writeEndDocument does
    // not create it again, even when this attempt failed.
    x->path = nullptr;
    x->fileFlag = 0;
    return st;
}

// Closes open items from the innermost outwards, so elements the caller left open still get their
// end tags. The loop stops at the first failure, and then nothing is flushed or delivered.
DM_Status writeEndDocument(PXML_StreamWriter *w)
{
    if (w == nullptr || xw(w)->out == nullptr)
        return PXML_E_NULL;
    XmlWriter *x = xw(w);
    DM_Status st = PLANG_OK;
    while (st == PLANG_OK && !x->stack->empty()) {
        switch (x->stack->back().state) {
        case kStartTag:
        case kAttribute:
        case kContent:
            st = writeEndElement(w);
            break;
        case kPI:
            st = PXML_XML_StreamWriter_writeEndPI(w);
            break;
        case kCData:
            st = writeEndCData(x);
            break;
        case kComment:
            st = writeEndComment(x);
            break;
        default:
            // Left by a call that failed half-way; nothing of it can be closed.
            x->stack->pop_back();
            break;
        }
    }
    if (st == PLANG_OK)
        st = crlfIfIndented(x);
    if (st == PLANG_OK)
        st = flush(w);
    return st == PLANG_OK ? deliver(x) : st;
}

// Every operation answers 1003 when memory runs out, whether a layer
// beneath said 119 or a container threw; a write after that answers it
// again (pxmlw::guardedWrite).
const PXML_StreamWriterOps kOps = {
    PXML_WRITE_ENTRY(setOutputSource), PXML_WRITE_ENTRY(setOutputSourceFileName),
    PXML_WRITE_ENTRY(setOutputSourceBuffer), PXML_ENTRY(getParameter), PXML_WRITE_ENTRY(writeStartDocument),
    PXML_WRITE_ENTRY(writeEndDocument), PXML_WRITE_ENTRY(flush), PXML_WRITE_ENTRY(writeStartElement),
    PXML_WRITE_ENTRY(writeStartElementNS), PXML_WRITE_ENTRY(writeEndElement), PXML_WRITE_ENTRY(writeAttribute),
    PXML_WRITE_ENTRY(writeAttributeNS), PXML_WRITE_ENTRY(writeNamespace), PXML_WRITE_ENTRY(writeDefaultNamespace),
    PXML_WRITE_ENTRY(writePI), PXML_WRITE_ENTRY(writeCData), PXML_WRITE_ENTRY(writeCDataBytes),
    PXML_WRITE_ENTRY(writeCharacters), PXML_WRITE_ENTRY(writeDTD), PXML_ENTRY(destroy),
    PXML_WRITE_ENTRY(writeComment), PXML_WRITE_ENTRY(writeEntityRef), PXML_WRITE_ENTRY(setOutputSourceWriter),
    PXML_ENTRY(isCanonicalXML), nullptr,
};

} // namespace

extern "C" {

// The new writer has no output yet. Its defaults are indented format, four blanks per level,
// double quotes and full escaping; fields not set here are zero from calloc, so texts stay on the
// line of their tag.
DM_Status PXML_StreamWriter_createStreamWriter(PXML_StreamWriter **out)
{
    if (out == nullptr)
        return PXML_E_NULL;
    auto *x = static_cast<XmlWriter *>(calloc(1, sizeof(XmlWriter)));
    auto *stack = new (std::nothrow) std::vector<Item>();
    const PLang_UChar blanks[] = {' ', ' ', ' ', ' ', 0};
    PLang_UChar *unit = pxmlw::dup(blanks, 4);
    // The three allocations are checked together; free and delete accept null, so whichever of
    // them succeeded is released.
    if (x == nullptr || stack == nullptr || unit == nullptr) {
        free(x);
        delete stack;
        free(unit);
        return PXML_E_NO_MEMORY;
    }
    x->head.kind = PXML_WRITER_KIND_XML;
    x->head.ops = &kOps;
    x->stack = stack;
    x->params.format = PXML_WRITER_FORMAT_INDENTED;
    x->params.escape = 1;
    x->params.indentUnit = unit;
    x->params.quote = '"';
    x->params.indentLength = 4;
    *out = &x->head;
    return PLANG_OK;
}

// Writes the text without escaping or checks and without closing an open start tag, so the caller
// answers for its well-formedness. This and the functions below are not in the operation table and
// so bring their own memory guard.
DM_Status PXML_StreamWriter_writeRaw(PXML_StreamWriter *w, const PLang_UChar *text)
{
    return pxmlw::guardedWrite(w != nullptr ? lostOf(w) : nullptr, [&]() -> DM_Status {
        DM_Status st = checkWriter(w);
        return st != PLANG_OK ? st : raw(xw(w), text);
    });
}

// Writes unescaped text while no item is open, for a document type declaration the caller has put
// together itself.
DM_Status PXML_StreamWriter_writeDTDSection(PXML_StreamWriter *w, const PLang_UChar *text)
{
    return pxmlw::guardedWrite(w != nullptr ? lostOf(w) : nullptr, [&]() -> DM_Status {
        if (w == nullptr || text == nullptr || text[0] == 0 || xw(w)->stack == nullptr || xw(w)->out == nullptr)
            return PXML_E_NULL;
        if (!xw(w)->stack->empty())
            return PXML_E_STATE;
        return raw(xw(w), text);
    });
}

// Writes the blank, the name, '=' and the opening quote. An attribute still open is ended first,
// so successive starts need no end call between them; once the element has content, attributes are
// refused.
DM_Status PXML_XML_StreamWriter_writeStartAttribute(PXML_StreamWriter *w, const PLang_UChar *name)
{
    return pxmlw::guardedWrite(w != nullptr ? lostOf(w) : nullptr, [&]() -> DM_Status {
        if (w == nullptr || name == nullptr || name[0] == 0 || xw(w)->out == nullptr || !validName(name))
            return PXML_E_NULL;
        XmlWriter *x = xw(w);
        Item *t = top(x);
        if (t == nullptr)
            return PUTIL_E_STACK_EMPTY;
        DM_Status st = PLANG_OK;
        if (t->state == kAttribute)
            st = endAttribute(x);
        else if (t->state != kStartTag)
            return PXML_E_STATE;
        // endAttribute has put the element back into kStartTag, so the state is set again for the
        // new attribute.
        t->state = kAttribute;
        if (st != PLANG_OK)
            return st;
        UStr s = pxmlw::ascii(" ") + UStr(name) + pxmlw::ascii("=");
        s.push_back(x->params.quote);
        return raw(x, s);
    });
}

DM_Status PXML_XML_StreamWriter_writeEndAttribute(PXML_StreamWriter *w)
{
    return pxmlw::guardedWrite(w != nullptr ? lostOf(w) : nullptr, [&]() -> DM_Status {
        if (w == nullptr || xw(w)->out == nullptr)
            return PXML_E_NULL;
        return top(xw(w)) == nullptr ? PUTIL_E_STACK_EMPTY : endAttribute(xw(w));
    });
}

// May be called before the root element, as an empty stack passes toContent. The name is kept on
// the stack, but the end needs just the state.
DM_Status PXML_XML_StreamWriter_writeStartPI(PXML_StreamWriter *w, const PLang_UChar *target)
{
    return pxmlw::guardedWrite(w != nullptr ? lostOf(w) : nullptr, [&]() -> DM_Status {
        if (w == nullptr || target == nullptr || target[0] == 0 || xw(w)->out == nullptr || !validName(target))
            return PXML_E_NULL;
        const PLang_UChar *t3 = target;
        // The target "xml" is reserved in any mix of cases. Setting bit 0x20 turns an ASCII
        // capital into its small letter: 'X' is 0x58 and becomes 0x78, 'x'.
        if (ulen(t3) == 3 && (t3[0] | 0x20) == 'x' && (t3[1] | 0x20) == 'm' && (t3[2] | 0x20) == 'l')
            return PXML_E_NULL;
        XmlWriter *x = xw(w);
        Item *t = top(x);
        DM_Status st = PLANG_OK;
        if (t != nullptr && t->state != kDoctype && (st = toContent(x, false)) != PLANG_OK)
            return st;
        pushItem(x, target, kPI);
        if (indented(x) && (st = writeIndent(x)) != PLANG_OK)
            return st;
        return raw(x, pxmlw::ascii("<?") + UStr(target) + pxmlw::ascii(" "));
    });
}

DM_Status PXML_XML_StreamWriter_writeEndPI(PXML_StreamWriter *w)
{
    return pxmlw::guardedWrite(w != nullptr ? lostOf(w) : nullptr, [&]() -> DM_Status {
        if (w == nullptr || xw(w)->out == nullptr)
            return PXML_E_NULL;
        return closeItem(xw(w), kPI, "?>");
    });
}

// Writes the bytes as Base64 at the current position, leaving the stack and an open start tag as
// they are. No escaping is needed, since the Base64 alphabet has no markup characters or quotes.
DM_Status PXML_XML_StreamWriter_writeEncodedData(PXML_StreamWriter *w, const uint8_t *bytes, uint32_t length)
{
    return pxmlw::guardedWrite(w != nullptr ? lostOf(w) : nullptr, [&]() -> DM_Status {
        DM_Status st = checkWriter(w);
        if (st != PLANG_OK || bytes == nullptr)
            return st != PLANG_OK ? st : PXML_E_NULL;
        PLang_Char *text = nullptr;
        uint32_t n = 0;
        if ((st = PUtil_Base64Codec_encode(bytes, length, &text, &n)) != PLANG_OK)
            return st;
        UStr s(text, text + n);
        free(text);
        return raw(xw(w), s);
    });
}

// Sets the charset as writeStartDocument does but writes no declaration, and does not ask for an
// empty stack.
DM_Status PXML_XML_StreamWriter_writeStartDocumentNull(PXML_StreamWriter *w, const PLang_UChar *encoding)
{
    return pxmlw::guardedWrite(w != nullptr ? lostOf(w) : nullptr, [&]() -> DM_Status {
        DM_Status st = checkWriter(w);
        uint32_t id = 0;
        if (st == PLANG_OK)
            st = charsetOf(encoding, &id);
        return st != PLANG_OK ? st : PIO_WRITER_OPS(xw(w)->out)->setCharsetName(xw(w)->out, id);
    });
}

DM_Status PXML_StreamWriter_returnPOK(void) { return PLANG_OK; }
DM_Status PXML_StreamWriter_returnErr(void) { return 1007u; }

} // extern "C"
