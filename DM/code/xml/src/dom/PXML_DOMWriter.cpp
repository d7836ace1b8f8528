// The DOM writer: a document's children in document order through one
// stream writer, each kind through its entry of aWriteFunction.
#include <algorithm>
#include <vector>

#include "DomInternal.hpp"
#include "PLang_UString.h"
#include "PXML_DOMParser.h"
#include "PXML_WBStreamWriter.h"

namespace {

using pxmldom::Node;

const PXML_StreamWriterOps *ops(PXML_DOMWriter *w) { return w->streamWriter->ops; }
// Tells what the current stream writer is, whereas w->xml is the flag set by the caller. The flag
// chooses the kind when the output is set and can change afterwards, so the two may disagree and
// some functions test both.
bool xmlKind(PXML_DOMWriter *w) { return w->streamWriter->kind == PXML_WRITER_KIND_XML; }

// Writes the start tag and the attributes alone; writeChildren writes the end tag once the
// children are done.
DM_Status PXML_DOMWriter_writeElement(PXML_DOMWriter *w, Node *n)
{
    PXML_StreamWriter *sw = w->streamWriter;
    DM_Status st = ops(w)->writeStartElement(sw, n->name);
    if (st != PLANG_OK)
        return st;
    std::vector<PXML_DOM_Attribute *> attrs;
    for (PXML_DOM_Attribute *a = pxmldom::asElement(n)->firstAttribute; a != nullptr;
         a = pxmldom::asAttr(a->node.nextSibling))
        attrs.push_back(a);
    // pushAttr in the element code puts new attributes at the head, so reversing the list gives
    // the order in which they were added.
    std::reverse(attrs.begin(), attrs.end());
    if (w->xml && xmlKind(w) && ops(w)->isCanonicalXML(sw) == 1) {
        auto key = [](PXML_DOM_Attribute *a) {
            return a->nsInfo != nullptr && a->nsInfo->localName != nullptr ? a->nsInfo->localName : a->node.name;
        };
        std::stable_sort(attrs.begin(), attrs.end(), [&](PXML_DOM_Attribute *a, PXML_DOM_Attribute *b) {
            const PLang_UChar *ka = key(a);
            return PLang_UString_compareTo(ka, pxml::ulen(ka), key(b)) < 0;
        });
    }
    for (PXML_DOM_Attribute *a : attrs)
        if ((st = ops(w)->writeAttribute(sw, a->node.name, a->node.value)) != PLANG_OK)
            return st;
    return PLANG_OK;
}

DM_Status PXML_DOMWriter_writeText(PXML_DOMWriter *w, Node *n)
{
    PXML_StreamWriter *sw = w->streamWriter;
    if (pxmldom::asText(n)->spare == 1) {
        if (!xmlKind(w))
            return PXML_DOM_E_WRITER_KIND;
        // A character beyond 16 bits is joined from its surrogate pair: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, in decimal 128512. value[1] is read after value[0]
        // proved non-zero, so it is at worst the terminator.
        uint32_t code = n->value[0];
        if (code >= 0xD800 && code <= 0xDBFF && n->value[1] >= 0xDC00 && n->value[1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (n->value[1] - 0xDC00u);
        PLang_UChar digits[12];
        uint32_t len = 0;
        char tmp[12];
        int k = 0;
        // Digits come out lowest first and the next loop turns them round. The largest code,
        // 1114111, has seven digits, and do-while still yields one digit for zero.
        do {
            tmp[k++] = static_cast<char>('0' + code % 10);
            code /= 10;
        } while (code != 0);
        while (k > 0)
            digits[len++] = static_cast<PLang_UChar>(tmp[--k]);
        digits[len] = 0;
        return ops(w)->writeEntityRef(sw, digits);
    }
    if (w->xml)
        return ops(w)->writeCharacters(sw, n->value);
    const PLang_UChar *s = n->value;
    // Without the XML flag, units below 0x21 (space and controls) are cut from both ends: " a b "
    // becomes "a b", the inner space staying. Text made of nothing else is skipped with success.
    uint32_t b = 0, e = pxml::ulen(s);
    while (b < e && s[b] < 0x21)
        ++b;
    while (e > b && s[e - 1] < 0x21)
        --e;
    if (b == e)
        return PLANG_OK;
    // writeCharacters takes no length, so a trimmed range that ends inside the value needs its own
    // terminated copy.
    PLang_UChar *t = pxml::ucopy(s + b, e - b);
    if (t == nullptr)
        return PXML_E_NO_MEMORY;
    DM_Status st = ops(w)->writeCharacters(sw, t);
    std::free(t);
    return st;
}

DM_Status PXML_DOMWriter_writeCData(PXML_DOMWriter *w, Node *n) { return ops(w)->writeCData(w->streamWriter, n->value); }

DM_Status PXML_DOMWriter_writeComment(PXML_DOMWriter *w, Node *n)
{
    return xmlKind(w) ? ops(w)->writeComment(w->streamWriter, n->value) : PLANG_OK;
}

DM_Status PXML_DOMWriter_writePI(PXML_DOMWriter *w, Node *n)
{
    return ops(w)->writePI(w->streamWriter, n->name, n->value);
}

DM_Status PXML_DOMWriter_writeDocType(PXML_DOMWriter *w, Node *n)
{
    // writeDTD takes the system id before the public id, the reverse of createDoctype. Both are
    // plain strings, so a swap would compile.
    PXML_DOM_DocumentType *t = pxmldom::asDocType(n);
    return ops(w)->writeDTD(w->streamWriter, n->name, t->systemId, t->publicId, t->internalSubset);
}

// A reference with children is represented by them: writeChildren descends into it next, so
// writing the name too would duplicate the content.
DM_Status PXML_DOMWriter_writeEntityRef(PXML_DOMWriter *w, Node *n)
{
    if (n->lastChild != nullptr)
        return PLANG_OK;
    if (w->xml)
        return xmlKind(w) ? ops(w)->writeEntityRef(w->streamWriter, n->name) : PXML_DOM_E_WRITER_KIND;
    const PLang_UChar *s = n->name;
    if (s[0] != '#')
        return PXML_DOM_E_NOT_SUPPORTED;
    // Without the XML flag just numeric references pass. "#x41" starts at index 2 and gives 4 * 16
    // + 1 = 65; "#65" starts at index 1 and gives the same. A bare "#" or "#x" has no digit and is
    // refused.
    bool hex = s[1] == 'x';
    uint64_t code = 0;
    uint32_t i = hex ? 2 : 1;
    if (s[i] == 0)
        return PXML_DOM_E_NOT_SUPPORTED;
    for (; s[i] != 0; ++i) {
        uint32_t d = 0;
        if (PLang_UChar_getDigit(s[i], hex ? 16 : 10, &d) != PLANG_OK)
            return PXML_DOM_E_NOT_SUPPORTED;
        code = code * (hex ? 16 : 10) + d;
        // Testing after each digit keeps code small enough that the 64-bit product cannot
        // overflow, however long the name.
        if (code > 0x10FFFF)
            return PXML_DOM_E_NOT_SUPPORTED;
    }
    if (xmlKind(w))
        return PXML_DOM_E_WRITER_KIND;
    return ops(w)->writeCharacterEntityRef(w->streamWriter, static_cast<uint32_t>(code));
}

using WriteFunction = DM_Status (*)(PXML_DOMWriter *, Node *);

// Indexed by node-type code minus 1.
const WriteFunction aWriteFunction[12] = {
    PXML_DOMWriter_writeElement, nullptr, PXML_DOMWriter_writeCData, PXML_DOMWriter_writeEntityRef, nullptr,
    PXML_DOMWriter_writePI,      PXML_DOMWriter_writeComment, nullptr, PXML_DOMWriter_writeDocType, nullptr,
    nullptr,                     PXML_DOMWriter_writeText,
};

DM_Status PXML_DOMWriter_writeEndElement(PXML_DOMWriter *w) { return ops(w)->writeEndElement(w->streamWriter); }

// Walks the tree in a loop, not by recursion, so nesting depth costs no stack. For an element a
// holding an empty element b: a starts, b starts and ends, b is the last child of a so the climb
// ends a, then reaches the document and stops.
DM_Status writeChildren(PXML_DOMWriter *w, Node *doc)
{
    Node *n = pxmldom::firstChild(doc);
    DM_Status st = PLANG_OK;
    while (n != nullptr) {
        WriteFunction f = n->type >= 1 && n->type <= 12 ? aWriteFunction[n->type - 1] : nullptr;
        if (f != nullptr && (st = f(w, n)) != PLANG_OK)
            return st;
        bool container = n->type == PXML_DOM_ELEMENT || n->type == PXML_DOM_ENTITY_REFERENCE;
        if (container && n->lastChild != nullptr) {
            n = pxmldom::firstChild(n);
            continue;
        }
        if (n->type == PXML_DOM_ELEMENT && (st = PXML_DOMWriter_writeEndElement(w)) != PLANG_OK)
            return st;
        // Up to the next sibling, closing the elements left on the way.
        while (n != doc) {
            // The parent's lastChild marks the end of the siblings; the last node's nextSibling is
            // not consulted.
            Node *p = n->parent;
            if (p->lastChild != n) {
                n = n->nextSibling;
                break;
            }
            n = p;
            if (n->type == PXML_DOM_ELEMENT && (st = PXML_DOMWriter_writeEndElement(w)) != PLANG_OK)
                return st;
        }
        if (n == doc)
            break;
    }
    return PLANG_OK;
}

// After a failed getParameter, out still holds a live stream writer; setOutput destroys it.
DM_Status makeStreamWriter(PXML_DOMWriter *w, PXML_StreamWriter **out)
{
    DM_Status st = w->xml ? PXML_StreamWriter_createStreamWriter(out) : PXML_WBStreamWriter_createWBStreamWriter(out);
    if (st != PLANG_OK || !w->xml)
        return st;
    void *params = nullptr;
    if ((st = (*out)->ops->getParameter(*out, &params)) == PLANG_OK)
        static_cast<PXML_StreamWriter_Params *>(params)->format = PXML_WRITER_FORMAT_COMPACT;
    return st;
}

// A new stream writer of the writer's kind on the file or the stream; on
// failure it is destroyed and the writer is left without one.
DM_Status setOutput(PXML_DOMWriter *w, const PLang_UChar *path, PIO_OStream *stream)
{
    PXML_StreamWriter *sw = nullptr;
    DM_Status st = makeStreamWriter(w, &sw);
    if (st == PLANG_OK)
        st = path != nullptr ? sw->ops->setOutputSourceFileName(sw, path) : sw->ops->setOutputSource(sw, stream);
    if (st != PLANG_OK) {
        if (sw != nullptr)
            sw->ops->destroy(sw);
        w->streamWriter = nullptr;
        return st;
    }
    w->streamWriter = sw;
    return PLANG_OK;
}

} // namespace

extern "C" {

// The zeroed memory leaves the XML flag off and no stream writer, so a new writer needs an output
// before it can write.
DM_Status PXML_DOMWriter_CreateDOMWriter(void *spare, PXML_DOMWriter **out)
{
    if (out == nullptr)
        return PXML_DOM_E_NULL;
    auto *w = static_cast<PXML_DOMWriter *>(std::calloc(1, sizeof(PXML_DOMWriter)));
    if (w == nullptr)
        return PXML_E_NO_MEMORY;
    w->spare = spare;
    *out = w;
    return PLANG_OK;
}

// Call this before setting the output: the flag chooses the stream writer there, and a later
// change affects text and entity references but not the stream writer's kind.
DM_Status PXML_DOMWriter_setParameter(PXML_DOMWriter *writer, const uint8_t *flag)
{
    if (writer == nullptr || flag == nullptr)
        return PXML_DOMWRITER_E_NULL;
    writer->xml = *flag;
    return PLANG_OK;
}

// Hands out the address of the flag itself; it stays valid until the writer is destroyed, and
// storing through it equals a setParameter call.
DM_Status PXML_DOMWriter_getParameter(PXML_DOMWriter *writer, uint8_t **out)
{
    if (writer == nullptr || out == nullptr)
        return PXML_DOMWRITER_E_NULL;
    *out = &writer->xml;
    return PLANG_OK;
}

DM_Status PXML_DOMWriter_setOuputSourceFileName(PXML_DOMWriter *writer, const PLang_UChar *path)
{
    if (writer == nullptr || path == nullptr)
        return PXML_E_NULL;
    // The longest path accepted has 199 units, terminator not counted.
    if (pxml::ulen(path) >= 200)
        return PXML_DOM_E_PATH_LENGTH;
    return setOutput(writer, path, nullptr);
}

DM_Status PXML_DOMWriter_setOuputSource(PXML_DOMWriter *writer, PIO_OStream *stream)
{
    if (writer == nullptr || stream == nullptr)
        return PXML_E_NULL;
    return setOutput(writer, nullptr, stream);
}

DM_Status PXML_DOMWriter_Write(PXML_DOMWriter *writer, PXML_DOM_Node *document)
{
    if (writer == nullptr || document == nullptr || writer->streamWriter == nullptr)
        return PXML_E_NULL;
    if (document->type != PXML_DOM_DOCUMENT)
        return PXML_DOM_E_WRONG_DOCUMENT;
    PXML_DOM_Document *d = pxmldom::asDoc(document);
    static const PLang_UChar kYes[] = {'y', 'e', 's', 0}, kNo[] = {'n', 'o', 0};
    PXML_StreamWriter *sw = writer->streamWriter;
    DM_Status st = sw->ops->writeStartDocument(sw, d->version, d->encoding, d->standalone ? kYes : kNo);
    if (st == PLANG_OK)
        st = writeChildren(writer, document);
    // Runs even after an earlier failure, but the earlier status is the one returned.
    DM_Status end = sw->ops->writeEndDocument(sw);
    return st != PLANG_OK ? st : end;
}

DM_Status PXML_DOMWriter_DestroyDOMWriter(PXML_DOMWriter *writer)
{
    if (writer == nullptr)
        return PLANG_OK;
    if (writer->streamWriter != nullptr)
        writer->streamWriter->ops->destroy(writer->streamWriter);
    std::free(writer);
    return PLANG_OK;
}

} // extern "C"
