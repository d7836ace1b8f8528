// The built-in datatypes of the schema validator, their facets, and the
// checking of text against user simple types.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "PLang_Date.h"
#include "PLang_Float.h"
#include "PLang_Integer.h"
#include "PUtil_Base64Codec.h"
#include "PXML_Schema.hpp"
#include "PXML_Utils.h"

namespace pxs {

namespace {

// Checks text against the built-in datatypes and their facets, and resolves user simple types down
// to the built-in beneath them. checkSimpleValue recurses from a type to its base until it meets a
// built-in, whose name it reports through builtinName; on the way back, the restrictions test
// their own facets through checkValueWithBuiltInType. That function picks a table row, tests the
// written form, parses ordered types into a Value, then applies bounds, digit, length and
// enumeration facets. isEmptyAllowed walks the same type links to decide whether an element may go
// without text. The order of the families matters: those from kDec on are compared by value, the
// earlier ones as text.
enum Family { kText, kTokens, kBool, kHex, kB64, kDec, kFloat, kDouble, kLong, kULong, kInteger, kIntKind, kDur,
              kDate };

// One row of the type table. The family selects the parsing and comparing code, so several names
// can share one implementation.
struct Builtin {
    const char *name;
    Family family;
    int kind;   // integer kind, or date parser index
    // Returns non-zero to accept the text. Null means that no separate test of the written form is
    // made, and parsing or digit checks in the family's own branch do that work.
    uint32_t (*lexical)(const PLang_UChar *);
};

// Adapts a two-argument check to the table's one-argument signature. The count is dropped because
// checkValueWithBuiltInType counts the tokens itself when it needs a length.
uint32_t nameTokens(const PLang_UChar *s)
{
    uint32_t n = 0;
    return PXML_Utils_isValidNameTokens(s, &n);
}
uint32_t nmtokens(const PLang_UChar *s)
{
    uint32_t n = 0;
    return PXML_Utils_isValidNMTOKENS(s, &n);
}

// Searched from top to bottom by local name. For kDate rows the kind is an index into
// kDateParsers, so gYearMonth with 3 must stay in step with the fourth parser there; for kIntKind
// rows it is handed to the generic integer parser.
const Builtin kBuiltins[] = {
    {"string", kText, 0, nullptr},
    {"boolean", kBool, 0, PXML_Utils_isBoolean},
    {"decimal", kDec, 0, nullptr},
    {"float", kFloat, 0, nullptr},
    {"double", kDouble, 0, nullptr},
    {"duration", kDur, 0, nullptr},
    {"dateTime", kDate, 0, nullptr},
    {"time", kDate, 1, nullptr},
    {"date", kDate, 2, nullptr},
    {"gYearMonth", kDate, 3, nullptr},
    {"gYear", kDate, 4, nullptr},
    {"gMonthDay", kDate, 5, nullptr},
    {"gDay", kDate, 6, nullptr},
    {"gMonth", kDate, 7, nullptr},
    {"hexBinary", kHex, 0, nullptr},
    {"base64Binary", kB64, 0, nullptr},
    {"anyURI", kText, 0, PXML_Utils_isValid_URL},
    {"QName", kText, 0, PXML_Utils_isQualifiedName},
    {"normalizedString", kText, 0, PXML_Utils_isNormalizedString},
    {"token", kText, 0, PXML_Utils_isToken},
    {"language", kText, 0, PXML_Utils_isValidLanguageID},
    {"NMTOKEN", kText, 0, PXML_Utils_isValidNMTOKEN},
    {"NMTOKENS", kTokens, 0, nmtokens},
    {"Name", kText, 0, PXML_Utils_isValidName},
    {"NCName", kText, 0, PXML_Utils_isNCName},
    {"ID", kText, 0, PXML_Utils_isNCName},
    {"IDREF", kText, 0, PXML_Utils_isNCName},
    {"IDREFS", kTokens, 0, nameTokens},
    {"ENTITY", kText, 0, PXML_Utils_isNCName},
    {"ENTITIES", kTokens, 0, nameTokens},
    {"integer", kInteger, 0, nullptr},
    {"nonPositiveInteger", kIntKind, 8, nullptr},
    {"negativeInteger", kIntKind, 5, nullptr},
    {"long", kLong, 0, nullptr},
    {"int", kInteger, 0, nullptr},
    {"short", kIntKind, 0, nullptr},
    {"byte", kIntKind, 1, nullptr},
    {"nonNegativeInteger", kIntKind, 4, nullptr},
    {"unsignedLong", kULong, 0, nullptr},
    {"unsignedInt", kIntKind, 6, nullptr},
    {"unsignedShort", kIntKind, 2, nullptr},
    {"unsignedByte", kIntKind, 3, nullptr},
    {"positiveInteger", kIntKind, 7, nullptr},
};

// Looks up the result of localName, so the caller may pass a type name as the schema wrote it.
// Null is the normal answer for a user type.
const Builtin *builtin(const U &name)
{
    U n = localName(name);
    for (const Builtin &b : kBuiltins)
        if (n == A(b.name))
            return &b;
    return nullptr;
}

using DateParser = DM_Status (*)(const PLang_UChar *, uint32_t, PLang_Date **, uint32_t *);
// Indexed by Builtin::kind without a range check. Adding or moving a parser means renumbering the
// kDate rows.
const DateParser kDateParsers[] = {PLang_Date_parseDateTime,   PLang_Date_parseTime,  PLang_Date_parseDate,
                                   PLang_Date_parseGYearMonth, PLang_Date_parseGYear, PLang_Date_parseGMonthDay,
                                   PLang_Date_parseGDay,       PLang_Date_parseGMonth};

// Compares instead of subtracting, because a difference would wrap for unsigned operands: 1 - 2 as
// uint32_t is a large positive number.
template <class T> int cmp(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

// One parsed value of an ordered type.
struct Value {
    // parse fills the members that belong to the type's family and leaves the others at zero, so
    // two Values can be compared only if the same Builtin parsed both.
    PLang_Decimal dec{};
    uint32_t scale = 0, digits = 0;
    float f = 0;
    double d = 0;
    int64_t l = 0;
    uint64_t ul = 0;
    PLang_Duration dur{};
    PLang_Date date{};
};

// Accepts one optional sign followed by at least one digit: +5 and 007 pass, while 5.0 and a lone
// minus sign do not.
bool integerForm(const U &t)
{
    size_t i = (!t.empty() && (t[0] == u'+' || t[0] == u'-')) ? 1 : 0;
    // Catches both the empty text and a sign with nothing after it, which the loop below would
    // otherwise let through.
    if (i >= t.size())
        return false;
    for (; i < t.size(); ++i)
        if (t[i] < u'0' || t[i] > u'9')
            return false;
    return true;
}

// Counts significant digits and skips signs and leading zeros. For -0070 the two zeros in front
// are dropped and 7 and 0 remain, giving 2; a plain 0 gives 0, which fits within any totalDigits.
uint32_t digitCount(const U &t)
{
    uint32_t n = 0;
    bool lead = true;
    for (char16_t c : t) {
        if (c < u'0' || c > u'9')
            continue;
        if (lead && c == u'0')
            continue;
        lead = false;
        ++n;
    }
    return n;
}

// An empty text passes, so hexBinary can hold zero bytes.
bool hexDigits(const U &t)
{
    for (char16_t c : t)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// Counts what is written after the point, trailing zeros included: 1.50 has size 4 and its point
// at index 1, so the result is 4 - 1 - 1 = 2.
uint32_t fractionWritten(const U &t)
{
    size_t dot = t.find(u'.');
    return dot == U::npos ? 0 : static_cast<uint32_t>(t.size() - dot - 1);
}

// Converts text to the member of Value that suits the family. Callers trim the text first, and an
// empty one fails with kValue before a parser sees it. Failures of the parsers are returned with
// their own status.
DM_Status parse(const Builtin &b, const U &t, Value *v)
{
    const PLang_UChar *s = cz(t);
    uint32_t n = static_cast<uint32_t>(t.size());
    if (n == 0)
        return kValue;
    uint32_t used = 0;
    DM_Status st = PLANG_OK;
    switch (b.family) {
    case kDec:
    case kInteger:
        // Integers share the decimal parser, which also takes fractions, so a text such as 1.0 has
        // to be refused beforehand.
        if (b.family == kInteger && !integerForm(t))
            return kValue;
        return PLang_Decimal_parseDecimal(s, n, &v->dec, &v->scale, &v->digits);
    case kFloat:
        st = PLang_Float_parseFloat(s, n, &v->f, &used);
        // A number followed by other characters is a failure even though the parser succeeded:
        // with 1.5abc it would use 3 of 6 characters.
        return st == PLANG_OK && used != n ? kValue : st;
    case kDouble:
        st = PLang_Double_parseDouble(s, n, &v->d, &used);
        return st == PLANG_OK && used != n ? kValue : st;
    case kLong:
        return PLang_Long_parseLong(s, n, 10, &v->l, nullptr);
    case kULong:
        return PLang_Long_parseULong(s, n, 10, &v->ul, nullptr);
    case kIntKind:
        st = PLang_Integer_parseIntegerGeneric(s, n, static_cast<uint32_t>(b.kind), &v->l);
        // The generic range of this kind starts at 0.
        if (st == PLANG_OK && b.kind == 7 && v->l == 0)
            st = PLANG_E_TOO_SMALL;
        return st;
    case kDur: {
        PLang_Duration *d = nullptr;
        if ((st = PLang_UString_parseDuration(s, n, &d, &used)) == PLANG_OK) {
            // The parser returns a heap object. Its fields are copied and the object is freed at
            // once, so a Value owns no memory and can be dropped freely.
            v->dur = *d;
            std::free(d);
            if (used != n)
                st = kValue;
        }
        return st;
    }
    case kDate: {
        PLang_Date *d = nullptr;
        if ((st = kDateParsers[b.kind](s, n, &d, &used)) == PLANG_OK) {
            v->date = *d;
            std::free(d);
            if (used != n)
                st = kValue;
        }
        return st;
    }
    default:
        // Text, token, boolean and binary families have no parsed value; callers test ordered()
        // before coming here.
        return kValue;
    }
}

// The first pair that differs decides. Comparing 2020, 5, 1 with 2020, 4, 30 gives 1 at the second
// field, and the third is not read. Both lists must have the same length, since only the end of
// the first is tested.
int fieldwise(std::initializer_list<uint32_t> xs, std::initializer_list<uint32_t> ys)
{
    for (auto i = xs.begin(), k = ys.begin(); i != xs.end(); ++i, ++k)
        if (int r = cmp(*i, *k))
            return r;
    return 0;
}

// Returns a negative, zero or positive number, like cmp. Both values must come from a successful
// parse with the same b.
int compare(const Builtin &b, const Value &a, const Value &c)
{
    switch (b.family) {
    case kDec:
    case kInteger: return PLang_Decimal_compare(a.dec, c.dec);
    case kFloat: return PLang_Float_compare(a.f, c.f);
    case kDouble: return PLang_Double_compare(a.d, c.d);
    case kULong: return cmp(a.ul, c.ul);
    case kDur: {
        // Field by field: a month is not a number of days.
        const PLang_Duration &x = a.dur, &y = c.dur;
        // One month against 40 days compares 1 with 0 in the months field, so the month counts as
        // greater and the days are not reached.
        int r = fieldwise({x.years, x.months, x.days, x.hours, x.minutes, x.seconds},
                          {y.years, y.months, y.days, y.hours, y.minutes, y.seconds});
        // Milliseconds have a floating-point type and so stay outside the integer lists; they
        // matter only when the six larger fields are equal.
        return r != 0 ? r : PLang_Double_compare(x.milliseconds, y.milliseconds);
    }
    case kDate: {
        const PLang_Date &x = a.date, &y = c.date;
        return fieldwise({x.year, x.month, x.day, x.hour, x.minute, x.second},
                         {y.year, y.month, y.day, y.hour, y.minute, y.second});
    }
    // Reached by kLong and kIntKind, which both store their result in l.
    default: return cmp(a.l, c.l);
    }
}

// Depends on the order of Family. A new family whose values are parsed and compared belongs after
// kDec, a textual one before it.
bool ordered(const Builtin &b) { return b.family >= kDec; }

// The unit of n is the caller's choice: characters, list items or decoded bytes. The bits tell
// whether a facet was given, so a maxLength of 0 with its bit set still refuses a length of 1.
DM_Status checkLength(const Facets &f, int64_t n)
{
    if ((f.bits & fLength) && n != f.length)
        return kValue;
    if ((f.bits & fMinLen) && n < f.minLength)
        return kValue;
    if ((f.bits & fMaxLen) && n > f.maxLength)
        return kValue;
    return PLANG_OK;
}

// Bounds are stored as text and parsed here with the value's own type, so 1.0 and 1 are the same
// decimal bound. A bound that does not parse fails the check with the parser's status.
DM_Status checkBounds(const Builtin &b, const Value &v, const Facets &f)
{
    const struct {
        uint16_t bit;
        const U *bound;
    } bounds[] = {{fMaxIn, &f.maxInclusive}, {fMaxEx, &f.maxExclusive}, {fMinEx, &f.minExclusive},
                  {fMinIn, &f.minInclusive}};
    for (const auto &k : bounds) {
        if (!(f.bits & k.bit))
            continue;
        Value bv;
        DM_Status st = parse(b, trimmed(*k.bound), &bv);
        if (st != PLANG_OK)
            return st;
        int r = compare(b, v, bv);
        // For a bound of 10 and a value of 10, r is 0: maxInclusive tests r > 0 and accepts,
        // maxExclusive tests r >= 0 and refuses. The two minimum facets mirror this.
        bool bad = k.bit == fMaxIn ? r > 0 : k.bit == fMaxEx ? r >= 0 : k.bit == fMinEx ? r <= 0 : r < 0;
        if (bad)
            return kValue;
    }
    return PLANG_OK;
}

// Ordered types are equal by value, so the decimals 1.0 and 1 match, while other types need
// identical text. If either side fails to parse, they are not equal.
bool sameValue(const Builtin *b, const U &a, const U &c)
{
    if (b == nullptr || !ordered(*b))
        return a == c;
    Value x, y;
    return parse(*b, trimmed(a), &x) == PLANG_OK && parse(*b, trimmed(c), &y) == PLANG_OK && compare(*b, x, y) == 0;
}

// Succeeds at the first entry that matches. A list is compared item by item with equal counts, so
// for integers the text 01 2 matches the entry 1 2, and extra spaces between items do not matter.
DM_Status checkEnumeration(const Builtin *b, const U &text, const Facets &f, bool isList)
{
    for (const U &e : f.enumeration) {
        if (!isList) {
            if (sameValue(b, text, e))
                return PLANG_OK;
            continue;
        }
        std::vector<U> a = tokens(text), c = tokens(e);
        bool same = a.size() == c.size();
        for (size_t i = 0; same && i < a.size(); ++i)
            same = sameValue(b, a[i], c[i]);
        if (same)
            return PLANG_OK;
    }
    return kValue;
}

} // namespace

bool isBuiltinType(const U &name) { return builtin(name) != nullptr; }

// The tables hold pairs of base and derived type one step apart, and no chain is followed: long to
// int is found, integer to int is not.
bool isValidDerivedBuiltInType(const U &base, const U &derived, uint8_t blockFlags)
{
    static const char *const kRestrictions[][2] = {
        {"string", "normalizedString"}, {"normalizedString", "token"}, {"Name", "NCName"},
        {"token", "language"},          {"token", "Name"},             {"token", "NMTOKEN"},
        {"token", "ID"},                {"token", "IDREF"},            {"token", "ENTITY"},
        {"decimal", "integer"},         {"integer", "long"},           {"integer", "nonPositiveInteger"},
        {"integer", "nonNegativeInteger"}, {"nonPositiveInteger", "negativeInteger"}, {"long", "int"},
        {"int", "short"},               {"short", "byte"},             {"nonNegativeInteger", "unsignedLong"},
        {"nonNegativeInteger", "positiveInteger"}, {"unsignedLong", "unsignedInt"},
        {"unsignedInt", "unsignedShort"}, {"unsignedShort", "unsignedByte"}};
    static const char *const kLists[][2] = {{"NMTOKEN", "NMTOKENS"}, {"ENTITY", "ENTITIES"}, {"IDREF", "IDREFS"}};
    U b = localName(base), d = localName(derived);
    // Lists are looked up before the block flag is tested, because building a list from an item
    // type is not a restriction and kBlockRestr must not stop it.
    for (const auto &k : kLists)
        if (b == A(k[0]) && d == A(k[1]))
            return true;
    if (blockFlags & kBlockRestr)
        return false;
    for (const auto &k : kRestrictions)
        if (b == A(k[0]) && d == A(k[1]))
            return true;
    return false;
}

// Tests text against one built-in and, if given, a set of facets. Null facets leave just the
// type's own rules, and a name outside the table gives kUnsupported.
DM_Status checkValueWithBuiltInType(const U &type, const U &text, const Facets *facets, bool isList)
{
    const Builtin *b = builtin(type);
    if (b == nullptr)
        return kUnsupported;
    // In list mode the type names the item, and the items are not tested again here; the facets
    // apply to the list as a whole, so a length counts items.
    if (isList) {
        if (facets == nullptr)
            return PLANG_OK;
        if (facets->bits & (fLength | fMinLen | fMaxLen))
            return checkLength(*facets, static_cast<int64_t>(tokens(text).size()));
        if (facets->bits & fEnum) {
            U t = trimmed(text);
            return t.empty() ? kValue : checkEnumeration(b, t, *facets, true);
        }
        return PLANG_OK;
    }
    // The written form is tested on the text as passed in; trimming happens later and for ordered
    // types alone.
    if (b->lexical != nullptr && !b->lexical(cz(text)))
        return kValue;
    int64_t length = static_cast<int64_t>(text.size());
    Value v;
    DM_Status st = PLANG_OK;
    if (b->family == kTokens) {
        length = static_cast<int64_t>(tokens(text).size());
    } else if (b->family == kHex) {
        // Two digits a byte, of any length: a 64-bit number would refuse
        // every value beyond eight bytes.
        if (text.size() % 2 != 0 || !hexDigits(text))
            return kValue;
        // Length facets of binary types count bytes: 0FB7 has four digits and therefore length 2.
        length = static_cast<int64_t>(text.size() / 2);
    } else if (b->family == kB64) {
        PLang_UChar *bytes = nullptr;
        uint32_t count = 0;
        st = PUtil_Base64Codec_decodeFromUStr(cz(text), static_cast<uint32_t>(text.size()), &bytes, &count);
        // The decoded bytes serve only to validate the text and obtain the count. They are freed
        // before the status is tested, so a failure does not leak them.
        std::free(bytes);
        if (st != PLANG_OK)
            return st;
        length = count;
    } else if (ordered(*b)) {
        if ((st = parse(*b, trimmed(text), &v)) != PLANG_OK)
            return st;
    }
    if (facets == nullptr)
        return PLANG_OK;
    if (ordered(*b)) {
        // Ordered types take bounds and digit facets, the remaining types except boolean take
        // length facets. v was filled by the parse above.
        if ((st = checkBounds(*b, v, *facets)) != PLANG_OK)
            return st;
        if (b->family == kDec || b->family == kInteger || b->family == kIntKind) {
            // The integer kinds are stored as plain numbers without a digit count, so their digits
            // are counted from the text; a decimal has the count its parser delivered.
            uint32_t digits = b->family == kDec ? v.digits : digitCount(trimmed(text));
            if ((facets->bits & fTotal) && digits > facets->totalDigits)
                return kValue;
            if (b->family == kDec && (facets->bits & fFraction) && fractionWritten(trimmed(text)) > facets->fractionDigits)
                return kValue;
        }
    } else if (b->family != kBool && (st = checkLength(*facets, length)) != PLANG_OK) {
        return st;
    }
    if (facets->bits & fEnum)
        return checkEnumeration(b, ordered(*b) ? trimmed(text) : text, *facets, false);
    return PLANG_OK;
}

// Callers start with builtinName empty and isList false. Suppose B restricts A with maxInclusive
// 10 and A restricts integer with minInclusive 0: for the text 12 the call for A succeeds and
// reports integer, then B's own facets refuse 12.
DM_Status checkSimpleValue(const Schema &s, const TypeDef *t, const U &text, U *builtinName, bool *isList,
                           bool ignoreAbstract)
{
    // Counts recursion depth in the schema, so types that refer to themselves end in kInvalidText
    // instead of exhausting the stack.
    Nest guard(s.nesting);
    if (t == nullptr || ((t->flags & 0x02) && !ignoreAbstract) || guard.deep())
        return kInvalidText;
    const Derivation *d = t->restriction.get();
    // A complex type whose content has kind 1 carries its derivation there; it is then treated
    // just like a restriction.
    if (d == nullptr && t->content && t->content->kind == 1)
        d = &t->content->derivation;
    if (d != nullptr) {
        if (d->base.empty() && d->inlineType) {
            DM_Status st = checkSimpleValue(s, d->inlineType.get(), text, builtinName, isList);
            // An empty builtinName means the base led to no single built-in, so there is no type
            // to read these facets with, and the base's result stands.
            return st != PLANG_OK || builtinName->empty() ? st
                                                         : checkValueWithBuiltInType(*builtinName, text,
                                                                                     d->facets.get(), *isList);
        }
        if (d->base.empty())
            return kInvalidText;
        if (isBuiltinType(d->base)) {
            *builtinName = d->base;
            return checkValueWithBuiltInType(d->base, text, d->facets.get(), *isList);
        }
        const TypeDef *base = s.find(s.types, d->base);
        if (base == nullptr)
            return kInvalidText;
        // An abstract type may not be used directly but may serve as a base, hence the true.
        DM_Status st = checkSimpleValue(s, base, text, builtinName, isList, true);
        if (st != PLANG_OK || builtinName->empty())
            return st;
        return checkValueWithBuiltInType(*builtinName, text, d->facets.get(), *isList);
    }
    // isList is set after the item type has been checked, so the item's own facets see single
    // values and the facets of types restricting this list see the whole list.
    if (t->isList) {
        DM_Status st = PLANG_OK;
        if (t->inlineItem) {
            st = checkSimpleValue(s, t->inlineItem.get(), text, builtinName, isList);
        } else if (isBuiltinType(t->itemType)) {
            *builtinName = t->itemType;
            // An empty list has no tokens and passes; whether it may be empty is left to the
            // length facets of a restricting type.
            for (const U &tok : tokens(text))
                if ((st = checkValueWithBuiltInType(t->itemType, tok, nullptr, false)) != PLANG_OK)
                    break;
        } else {
            st = checkSimpleValue(s, s.find(s.types, t->itemType), text, builtinName, isList);
        }
        *isList = true;
        return st;
    }
    if (t->isUnion) {
        DM_Status st = kValue;
        for (const U &m : t->memberTypes) {
            if (!isBuiltinType(m))
                return checkSimpleValue(s, s.find(s.types, localName(m)), text, builtinName, isList);
            // Built-in members are tried in their declared order until one accepts. If none does,
            // the status of the last attempt is returned.
            if ((st = checkValueWithBuiltInType(m, text, nullptr, false)) == PLANG_OK)
                return PLANG_OK;
        }
        if (!t->memberTypes.empty() || t->inlineMembers.empty())
            return st;
        // Inline members are consulted only if the union names no member types. Each token needs
        // one member that accepts it, and different tokens may be taken by different members.
        for (const U &tok : tokens(text)) {
            bool taken = false;
            for (const auto &m : t->inlineMembers) {
                // Fresh outputs for each attempt keep a rejected member from leaving its built-in
                // name or list flag behind.
                U bn;
                bool il = false;
                if (checkSimpleValue(s, m.get(), tok, &bn, &il) == PLANG_OK) {
                    taken = true;
                    break;
                }
            }
            if (!taken)
                return kValue;
        }
        return PLANG_OK;
    }
    // What remains is a type without simple content. Text is accepted there only in a complex type
    // marked as mixed, on the type itself or on its content.
    bool mixed = (t->flags & 0x01) || (t->content && (t->content->flags & 0x01));
    return t->complex && mixed ? PLANG_OK : kInvalidText;
}

namespace {

// Expects a local name. Built-ins outside these four are treated as needing some text.
bool emptyStringType(const U &n)
{
    return n == u"string" || n == u"token" || n == u"language" || n == u"normalizedString";
}

} // namespace

// Follows restrictions and list items until a built-in settles the question. A missing type or too
// deep a nesting answers true, so an unresolved reference does not make an empty element fail.
bool isEmptyAllowed(const Schema &s, const TypeDef *t)
{
    Nest guard(s.nesting);
    if (t == nullptr || guard.deep())
        return true;
    if (const Derivation *d = t->restriction.get()) {
        if (isBuiltinType(d->base)) {
            const Facets *f = d->facets.get();
            if (!emptyStringType(localName(d->base)))
                return false;
            // A minLength of 1 or an enumeration demands text, whereas a length of 0 does not.
            return f == nullptr || !((f->bits & fEnum) || f->length != 0 || f->minLength != 0 || f->totalDigits != 0);
        }
        if (d->base.empty())
            return isEmptyAllowed(s, d->inlineType.get());
        return isEmptyAllowed(s, s.find(s.types, d->base));
    }
    if (t->isList) {
        if (t->inlineItem)
            return isEmptyAllowed(s, t->inlineItem.get());
        if (isBuiltinType(t->itemType))
            return emptyStringType(localName(t->itemType));
        return isEmptyAllowed(s, s.find(s.types, t->itemType));
    }
    // A union counts as needing text. Other types that get this far have element content or none,
    // so missing text is no error.
    return !t->isUnion;
}

// Turns contentFlag on and never off; clearing it between elements is the job of
// resetElementState. The type given by xsi:type takes precedence over the declared one.
void computeEmptyAllowed(const Schema &s, ElementDecl *e)
{
    const U &name = !e->substitutedType.empty() ? e->substitutedType : e->typeName;
    if (name.empty()) {
        if (isEmptyAllowed(s, e->inlineType.get()))
            e->contentFlag = true;
        return;
    }
    if (isBuiltinType(name)) {
        if (emptyStringType(localName(name)))
            e->contentFlag = true;
        return;
    }
    if (isEmptyAllowed(s, s.find(s.types, name)))
        e->contentFlag = true;
}

} // namespace pxs
