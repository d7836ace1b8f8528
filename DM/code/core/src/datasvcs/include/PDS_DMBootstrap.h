/* Accounts put on the device without a DM session: the factory document,
 * a provisioning document from the application side, and the removal of
 * the registry database. The factory and provisioning entry points are
 * declared with the server service's other neighbours (PDS_ISessionMgr.h). */
#ifndef PDS_DMBOOTSTRAP_H
#define PDS_DMBOOTSTRAP_H
#include "PComm_ProxySettingSvc.h"
#include "PDS_DMProfile.h"
#include "PDS_ISessionMgr.h"
#include "PXML_PullParser.h"

DM_BEGIN_DECLS

/* The accounts and proxy records read from a factory document; the arrays
 * hold exactly the counts the document announced. */
typedef struct PDS_DMBootstrapDoc {
    PDS_DMProfile **accounts;
    uint32_t accountCount;
    PComm_ProxyInfo **proxies;
    uint32_t proxyCount;
} PDS_DMBootstrapDoc;

/* No document may announce more records than this; a larger count fails
 * as an allocation would (1). */
#define PDS_DMBOOTSTRAP_MAX_RECORDS 64u

/* Reads the parser's document into a zeroed doc; on failure the doc holds
 * what was read so far (free it with PDS_DMBootstrap_clearDocument). */
DM_Status PDS_DMBootstrap_readDocument(PXML_PullParser *parser, PDS_DMBootstrapDoc *doc);
void PDS_DMBootstrap_clearDocument(PDS_DMBootstrapDoc *doc);
/* A pull parser with the options the factory document is read with: each
 * value one text, references replaced. */
DM_Status PDS_DMBootstrap_createParser(PXML_PullParser **parser);

DM_Status PDS_deleteAllDetails(void);

DM_END_DECLS
#endif
