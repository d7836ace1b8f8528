/* The library's stream writers: a sequence of write calls (start document,
 * start element, attribute, characters, end element, ...) becomes XML text
 * (kind 1) or WBXML (kind 2). Both kinds begin with the same head and are
 * driven through the same table; slots 20-23 exist only in the XML kind and
 * slot 24 only in the WBXML kind, so callers check the kind before using
 * them:
 *
 *     PXML_StreamWriter *w = NULL;
 *     PXML_StreamWriter_createStreamWriter(&w);
 *     w->ops->setOutputSourceBuffer(w, &bytes, &length);
 *     w->ops->writeStartDocument(w, NULL, NULL, NULL);
 *     w->ops->writeStartElement(w, name); ... w->ops->writeEndElement(w);
 *     w->ops->writeEndDocument(w);     (bytes and length are filled here)
 *     w->ops->destroy(w);
 *
 * Strings are null-terminated UTF-16 and are copied where kept. Text and
 * attribute values are always escaped (&, <, > and the quote that delimits
 * values); names that are not XML names, characters XML does not allow, a
 * comment holding "--", PI data holding "?>" are refused with 1002. CDATA
 * holding "]]>" is split into several sections. Statuses: PXML_Error.h. */
#ifndef PXML_STREAMWRITER_H
#define PXML_STREAMWRITER_H

#include "DM_Types.h"
#include "PIO_Reader.h"
#include "PIO_Stream.h"
#include "PXML_Error.h"

DM_BEGIN_DECLS

#define PXML_WRITER_KIND_XML 1u
#define PXML_WRITER_KIND_WBXML 2u

/* Formats of the XML writer. */
#define PXML_WRITER_FORMAT_COMPACT 0u
#define PXML_WRITER_FORMAT_INDENTED 1u
#define PXML_WRITER_FORMAT_CANONICAL 2u

typedef struct PXML_StreamWriter PXML_StreamWriter;

typedef struct PXML_StreamWriterOps {
    DM_Status (*setOutputSource)(PXML_StreamWriter *w, PIO_OStream *stream);                       /* 0 */
    DM_Status (*setOutputSourceFileName)(PXML_StreamWriter *w, const PLang_UChar *path);           /* 1 */
    DM_Status (*setOutputSourceBuffer)(PXML_StreamWriter *w, uint8_t **bytes, uint32_t *length);   /* 2 */
    DM_Status (*getParameter)(PXML_StreamWriter *w, void **params);                                /* 3 */
    DM_Status (*writeStartDocument)(PXML_StreamWriter *w, const PLang_UChar *version, const PLang_UChar *encoding,
                                    const PLang_UChar *standalone);                                /* 4 */
    DM_Status (*writeEndDocument)(PXML_StreamWriter *w);                                           /* 5 */
    DM_Status (*flush)(PXML_StreamWriter *w);                                                      /* 6 */
    DM_Status (*writeStartElement)(PXML_StreamWriter *w, const PLang_UChar *name);                 /* 7 */
    DM_Status (*writeStartElementNS)(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *localName,
                                     const PLang_UChar *namespaceURI);                             /* 8 */
    DM_Status (*writeEndElement)(PXML_StreamWriter *w);                                            /* 9 */
    DM_Status (*writeAttribute)(PXML_StreamWriter *w, const PLang_UChar *name, const PLang_UChar *value); /* 10 */
    DM_Status (*writeAttributeNS)(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *namespaceURI,
                                  const PLang_UChar *localName, const PLang_UChar *value);         /* 11 */
    DM_Status (*writeNamespace)(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *namespaceURI); /* 12 */
    DM_Status (*writeDefaultNamespace)(PXML_StreamWriter *w, const PLang_UChar *namespaceURI);      /* 13 */
    DM_Status (*writePI)(PXML_StreamWriter *w, const PLang_UChar *target, const PLang_UChar *data); /* 14 */
    DM_Status (*writeCData)(PXML_StreamWriter *w, const PLang_UChar *text);                        /* 15 */
    DM_Status (*writeCDataBytes)(PXML_StreamWriter *w, const uint8_t *bytes, uint32_t length);     /* 16 */
    DM_Status (*writeCharacters)(PXML_StreamWriter *w, const PLang_UChar *text);                   /* 17 */
    DM_Status (*writeDTD)(PXML_StreamWriter *w, const PLang_UChar *rootName, const PLang_UChar *systemId,
                          const PLang_UChar *publicId, const PLang_UChar *internalSubset);         /* 18 */
    DM_Status (*destroy)(PXML_StreamWriter *w);                                                    /* 19 */
    /* XML kind only (null in the WBXML kind). */
    DM_Status (*writeComment)(PXML_StreamWriter *w, const PLang_UChar *text);                      /* 20 */
    DM_Status (*writeEntityRef)(PXML_StreamWriter *w, const PLang_UChar *name);                    /* 21 */
    DM_Status (*setOutputSourceWriter)(PXML_StreamWriter *w, PIO_Writer *writer);                  /* 22 */
    DM_Status (*isCanonicalXML)(PXML_StreamWriter *w);                                             /* 23: 1 or 0 */
    /* WBXML kind only (absent from the XML kind's table). */
    DM_Status (*writeCharacterEntityRef)(PXML_StreamWriter *w, uint32_t codePoint);                /* 24 */
} PXML_StreamWriterOps;

