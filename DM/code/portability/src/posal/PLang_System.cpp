// Time, local time and the current locale.
#include "Posal.h"
#include "PLang_Status.h"

#include <stdlib.h>
#include <time.h>

namespace {

// Answers time queries through the C library and keeps one process-wide locale record. Locale
// records hold pointers to the caller's texts, not copies, so those texts must outlive the record.
// PLang_Locale_initLocale fills the shared record; before that its texts are null. Changing the
// current locale rewrites the same record in place, so pointers obtained earlier from
// PLang_Locale_getCurrentLocale show the new values.
PLang_Locale gLocale;

// Local calendar time of a record's first seven fields (low 16 bits each).
time_t localSeconds(const PLang_TimeRecord &r)
{
    struct tm t = {};
    t.tm_sec = static_cast<int16_t>(r.second);
    t.tm_min = static_cast<int16_t>(r.minute);
    t.tm_hour = static_cast<int16_t>(r.hour);
    t.tm_mday = static_cast<int16_t>(r.day);
    t.tm_mon = static_cast<int16_t>(r.month);
    t.tm_year = static_cast<int16_t>(r.year);
    t.tm_wday = static_cast<int16_t>(r.weekday);
    // A negative value lets mktime decide whether daylight saving applies on that date.
    t.tm_isdst = -1;
    return mktime(&t);
}

// Shared body of the three text getters; the member pointer picks the field. The caller receives
// the stored pointer and must not free it.
DM_Status field(const PLang_Locale *locale, const PLang_Char *PLang_Locale::*member, const PLang_Char **text)
{
    if (locale == nullptr || text == nullptr)
        return PLANG_E_NULL;
    *text = locale->*member;
    return PLANG_OK;
}

} // namespace

extern "C" {

DM_Status PLang_System_getCurrentTime(int64_t *seconds)
{
    if (seconds == nullptr)
        return PLANG_E_NULL;
    *seconds = static_cast<int64_t>(time(nullptr));
    return PLANG_OK;
}

DM_Status PLang_System_localTime(int64_t seconds, PLang_LocalTime *fields)
{
    if (fields == nullptr)
        return PLANG_E_NULL;
    time_t t = static_cast<time_t>(seconds);
    struct tm local;
    // The reentrant form writes into the local variable, so threads do not share a result buffer.
    // It fails when the year does not fit struct tm.
    if (localtime_r(&t, &local) == nullptr)
        return PLANG_FAILURE;
    // The values keep struct tm's conventions: years count from 1900 and months from 0, so March
    // 2021 is stored as year 121, month 2.
    fields->year = static_cast<uint16_t>(local.tm_year);
    fields->month = static_cast<uint16_t>(local.tm_mon);
    fields->day = static_cast<uint16_t>(local.tm_mday);
    fields->hour = static_cast<uint16_t>(local.tm_hour);
    fields->minute = static_cast<uint16_t>(local.tm_min);
    fields->second = static_cast<uint16_t>(local.tm_sec);
    fields->weekday = static_cast<uint16_t>(local.tm_wday);
    return PLANG_OK;
}

DM_Status PLang_System_localTimeDifference(const PLang_TimeRecord *a, const PLang_TimeRecord *b, int64_t *seconds)
{
    if (a == nullptr || b == nullptr || seconds == nullptr)
        return PLANG_E_NULL;
    // Both records are read in the device's own time zone; their offsets enter separately in the
    // next step.
    int64_t difference = static_cast<int64_t>(localSeconds(*a)) - static_cast<int64_t>(localSeconds(*b));
    *seconds = difference + (static_cast<int64_t>(a->offset) - b->offset) * 60;
    return PLANG_OK;
}

DM_Status PLang_System_getUptime(uint32_t *value) { return value == nullptr ? PLANG_E_NULL : PLANG_OK; }

DM_Status PLang_System_getLocalTimeOffset(int32_t *hours, int32_t *minutes)
{
    return hours == nullptr || minutes == nullptr ? PLANG_E_NULL : PLANG_OK;
}

DM_Status PLang_System_getDeviceInfo(void) { return PLANG_E_UNSUPPORTED; }
DM_Status PLang_System_uninitDeviceInfo(void) { return PLANG_OK; }

DM_Status PLang_Locale_initLocale(void)
{
    gLocale = {"en", "India", "Bangalore"};
    return PLANG_OK;
}

DM_Status PLang_Locale_uninitLocale(void) { return PLANG_OK; }

DM_Status PLang_Locale_getCurrentLocale(PLang_Locale **locale)
{
    if (locale == nullptr)
        return PLANG_E_NULL;
    *locale = &gLocale;
    return PLANG_OK;
}

DM_Status PLang_Locale_createLocale(const PLang_Char *language, const PLang_Char *country, const PLang_Char *variant,
                                    PLang_Locale **locale)
{
    if (language == nullptr || country == nullptr || variant == nullptr || locale == nullptr)
        return PLANG_E_NULL;
    // The pointer behind locale is input as well as output: null asks for a new record, anything
    // else is overwritten in place. Callers must therefore set it before the call.
    PLang_Locale *l = *locale;
    if (l == nullptr) {
        l = static_cast<PLang_Locale *>(calloc(1, sizeof *l));
        if (l == nullptr)
            return PLANG_E_NO_MEMORY;
    }
    *l = {language, country, variant};
    *locale = l;
    return PLANG_OK;
}

DM_Status PLang_Locale_changeCurrentLocale(const PLang_Char *language, const PLang_Char *country,
                                           const PLang_Char *variant)
{
    // Passing the address of the shared record selects the overwrite path, so nothing is
    // allocated. A null text is refused and leaves the current locale unchanged.
    PLang_Locale *current = &gLocale;
    return PLang_Locale_createLocale(language, country, variant, &current);
}

DM_Status PLang_Locale_getLanguage(const PLang_Locale *l, const PLang_Char **t) { return field(l, &PLang_Locale::language, t); }
DM_Status PLang_Locale_getCountry(const PLang_Locale *l, const PLang_Char **t) { return field(l, &PLang_Locale::country, t); }
DM_Status PLang_Locale_getVariant(const PLang_Locale *l, const PLang_Char **t) { return field(l, &PLang_Locale::variant, t); }

DM_Status PLang_Locale_destroyLocale(PLang_Locale *locale)
{
    if (locale == nullptr)
        return PLANG_E_NULL;
    // The shared record is static storage and must not reach free; destroying it is accepted and
    // leaves its contents in place.
    if (locale != &gLocale)
        free(locale);
    return PLANG_OK;
}

} // extern "C"
