/* Stateless character classes, name tests and small string helpers of the
 * XML library. Character tests take one UTF-16 unit and the document's
 * version (0 XML 1.0, 1 XML 1.1) and answer 1 or 0; supplementary
 * characters never pass a name test (the parser judges surrogate pairs in
 * text itself). */
#ifndef PXML_UTILS_H
#define PXML_UTILS_H

#include "DM_Types.h"

DM_BEGIN_DECLS

uint32_t PXML_Utils_isSpaceChar(PLang_UChar c);
uint32_t PXML_Utils_isSpaceByte(uint8_t c);
uint32_t PXML_Utils_isNewLineChar(PLang_UChar c);
uint32_t PXML_Utils_isContentChar(PLang_UChar c);
uint32_t PXML_Utils_isDigit(PLang_UChar c);
uint32_t PXML_Utils_isLetter(PLang_UChar c, uint32_t version);
uint32_t PXML_Utils_isNameStartChar(PLang_UChar c, uint32_t version);
uint32_t PXML_Utils_isNameStartCharxml1p1(PLang_UChar c);
uint32_t PXML_Utils_isNameCharxml1p1(PLang_UChar c);
uint32_t PXML_Utils_isNCNameChar(PLang_UChar c, uint32_t version);
uint32_t PXML_Utils_isCharacter(PLang_UChar c, uint32_t version);
uint32_t PXML_Utils_isValidXMLDeclChar(const PLang_UChar *four);
uint32_t PXML_Utils_isValidPITargetChar(const PLang_UChar *four, uint32_t version);

uint32_t PXML_Utils_isQualifiedName(const PLang_UChar *s);
uint32_t PXML_Utils_isQualifiedPart(const PLang_UChar *s);
uint32_t PXML_Utils_isNCName(const PLang_UChar *s);
uint32_t PXML_Utils_isValidName(const PLang_UChar *s);
uint32_t PXML_Utils_isValidNMTOKEN(const PLang_UChar *s);
uint32_t PXML_Utils_isValidNameTokens(const PLang_UChar *s, uint32_t *count);
uint32_t PXML_Utils_isValidNMTOKENS(const PLang_UChar *s, uint32_t *count);
uint32_t PXML_Utils_isNormalizedString(const PLang_UChar *s);
uint32_t PXML_Utils_isToken(const PLang_UChar *s);
uint32_t PXML_Utils_isValidLanguageID(const PLang_UChar *s);
uint32_t PXML_Utils_isBoolean(const PLang_UChar *s);
uint32_t PXML_Utils_isValid_URL(const PLang_UChar *s);
uint32_t PXML_Utils_isEmptyString(const PLang_UChar *s);
uint32_t PXML_Utils_isEmptyBytes(const PLang_Char *s);

DM_Status PXML_Utils_getLocalName(const PLang_UChar *qname, PLang_UChar **out);
DM_Status PXML_Utils_getPrefix(const PLang_UChar *qname, PLang_UChar **out);
DM_Status PXML_Utils_stringtoken(const PLang_UChar *text, PLang_UChar ***tokens, uint32_t *count);
DM_Status PXML_Utils_destroyStrToken(PLang_UChar **tokens);
DM_Status PXML_Utils_normalizeLFs(PLang_Char **text);

/* Helpers of the DTD reader's 1,024-unit buffer. */
#define PXML_UTILS_DTD_BUFFER 1024u
DM_Status PXML_Utils_moveBy(uint32_t *position, int32_t step);
DM_Status PXML_Utils_peekAt(const PLang_UChar *buffer, uint32_t position, int32_t offset, PLang_UChar *out);
uint32_t PXML_Utils_hashString(const PLang_Char *s);

DM_END_DECLS

#endif
