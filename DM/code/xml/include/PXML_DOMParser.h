/* The DOM parser (a DOM tree from the events of either pull parser) and the
 * DOM writer (a DOM document through either stream writer):
 *
 *     PXML_DOM_Parser *p = NULL;
 *     PXML_DOM_Parser_createDOMParser(0, 1, &p);          (1 XML, 2 WBXML)
 *     PXML_DOM_Parser_parseBuffer(p, stream);             (the stream is the parser's)
 *     ... p->document ...
 *     PXML_DOMWriter *w = NULL; uint8_t xml = 1;
 *     PXML_DOMWriter_CreateDOMWriter(NULL, &w);
 *     PXML_DOMWriter_setParameter(w, &xml);
 *     PXML_DOMWriter_setOuputSource(w, ostream);          (the stream is the writer's)
 *     PXML_DOMWriter_Write(w, p->document);
 *     PXML_DOMWriter_DestroyDOMWriter(w);
 *     PXML_DOM_Parser_destroyDOMParser(p);
 *
 * Each parse replaces the document of the one before. Parses share a
 * library-wide entity depth: one parse at a time, on one thread. */
#ifndef PXML_DOMPARSER_H
#define PXML_DOMPARSER_H

#include "PIO_Stream.h"
#include "PLang_BMM.h"
#include "PXML_DOM.h"
#include "PXML_PullParser.h"
#include "PXML_StreamWriter.h"

DM_BEGIN_DECLS

#define PXML_DOM_PARSER_BLOCK_SIZE 2000u
#define PXML_DOM_PARSER_MAX_BLOCKS 100u
#define PXML_DOM_E_PATH_LENGTH 118u
#define PXML_DOM_E_WRITER_KIND 1007u
#define PXML_DOMWRITER_E_NULL 1030u

typedef struct PXML_DOM_Parser {
    PXML_PullParser *pullParser;
    PXML_DOM_Node *document;
    PXML_DOM_Implementation *implementation;
    PLang_BMM *memoryManager;
    PXML_DOM_Node *current;
    uint32_t allocationMark;
    uint32_t kind;
} PXML_DOM_Parser;

DM_Status PXML_DOM_Parser_createDOMParser(uint32_t charset, uint32_t kind, PXML_DOM_Parser **out);
DM_Status PXML_DOM_Parser_parseBuffer(PXML_DOM_Parser *parser, PIO_IStream *input);
DM_Status PXML_DOM_Parser_parseFile(PXML_DOM_Parser *parser, const PLang_UChar *path);
DM_Status PXML_DOM_Parser_parseWithPullParser(PXML_DOM_Parser *parser, PXML_PullParser *pullParser);
/* The pull parser's options for the next parse (a parse ends with a reset). */
DM_Status PXML_DOM_Parser_getParameter(PXML_DOM_Parser *parser, PXML_PullParserParameter **out);
/* Sets *flag to 1 and answers 1056 whatever it is given. */
DM_Status PXML_DOM_Parser_setParameter(PXML_DOM_Parser *parser, uint8_t *flag);
DM_Status PXML_DOM_Parser_destroyDOMParser(PXML_DOM_Parser *parser);

typedef struct PXML_DOMWriter {
    PXML_StreamWriter *streamWriter;
    void *spare;
    uint8_t xml;   /* 1 XML text, 0 WBXML */
} PXML_DOMWriter;

DM_Status PXML_DOMWriter_CreateDOMWriter(void *spare, PXML_DOMWriter **out);
DM_Status PXML_DOMWriter_setParameter(PXML_DOMWriter *writer, const uint8_t *flag);
DM_Status PXML_DOMWriter_getParameter(PXML_DOMWriter *writer, uint8_t **out);
DM_Status PXML_DOMWriter_setOuputSourceFileName(PXML_DOMWriter *writer, const PLang_UChar *path);
DM_Status PXML_DOMWriter_setOuputSource(PXML_DOMWriter *writer, PIO_OStream *stream);
DM_Status PXML_DOMWriter_Write(PXML_DOMWriter *writer, PXML_DOM_Node *document);
DM_Status PXML_DOMWriter_DestroyDOMWriter(PXML_DOMWriter *writer);

DM_END_DECLS

#endif
