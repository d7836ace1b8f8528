// The shared slot functions, for building the kinds' operation tables.
#pragma once
#include "PXML_PullParser.h"
extern "C" {
// Functions that return uint32_t give their answer directly and have no status to report, while
// those that return DM_Status keep the return value for the outcome and write the result through a
// pointer. All take the parser record first and have C linkage, so a changed signature has to be
// matched in each operation table that holds the function.
uint32_t PXML_PullParser_hasNext_FI(PXML_PullParser *p);
DM_Status PXML_PullParser_nextTag_FI(PXML_PullParser *p, uint32_t *event);
// The prefix comes without a length, so it has to be a zero-terminated UTF-16 string. This is the
// lookup by name; the index form further down walks the namespace records by position instead.
DM_Status PXML_PullParser_getNamespaceURIPrefix_FI(PXML_PullParser *p, const PLang_UChar *prefix, PLang_UChar **out);
uint32_t PXML_PullParser_isStartElement_FI(PXML_PullParser *p);
uint32_t PXML_PullParser_isEndElement_FI(PXML_PullParser *p);
uint32_t PXML_PullParser_isCharacters_FI(PXML_PullParser *p);
uint32_t PXML_PullParser_isWhiteSpace_FI(PXML_PullParser *p);
// Both keys are passed without lengths and so must be terminated. The prefix written in the
// document is not among the keys: the attribute is named by namespace and local name.
DM_Status PXML_PullParser_getAttributeValueNsLN_FI(PXML_PullParser *p, const PLang_UChar *ns, const PLang_UChar *ln, PLang_UChar **out);
// The count goes through the pointer because the return value carries the status. It bounds the
// index that the attribute getters below take.
DM_Status PXML_PullParser_getAttributeCount_FI(PXML_PullParser *p, uint32_t *count);
DM_Status PXML_PullParser_getAttributeNamespaceURIIndex_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
DM_Status PXML_PullParser_getAttributeLocalName_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
DM_Status PXML_PullParser_getAttributePrefix_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
DM_Status PXML_PullParser_getAttributeType_FI(PXML_PullParser *p, uint32_t *type);
DM_Status PXML_PullParser_getAttributeValueIndex_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
uint32_t PXML_PullParser_isAttributeSpecified_FI(PXML_PullParser *p, uint32_t index);
DM_Status PXML_PullParser_getNamespaceCount_FI(PXML_PullParser *p, uint32_t *count);
DM_Status PXML_PullParser_getNamespacePrefix_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
DM_Status PXML_PullParser_getNamespaceURIIndex_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
DM_Status PXML_PullParser_getEventType_FI(PXML_PullParser *p, uint32_t *event);
// The rule for which events carry a text is repeated inline in textEvent below, so the two have to
// change together.
uint32_t PXML_PullParser_hasText_FI(PXML_PullParser *p);
DM_Status PXML_PullParser_getText_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_getEncoding_FI(PXML_PullParser *p, PLang_UChar **out);
// Its rule is repeated inline in namedEvent below; a new event that carries a name has to be added
// in both places.
uint32_t PXML_PullParser_hasName_FI(PXML_PullParser *p);
DM_Status PXML_PullParser_getLocalName_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_getName_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_getAttributeName_FI(PXML_PullParser *p, uint32_t index, PLang_UChar **out);
DM_Status PXML_PullParser_getNamespaceURI_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_getPrefix_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_getVersion_FI(PXML_PullParser *p, PLang_UChar **out);
uint32_t PXML_PullParser_isStandalone_FI(PXML_PullParser *p);
uint32_t PXML_PullParser_standaloneSet_FI(PXML_PullParser *p);
DM_Status PXML_PullParser_getCharacterEncodingScheme_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_getPITarget_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_getPIData_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_getPublicId_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_getSystemId_FI(PXML_PullParser *p, PLang_UChar **out);
uint32_t PXML_PullParser_isCharEntity_FI(PXML_PullParser *p);
DM_Status PXML_PullParser_getDTDRootName_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_getInternalSubSet_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_getDecodedData_FI(PXML_PullParser *p, PLang_UChar **out);
DM_Status PXML_PullParser_setResolver_FI(PXML_PullParser *p, PXML_Resolver resolver);
DM_Status PXML_PullParser_setLocalDirectory_FI(PXML_PullParser *p, const PLang_UChar *directory);
DM_Status PXML_PullParser_setInputSourceFileName_FI(PXML_PullParser *p, const PLang_UChar *path);
DM_Status PXML_PullParser_getParameter_FI(PXML_PullParser *p, PXML_PullParserParameter **param);
// The length counts bytes, not UTF-16 units, and is given explicitly, so the input needs no
// terminator and may hold zero bytes, as UTF-16 encoded text does.
DM_Status PXML_PullParser_setInputSourceBuffer_FI(PXML_PullParser *p, const uint8_t *bytes, uint32_t length, uint32_t copy);
// Only the result is in bytes here; the two lookup keys stay terminated UTF-16, as in the plain
// form.
DM_Status PXML_PullParser_getAttributeValueNsLNBytes_FI(PXML_PullParser *p, const PLang_UChar *ns, const PLang_UChar *ln, PLang_Char **out, uint32_t *length);
// Unlike the other lookups, this one takes its key in bytes too, so a UTF-16 prefix cannot be
// passed on to it unchanged.
DM_Status PXML_PullParser_getURIBytes_FI(PXML_PullParser *p, const PLang_Char *prefix, PLang_Char **out, uint32_t *length);
uint32_t PXML_PullParser_isAttributeSpecifiedBytes_FI(PXML_PullParser *p, uint32_t index);
DM_Status PXML_PullParser_getNameBytes_FI(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
DM_Status PXML_PullParser_getNamespaceURIBYtes_FI(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
DM_Status PXML_PullParser_getTextBytes_FI(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
DM_Status PXML_PullParser_getPITargetBytes_FI(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
DM_Status PXML_PullParser_getPIDataBytes_FI(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
DM_Status PXML_PullParser_getDTDRootNameBytes_FI(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
DM_Status PXML_PullParser_getSystemIdBytes_FI(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
DM_Status PXML_PullParser_getPublicIdBytes_FI(PXML_PullParser *p, PLang_Char **out, uint32_t *length);
DM_Status PXML_PullParser_getAttributeNameBytes_FI(PXML_PullParser *p, uint32_t index, PLang_Char **out, uint32_t *length);
DM_Status PXML_PullParser_getAttributeValueIndexBytes_FI(PXML_PullParser *p, uint32_t index, PLang_Char **out, uint32_t *length);
DM_Status PXML_PullParser_getAttributeNamespaceURIIndexBytes_FI(PXML_PullParser *p, uint32_t index, PLang_Char **out, uint32_t *length);
// Two units of room are needed because a character above U+FFFF takes a surrogate pair: U+1F600
// becomes D83D DE00, whereas U+0041 is the single unit 0041. The count of units tells the two
// cases apart. The name comes with its length, so it can point into a larger buffer.
DM_Status pxml_charRefValue(const PLang_UChar *name, uint32_t n, uint32_t version, PLang_UChar out[2],
                            uint32_t *units);
// One unit of room is enough and no count is returned, since the characters XML predefines (<, >,
// &, ' and ") each fit in a single UTF-16 unit.
DM_Status pxml_predefinedValue(const PLang_UChar *name, uint32_t n, PLang_UChar *out);
void pxml_destroyNameSpaceInfo(PXML_NameSpaceInfo *ns);
}

namespace pxml {

// The events that carry a name, and those that carry a text: the rule of
// the hasName and hasText slots, for the getters that ask it on every call.
inline bool namedEvent(uint32_t ev)
{
    // The events are compared one by one, so this test does not depend on how the event constants
    // are ordered or on gaps between them.
    return ev == PXML_START_TAG || ev == PXML_END_TAG || ev == PXML_ENTITY_REF || ev == PXML_DOCDECL;
}
// This is a range test, so it relies on the numbering of the events: whatever is numbered from
// PXML_TEXT to PXML_COMMENT counts as carrying text. An event inserted between them would be
// accepted here without any change to this line.
inline bool textEvent(uint32_t ev) { return ev >= PXML_TEXT && ev <= PXML_COMMENT; }

} // namespace pxml
