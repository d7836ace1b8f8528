// The download descriptor parser: the pull parser's events over the
// descriptor file, each known element stored once with its length rule.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "MHA_ILogger.h"
#include "PDS_OmaDL.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "PXML_PullParser.h"
#include "TIO.h"

namespace {

// Turns an OMA Download descriptor file into an OMADL_DD record. DM_OMA_OTA_xmlDd_parse allocates
// the value buffers, opens a pull parser and drives it through runEvents and loop; startTag pairs
// a tag with its text and hands both to OMADL_DD_HandleElement, which applies the element's own
// rule and fills the record. The first error ends the parse, and a size, an object URI and a media
// type must be there at the end. The buffers stay with the record, so the caller has to finish
// with DM_OMADL_DD_DestroyParser, after a failed parse too.
const char *const kSourceChar[] = {"media",   "objectURI",   "size",    "type",    "name",
                                   "DDVersion", "vendor",    "description", "installNotifyURI",
                                   "nextURL", "infoURL",     "iconURI", "installParam",
                                   "progressiveDownloadFlag", nullptr};
const char *const kMimeTypes[] = {"application/octet-stream", nullptr};
const char *const kVersions[] = {"1.0", "1.1", "1.2", nullptr};

// Longest value in bytes, terminator not counted, indexed by entry number and not by element
// number. allocEntries uses a figure only where the record's own maxLength is 0.
const uint32_t kDefaultMax[OMADL_DD_ENTRIES] = {40, 10, 1024, 1024, 1024, 40, 192, 1500, 192, 1024, 1024, 255, 40};

// Element number (1-14) to record entry; media has none.
int entryOf(uint32_t element)
{
    // Slots 0 and 1 are -1 because 0 is no element and 1 is media; objectURI, the second name in
    // kSourceChar, is element 2. A number of 15 or more lies outside the table and gives -1 as
    // well.
    static const int map[] = {-1,
                              -1,
                              OMADL_DD_OBJECTURI,
                              OMADL_DD_SIZE,
                              OMADL_DD_TYPE,
                              OMADL_DD_NAME,
                              OMADL_DD_DDVERSION,
                              OMADL_DD_VENDOR,
                              OMADL_DD_DESCRIPTION,
                              OMADL_DD_INSTALLNOTIFYURI,
                              OMADL_DD_NEXTURL,
                              OMADL_DD_INFOURL,
                              OMADL_DD_ICONURI,
                              OMADL_DD_INSTALLPARAM,
                              OMADL_DD_PROGRESSIVEFLAG};
    return element < sizeof map / sizeof map[0] ? map[element] : -1;
}

bool inList(const char *const *list, const char *text)
{
    for (; *list != nullptr; ++list)
        if (std::strcmp(*list, text) == 0)
            return true;
    return false;
}

// Every "&amp;" becomes "&", again over the result until none is left. The
// pattern cannot overlap itself, so folding at the end of the output as it
// grows gives the same text as rescanning from the start, in one pass.
void unescapeAmp(char *text)
{
    // Works in place, as out never gets ahead of in. "&amp;amp;" shrinks to "&" after five bytes,
    // the remaining "amp;" makes it "&amp;" again, and the second fold leaves "&".
    size_t out = 0;
    for (size_t in = 0; text[in] != '\0'; ++in) {
        text[out++] = text[in];
        // Taking off four of the five bytes keeps the leading ampersand, so it can begin the next
        // match.
        while (out >= 5 && std::memcmp(text + out - 5, "&amp;", 5) == 0)
            out -= 4;
    }
    text[out] = '\0';
}

// The longest prefix of at most `max` bytes that does not end inside a
// UTF-8 sequence: the text goes on to Java, which would garble a cut one.
size_t utf8Cut(const char *text, size_t length, size_t max)
{
    if (length <= max)
        return length;
    // length is greater than max here, so text[max] is a real byte, the first to be dropped. If it
    // is a continuation byte, its sequence began earlier and the cut moves back. With "abc"
    // followed by C3 A9 and max 4, byte 4 is A9, the cut goes to 3 and "abc" remains.
    size_t cut = max;
    auto cont = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    size_t back = 0;
    // Three steps are enough, as a UTF-8 lead byte has at most three continuation bytes after it.
    while (cut > 0 && back < 3 && cont(cut)) {
        --cut;
        ++back;
    }
    // Bytes that are not a well-formed sequence are left as they came.
    return back == 3 && cont(cut) ? max : cut;
}

// Makes no check of its own: length must be at most e.maxLength, since allocEntries gave the
// buffer maxLength + 1 bytes.
void copyInto(OMADL_DDEntry &e, const char *text, size_t length)
{
    std::memcpy(e.value, text, length);
    e.value[length] = '\0';
}

DM_Status storeUri(OMADL_DDEntry &e, char *value)
{
    // The limit applies to the unescaped text, so this comes before the length is taken. It
    // changes the caller's buffer.
    unescapeAmp(value);
    size_t n = std::strlen(value);
    if (n > e.maxLength)
        return OMADL_E_INVALID;
    copyInto(e, value, n);
    return OMADL_OK;
}

// Takes decimal digits only, so a sign or a space around the number is malformed. Empty text
// passes here with size 0 and is refused by the last check in DM_OMA_OTA_xmlDd_parse, which looks
// at the stored text.
DM_Status storeSize(OMADL_DD *dd, OMADL_DDEntry &e, const char *value)
{
    size_t n = std::strlen(value);
    if (n > e.maxLength)
        return OMADL_E_INVALID;
    // Summing in 64 bits lets the range test below see the true value of ten digits: 4294967295 is
    // kept, 4294967296 is refused.
    uint64_t size = 0;
    for (size_t i = 0; i < n; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return OMADL_E_MALFORMED;
        size = size * 10 + static_cast<uint64_t>(value[i] - '0');
    }
    // Ten digits reach past 32 bits; a wrapped size would pass every check.
    if (size > UINT32_MAX)
        return OMADL_E_INVALID;
    copyInto(e, value, n);
    dd->size = static_cast<uint32_t>(size);
    return OMADL_OK;
}

// The match is exact, so a listed type in other letter case or with a parameter behind it is
// refused too. An accepted type goes to mediaTypes; the entry's own value buffer stays empty.
DM_Status storeType(OMADL_DD *dd, const char *value)
{
    if (!inList(kMimeTypes, value)) {
        DM_LOG(MHA_MODULE_FOTA, 3, "OMADL_DD_XmlHandle_Type: errCode %d", OMADL_E_MEDIATYPE);
        return OMADL_E_MEDIATYPE;
    }
    for (uint32_t i = 0; i < dd->mediaTypeCount; ++i)
        if (std::strcmp(dd->mediaTypes[i], value) == 0)
            return OMADL_OK;
    if (dd->mediaTypeCount < OMADL_MAX_MEDIA_TYPES) {
        // The last byte of the slot is not written and ends the string, because
        // DM_OMA_OTA_xmlDd_parse zeroed the table beforehand.
        std::strncpy(dd->mediaTypes[dd->mediaTypeCount], value, OMADL_MEDIA_TYPE_LENGTH - 1);
        dd->mediaTypeCount++;
    }
    return OMADL_OK;
}

// Clearing taken as well lets the same record be parsed again; maxLength is kept.
void freeEntries(OMADL_DD *dd)
{
    for (auto &e : dd->entries) {
        std::free(e.value);
        e.value = nullptr;
        e.taken = 0;
    }
}

// Sets the maxima and allocates every value buffer; false frees them again.
bool allocEntries(OMADL_DD *dd)
{
    // The record may still hold the buffers of an earlier parse. Its value pointers must therefore
    // be null or from the heap on entry, so a new record has to be initialised first.
    freeEntries(dd);
    for (int i = 0; i < OMADL_DD_ENTRIES; ++i) {
        OMADL_DDEntry &e = dd->entries[i];
        if (e.maxLength == 0)
            e.maxLength = kDefaultMax[i];
        // Zeroed memory makes each value an empty string, so an element that never came reads as
        // "".
        e.value = static_cast<char *>(std::calloc(static_cast<size_t>(e.maxLength) + 1, 1));
        if (e.value == nullptr) {
            freeEntries(dd);
            return false;
        }
    }
    return true;
}

// The parser together with the event last taken from it; ev means something only after next() has
// returned true. Once set, noMemory stays set, so runEvents can still see the cause after the loop
// has given up.
struct Events {
    PXML_PullParser *p;
    uint32_t ev = 0;
    bool noMemory = false;

