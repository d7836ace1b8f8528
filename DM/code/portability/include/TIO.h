/* Thin stdio file helpers; paths are used as the caller gives them. File
 * errors are TBL codes (TBL_mapPlatformErrToTBL), the last one kept in
 * g_IO_File_Error. */
#ifndef TIO_H
#define TIO_H

#include "DM_Types.h"

DM_BEGIN_DECLS

typedef struct TIO_File TIO_File;

/* Only the fourth word is filled: the file's size. */
typedef struct TIO_FileInfo {
    uint32_t reserved[3];
    uint32_t size;
} TIO_FileInfo;

#define TIO_MODE_READ_WRITE_NEW 0 /* "w+" */
#define TIO_MODE_APPEND 1         /* "a" */
#define TIO_MODE_WRITE 3          /* "w"; any other mode reads */

extern int32_t g_IO_File_Error;

int32_t TBL_mapPlatformErrToTBL(int32_t err);

TIO_File *TIO_fopen(const char *path, int32_t mode);
int32_t TIO_fclose(TIO_File *file);
/* Returns the bytes read. */
uint32_t TIO_fread(void *buffer, uint32_t size, uint32_t count, TIO_File *file);
uint32_t TIO_fwrite(const void *buffer, uint32_t size, uint32_t count, TIO_File *file);
int32_t TIO_fseek(TIO_File *file, int32_t offset, int32_t whence);
int32_t TIO_fcheck(const char *path);
int32_t TIO_frename(const char *oldPath, const char *newPath);
int32_t TIO_fremove(const char *path);
int32_t TIO_FILE_TRUNCATE(const char *path, uint32_t length);
int32_t TIO_GET_INFO(void *unused, const char *path, TIO_FileInfo *info);
int32_t TIO_GET_INFO_Ex(const char *path, TIO_FileInfo *record);
int32_t TIO_fprintf(TIO_File *file, const char *format, ...);
int32_t TIO_fcopy(const char *destination, const char *source);

DM_END_DECLS

#endif
