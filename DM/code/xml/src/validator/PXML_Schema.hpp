// The schema validator's records, shared by its loader, its datatype checks
// and its matcher. Run-time fields live in the component records, so every
// instance of one component shares them and matching stays greedy.
#ifndef PXML_SCHEMA_HPP
#define PXML_SCHEMA_HPP

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PLang_Status.h"
#include "PXML_Validator.h"

namespace pxs {

using U = std::u16string;

U toU(const PLang_UChar *s);
inline const PLang_UChar *cz(const U &s) { return reinterpret_cast<const PLang_UChar *>(s.c_str()); }
std::vector<U> tokens(const U &s);
U localName(const U &qname);
U trimmed(const U &s);
inline U A(const char *s) { return U(s, s + std::char_traits<char>::length(s)); }

constexpr DM_Status kParam = 2001, kNamespace = 2003, kUndeclared = 2005, kInvalidText = 2006, kPass = 2008,
                    kNoMatch = 2009, kInvalid = 2010, kAttr = 2011, kValue = 2012, kDerivation = 2015,
                    kGroupOpen = 2016, kRefOpen = 2017, kUnsupported = 1007, kNoMemory = 1003, kMalformed = 1013;

enum : uint8_t { kBlockExt = 0x08, kBlockRestr = 0x10, kBlockSubst = 0x20 };
enum : uint16_t {
    fFraction = 0x001, fLength = 0x002, fMaxEx = 0x004, fMaxIn = 0x008, fMaxLen = 0x010, fMinEx = 0x020,
    fMinIn = 0x040, fMinLen = 0x080, fTotal = 0x100, fEnum = 0x200
};

struct Facets {
    U maxInclusive, minInclusive, maxExclusive, minExclusive;
    int64_t maxLength = 0, minLength = 0, fractionDigits = 0, totalDigits = 0, length = 0;
    std::vector<U> enumeration;
    uint16_t bits = 0;
};

struct TypeDef;
struct ModelGroup;
struct ElementDecl;

struct AttributeDecl {
    U name, typeName, value, borrowedType;
    bool hasValue = false, borrowed = false;
    std::unique_ptr<TypeDef> inlineType;
    uint8_t flags = 0;   // 0x80 fixed
};

struct AttributeUse {
    bool satisfied = false;
    U ref;
    AttributeDecl decl;
    uint8_t use = 1;     // 1 optional, 2 prohibited, 3 required
    uint8_t flags = 0;   // 0x02 qualified
};

struct AttributeGroupRef {
    bool seen = false;
    U ref;
};

struct AnyAttribute {
    std::vector<U> ns;
    U matched;
    uint8_t flags = 0x02;   // 0x01 lax, 0x02 strict, 0x04 skip
    bool present = true, used = false;
};

struct Occurs {
    uint64_t maxOccurs = 1, minOccurs = 1, count = 0;
    bool unbounded = false, satisfied = false;
    // Passed over for this occurrence of the enclosing group: takes nothing
    // more until the group starts its next occurrence.
    bool closed = false;
    bool full() const { return closed || (satisfied && count >= maxOccurs && !unbounded); }
};

struct GroupRef : Occurs {
    U ref;
};

enum : uint32_t { kDeclTag = 1, kParticleTag = 2, kWildcardTag = 3 };

struct Tagged {
    uint32_t tag;
    explicit Tagged(uint32_t t) : tag(t) {}
};

struct ElementParticle : Tagged, Occurs {
    ElementParticle() : Tagged(kParticleTag) {}
    U ref, substitute;
    std::unique_ptr<ElementDecl> decl;
    uint8_t flags = 0;   // 0x01 qualified
};

struct Wildcard : Tagged, Occurs {
    Wildcard() : Tagged(kWildcardTag) {}
    std::vector<U> ns;
    ElementDecl *matched = nullptr;
    uint8_t flags = 0x02;   // 0x01 lax, 0x02 strict, 0x04 skip
};

struct Member {
    uint32_t kind = 0;   // 1 element particle, 2 group reference, 3 model group, 4 wildcard
    std::unique_ptr<ElementParticle> particle;
    std::unique_ptr<GroupRef> groupRef;
    std::unique_ptr<ModelGroup> group;
    std::unique_ptr<Wildcard> wildcard;
    Occurs &occurs();
};

struct ModelGroup : Occurs {
    uint32_t compositor = 2;   // 1 all, 2 sequence, 3 choice
    std::vector<Member> members;
    int32_t chosen = -1;
};

struct Derivation {
    U base;
    std::unique_ptr<Facets> facets;
    std::unique_ptr<TypeDef> inlineType;
    std::unique_ptr<GroupRef> groupRef;
    std::unique_ptr<ModelGroup> group;
    std::vector<std::unique_ptr<AttributeUse>> uses;
    std::vector<std::unique_ptr<AttributeGroupRef>> groupRefs;
    std::unique_ptr<AnyAttribute> anyAttribute;
};

struct Content {
    uint32_t kind = 0;     // 1 simple, 2 complex
    uint32_t method = 0;   // 1 extension, 2 restriction
    Derivation derivation;
    uint8_t flags = 0;     // 0x01 mixed
};

struct TypeDef {
    U name;
    bool complex = false;
    std::vector<std::unique_ptr<AttributeUse>> uses;
    std::vector<std::unique_ptr<AttributeGroupRef>> groupRefs;
    bool isUnion = false;
    std::vector<U> memberTypes;
    std::vector<std::unique_ptr<TypeDef>> inlineMembers;
    std::unique_ptr<Content> content;
    std::unique_ptr<Derivation> restriction;
    std::unique_ptr<ModelGroup> group;
    bool isList = false;
    U itemType;
    std::unique_ptr<TypeDef> inlineItem;
    std::unique_ptr<GroupRef> groupRef;
    std::unique_ptr<AnyAttribute> anyAttribute;
    uint8_t flags = 0;   // 0x01 mixed, 0x02 abstract, block bits
};

struct ElementDecl : Tagged {
    ElementDecl() : Tagged(kDeclTag) {}
    U name, substitutionGroup, value, typeName, substitutedType;
    bool hasValue = false;
    std::unique_ptr<TypeDef> inlineType;
    uint32_t nilCode = 1;
    bool contentFlag = false;
    uint8_t flags = 0;   // 0x02 abstract, block bits, 0x40 nillable, 0x80 fixed
};

struct GroupDef {
    U name;
    std::unique_ptr<ModelGroup> group;
};

struct AttributeGroupDef {
    U name;
    std::vector<std::unique_ptr<AttributeUse>> uses;
    std::vector<std::unique_ptr<AttributeGroupRef>> groupRefs;
    std::unique_ptr<AnyAttribute> anyAttribute;
};

// Self-referencing schemas (a type deriving from itself, a group holding a
// reference to itself) must end with an error, not exhaust the stack.
constexpr uint32_t kMaxNesting = 64;

struct Nest {
    uint32_t &n;
    explicit Nest(uint32_t &c) : n(++c) {}
    ~Nest() { --n; }
    Nest(const Nest &) = delete;
    Nest &operator=(const Nest &) = delete;
    bool deep() const { return n > kMaxNesting; }
};

template <class T> using Map = std::map<U, std::unique_ptr<T>>;

struct Pending {
    U localName, ns, xsiType;
    bool hasNs = false, hasType = false;
    uint32_t nilCode = 1;
};

struct Schema {
    PXML_Validator head{};
    U targetNamespace;
    bool hasTarget = false;
    Map<TypeDef> types;
    Map<ElementDecl> elements;
    Map<GroupDef> groups;
    Map<AttributeGroupDef> attributeGroups;
    Map<AttributeDecl> attributes;
    bool loaded = false;
    std::vector<Tagged *> stack;
    Pending *pending = nullptr;
    uint32_t skipDepth = 0, untypedDepth = 0, lastEvent = 0;
    uint8_t flags = 0;   // 0x01 elementFormDefault, 0x02 attributeFormDefault, block bits
    mutable uint32_t nesting = 0;

    template <class T> T *find(const Map<T> &m, const U &name) const
    {
        auto it = m.find(name);
        return it == m.end() ? nullptr : it->second.get();
    }
    void clear();
};

// Datatypes and facets.
bool isBuiltinType(const U &name);
bool isValidDerivedBuiltInType(const U &base, const U &derived, uint8_t blockFlags);
DM_Status checkValueWithBuiltInType(const U &type, const U &text, const Facets *facets, bool isList);
DM_Status checkSimpleValue(const Schema &s, const TypeDef *type, const U &text, U *builtinName, bool *isList,
                           bool ignoreAbstract = false);
bool isEmptyAllowed(const Schema &s, const TypeDef *type);
void computeEmptyAllowed(const Schema &s, ElementDecl *decl);

// Loading.
DM_Status load(Schema &s, const PLang_UChar *path);

} // namespace pxs

#endif
