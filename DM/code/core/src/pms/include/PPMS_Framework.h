/* The server framework: plug-ins created by id from the module table,
 * plug-in contexts, the server manager, the service manager with its app and
 * server sessions, routing, and synchronous sends between services. Only
 * PPMS_ISvrSvcMgr_sendReq may be called from threads other than the DM
 * thread. */
#ifndef PPMS_FRAMEWORK_H
#define PPMS_FRAMEWORK_H
#include "DM_PBase_Object.h"
#include "PPMS_Event.h"
#include "PUtil_HashMap.h"

DM_BEGIN_DECLS

/* Plug-in ids. */
#define PPMS_PLUGIN_DMSVR 0x4010001u
#define PPMS_PLUGIN_DMSVRSVC 0x4010002u
#define PPMS_PLUGIN_DMATTA 0x4010003u
#define PPMS_PLUGIN_FOTASVRSVC 0x4020001u
#define PPMS_PLUGIN_FOTAATAPP 0x4020002u
#define PPMS_PLUGIN_REGISTRY 0x1020001u
#define PPMS_PLUGIN_MD5 0x1030001u
#define PPMS_PLUGIN_BASIC 0x1030002u

/* Slots of a plug-in's class block. */
enum {
    PPMS_PLUGIN_SLOT_INIT = 2,
    PPMS_PLUGIN_SLOT_DESTROY = 3,
    PPMS_PLUGIN_SLOT_START = 4,
    PPMS_PLUGIN_SLOT_STOP = 5,
    PPMS_PLUGIN_SLOT_SESSION_CREATED = 6,
    PPMS_PLUGIN_SLOT_SESSION_DESTROYED = 7,
    PPMS_PLUGIN_SLOT_HANDLE_EVENT = 8,
    PPMS_PLUGIN_SLOTS = 8
};
typedef void PPMS_IPlugin;
struct PPMS_IPluginContext;
struct PPMS_ISvrSession;
typedef DM_Status (*PPMS_PluginInitFn)(PPMS_IPlugin *plugin, struct PPMS_IPluginContext *context);
typedef DM_Status (*PPMS_PluginFn)(PPMS_IPlugin *plugin);
typedef DM_Status (*PPMS_PluginSessionFn)(PPMS_IPlugin *plugin, struct PPMS_ISvrSession *session);
typedef DM_Status (*PPMS_PluginEventFn)(PPMS_IPlugin *plugin, PPMS_SvrSvcEvent *event);

/* Module table. */
typedef DM_Status (*PPMS_CreatePluginFn)(uint32_t id, PPMS_IPlugin **out);
typedef struct PPMS_PluginInfo {
    uint32_t id;
    uint32_t kind; /* 0 ends a list */
    const char *name;
} PPMS_PluginInfo;
typedef struct PPMS_ModuleInfo {
    const PPMS_PluginInfo *plugins;
    PPMS_CreatePluginFn createPlugin;
} PPMS_ModuleInfo;
/* Null-terminated: PMS, DataSvcs, Security, Custom. */
extern const PPMS_ModuleInfo *const g_PPMS_IPluginManager_gStaticModules[];

/* The module functions of the neighbouring subsystems. */
DM_Status PPMS_RegistryFunGroup_createPlugin(uint32_t id, PPMS_IPlugin **out);
DM_Status PDS_DataSvcsPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out);
DM_Status PDS_SecurityPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out);
DM_Status PDS_CustomPluginModule_createPlugin(uint32_t id, PPMS_IPlugin **out);

/* The plug-in manager is stateless. */
typedef void PPMS_IPluginMgr;
DM_Status PPMS_IPluginMgr_queryPlugin(PPMS_IPluginMgr *mgr, uint32_t id, PPMS_IPlugin **out);
DM_Status PPMS_IPluginMgr_createIns(PPMS_IPluginMgr **out);
DM_Status PPMS_IPluginMgr_destoryIns(PPMS_IPluginMgr *mgr);
DM_Status PPMS_IPlugin_free(void *record);
/* Stop (slot 5) and destroy (slot 3, or destoryInsSelf when empty). */
DM_Status PPMS_IPlugin_stopAndDestroy(PPMS_IPlugin *plugin);

struct PPMS_ISvrMgr;
struct PPMS_ISvrSvcMgr;
struct PPMS_IRegistrySvc;
struct PPMS_ISvrContext;

typedef struct PPMS_IPluginContext {
    PPMS_IPluginMgr *pluginMgr;
    struct PPMS_ISvrMgr *svrMgr;
    struct PPMS_ISvrSvcMgr *svcMgr;
    void *spare4;
    void *spare5;
    struct PPMS_IRegistrySvc *registry;
} PPMS_IPluginContext;