/* The head both kinds share. */
struct PXML_StreamWriter {
    uint32_t kind;
    uint32_t charsetId;
    uint8_t bufferOutput;
    uint8_t **bytesOut;
    uint32_t *lengthOut;
    const PXML_StreamWriterOps *ops;
};

/* The XML writer's parameters (getParameter); change them before writing.
 * indentUnit is owned by the writer: a replacement must be allocated with
 * malloc, the old one freed by whoever replaces it, and indentLength set. */
typedef struct PXML_StreamWriter_Params {
    uint32_t format;          /* 0 compact, 1 indented (default), 2 canonical */
    uint8_t escape;           /* 1 (default): also '"' always and, canonical, TAB CR LF as references */
    uint8_t textLine;         /* 1: character data on a line of its own when indented */
    PLang_UChar *indentUnit;  /* four blanks */
    PLang_UChar quote;        /* '"' (default) or '\'' */
    uint8_t inlineText;       /* state */
    uint32_t indentLength;    /* 4 */
    uint32_t indentBase;      /* 0 */
} PXML_StreamWriter_Params;

DM_Status PXML_StreamWriter_createStreamWriter(PXML_StreamWriter **out);

/* writeStartElement(name), writeCharacters(text) when text is not null,
 * writeEndElement, stopping at the first that fails and answering its
 * status: the same document and statuses as the three calls, in one. */
DM_Status PXML_StreamWriter_writeTextElement(PXML_StreamWriter *w, const PLang_UChar *name, const PLang_UChar *text);

/* One step of PXML_StreamWriter_writeSteps: the start of the element name,
 * the element name with its text (writeTextElement), or the end of the
 * element opened last. With PXML_STEP_KEPT_NAME the name is one that stays
 * unchanged at its address as long as the writer lives (a constant), so
 * the writer may know it by its address. */
#define PXML_STEP_START 1u
#define PXML_STEP_TEXT 2u
#define PXML_STEP_END 3u
#define PXML_STEP_KEPT_NAME 0x10u

typedef struct PXML_StreamWriter_Step {
    uint32_t kind;
    const PLang_UChar *name; /* START and TEXT */
    const PLang_UChar *text; /* TEXT; null: the element without content */
} PXML_StreamWriter_Step;

/* The steps in turn, stopping at the first that fails and answering its
 * status: the same document and statuses as the calls they stand for. An
 * unknown kind answers PXML_E_STATE. */
DM_Status PXML_StreamWriter_writeSteps(PXML_StreamWriter *w, const PXML_StreamWriter_Step *steps, uint32_t count);
DM_Status PXML_StreamWriter_writeRaw(PXML_StreamWriter *w, const PLang_UChar *text);
DM_Status PXML_StreamWriter_writeDTDSection(PXML_StreamWriter *w, const PLang_UChar *text);
DM_Status PXML_XML_StreamWriter_writeStartAttribute(PXML_StreamWriter *w, const PLang_UChar *name);
DM_Status PXML_XML_StreamWriter_writeEndAttribute(PXML_StreamWriter *w);
DM_Status PXML_XML_StreamWriter_writeStartPI(PXML_StreamWriter *w, const PLang_UChar *target);
DM_Status PXML_XML_StreamWriter_writeEndPI(PXML_StreamWriter *w);
DM_Status PXML_XML_StreamWriter_writeEncodedData(PXML_StreamWriter *w, const uint8_t *bytes, uint32_t length);
DM_Status PXML_XML_StreamWriter_writeStartDocumentNull(PXML_StreamWriter *w, const PLang_UChar *encoding);
DM_Status PXML_StreamWriter_returnPOK(void);
DM_Status PXML_StreamWriter_returnErr(void);

DM_END_DECLS

#endif
