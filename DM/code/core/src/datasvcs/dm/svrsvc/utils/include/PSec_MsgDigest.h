/* Digesters: Basic (Base64 of the input) and MD5, objects of the object
 * model with one interface, created by type through the factory; and the
 * two credential operations of the session built on them. */
#ifndef PSEC_MSGDIGEST_H
#define PSEC_MSGDIGEST_H

#include "DM_PBase_Object.h"

DM_BEGIN_DECLS

enum { PSEC_DIGEST_BASIC = 1, PSEC_DIGEST_MD5 = 2 };

/* Slots of the digester interface. */
enum { PSEC_SLOT_DIGEST = 1, PSEC_SLOT_GETALGORITHM = 2, PSEC_SLOT_DESTROY = 3, PSEC_DIGEST_SLOTS = 3 };

typedef DM_Status (*PSec_DigestFn)(void *digester, const uint8_t *input, uint32_t length, uint8_t **output,
                                   uint32_t *outputLength);
typedef DM_Status (*PSec_GetAlgorithmFn)(void *digester, uint32_t *type);
typedef DM_Status (*PSec_DestroyFn)(void *digester);

/* The working context of RFC 1321. */
typedef struct DM_PSec_MD5_Context {
    uint32_t state[4];
    uint32_t count[2]; /* bits, low word first */
    uint8_t block[64];
} DM_PSec_MD5_Context;

typedef struct DM_PSec_MD5 {
    DM_PBase_Object head;
    DM_PSec_MD5_Context *context;
} DM_PSec_MD5;

typedef struct PSec_BasicAuth {
    DM_PBase_Object head;
} PSec_BasicAuth;

DM_Status DM_PSec_MD5_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PSec_BasicAuth_getClassInfo(DM_PBase_ClassInfo **out);
DM_Status PSec_BasicAuth_initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *info);
DM_Status PSec_BasicAuth_digestImpl(void *digester, const uint8_t *input, uint32_t length, uint8_t **output,
                                    uint32_t *outputLength);
DM_Status PSec_BasicAuth_getAlgorithmImpl(void *digester, uint32_t *type);
DM_Status PSec_BasicAuth_destroyimpl(void *digester);
DM_Status DM_PSec_MD5_digestImpl(void *digester, const uint8_t *input, uint32_t length, uint8_t **output,
                                 uint32_t *outputLength);
DM_Status DM_PSec_MD5_getAlgorithmImpl(void *digester, uint32_t *type);
DM_Status DM_PSec_MD5_destroyImpl(void *digester);

/* 0 and a new digester for types 1 and 2 (the creation's status when it
 * fails), 1 for any other type. */
DM_Status PSec_MsgDigestFactory_getDigester(uint32_t type, void **digester);

/* MD5 of the input through a digester of the factory, raw or as Base64
 * text (allocated for the caller). */
DM_Status PSec_MsgDigest_md5(const uint8_t *input, uint32_t length, uint8_t out[16]);
DM_Status PSec_MsgDigest_md5Base64(const uint8_t *input, uint32_t length, char **out);

/* MAC of the "x-syncml-hmac" header: Base64 of MD5(user credential ":"
 * decoded nonce ":" body credential), allocated for the caller. */
DM_Status ISession_createHMACDigest(const char *userCredential, const char *nonce, const char *bodyCredential,
                                    char **mac);
/* Base64 of MD5 of the body, allocated for the caller; a null body gives 0
 * and sets nothing. */
DM_Status PDS_ISession_createCredFromMsgBody(const uint8_t *body, uint32_t length, char **credential);

DM_END_DECLS

#endif