DM_Status PPMS_IPluginContext_createIns(PPMS_IPluginMgr *pluginMgr, struct PPMS_ISvrMgr *svrMgr,
                                        struct PPMS_ISvrSvcMgr *svcMgr, void *spare4, void *spare5,
                                        PPMS_IPluginContext **out);
DM_Status PPMS_IPluginContext_destoryIns(PPMS_IPluginContext *context);
DM_Status DM_PPMS_IPluginContext_getManager(PPMS_IPluginContext *context, uint32_t index, void **out);
DM_Status PPMS_IPluginContext_setManager(PPMS_IPluginContext *context, uint32_t index, void *value);
DM_Status PPMS_IPluginContext_getRegistrySvc(PPMS_IPluginContext *context, struct PPMS_IRegistrySvc **out);
DM_Status PPMS_IPluginContext_getContextMgr(PPMS_IPluginContext *context, struct PPMS_ISvrSvcMgr **out);
DM_Status DM_PPMS_IPluginContext_getContext(PPMS_IPluginContext **out);
DM_Status PPMS_IPluginContext_getTimerSvc(PPMS_IPluginContext *unused, void **out);

/* Server manager. */
typedef struct PPMS_ISvrMgr {
    struct PPMS_ISvrContext *dmServer;    /* server 0x4010001 */
    struct PPMS_ISvrContext *otherServer; /* any other id */
    PPMS_IPluginMgr *pluginMgr;           /* null: stateless */
} PPMS_ISvrMgr;
DM_Status PPMS_ISvrMgr_createIns(PPMS_ISvrMgr **out);
DM_Status PPMS_ISvrMgr_destoryIns(PPMS_ISvrMgr *mgr);
DM_Status PPMS_ISvrMgr_getSvrMgr(PPMS_ISvrMgr **out);
DM_Status PPMS_ISvrMgr_getSvr(PPMS_ISvrMgr *mgr, uint32_t serverId, struct PPMS_ISvrContext **out);
DM_Status PPMS_ISvrMgr_getCurrentSvrContext(PPMS_ISvrMgr *mgr, struct PPMS_ISvrContext **out);
DM_Status PPMS_ISvrMgr_startSvr(PPMS_ISvrMgr *mgr, uint32_t serverId);
DM_Status PPMS_ISvrMgr_stopSvr(PPMS_ISvrMgr *mgr, uint32_t serverId);
/* Posts a filled event to the event queue of the server of that id, from any
 * thread. Posting is gated: the gate opens when the server has started and
 * closes before it is stopped; a closed gate (or no server) refuses the post
 * with PPMS_E_NULL and frees the event. */
DM_Status PPMS_ISvrMgr_postToServer(uint32_t serverId, PPMS_SvrSvcEvent *event);

/* Service manager. */
typedef struct PPMS_ISvrSvcContext {
    uint32_t pluginId;
    PPMS_IPlugin *plugin;
} PPMS_ISvrSvcContext;

typedef struct PPMS_ISvrSvcMgr {
    struct PPMS_ISvrContext *server;
    PPMS_ContextRecord *activeContext;
    PUtil_HashMap *services;       /* plug-in id -> PPMS_ISvrSvcContext */
    PUtil_HashMap *appSessions;    /* session id -> PPMS_IAppSession */
    PUtil_HashMap *serverSessions; /* session id -> PPMS_ISvrSession */
    uint32_t sequence;
    uint16_t sessionCounter; /* from 1 */
    uint8_t waiting;         /* set while a synchronous send of this manager waits */
    /* The contexts saved by the session handlers running now, innermost
     * first; a session that is destroyed is cleared from them. */
    struct PPMS_SavedContexts *saved;
} PPMS_ISvrSvcMgr;

typedef struct PPMS_SavedContexts {
    PPMS_ContextRecord *server;
    PPMS_ContextRecord *manager;
    struct PPMS_SavedContexts *outer;
} PPMS_SavedContexts;

typedef DM_Status (*PPMS_ResponseFn)(void *callbackContext, PPMS_SvrSvcEvent *event);
typedef void *(*PPMS_SerializeFn)(void *event);

typedef struct PPMS_IAppSession {
    PPMS_ISvrSvcMgr *mgr;
    struct PPMS_ISvrContext *service; /* the service's server context */
    uint16_t serviceSessionId;
    PPMS_ResponseFn callback;
    void *callbackContext;
    PPMS_ContextRecord *clientContext;
    uint16_t ownId; /* key in the app-sessions map */
} PPMS_IAppSession;

