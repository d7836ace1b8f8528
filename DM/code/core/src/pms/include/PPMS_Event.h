/* Event records exchanged between plug-ins, sessions and server contexts,
 * and the statuses of the server framework. */
#ifndef PPMS_EVENT_H
#define PPMS_EVENT_H
#include "DM_Types.h"

DM_BEGIN_DECLS

/* Event types. */
enum {
    PPMS_EVT_CREATE_SESSION = 1,
    PPMS_EVT_SESSION_CREATED = 2,
    PPMS_EVT_CLOSE_SESSION = 3,
    PPMS_EVT_SESSION_CLOSED = 4,
    PPMS_EVT_SERVICE_REQUEST = 5,
    PPMS_EVT_REQUEST = 0x700A,
    PPMS_EVT_ANSWER = 0x700B,
    PPMS_EVT_ERROR_ANSWER = 0x700C,
    PPMS_EVT_INDICATION = 0x700D,
    PPMS_EVT_SESSION_LAST = 0x700F,
    PPMS_EVT_CALLBACK = 0x7014
};

/* Class of every framework event; also the service manager's index. */
#define PPMS_EVENT_CLASS 3u

/* Statuses of the framework. */
#define PPMS_E_UNKNOWN_MANAGER 0x10001u
#define PPMS_E_NOT_SUPPORTED 0x10002u
#define PPMS_E_NULL 0x10003u
#define PPMS_E_NO_MEMORY 0x10005u
#define PPMS_E_NO_PLUGIN 0x1000101u
#define PPMS_E_QUEUE_BUSY 0x1000201u /* event queue not drained during a synchronous wait */
/* A synchronous wait found its queue empty: nobody on this thread is left
 * to answer. */
#define PPMS_E_NO_REPLY 117u

/* The head both record kinds share; queues link records through `link`. */
typedef struct PPMS_EventHeader {
    uint16_t type;
    uint32_t eventId;
    void *link;
    uint32_t eventClass;
} PPMS_EventHeader;

typedef struct PPMS_SvrSvcEvent {
    uint16_t type;
    uint32_t eventId;
    void *link;
    uint32_t eventClass;
    uint32_t target;   /* plug-in id (type 5) or session id */
    uint32_t sequence;
    uintptr_t payload[]; /* as far as the record was allocated */
} PPMS_SvrSvcEvent;

/* Allocates a zero-filled event with room for `payloadWords` payload words. */
PPMS_SvrSvcEvent *PPMS_SvrSvcEvent_create(uint16_t type, uint32_t eventId, uint32_t payloadWords);
void PPMS_SvrSvcEvent_destroy(void *event);

/* function(argument 1, argument 2, address of the manager) */
typedef DM_Status (*PPMS_CallbackFn)(void *arg1, void *arg2, void *manager);

typedef struct PPMS_CallbackEvent {
    uint16_t type; /* 0x7014 */
    uint32_t eventId;
    void *link;
    uint32_t eventClass; /* 0 for timer and socket records */
    void *target;        /* poster's client context, not interpreted */
    PPMS_CallbackFn function;
    void *arg1;
    void *arg2;
    uint8_t keep; /* 1: static record, never freed */
} PPMS_CallbackEvent;

/* A context record: kind 3 names a server session. */
typedef struct PPMS_ContextRecord {
    uint32_t kind;
    void *object;
} PPMS_ContextRecord;
#define PPMS_CONTEXT_SESSION 3u

DM_END_DECLS
#endif
