/* The registry: folders of keyed values in one SQLite table in "reg.db" in
 * the application's data directory. Every statement binds its values; no
 * path, name or value ever becomes part of the SQL text. */
#ifndef PPMS_IREGISTRYSVC_H
#define PPMS_IREGISTRYSVC_H
#include "DM_Types.h"

DM_BEGIN_DECLS

#define PPMS_REG_E_NULL 0x1010003u
#define PPMS_REG_E_NO_KEY 0x101000bu
#define PPMS_REG_E_DB 0x1010011u
#define PPMS_REG_E_NO_FOLDERS 0x1010012u
#define PPMS_REG_E_NO_MEMORY 0x10005u
#define PPMS_REG_E_NOT_SUPPORTED 0x10002u

#define PPMS_REG_AREA_1 0x1000000u
#define PPMS_REG_AREA_2 0x1020000u

/* The table as created on every open. */
#define PPMS_REG_CREATE_TABLE \
    "CREATE TABLE registry_table(path text16, keyId integer,keyType integer, value blob, primary key (path, keyId));"

struct sqlite3;

typedef struct PPMS_IRegistrySvc {
    int32_t depth; /* nested begin_transaction levels that succeeded */
    struct sqlite3 *db;
    struct PPMS_RegStatements *statements; /* prepared on first use, kept until db closes */
} PPMS_IRegistrySvc;

typedef struct PPMS_IRegFolder {
    PPMS_IRegistrySvc *service; /* shared, not owned */
    PLang_UChar *path;          /* owned */
} PPMS_IRegFolder;

typedef struct PPMS_IRegEntry {
    uint8_t *value; /* length + 2 bytes, the last two zero */
    uint32_t length;
    uint32_t keyId;
    uint32_t keyType;
} PPMS_IRegEntry;

typedef struct PPMS_IRegFolderData {
    uint32_t count;
    PPMS_IRegEntry **entries;
} PPMS_IRegFolderData;

/* How long a busy database is waited for when a transaction begins or ends:
 * attempts, each after a sleep of the given milliseconds. */
#define PPMS_REG_BUSY_ATTEMPTS 20
#define PPMS_REG_BUSY_SLEEP_MS 25

DM_Status PPMS_IRegistrySvc_createIns(PPMS_IRegistrySvc **out);
DM_Status PPMS_IRegistrySvc_resetDB(void);
DM_Status PPMS_IRegistrySvc_initdb(PPMS_IRegistrySvc *service);
DM_Status PPMS_IRegistrySvc_destroyIns(PPMS_IRegistrySvc *service);
DM_Status PPMS_IRegistrySvc_RegistryReset(void);
DM_Status PPMS_IRegistrySvc_getRegFolder(PPMS_IRegistrySvc *service, void *unused, uint32_t area1, uint32_t area2,
                                         PPMS_IRegFolder **out);
/* The database file's path (UTF-8, allocated; free with free()). */
DM_Status PPMS_IRegistrySvc_getDbPath(char **out);

DM_Status PPMS_IRegFolder_CreateBasePath(PPMS_IRegistrySvc *service, uint32_t area1, uint32_t area2,
                                         PPMS_IRegFolder **out);
DM_Status PPMS_IRegFolder_getFolderByPath(PPMS_IRegFolder *folder, const PLang_UChar *relative, PPMS_IRegFolder **out);
DM_Status PPMS_IRegFolder_createFolder(PPMS_IRegFolder *folder, const PLang_UChar *relative, PPMS_IRegFolder **out);
DM_Status PPMS_IRegFolder_createFolderByPath(PPMS_IRegFolder *folder, const PLang_UChar *relative,
                                             PPMS_IRegFolder **out);
DM_Status PPMS_IRegFolder_destroyIns(PPMS_IRegFolder *folder);
DM_Status PPMS_IRegFolder_getValue(PPMS_IRegFolder *folder, uint32_t keyId, uint8_t **value, uint32_t *length,
                                   uint32_t *keyType);
DM_Status PPMS_IRegFolder_setValue(PPMS_IRegFolder *folder, uint32_t keyId, uint32_t keyType, const void *value,
                                   uint32_t length);
DM_Status PPMS_IRegFolder_createKey(PPMS_IRegFolder *folder, uint32_t keyId, uint32_t keyType, const void *value,
                                    uint32_t length);
DM_Status PPMS_IRegFolder_removeValue(PPMS_IRegFolder *folder, uint32_t keyId);
DM_Status PPMS_IRegFolder_deleteKey(PPMS_IRegFolder *folder, uint32_t keyId);
DM_Status PPMS_IRegFolder_clear(PPMS_IRegFolder *folder);
DM_Status PPMS_IRegFolder_remove(PPMS_IRegFolder *folder);
DM_Status PPMS_IRegFolder_getKeys(PPMS_IRegFolder *folder, uint32_t **keys, uint32_t *count);
DM_Status PPMS_IRegFolder_getFolders(PPMS_IRegFolder *folder, PLang_UChar ***names, uint32_t *count);
int32_t PPMS_IRegFolder_folderExists(PPMS_IRegFolder *folder, const PLang_UChar *name);
DM_Status PPMS_IRegFolder_folderRename(PPMS_IRegFolder *folder, const PLang_UChar *newName);
DM_Status PPMS_IRegFolder_getFolderData(PPMS_IRegFolder *folder, PPMS_IRegFolderData **out);
DM_Status PPMS_IRegFolder_destroyFolderData(PPMS_IRegFolderData *data);
DM_Status PPMS_IRegFolder_getAbsolutePath(PPMS_IRegFolder *folder, PLang_UChar **out);
DM_Status PPMS_IRegFolder_getName(PPMS_IRegFolder *folder, PLang_UChar **out);
DM_Status PPMS_IRegFolder_getParent(PPMS_IRegFolder *folder, PPMS_IRegFolder **out);
DM_Status PPMS_IRegFolder_getFolder(void);
DM_Status PPMS_IRegFolder_getKeysAsStr(void);
DM_Status PPMS_IRegFolder_getFoldersAsStr(void);
DM_Status PPMS_IRegFolder_unregisterChangeListener(void);
DM_Status PPMS_IRegFolder_flush(void);
DM_Status begin_transaction(PPMS_IRegFolder *folder);
DM_Status commit_transaction(PPMS_IRegFolder *folder, int32_t commit);

DM_END_DECLS
#endif
