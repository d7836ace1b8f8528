/* Stateless DM utilities: IPv4 part ranges and hexadecimal text. */
#ifndef PDS_DMUTIL_H
#define PDS_DMUTIL_H

#include "DM_Types.h"

DM_BEGIN_DECLS

/* 1 when a dotted IPv4 part is in range for its position (1 to 4): the
 * first below 224, the others below 256; 0 otherwise. */
int32_t PDS_DMUtil_IsIPAddrInValidRange(uint32_t value, uint32_t position);
/* 0 to 9, A to F, a to f; anything else 0. */
uint32_t PDS_DMUtil_HexCharToDecimal(PLang_Char c);
/* Reads from the last character back to the first "x" or "X"; characters
 * that are no hexadecimal digit count as 0. */
DM_Status PDS_DMUtil_HexStrToDecimal(const PLang_Char *text, uint64_t *value);

DM_END_DECLS

#endif