typedef struct PPMS_ISvrSession {
    PPMS_ISvrSvcMgr *mgr;
    PPMS_ISvrSvcContext *service;
    struct PPMS_ISvrContext *peer;
    uint16_t peerSessionId;
    void *sessionData;
    PPMS_ContextRecord context; /* {3, this} */
    uint16_t ownId;             /* key in the server-sessions map */
} PPMS_ISvrSession;

DM_Status PPMS_ISvrSvcContext_createIns(uint32_t pluginId, PPMS_ISvrSvcContext **out);
DM_Status PPMS_ISvrSvcContext_destoryIns(PPMS_ISvrSvcContext *context);
DM_Status PPMS_ISvrSvcContext_handleEvent(PPMS_ISvrSvcContext *context, PPMS_SvrSvcEvent *event);
DM_Status PPMS_ISvrSvcContext_sessionCreated(PPMS_ISvrSvcContext *context, PPMS_ISvrSession *session);
DM_Status PPMS_ISvrSvcContext_sessionDestoryed(PPMS_ISvrSvcContext *context, PPMS_ISvrSession *session);

DM_Status PPMS_ISvrSvcMgr_createIns(struct PPMS_ISvrContext *server, PPMS_ISvrSvcMgr **out);
DM_Status PPMS_ISvrSvcMgr_destoryIns(PPMS_ISvrSvcMgr *mgr);
DM_Status PPMS_ISvrSvcMgr_startSvrSvc(PPMS_ISvrSvcMgr *mgr, uint32_t pluginId);
DM_Status PPMS_ISvrSvcMgr_stopSvrSvc(PPMS_ISvrSvcMgr *mgr, uint32_t pluginId);
DM_Status PPMS_ISvrSvcMgr_sendReq(uint32_t serverId, uint32_t pluginId, PPMS_SvrSvcEvent *event);
DM_Status PPMS_ISvrSvcMgr_sendEvent(PPMS_ISvrSvcMgr *mgr, struct PPMS_ISvrContext *target, PPMS_SvrSvcEvent *event,
                                    PPMS_SerializeFn serialiser);
DM_Status PPMS_ISvrSvcMgr_send(PPMS_ISvrSvcMgr *mgr, struct PPMS_ISvrContext *target, PPMS_SvrSvcEvent *event,
                               PPMS_SerializeFn serialiser, PPMS_SerializeFn destroyer,
                               PPMS_SerializeFn deserialiser, PPMS_SvrSvcEvent **reply);
DM_Status PPMS_ISvrSvcMgr_createSession(PPMS_ISvrSvcMgr *mgr, uint32_t serverId, uint32_t servicePluginId,
                                        PPMS_ResponseFn callback, void *callbackContext, PPMS_IAppSession **out);
/* A client proxy's session to a service of the DM server, through the
   current plug-in context: the framework's status, PPMS_E_NULL without a
   context or when no session came back. */
DM_Status PPMS_ISvrSvcMgr_openDMServerSession(uint32_t servicePluginId, PPMS_ResponseFn callback,
                                              void *callbackContext, PPMS_IAppSession **out);
DM_Status PPMS_ISvrSvcMgr_handleEvent(PPMS_ISvrSvcMgr *mgr, PPMS_SvrSvcEvent *event);

/* A service plug-in instance starts with its object head and then the
   server session it answers on; each service's record keeps that order. */
typedef struct PPMS_ServicePlugin {
    DM_PBase_Object head;
    PPMS_ISvrSession *svrSession;
} PPMS_ServicePlugin;
/* The operations a service plug-in puts in its class block; init and
   destroy stay empty. */
typedef struct PPMS_ServicePluginSlots {
    PPMS_PluginFn start;
    PPMS_PluginFn stop;
    PPMS_PluginSessionFn sessionCreated;
    PPMS_PluginSessionFn sessionDestroyed;
    PPMS_PluginEventFn handleEvent;
} PPMS_ServicePluginSlots;
/* PPMS_E_NULL for a null block. */
DM_Status PPMS_ServicePlugin_initClass(DM_PBase_ObjectClass *block, const PPMS_ServicePluginSlots *slots);
/* How a service keeps its session (flags; 0 keeps each new session and
   forgets it whichever session ends). */
#define PPMS_SESSION_KEEP_FIRST 1u /* a later session leaves the kept one in place */
#define PPMS_SESSION_FORGET_OWN 2u /* only the kept session's end clears it */
#define PPMS_SESSION_CLOSE 4u      /* the ended session is closed, even without a plug-in */
/* Both return 0; a null plug-in keeps nothing. Once forgotten, the
   service's sends on its session find none rather than a freed one. */
