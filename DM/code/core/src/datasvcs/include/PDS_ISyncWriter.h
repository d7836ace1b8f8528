/* Writes one message of PDS_ISyncMsg.h through a stream writer of the XML
 * library, as XML (encoding 1) or WBXML (any other encoding), in the
 * writer's own element order. */
#ifndef PDS_ISYNCWRITER_H
#define PDS_ISYNCWRITER_H

#include "PDS_ISyncMsg.h"
#include "PXML_StreamWriter.h"

DM_BEGIN_DECLS

#define PDS_SYNCML_ENCODING_XML 1u
/* A command whose type has no element name. */
#define PDS_SYNCML_E_UNKNOWN_COMMAND 0x4010033u

typedef struct PDS_ISyncWriterContext {
    uint32_t encoding;
    /* 1: an item flagged as empty data writes the empty-data marker. */
    uint8_t emptyDataMarker;
    PXML_StreamWriter *writer;
    PDS_ISyncMsg *message;
} PDS_ISyncWriterContext;

/* The whole document; the first failing writer call's status is returned
 * and the caller destroys the writer with the partial output. */
DM_Status PDS_ISyncWriter_writeMessage(PDS_ISyncWriterContext *ctx);

DM_Status ISyncWriter_writeSyncML(PDS_ISyncWriterContext *ctx, PDS_ISyncMsg *msg);
DM_Status ISyncWriter_writeSyncHdr(PDS_ISyncWriterContext *ctx, PDS_ISyncHdr *hdr);
DM_Status ISyncWriter_writeCommand(PDS_ICommand *cmd, PDS_ISyncWriterContext *ctx);
DM_Status ISyncWriter_writeItem(PDS_IItem *item, PDS_ISyncWriterContext *ctx);
DM_Status ISyncWriter_writeTargetSource(PDS_ISyncWriterContext *ctx, const PLang_UChar *name, PDS_ISource *loc);
DM_Status ISyncWriter_writeMeta(PDS_ISyncWriterContext *ctx, PDS_IMeta *meta);
DM_Status ISyncWriter_writeCred(PDS_ISyncWriterContext *ctx, PDS_ICred *cred);
DM_Status ISyncWriter_writeTagAndData(PDS_ISyncWriterContext *ctx, const PLang_UChar *name, const PLang_UChar *text);
DM_Status ISyncWriter_writeTagAndCDATA(PDS_ISyncWriterContext *ctx, const PLang_UChar *name, PDS_IItem *item);
DM_Status ISyncWriter_writeMetInfTag(PDS_ISyncWriterContext *ctx, const PLang_UChar *name, const PLang_UChar *text);

DM_END_DECLS

#endif
