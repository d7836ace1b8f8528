/* The settings server's requests, answered on the server session that
 * carried them: kind 0x700B with payload word 0 = 0 and the results from
 * word 1 on, or 0x700C with the status in word 0. The request stays the
 * sender's. */
#ifndef PDS_DMSETTINGSVRSVCHANDLER_H
#define PDS_DMSETTINGSVRSVCHANDLER_H
#include "PDS_DMProfile.h"
#include "PPMS_Event.h"

DM_BEGIN_DECLS

#define PDS_DMSETTING_GET_ALL_INFO 2013u  /* word 0 selector -> word 1 PDS_DMProfileInfoList* */
#define PDS_DMSETTING_GET_PROFILE 2014u   /* word 0 id -> word 1 PDS_DMProfile* with nonces */
#define PDS_DMSETTING_SET_PROFILE 2015u   /* word 0 PDS_DMProfile* -> word 1 new (1) or replaced (0) */
#define PDS_DMSETTING_DEL_PROFILE 2016u   /* word 0 id -> word 1 server id, word 2 name */
#define PDS_DMSETTING_GET_ALL 2036u       /* word 0 selector -> word 1 PDS_DMProfileList* */
#define PDS_DMSETTING_SET_FROM_APP 2053u  /* word 0 PDS_DMProfileInfo* -> low byte of word 1 new */
#define PDS_DMSETTING_ANSWER_WORDS 3u

DM_Status PDS_DMSettingSvrSvcHandler_handleEvent(void *svc, PPMS_SvrSvcEvent *event);
/* Request 2053: the application's form, validated and completed like a
 * profile from the setting proxy, then stored; the stored id is written
 * back into the record. */
DM_Status PDS_DMSettingSvrSvc_setProfileInfoFromApp(void *svc, PPMS_SvrSvcEvent *event);

DM_END_DECLS
#endif