DM_Status PPMS_ServicePlugin_keepSession(PPMS_IPlugin *plugin, PPMS_ISvrSession *session, uint32_t how);
DM_Status PPMS_ServicePlugin_forgetSession(PPMS_IPlugin *plugin, PPMS_ISvrSession *session, uint32_t how);
/* Slot-ready: keeps each new session; closes an ended one and forgets it. */
DM_Status PPMS_ServicePlugin_sessionCreated(PPMS_IPlugin *plugin, PPMS_ISvrSession *session);
DM_Status PPMS_ServicePlugin_sessionClosed(PPMS_IPlugin *plugin, PPMS_ISvrSession *session);
DM_Status PPMS_ISvrSvcMgr_activateContext(PPMS_ISvrSvcMgr *mgr, PPMS_ContextRecord *record,
                                          PPMS_ContextRecord **previous);
DM_Status PPMS_ISvrSvcMgr_deactivateContext(PPMS_ISvrSvcMgr *mgr, PPMS_ContextRecord *unused,
                                            PPMS_ContextRecord *previous);
DM_Status PPMS_ISvrSvcMgr_sendPendingQueEvt(void);
/* The next id of the manager's one session counter (0 is skipped). */
uint16_t PPMS_ISvrSvcMgr_nextSessionId(PPMS_ISvrSvcMgr *mgr);

void *PPMS_ISvrSvc_serializeSvrSvcEvent(void *event);
void *PPMS_ISvrSvc_deserializeSvrSvcEvent(void *event);
void *PPMS_ISvrSvc_destorySvrSvcEvent(void *event);

DM_Status PPMS_IAppSession_createIns(PPMS_ISvrSvcMgr *mgr, struct PPMS_ISvrContext *client,
                                     struct PPMS_ISvrContext *service, uint16_t sessionId, PPMS_ResponseFn callback,
                                     void *callbackContext, PPMS_IAppSession **out);
DM_Status PPMS_IAppSession_send(PPMS_IAppSession *session, PPMS_SvrSvcEvent *event, PPMS_SerializeFn serialiser,
                                PPMS_SerializeFn destroyer, PPMS_SerializeFn deserialiser,
                                PPMS_SvrSvcEvent **reply);
DM_Status PPMS_IAppSession_sendReq(PPMS_IAppSession *session, PPMS_SvrSvcEvent *event,
                                   PPMS_SerializeFn serialiser, PPMS_SerializeFn destroyer, void *spare);
DM_Status PPMS_IAppSession_close(PPMS_IAppSession *session);
DM_Status PPMS_IAppSession_handleEvent(PPMS_IAppSession *session, struct PPMS_ISvrContext *server,
                                       PPMS_SvrSvcEvent *event);
DM_Status PPMS_IAppSession_getClientContext(PPMS_IAppSession *session, struct PPMS_ISvrContext *server);
DM_Status PPMS_IAppSession_destroyIns(PPMS_IAppSession *session);
DM_Status PPMS_IAppSession_sendCancel(PPMS_IAppSession *session);

DM_Status PPMS_ISvrSession_createIns(PPMS_ISvrSvcMgr *mgr, PPMS_ISvrSvcContext *service,
                                     struct PPMS_ISvrContext *peer, uint16_t ownId, uint16_t peerSessionId,
                                     PPMS_ISvrSession **out);
DM_Status PPMS_ISvrSession_sendReq(PPMS_ISvrSession *session, PPMS_SvrSvcEvent *event,
                                   PPMS_SerializeFn serialiser, PPMS_SerializeFn destroyer, void *spare);
DM_Status PPMS_ISvrSession_close(PPMS_ISvrSession *session);
DM_Status PPMS_ISvrSession_handleEvent(PPMS_ISvrSession *session, struct PPMS_ISvrContext *server,
                                       PPMS_SvrSvcEvent *event);
DM_Status PPMS_ISvrSession_getSession(PPMS_ISvrSession **out);
DM_Status PPMS_ISvrSession_setSessionData(PPMS_ISvrSession *session, void *data);
DM_Status PPMS_ISvrSession_getSessionData(PPMS_ISvrSession *session, void **out);
DM_Status PPMS_ISvrSession_destroyIns(PPMS_ISvrSession *session);
DM_Status PPMS_ISvrSession_sendCancel(PPMS_ISvrSession *session);

/* The DM server plug-in (0x4010001): starts 0x4010002, 0x4020001, 0x4020002
 * and 0x4010003 in this order and stops them in reverse. */
DM_Status PDS_DMSvr_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PDS_DMSvr_createPlugin(PPMS_IPlugin **out);

DM_END_DECLS
#endif