    bool next()
    {
        DM_Status st = PXML_PULLPARSER_OPS(p)->next(p, &ev);
        noMemory = noMemory || st == PXML_E_NO_MEMORY;
        return st == PLANG_OK;
    }

    // The current tag's name or text as 8-bit text, owned by the caller.
    char *name()
    {
        PLang_Char *s = nullptr;
        uint32_t n = 0;
        if (PXML_PULLPARSER_OPS(p)->getNameBytes(p, &s, &n) != PLANG_OK)
            return nullptr;
        return s;
    }
    char *text()
    {
        PLang_Char *s = nullptr;
        uint32_t n = 0;
        if (PXML_PULLPARSER_OPS(p)->getTextBytes(p, &s, &n) != PLANG_OK)
            return nullptr;
        // Success without a text counts as an empty string, which leaves null to mean failure
        // alone.
        if (s == nullptr)
            s = static_cast<PLang_Char *>(std::calloc(1, 1));
        return s;
    }
};

bool isText(uint32_t ev) { return ev == PXML_TEXT; }

// Stores the current text event as `element`; 7 when it cannot be read.
DM_Status storeCurrent(Events &e, uint32_t element, OMADL_DD *dd)
{
    char *value = e.text();
    if (value == nullptr)
        return OMADL_E_INTERNAL;
    DM_Status st = OMADL_DD_HandleElement(element, value, dd);
    std::free(value);
    return st;
}

// Whether the start tag the events stand on is `want` (1) or another (0);
// -1 when its name could not be had.
int innerTagIs(Events &e, const char *want)
{
    char *inner = e.name();
    if (inner == nullptr)
        return -1;
    const bool same = strcasecmp(inner, want) == 0;
    std::free(inner);
    return same ? 1 : 0;
}

// The events after a start tag; on return e.ev is the event the loop goes
// on with, and `advance` says whether the loop must take the next one first.
DM_Status startTag(Events &e, OMADL_DD *dd, bool &advance)
{
    advance = true;
    char *name = e.name();
    if (name == nullptr)
        return OMADL_E_INTERNAL;
    DM_Status st = OMADL_OK;
    // objectURI and vendor are handled apart because their text may sit one tag deeper. They match
    // in any letter case, while the names looked up in kSourceChar must match exactly.
    if (strcasecmp(name, "objectURI") == 0) {
        std::free(name);
        if (!e.next())
            return OMADL_E_MALFORMED;
        // The URI may stand directly in objectURI or inside a server tag; any other inner tag is
        // malformed.
        if (e.ev == PXML_START_TAG) {
            const int server = innerTagIs(e, "server");
            if (server < 0)
                return OMADL_E_INTERNAL;
            if (server == 0 || !e.next() || !isText(e.ev))
                return OMADL_E_MALFORMED;
        } else if (e.ev != PXML_TEXT && e.ev != PXML_CDSECT) {
            return OMADL_E_MALFORMED;
        }
        return storeCurrent(e, OMADL_EL_OBJECTURI, dd);
    }
    if (strcasecmp(name, "vendor") == 0) {
        std::free(name);
        if (!e.next())
            return OMADL_E_MALFORMED;
        // An inner name tag has to be consumed here: left to the loop, it would be stored as the
        // descriptor's own name element.
        if (e.ev == PXML_START_TAG) {
            const int isName = innerTagIs(e, "name");
            if (isName < 0)
                return OMADL_E_INTERNAL;
            if (isName == 1 && !e.next())
                return OMADL_E_MALFORMED;
        }
        if (isText(e.ev))
            return storeCurrent(e, OMADL_EL_VENDOR, dd);
        // The event in hand may be a start tag that the loop still has to handle, so it must not
        // be skipped.
        advance = false;
        return OMADL_OK;
    }
    // An element number is the position in kSourceChar plus one, so "size" at index 2 is 3, and 0
    // means not found. The table's order must agree with the OMADL_EL_ constants and the map in
    // entryOf.
    uint32_t element = 0;
    for (uint32_t i = 0; kSourceChar[i] != nullptr; ++i)
        if (std::strcmp(kSourceChar[i], name) == 0)
            element = i + 1;
    // Only the tag itself is passed over: the loop ignores its text, but known tags inside it are
    // still stored.
    if (element == 0) {
        DM_LOG(MHA_MODULE_FOTA, 4, "DM_OMA_OTA_xmlDd_parse(): unknown element %s skipped", name);
        std::free(name);
        return OMADL_OK;
    }
    std::free(name);
    if (!e.next())
        return OMADL_E_MALFORMED;
    // Text right after media, such as a line break, comes this way too; it has no entry, so
    // OMADL_DD_HandleElement drops it and returns OMADL_OK.
    if (isText(e.ev))
        return storeCurrent(e, element, dd);
    // media is the container, so another start tag may follow it at once. The other elements may
    // be empty but may not hold a tag.
    if (element != OMADL_EL_MEDIA && e.ev != PXML_END_TAG)
        return OMADL_E_MALFORMED;
    advance = false;
    return st;
}

DM_Status loop(Events &e, OMADL_DD *dd)
{
    if (!e.next())
        return OMADL_E_MALFORMED;
    for (;;) {
        // The end of the document is the only successful way out; running out of events before it
        // is malformed.
        if (e.ev == PXML_END_DOCUMENT)
            return OMADL_OK;
        bool advance = true;
        if (e.ev == PXML_START_TAG) {
            DM_Status st = startTag(e, dd, advance);
            if (st != OMADL_OK)
                return st;
        }
        if (advance && !e.next())
            return OMADL_E_MALFORMED;
    }
}

// A parser that ran out of memory read no malformed descriptor.
DM_Status runEvents(PXML_PullParser *parser, OMADL_DD *dd)
{
    Events e{parser};
    DM_Status st = loop(e, dd);
    return st != OMADL_OK && e.noMemory ? OMADL_E_INTERNAL : st;
}

// Sets *out only on success, and the caller must then destroy the parser. On failure the parser is
// destroyed here.
DM_Status openParser(const char *path, PXML_PullParser **out)
{
    PXML_PullParser *parser = nullptr;
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &parser) != PLANG_OK || parser == nullptr)
        return OMADL_E_INTERNAL;
    PXML_PullParserParameter *param = nullptr;
    PLang_UChar *upath = nullptr;
    uint32_t ulen = 0;
    DM_Status st = PXML_PULLPARSER_OPS(parser)->getParameter(parser, &param);
    if (st == PLANG_OK && param != nullptr) {
        // Texts come whole with their references replaced.
        param->checkWellFormed = 1;
        param->entityMode = 2;
    } else {
        st = OMADL_E_INTERNAL;
    }
    if (st == PLANG_OK)
        st = PLang_UString_createUStringFromCharset(path, static_cast<uint32_t>(std::strlen(path)),
                                                    PLANG_CHARSET_UTF8, &upath, &ulen);
    if (st == PLANG_OK)
        st = PXML_PULLPARSER_OPS(parser)->setInputSourceFileName(parser, upath);
    PLang_UString_destoryUString(upath);
    if (st != PLANG_OK) {
        PXML_PULLPARSER_OPS(parser)->destroyPullParser(parser);
        return OMADL_E_INTERNAL;
    }
    *out = parser;
    return OMADL_OK;
}

} // namespace

