/* Files: path objects that carry the platform (UTF-8) path made from an
 * engine (UTF-16) path, and the thin platform primitives over stdio, stat,
 * rename, remove, mkdir and rmdir under them and under the file streams.
 *
 * Engine paths of drive type 0 ("/a/...") live under "/Linux/shared/", of
 * type 1 ("/c/...") under "/Linux/"; both prefixes are device paths of the
 * phone and are mapped to this host like every built-in device path. Type 2
 * paths are used as they are. The application's data directory is a
 * built-in device path too: build paths into it with PIO_DataDir_*.
 *
 * Directories this layer makes are private to the application (0700).
 * Nothing here ever runs a command shell: parents are made and trees are
 * removed through the platform calls, without following symbolic links. */
#ifndef PIO_FILE_H
#define PIO_FILE_H

#include <stdio.h>

#include "DM_Types.h"

DM_BEGIN_DECLS

/* The application's data directory as the phone names it. */
#define PIO_DATA_DIR "/data/data/com.quenor.android.dmclient/"

/* Open modes of PIO_FILE_OPEN; any other value opens for reading. */
#define PIO_FILE_MODE_READ 100u       /* "r" */
#define PIO_FILE_MODE_WRITE 101u      /* "w": from empty */
#define PIO_FILE_MODE_READWRITE 102u  /* "w+": from empty, missing parents made */
#define PIO_FILE_MODE_APPEND 103u     /* "a" */

/* Seek origins of PIO_FILE_SEEK. */
#define PIO_FILE_SEEK_START 0u
#define PIO_FILE_SEEK_CURRENT 1u
#define PIO_FILE_SEEK_END 2u

/* Drive types of an engine path. */
#define PIO_FILE_DRIVE_SHARED 0u /* "/a/" */
#define PIO_FILE_DRIVE_CARD 1u   /* "/c/" */
#define PIO_FILE_DRIVE_PLAIN 2u

typedef struct PIO_FileMgr PIO_FileMgr; /* carries nothing; passed to every primitive */
typedef FILE PIO_FileHandle;

typedef struct PIO_File {
    PLang_Char *path;   /* owned, NUL-terminated UTF-8 */
    uintptr_t reserved; /* read by no operation */
} PIO_File;

/* Filled by PIO_FILE_GET_INFO_Ex: the name area is left as it was. */
typedef struct PIO_FileInfoEx {
    PLang_Char name[256];
    uint32_t size; /* low 32 bits of the platform's size */
} PIO_FileInfoEx;

/* Output of PIO_File_getFileInfo. */
typedef struct PIO_FileInfo {
    uint8_t flag;  /* 0 */
    uint32_t word; /* 0 */
    uint32_t size;
} PIO_FileInfo;

/* The layer's file-manager token, made by PIO_initPIO. */
DM_Status PIO_File_initFile(void);
DM_Status PIO_File_uninitFile(void);
PIO_FileMgr *PIO_File_getFileMgr(void);

/* Paths in the data directory, mapped to this host: the directory followed
 * by name (which may be empty). New strings for the caller to free with
 * PLang_String_destoryString / PLang_UString_destoryUString. */
DM_Status PIO_DataDir_getPath(const PLang_Char *name, PLang_Char **out);
DM_Status PIO_DataDir_getUPath(const PLang_Char *name, PLang_UChar **out);

/* Path objects. */
DM_Status PIO_File_createFile(const PLang_UChar *path, uint32_t length, PIO_File **file);
DM_Status PIO_File_createFile_fromPath(const PLang_Char *path, uint32_t length, PIO_File **file);
DM_Status PIO_File_destroyFile(PIO_File *file);
DM_Status PIO_File_getFileDriveType(const PLang_UChar *path, uint32_t *type);
int32_t PIO_File_exists(const PIO_File *file);
/* 0 when the file can be opened for reading, 1 when not. */
int32_t PIO_File_isFileExisting(const PLang_UChar *path);
DM_Status PIO_File_createNewFile(const PIO_File *file);
DM_Status PIO_File_delete(const PIO_File *file);
DM_Status PIO_File_deleteFile(const PLang_UChar *path);
DM_Status PIO_File_renameFile(const PLang_UChar *oldPath, const PLang_UChar *newPath);
DM_Status PIO_File_renamePropFile(const PLang_UChar *oldPath, const PLang_UChar *newPath);
DM_Status PIO_File_renameDirectory(const PLang_Char *oldPath, const PLang_Char *newPath);
DM_Status PIO_File_truncate(const PIO_File *file, uint32_t length);
DM_Status PIO_FileUtil_truncate(PIO_FileHandle *handle, uint32_t length);
DM_Status PIO_File_getFileInfo(const PIO_File *file, PIO_FileInfo *info);
DM_Status PIO_File_mkdir(const PIO_File *file);
DM_Status PIO_File_mkdirs(const PIO_File *file);
DM_Status PIO_File_mkdir_Ex(const PLang_Char *path);
DM_Status PIO_File_rmdir(const PIO_File *file);
DM_Status PIO_File_rmdir_Ex(const PLang_Char *path);
/* The platform path up to and including its last '/'. A null *out is
 * allocated; a given one's capacity (terminator included) comes in through
 * *length (107 when it is too small). *length receives the byte count. */
