/* Reads one SyncML DM message, XML or WBXML, from a pull parser into the
 * records of PDS_ISyncMsg.h. Elements outside the SyncML set are skipped
 * with everything inside them; Map, MapItem, Put, Search and Sync produce
 * nothing. */
#ifndef PDS_ISYNCREADER_H
#define PDS_ISYNCREADER_H

#include "PDS_ISyncMsg.h"
#include "PXML_PullParser.h"

DM_BEGIN_DECLS

/* Item Data holding this text reads as "no data" with the empty-data flag. */
#define PDS_SYNCML_EMPTY_DATA_MARKER "MarloVenity_k5820"

typedef struct PDS_ISyncReaderContext {
    uint32_t skipDepth;
    PUtil_LLStack *stack;
    PXML_PullParser *parser;
    PDS_ISyncMsg *message;
} PDS_ISyncReaderContext;

/* The caller sets the parser (with its input) and an empty stack; on
 * success the context's message is the caller's, on failure there is none. */
DM_Status PDS_ISyncReader_parseMessage(PDS_ISyncReaderContext *ctx);

DM_END_DECLS

#endif