extern "C" {

DM_Status OMADL_DD_HandleElement(uint32_t element, char *value, OMADL_DD *dd)
{
    DM_LOG(MHA_MODULE_FOTA, 5, "Entering OMADL_DD_HandleElement() enumType =%d", static_cast<int>(element));
    if (value == nullptr || dd == nullptr)
        return OMADL_E_INTERNAL;
    int index = entryOf(element);
    if (index < 0)
        return OMADL_OK;
    OMADL_DDEntry &e = dd->entries[index];
    // The first occurrence wins and a repeated element is ignored without an error. An entry
    // without a buffer is ignored too, so the record must have been through allocEntries.
    if (e.taken || e.value == nullptr)
        return OMADL_OK;
    e.taken = 1;
    DM_Status st = OMADL_OK;
    switch (element) {
    case OMADL_EL_OBJECTURI:
        st = storeUri(e, value);
        break;
    case OMADL_EL_INSTALLNOTIFYURI:
    case OMADL_EL_NEXTURL:
    case OMADL_EL_INFOURL:
    case OMADL_EL_ICONURI:
        st = storeUri(e, value);
        if (st != OMADL_OK)
            DM_LOG(MHA_MODULE_FOTA, 3, "OMADL_DD_XmlHandle_URI: errCode %d", static_cast<int>(st));
        break;
    case OMADL_EL_SIZE:
        st = storeSize(dd, e, value);
        break;
    case OMADL_EL_TYPE:
        st = storeType(dd, value);
        break;
    case OMADL_EL_NAME:
    case OMADL_EL_DESCRIPTION:
    case OMADL_EL_VENDOR:
        // These descriptive texts are cut to fit, whereas an overlong URI or install parameter is
        // refused, since a shortened one would be a different value.
        copyInto(e, value, utf8Cut(value, std::strlen(value), e.maxLength));
        break;
    case OMADL_EL_DDVERSION:
        if (!inList(kVersions, value)) {
            st = OMADL_E_DDVERSION;
            DM_LOG(MHA_MODULE_FOTA, 3, "OMADL_DD_XmlHandle_DDVersion: errCode %d", static_cast<int>(st));
        } else {
            copyInto(e, value, std::strlen(value));
        }
        break;
    case OMADL_EL_INSTALLPARAM:
        DM_LOG(MHA_MODULE_FOTA, 5, "Entering OMADL_DD_XmlHandle_InstallParam()");
        if (std::strlen(value) > e.maxLength) {
            st = OMADL_E_INVALID;
            DM_LOG(MHA_MODULE_FOTA, 3, "OMADL_DD_XmlHandle_InstallParam: errCode %d", static_cast<int>(st));
        } else {
            copyInto(e, value, std::strlen(value));
        }
        break;
    case OMADL_EL_PROGRESSIVEFLAG:
        if (std::strlen(value) > e.maxLength) {
            st = OMADL_E_INVALID;
        } else {
            copyInto(e, value, std::strlen(value));
            // Only the exact text "TRUE" sets the flag; "true" is stored as the value but leaves
            // the flag at 0.
            dd->progressive = std::strcmp(value, "TRUE") == 0 ? 1 : 0;
        }
        break;
    default:
        break;
    }
    return st;
}

void DM_OMADL_DD_DestroyParser(OMADL_DD *dd)
{
    if (dd != nullptr)
        freeEntries(dd);
}

DM_Status DM_OMA_OTA_xmlDd_parse(const char *path, OMADL_DD *dd)
{
    if (path == nullptr || dd == nullptr)
        return OMADL_E_INTERNAL;
    if (!allocEntries(dd))
        return OMADL_E_INTERNAL;
    dd->mediaTypeCount = 0;
    std::memset(dd->mediaTypes, 0, sizeof dd->mediaTypes);
    dd->size = 0;
    dd->progressive = 0;
    TIO_FileInfo info = {};
    // Only the return code is used: a path whose information cannot be read fails before a parser
    // is created.
    if (TIO_GET_INFO_Ex(path, &info) != 0)
        return OMADL_E_INTERNAL;
    PXML_PullParser *parser = nullptr;
    DM_Status st = openParser(path, &parser);
    if (st != OMADL_OK)
        return st;
    st = runEvents(parser, dd);
    PXML_PULLPARSER_OPS(parser)->destroyPullParser(parser);
    if (st != OMADL_OK)
        return st;
    // The type is looked up in mediaTypes because storeType leaves its entry buffer empty.
    if (dd->entries[OMADL_DD_SIZE].value[0] == '\0' || dd->entries[OMADL_DD_OBJECTURI].value[0] == '\0' ||
        dd->mediaTypes[0][0] == '\0')
        return OMADL_E_INVALID;
    return OMADL_OK;
}

} // extern "C"