DM_Status PIO_File_getParent(const PIO_File *file, PLang_Char **out, uint32_t *length);
DM_Status PIO_File_getPath(const PIO_File *file, PLang_Char **out, uint32_t *length);
/* The whole platform path as a new UTF-16 string. */
DM_Status PIO_File_getName(const PIO_File *file, PLang_UChar **out, uint32_t *length);
/* Listing a directory is not supported: 116. */
DM_Status PIO_File_listFilesItrInit(const PIO_File *file);
DM_Status PIO_File_fileIteratorInit(const PIO_File *file);
DM_Status PIO_File_listFilesItrNext(const PIO_File *file, PIO_File **next);
DM_Status PIO_File_fileIterateNext(const PIO_File *file, PIO_File **next);

/* Exported, called by nothing in the client. */
DM_Status PIO_File_getParentFile(const PIO_File *file, PIO_File **parent);
DM_Status PIO_File_convertToPUChar(const PIO_File *file, PLang_UChar **out, uint32_t *length);
DM_Status FileAlreadyExists(const PLang_UChar *path);
DM_Status PIO_File_createFileWithParent(const PLang_UChar *parent, const PLang_UChar *name, PIO_File **file);
DM_Status PIO_File_createFileWithParentFile(const PIO_File *parent, const PLang_UChar *name, PIO_File **file);

/* Platform primitives. */
PIO_FileHandle *PIO_FILE_OPEN(PIO_FileMgr *mgr, const PLang_Char *path, uint32_t mode);
DM_Status PIO_FILE_CHECK(PIO_FileMgr *mgr, const PLang_Char *path);
DM_Status PIO_FILE_RELEASE(PIO_FileHandle *handle);
uint32_t PIO_FILE_READ(PIO_FileHandle *handle, void *buffer, int32_t n);
uint32_t PIO_FILE_WRITE(PIO_FileHandle *handle, const void *buffer, uint32_t n);
DM_Status PIO_FILE_SEEK(PIO_FileHandle *handle, uint32_t origin, int32_t offset);
/* The position, or 125 on failure. */
uint32_t PIO_FILE_TELL(PIO_FileHandle *handle);
DM_Status PIO_FILE_TRUNCATE(PIO_FileHandle *handle, uint32_t length);
DM_Status PIO_FILE_REMOVE(PIO_FileMgr *mgr, const PLang_Char *path);
DM_Status PIO_FILE_RENAME(PIO_FileMgr *mgr, const PLang_Char *oldPath, const PLang_Char *newPath);
DM_Status PIO_FILE_GET_INFO_Ex(const PLang_Char *path, PIO_FileInfoEx *info);
int32_t PIO_FILE_GET_LAST_ERROR(PIO_FileMgr *mgr, PIO_FileHandle *handle);
DM_Status PIO_FILE_MAKE_DIR(PIO_FileMgr *mgr, const PLang_Char *path);
DM_Status PIO_FILE_REMOVE_DIR(PIO_FileMgr *mgr, const PLang_Char *path);
/* Directory enumeration is not available: 0 and no entry. */
DM_Status PIO_FILE_INIT_ENUM(PIO_FileMgr *mgr, const PLang_Char *path);
DM_Status PIO_FILE_NEXT_ENUM(PIO_FileMgr *mgr, PLang_Char **entry);
DM_Status PIO_FILE_RELEASE_FILEMANAGER(PIO_FileMgr *mgr);

DM_END_DECLS

#endif
