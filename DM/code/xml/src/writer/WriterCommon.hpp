// Small helpers shared by the two stream writers.
#ifndef DM_XML_WRITER_COMMON_HPP
#define DM_XML_WRITER_COMMON_HPP

#include <stdlib.h>
#include <string.h>

#include <string>

#include "DM_Types.h"
#include "EntryGuard.hpp"
#include "PXML_Internal.hpp"
#include "PXML_StreamWriter.h"
#include "PXML_Utils.h"

struct PXML_StreamWriter;

namespace pxmlw {

using UStr = std::basic_string<PLang_UChar>;

inline uint32_t ulen(const PLang_UChar *s)
{
    uint32_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

inline UStr ascii(const char *s) { return UStr(s, s + strlen(s)); }

// A malloc'd, terminated copy of n units; null when memory runs out.
inline PLang_UChar *dup(const PLang_UChar *s, uint32_t n)
{
    auto *c = static_cast<PLang_UChar *>(malloc((static_cast<size_t>(n) + 1) * sizeof(PLang_UChar)));
    if (c != nullptr) {
        memcpy(c, s, n * sizeof(PLang_UChar));
        c[n] = 0;
    }
    return c;
}

inline bool xmlCodePoint(uint32_t c) { return pxml::isXmlChar(c, 0); }

// Every character XML 1.0 allows, surrogates only in pairs; the library's
// own character class, which is what our reader takes.
inline bool allXmlChars(const PLang_UChar *s, uint32_t n) { return pxml::allChars(s, n, 0); }

DM_Status writeStartElementNS(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *local,
                              const PLang_UChar *uri);
DM_Status writeAttributeNS(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *uri,
                           const PLang_UChar *local, const PLang_UChar *value);
DM_Status writeNamespace(PXML_StreamWriter *w, const PLang_UChar *prefix, const PLang_UChar *uri);
DM_Status writeDefaultNamespace(PXML_StreamWriter *w, const PLang_UChar *uri);

// PXML_StreamWriter_writeTextElement and _writeSteps as the writer's own
// calls, for a writer that has no quicker form of them.
DM_Status textElementCalls(PXML_StreamWriter *w, const PLang_UChar *name, const PLang_UChar *text);
DM_Status stepCalls(PXML_StreamWriter *w, const PXML_StreamWriter_Step *steps, uint32_t count);

// The steps in turn through a writer's three forms of them, each given
// the step and whether its name is kept; stops at the first failure.
template <typename Start, typename Text, typename End>
DM_Status runSteps(const PXML_StreamWriter_Step *steps, uint32_t count, Start &&start, Text &&text, End &&end)
{
    for (uint32_t i = 0; i < count; ++i) {
        const PXML_StreamWriter_Step &p = steps[i];
        const bool kept = (p.kind & PXML_STEP_KEPT_NAME) != 0;
        DM_Status st;
        switch (p.kind & ~PXML_STEP_KEPT_NAME) {
        case PXML_STEP_START:
            st = start(p, kept);
            break;
        case PXML_STEP_TEXT:
            st = text(p, kept);
            break;
        case PXML_STEP_END:
            st = end();
            break;
        default:
            st = PXML_E_STATE;
        }
        if (st != 0)
            return st;
    }
    return 0;
}

// Once memory ran out in the middle of a document a piece of it is lost,
// and the writer cannot tell which: every later write, the end of the
// document included, answers the same status, so that no caller takes a
// document with a hole in it for a whole one. lost is the writer's own
// record of it (null for a null writer).
template <typename F>
DM_Status guardedWrite(DM_Status *lost, F &&body) noexcept
{
    if (lost != nullptr && *lost != 0)
        return *lost;
    const DM_Status st = pxml::guarded(body);
    if (lost != nullptr && st == PXML_E_NO_MEMORY)
        *lost = st;
    return st;
}

template <typename F, F f, DM_Status *(*lost)(PXML_StreamWriter *)>
struct WriteEntry;

template <typename... A, DM_Status (*f)(PXML_StreamWriter *, A...), DM_Status *(*lost)(PXML_StreamWriter *)>
struct WriteEntry<DM_Status (*)(PXML_StreamWriter *, A...), f, lost> {
    static DM_Status call(PXML_StreamWriter *w, A... a) noexcept
    {
        return guardedWrite(w != nullptr ? lost(w) : nullptr, [&] { return f(w, a...); });
    }
};

} // namespace pxmlw

// The guarded form of a writing operation, for a writer's operation table;
// lostOf(writer) gives the writer's record of a lost piece.
#define PXML_WRITE_ENTRY(f) (&pxmlw::WriteEntry<decltype(&f), &f, &lostOf>::call)

#endif
