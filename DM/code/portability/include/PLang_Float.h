/* Lexical forms of floating and decimal numbers (as XML Schema needs them)
 * and their comparison. Inputs are UTF-16; PLANG_TO_END lengths run to the
 * terminator. */
#ifndef PLANG_FLOAT_H
#define PLANG_FLOAT_H

#include "DM_Types.h"

DM_BEGIN_DECLS

DM_Status PLang_Float_parseFloat(const PLang_UChar *s, uint32_t len, float *value, uint32_t *count);
DM_Status PLang_Double_parseDouble(const PLang_UChar *s, uint32_t len, double *value, uint32_t *count);
/* The form without an exponent: value, fraction digits read, characters consumed. */
DM_Status PLang_Double_parseDoubleWithoutExp(const PLang_UChar *s, uint32_t len, double *value,
                                             uint32_t *fractionDigits, uint32_t *count);
/* -1, 0 or 1; +0 equals -0; NaN is above everything and equal to NaN. */
int32_t PLang_Float_compare(float a, float b);
int32_t PLang_Double_compare(double a, double b);
/* 1 for bitwise-equal non-NaN values and for +0 against -0. */
int32_t PLang_Float_equals(float a, float b);
int32_t PLang_Double_equals(double a, double b);

/* Up to 24 significant digits in three groups of 8, the last group lowest. */
typedef struct PLang_Decimal {
    uint32_t low;
    uint32_t middle;
    uint32_t high;
    uint32_t reserved;   /* 0 */
    uint8_t signScale;   /* bit 0: negative; bits 1-7: digits after the point */
    uint8_t digitCount;  /* significant digits */
} PLang_Decimal;

DM_Status PLang_Decimal_parseDecimal(const PLang_UChar *s, uint32_t len, PLang_Decimal *record, uint32_t *scale,
                                     uint32_t *digits);
int32_t PLang_Decimal_compare(PLang_Decimal a, PLang_Decimal b);

DM_END_DECLS

#endif
