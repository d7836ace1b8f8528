/* Parsers for the XML Schema date and time forms and for the client's own
 * duration form ("1-02-03T04:05:06.789"), over UTF-16 text. Each parser
 * hands out a new zero-filled record that the caller frees with free();
 * a malformed or out-of-range value gives 109 and hands out nothing.
 * Lengths are PLANG_TO_END or the number of units available; a null
 * consumed pointer is allowed. */
#ifndef PLANG_DATE_H
#define PLANG_DATE_H

#include "DM_Types.h"

DM_BEGIN_DECLS

typedef struct PLang_Date {
    int32_t sign : 2; /* 1, -1 for a year written with '-', 0 without a year */
    uint32_t century : 7;
    uint32_t year;
    uint32_t month : 4;
    uint32_t day : 5;
    uint32_t hour : 6;
    uint32_t minute : 6;
    uint32_t second : 6;
    uint32_t fraction;
    uint32_t utc : 1;
    int32_t zoneSign : 2;
    uint32_t zoneHours : 5;
    uint32_t zoneMinutes : 6;
} PLang_Date;

typedef struct PLang_Duration {
    int32_t sign : 2;
    uint32_t years;
    uint32_t months;
    uint32_t days;
    uint32_t hours;
    uint32_t minutes;
    uint32_t seconds;
    double milliseconds;
} PLang_Duration;

extern const int32_t daysInMonth[12];
extern const int32_t daysInMonthLeap[12];

DM_Status PLang_Date_parseDateTime(const PLang_UChar *text, uint32_t length, PLang_Date **date, uint32_t *consumed);
DM_Status PLang_Date_parseDate(const PLang_UChar *text, uint32_t length, PLang_Date **date, uint32_t *consumed);
DM_Status PLang_Date_parseTime(const PLang_UChar *text, uint32_t length, PLang_Date **date, uint32_t *consumed);
DM_Status PLang_Date_parseGYear(const PLang_UChar *text, uint32_t length, PLang_Date **date, uint32_t *consumed);
DM_Status PLang_Date_parseGYearMonth(const PLang_UChar *text, uint32_t length, PLang_Date **date, uint32_t *consumed);
DM_Status PLang_Date_parseGMonth(const PLang_UChar *text, uint32_t length, PLang_Date **date, uint32_t *consumed);
DM_Status PLang_Date_parseGMonthDay(const PLang_UChar *text, uint32_t length, PLang_Date **date, uint32_t *consumed);
DM_Status PLang_Date_parseGDay(const PLang_UChar *text, uint32_t length, PLang_Date **date, uint32_t *consumed);
/* Reads a zone (Z, +hh:mm, -hh:mm) into an existing record; the text is
 * read to its terminator. */
DM_Status PLang_Date_parseTimeZone(const PLang_UChar *text, uint32_t length, PLang_Date *date, uint32_t *consumed);
DM_Status PLang_UString_parseDuration(const PLang_UChar *text, uint32_t length, PLang_Duration **duration,
                                      uint32_t *consumed);

DM_END_DECLS

#endif
