/* Stateless DM utilities: validators for the value formats of the
 * management tree, IPv4 and hexadecimal conversions, minutes between clock
 * times and the last segment of a URI. Texts are UTF-16 unless the
 * parameter is a byte string. Validators answer 1 (valid) or 0. */
#ifndef PDS_DMUTIL_H
#define PDS_DMUTIL_H

#include "DM_Types.h"

DM_BEGIN_DECLS

/* A clock time; the date fields are carried but not used by the minutes. */
typedef struct PDS_DMUtil_ClockTime {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
} PDS_DMUtil_ClockTime;

/* Byte order of the IPv4 conversions: the first dotted part in the most
 * significant byte; any other value puts it in the least significant one. */
#define PDS_DMUTIL_IP_FIRST_PART_HIGH 1u

int32_t PDS_DMUtil_IsDigit(PLang_UChar unit);
/* 114 for null; 1 for an empty string or one of "0"-"9" only; else 0. */
int32_t PDS_DMUtil_string_isDigit(const PLang_Char *text);
/* 1 when a dotted IPv4 part is in range for its position (1 to 4): the
 * first below 224, the others below 256; 0 otherwise. */
int32_t PDS_DMUtil_IsIPAddrInValidRange(uint32_t value, uint32_t position);
int32_t PDS_DMUtil_IsValidIPAddr(const PLang_UChar *text);
int32_t PDS_DMUtil_number_IsValidNumber(const PLang_UChar *text);
int32_t PDS_DMUtil_IsValidPhone(const PLang_UChar *text);
/* HHMM or HHMMSS. */
int32_t PDS_isValidTime(const PLang_UChar *text);
int32_t PDS_isValidTime_getJulian(const PLang_UChar *text, uint32_t *hour, uint32_t *minute, uint32_t *second);
/* DDMM followed by the year (up to four digits, 0 when absent). */
int32_t PDS_isValidDate(const PLang_UChar *text);
int32_t PDS_isValidDate_getJulian(const PLang_UChar *text, uint32_t *day, uint32_t *month, uint32_t *year);

/* 0 to 9, A to F, a to f; anything else 0. */
uint32_t PDS_DMUtil_HexCharToDecimal(PLang_Char c);
/* Reads from the last character back to the first "x" or "X"; characters
 * that are no hexadecimal digit count as 0. */
DM_Status PDS_DMUtil_HexStrToDecimal(const PLang_Char *text, uint64_t *value);
/* Upper-case digits, no prefix, no leading zeros; a new text. */
DM_Status PDS_DMUtil_decimalToHexaStr(uint32_t value, PLang_UChar **out);
/* "%03d.%03d.%03d.%03d" of the four bytes in the given order; a new text. */
DM_Status PDS_DMUtil_IPToPWchar(uint32_t value, PLang_UChar **out, uint32_t byteOrder);
/* 1 and the value for a valid dotted text, 0 otherwise. */
int32_t PDS_DMUtil_PWcharIPTopuintIP(const PLang_UChar *text, uint32_t *value, uint32_t byteOrder);
/* Assembles the dotted parts without validating them; an empty part
 * leaves the value as it was. */
DM_Status PDS_DMUtil_getpuintIP(const PLang_UChar *text, uint32_t *value, uint32_t byteOrder);
/* Whole minutes from the earlier to the later clock time, the later one
 * taken as the next day when it reads earlier. */
DM_Status PDS_DMUtil_getTimeDiffInMin(const PDS_DMUtil_ClockTime *later, const PDS_DMUtil_ClockTime *earlier,
                                      uint16_t *minutes);
/* The part after the last "/" as a new text; 117 when there is no "/". */
DM_Status PDS_DMUtil_GetLastNode(const PLang_UChar *uri, PLang_UChar **out, uint32_t *length);

DM_END_DECLS

#endif
