// Unit-wise case mapping of the UTF-16 tables, for the string operations.
#ifndef DM_PORTABILITY_UCHARCASE_HPP
#define DM_PORTABILITY_UCHARCASE_HPP

#include <stdint.h>

uint32_t PLang_UChar_upperUnit(uint32_t c);
uint32_t PLang_UChar_lowerUnit(uint32_t c);

#endif
