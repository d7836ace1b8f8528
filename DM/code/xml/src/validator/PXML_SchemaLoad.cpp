// Reading one schema document into the validator's components. Unknown
// children are skipped as whole subtrees, so a schema that ends inside one
// is refused as malformed instead of being read past its end.
#include <cstdlib>
#include <map>

#include "PLang_Integer.h"
#include "PXML_Schema.hpp"
#include "PXML_Utils.h"

namespace pxs {

// A null pointer gives an empty string, so parser results can be passed straight in. The caller
// can't tell a null from an empty text afterwards.
U toU(const PLang_UChar *s)
{
    U out;
    if (s != nullptr)
        for (; *s != 0; ++s)
            out.push_back(static_cast<char16_t>(*s));
    return out;
}

// Splits on white space, and runs of it count as one separator: two blanks, a, three blanks, b
// gives a and b. Blank or empty input gives an empty list.
std::vector<U> tokens(const U &s)
{
    std::vector<U> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && PXML_Utils_isSpaceChar(s[i]))
            ++i;
        size_t b = i;
        while (i < s.size() && !PXML_Utils_isSpaceChar(s[i]))
            ++i;
        // i equals b only when the blanks just passed ran to the end of the text. Without this
        // test trailing white space would add an empty token.
        if (i > b)
            out.push_back(s.substr(b, i - b));
    }
    return out;
}

// Cuts after the last colon, so xs:string becomes string, and a name with no colon comes back
// whole. The prefix is dropped without being resolved, so references are matched by local name
// alone.
U localName(const U &q)
{
    size_t c = q.rfind(u':');
    return c == U::npos ? q : q.substr(c + 1);
}

U trimmed(const U &s)
{
    size_t b = 0, e = s.size();
    while (b < e && PXML_Utils_isSpaceChar(s[b]))
        ++b;
    // The test against b ends this loop for text that is all blanks: b has already reached e, and
    // the result is empty.
    while (e > b && PXML_Utils_isSpaceChar(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The kind decides which pointer is dereferenced, so it must be set together with the matching
// pointer. The default branch takes kind 4, but a fresh Member with kind 0 would land there too
// and has no wildcard to return.
Occurs &Member::occurs()
{
    switch (kind) {
    case 1: return *particle;
    case 2: return *groupRef;
    case 3: return *group;
    default: return *wildcard;
    }
}

// Drops the components and the state of a validation in progress. The target namespace fields
// stay, since run() compares a schema document with them.
void Schema::clear()
{
    types.clear();
    elements.clear();
    groups.clear();
    attributeGroups.clear();
    attributes.clear();
    // These are plain pointers that own nothing. They are dropped along with the records so that
    // none is left pointing at a freed one.
    stack.clear();
    // The pending record is owned through a raw pointer. Deleting null does nothing, and resetting
    // the pointer below keeps a second clear() from freeing it twice.
    delete pending;
    pending = nullptr;
    loaded = false;
    skipDepth = untypedDepth = 0;
}

namespace {

// A copy of one start tag, keyed by local names. Loader has a single one and overwrites it at each
// start tag, so a reader must take what it needs before it calls children() or skip().
struct Tag {
    U name;
    std::map<U, U> attrs;
    // Null means the attribute is absent, which differs from present but empty. The pointer is
    // good only until the next start tag is read, because readTag() clears the map.
    const U *get(const char *n) const
    {
        auto it = attrs.find(A(n));
        return it == attrs.end() ? nullptr : &it->second;
    }
    // Absent and empty look the same here; use get() where the difference matters.
    U str(const char *n) const
    {
        const U *v = get(n);
        return v != nullptr ? *v : U();
    }
    bool is(const char *n) const { return name == A(n); }
    // Only the exact texts true and 1 count. An absent attribute is false, and so is a value with
    // blanks around it.
    bool boolean(const char *n) const
    {
        const U *v = get(n);
        return v != nullptr && (*v == u"true" || *v == u"1");
    }
};

// Recursive descent over a pull parser. Each reader starts with its element's start tag in tag
// and, on success, has consumed everything up to the matching end tag. Breaking that rule shifts
// the nesting for all callers above it. An error is handed straight up and ends the load, so
// readers don't try to get back in step after one.
struct Loader {
    Schema &s;
    PXML_PullParser *p = nullptr;
    Tag tag;

    // The next start or end tag; the end of the document is a malformed
    // schema wherever a construct is still open.
    DM_Status next(uint32_t *ev)
    {
        for (;;) {
            DM_Status st = p->ops->next(p, ev);
            if (st != PLANG_OK)
                return st;
            if (*ev == PXML_END_DOCUMENT)
                return kMalformed;
            if (*ev == PXML_START_TAG)
                return readTag();
            // An end tag leaves tag alone, so it then still describes the element started last,
            // not the one being closed.
            if (*ev == PXML_END_TAG)
                return PLANG_OK;
        }
    }

    DM_Status readTag()
    {
        // Attributes of the previous element must go first, or its minOccurs, say, would appear to
        // belong to this one.
        tag.attrs.clear();
        PLang_UChar *n = nullptr;
        DM_Status st = p->ops->getLocalName(p, &n);
        tag.name = toU(n);
        // The name belongs to the caller of the parser and has been copied by now. If the getter
        // failed and left null, free() does nothing.
        std::free(n);
        uint32_t count = 0;
        if (st == PLANG_OK)
            st = p->ops->getAttributeCount(p, &count);
        for (uint32_t i = 0; st == PLANG_OK && i < count; ++i) {
            PLang_UChar *k = nullptr, *v = nullptr;
            if ((st = p->ops->getAttributeLocalName(p, i, &k)) == PLANG_OK &&
                (st = p->ops->getAttributeValueIndex(p, i, &v)) == PLANG_OK)
                tag.attrs[toU(k)] = toU(v);
            // Both are freed in every round, the failing one included. The value is still null if
            // reading the key failed.
            std::free(k);
            std::free(v);
        }
        return st;
    }

    // The rest of the element whose start tag was just read, nesting included.
    DM_Status skip()
    {
        // The count starts at 1 for the element already open. With one child it goes to 2 at the
        // child's start, 1 at its end and 0 at the element's own end.
        for (uint32_t depth = 1; depth > 0;) {
            uint32_t ev = 0;
            DM_Status st = next(&ev);
            if (st != PLANG_OK)
                return st;
            // The -1 turns into the largest unsigned value, and the addition wraps round to depth
            // minus one.
            depth += ev == PXML_START_TAG ? 1 : -1;
        }
        return PLANG_OK;
    }

    // Each child of the current element to f, up to the element's end tag;
    // f consumes the child's subtree.
    template <class F> DM_Status children(F f)
    {
        for (;;) {
            uint32_t ev = 0;
            DM_Status st = next(&ev);
            if (st != PLANG_OK)
                return st;
            // Since f has consumed each child whole, an end tag seen here can only be that of the
            // current element.
            if (ev == PXML_END_TAG)
                return PLANG_OK;
            if ((st = f()) != PLANG_OK)
                return st;
        }
    }

    // An absent attribute gives the default, and a text that doesn't parse leaves the default in
    // out and returns the error. Passing null for unbounded means that word gets no special
    // treatment, as for minOccurs.
    DM_Status number(const Tag &t, const char *name, uint64_t dflt, uint64_t *out, bool *unbounded)
    {
        const U *v = t.get(name);
        *out = dflt;
        if (v == nullptr)
            return PLANG_OK;
        if (unbounded != nullptr && *v == u"unbounded") {
            *unbounded = true;
            *out = 0;
            // The 0 stored for an unbounded maximum is no limit: Occurs::full() looks at the
            // unbounded flag as well as the count.
            return PLANG_OK;
        }
        uint64_t n = 0;
        DM_Status st = PLang_Long_parseULong(cz(*v), static_cast<uint32_t>(v->size()), 10, &n, nullptr);
        if (st == PLANG_OK)
            *out = n;
        return st;
    }

    DM_Status occurs(const Tag &t, Occurs &o)
    {
        DM_Status st = number(t, "maxOccurs", 1, &o.maxOccurs, &o.unbounded);
        if (st == PLANG_OK)
            st = number(t, "minOccurs", 1, &o.minOccurs, nullptr);
        // Nothing has to occur when the minimum is 0, so the item starts satisfied. With a minimum
        // of 0 and a maximum of 3 it can be left out at once, yet is full only at a count of 3.
        o.satisfied = o.minOccurs == 0;
        return st;
    }

    uint8_t block(const U *value) const
    {
        // Without the attribute the schema's blockDefault applies; an empty attribute overrides it
        // and blocks nothing. The mask matters because 0x01 and 0x02 are form defaults in the
        // schema's flags, but mean mixed and abstract in a type's.
        if (value == nullptr)
            return s.flags & (kBlockExt | kBlockRestr | kBlockSubst);
        // The words add up: extension and restriction together give 0x08 + 0x10 = 0x18. Unknown
        // words add nothing.
        uint8_t f = 0;
        for (const U &t : tokens(*value)) {
            if (t == u"#all")
                f |= kBlockExt | kBlockRestr | kBlockSubst;
            else if (t == u"extension")
                f |= kBlockExt;
            else if (t == u"restriction")
                f |= kBlockRestr;
            else if (t == u"substitution")
                f |= kBlockSubst;
        }
        return f;
    }

    // A missing attribute becomes the single token ##any, while one that is present but empty
    // gives an empty list.
    static std::vector<U> namespaceTokens(const Tag &t)
    {
        const U *v = t.get("namespace");
        return v != nullptr ? tokens(*v) : std::vector<U>{A("##any")};
    }

    static uint8_t processContents(const Tag &t)
    {
        const U *v = t.get("processContents");
        if (v == nullptr || *v == u"strict")
            return 0x02;
        // Any value other than strict and lax is stored as skip.
        return *v == u"lax" ? 0x01 : 0x04;
    }

    DM_Status anyAttribute(std::unique_ptr<AnyAttribute> &out)
    {
        out.reset(new AnyAttribute);
        out->ns = namespaceTokens(tag);
        out->flags = processContents(tag);
        return skip();
    }

    DM_Status attributeGroupRef(std::vector<std::unique_ptr<AttributeGroupRef>> &list)
    {
        list.emplace_back(new AttributeGroupRef);
        // Only the name is kept. Nothing is looked up while loading, so the group may be declared
        // further down in the document.
        list.back()->ref = localName(tag.str("ref"));
        return skip();
    }

    // Serves top-level attributes and those inside types. The record must exist already, unlike
    // with the readers that allocate their own.
    DM_Status attribute(AttributeDecl &d)
    {
        d.name = tag.str("name");
        d.typeName = localName(tag.str("type"));
        // Fixed is looked at first, so when both are given the default is ignored. The 0x80 bit is
        // what tells the two apart later, as they share one value field.
        if (const U *f = tag.get("fixed")) {
            d.value = *f;
            d.hasValue = true;
            d.flags |= 0x80;
        } else if (const U *v = tag.get("default")) {
            d.value = *v;
            d.hasValue = true;
        }
        return children([&] {
            if (tag.is("simpleType"))
                return simpleType(d.inlineType);
            return skip();
        });
    }

    DM_Status attributeUse(std::vector<std::unique_ptr<AttributeUse>> &list)
    {
        list.emplace_back(new AttributeUse);
        AttributeUse &u = *list.back();
        const U *form = tag.get("form");
        // The attribute's own form wins in both directions; the schema's attributeFormDefault
        // counts only when form is absent.
        if (form != nullptr ? *form == u"qualified" : (s.flags & 0x02) != 0)
            u.flags |= 0x02;
        U use = tag.str("use");
        // An absent use gives an empty text, which ends as 1, optional.
        u.use = use == u"prohibited" ? 2 : use == u"required" ? 3 : 1;
        u.satisfied = u.use == 1;
        u.ref = localName(tag.str("ref"));
        // Form, use and ref had to be read before this call, because a nested simpleType replaces
        // the contents of tag.
        DM_Status st = attribute(u.decl);
        // A default can stand in for a missing attribute, so even a required use with a default
        // starts satisfied. A fixed value doesn't have this effect.
        if (u.decl.hasValue && (u.decl.flags & 0x80) == 0)
            u.satisfied = true;
        return st;
    }

    DM_Status groupRef(std::unique_ptr<GroupRef> &out)
    {
        out.reset(new GroupRef);
        out->ref = localName(tag.str("ref"));
        // The limits belong to this reference, not to the group it names, so two references to one
        // group can have different ones.
        DM_Status st = occurs(tag, *out);
        return st != PLANG_OK ? st : skip();
    }

    DM_Status groupDef(std::unique_ptr<GroupDef> &out)
    {
        out.reset(new GroupDef);
        out->name = tag.str("name");
        return children([&] {
            if (tag.is("all") || tag.is("sequence") || tag.is("choice"))
                return modelGroup(out->group);
            return skip();
        });
    }

    // Whatever is neither all nor sequence counts as choice, so callers must check the name first.
    static uint32_t compositor(const Tag &t) { return t.is("all") ? 1 : t.is("sequence") ? 2 : 3; }

    DM_Status modelGroup(std::unique_ptr<ModelGroup> &out)
    {
        out.reset(new ModelGroup);
        ModelGroup &g = *out;
        g.compositor = compositor(tag);
        // Read before the children, whose start tags overwrite the group's attributes.
        DM_Status st = occurs(tag, g);
        if (st != PLANG_OK)
            return st;
        return children([&]() -> DM_Status {
            g.members.emplace_back();
            // The reference stays valid through the nested calls because an inner group adds to
            // its own members vector, never to this one.
            Member &m = g.members.back();
            if (tag.is("element")) {
                m.kind = 1;
                m.particle.reset(new ElementParticle);
                ElementParticle &e = *m.particle;
                DM_Status r = occurs(tag, e);
                if (r != PLANG_OK)
                    return r;
                const U *form = tag.get("form");
                if (form != nullptr ? *form == u"qualified" : (s.flags & 0x01) != 0)
                    e.flags |= 0x01;
                // A particle has either a ref or a declaration of its own. With a ref, decl stays
                // null and the declaration has to be found by name.
                if (tag.get("ref") != nullptr) {
                    e.ref = localName(tag.str("ref"));
                    return skip();
                }
                // The tag is still that of the particle, so element() reads name, type and the
                // rest from the same attributes as occurs() did.
                return element(e.decl);
            }
            if (tag.is("group")) {
                m.kind = 2;
                return groupRef(m.groupRef);
            }
            if (tag.is("any")) {
                m.kind = 4;
                m.wildcard.reset(new Wildcard);
                Wildcard &w = *m.wildcard;
                DM_Status r = occurs(tag, w);
                w.ns = namespaceTokens(tag);
                w.flags = processContents(tag);
                return r != PLANG_OK ? r : skip();
            }
            if (tag.is("choice") || tag.is("sequence")) {
                m.kind = 3;
                return modelGroup(m.group);
            }
            // The member was added before its kind was known. Children such as annotation take it
            // back out, so no member of kind 0 remains.
            g.members.pop_back();
            return skip();
        });
    }

    // Tries the current tag as a facet. With handled false nothing has been consumed and the
    // caller must deal with the tag; with handled true the result is final, be it success or an
    // error.
    DM_Status facet(Derivation &d, bool *handled)
    {
        static const struct {
            const char *name;
            uint16_t bit;
        } kFacets[] = {{"minExclusive", fMinEx}, {"minInclusive", fMinIn}, {"maxExclusive", fMaxEx},
                       {"maxInclusive", fMaxIn}, {"totalDigits", fTotal},  {"fractionDigits", fFraction},
                       {"length", fLength},      {"minLength", fMinLen},   {"maxLength", fMaxLen},
                       {"enumeration", fEnum}};
        *handled = false;
        for (const auto &k : kFacets) {
            if (!tag.is(k.name))
                continue;
            *handled = true;
            // Created at the first facet, so a null pointer means the derivation has none.
            if (!d.facets)
                d.facets.reset(new Facets);
            Facets &f = *d.facets;
            const U *v = tag.get("value");
            U value = v != nullptr ? *v : U();
            DM_Status st = PLANG_OK;
            int64_t n = 0;
            if (k.bit & (fTotal | fFraction | fLength | fMinLen | fMaxLen)) {
                // Parsed as written: totalDigits must be positive, the others not negative.
                st = PLang_Integer_parseIntegerGeneric(cz(value), static_cast<uint32_t>(value.size()),
                                                       k.bit == fTotal ? 7 : 4, &n);
                // Zero is refused for totalDigits alone; a length of 0 passes this test.
                if (st == PLANG_OK && k.bit == fTotal && n == 0)
                    st = PLANG_E_TOO_SMALL;
                if (st != PLANG_OK)
                    return st;
            }
            // The four bounds stay as text, since only the name of the base type is known here and
            // not how its values compare. A repeated facet replaces the earlier one, except
            // enumeration, which collects.
            switch (k.bit) {
            case fMinEx: f.minExclusive = value; break;
            case fMinIn: f.minInclusive = value; break;
            case fMaxEx: f.maxExclusive = value; break;
            case fMaxIn: f.maxInclusive = value; break;
            case fTotal: f.totalDigits = n; break;
            case fFraction: f.fractionDigits = n; break;
            case fLength: f.length = n; break;
            case fMinLen: f.minLength = n; break;
            case fMaxLen: f.maxLength = n; break;
            default:
                // An enumeration without a value adds nothing and leaves its bit unset, whereas an
                // empty value is a real entry.
                if (v == nullptr)
                    return skip();
                f.enumeration.push_back(value);
            }
            // The bit marks the facet as given, which the value can't show: a length of 0 would
            // look like no length at all.
            f.bits |= k.bit;
            return skip();
        }
        return PLANG_OK;
    }

    // Shared by simple type restrictions and by simple and complex content, so it accepts the
    // children of all of them and doesn't check that they fit together.
    DM_Status derivation(Derivation &d)
    {
        d.base = localName(tag.str("base"));
        return children([&]() -> DM_Status {
            if (tag.is("group"))
                return groupRef(d.groupRef);
            if (tag.is("all") || tag.is("sequence") || tag.is("choice"))
                return modelGroup(d.group);
            if (tag.is("attribute"))
                return attributeUse(d.uses);
            if (tag.is("attributeGroup"))
                return attributeGroupRef(d.groupRefs);
            if (tag.is("anyAttribute"))
                return anyAttribute(d.anyAttribute);
            if (tag.is("simpleType"))
                return simpleType(d.inlineType);
            if (tag.is("annotation"))
                return skip();
            bool handled = false;
            DM_Status st = facet(d, &handled);
            // Facets are tried last. An error from a facet is passed on as it is, and only a tag
            // nobody recognised becomes kUnsupported.
            return handled ? st : kUnsupported;
        });
    }

    // Serves named and inline types; an inline one normally has an empty name. What the type is
    // shows in restriction, isList or isUnion.
    DM_Status simpleType(std::unique_ptr<TypeDef> &out)
    {
        out.reset(new TypeDef);
        TypeDef &t = *out;
        t.name = tag.str("name");
        return children([&]() -> DM_Status {
            if (tag.is("restriction")) {
                t.restriction.reset(new Derivation);
                return derivation(*t.restriction);
            }
            if (tag.is("list")) {
                t.isList = true;
                t.itemType = localName(tag.str("itemType"));
                return children([&] {
                    if (tag.is("simpleType"))
                        return simpleType(t.inlineItem);
                    return skip();
                });
            }
            if (tag.is("union")) {
                t.isUnion = true;
                // Taken from the tag before children() runs, because an inline member type would
                // overwrite it.
                for (const U &m : tokens(tag.str("memberTypes")))
                    t.memberTypes.push_back(m);
                return children([&] {
                    if (tag.is("simpleType")) {
                        t.inlineMembers.emplace_back();
                        // The nested call fills a TypeDef of its own and doesn't touch this
                        // vector, so the reference to its last slot stays good.
                        return simpleType(t.inlineMembers.back());
                    }
                    return skip();
                });
            }
            if (tag.is("annotation"))
                return skip();
            return kUnsupported;
        });
    }

    DM_Status content(TypeDef &t)
    {
        t.content.reset(new Content);
        Content &c = *t.content;
        c.kind = tag.is("simpleContent") ? 1 : 2;
        if (tag.boolean("mixed"))
            c.flags |= 0x01;
        return children([&] {
            if (tag.is("restriction") || tag.is("extension")) {
                // The method must be set before derivation() moves on to the children and changes
                // tag.
                c.method = tag.is("extension") ? 1 : 2;
                return derivation(c.derivation);
            }
            return skip();
        });
    }

    DM_Status complexType(std::unique_ptr<TypeDef> &out)
    {
        out.reset(new TypeDef);
        TypeDef &t = *out;
        t.complex = true;
        t.name = tag.str("name");
        // The block bits, 0x08 to 0x20, lie clear of the mixed and abstract bits set below, so one
        // byte holds them all.
        t.flags |= block(tag.get("block"));
        if (tag.boolean("mixed"))
            t.flags |= 0x01;
        if (tag.boolean("abstract"))
            t.flags |= 0x02;
        // Groups and attributes written directly in the type land in the TypeDef itself. Those
        // inside simpleContent or complexContent land in its content's derivation, so code that
        // collects them has to look in both places.
        return children([&]() -> DM_Status {
            if (tag.is("simpleContent") || tag.is("complexContent"))
                return content(t);
            if (tag.is("group"))
                return groupRef(t.groupRef);
            if (tag.is("all") || tag.is("sequence") || tag.is("choice"))
                return modelGroup(t.group);
            if (tag.is("attribute"))
                return attributeUse(t.uses);
            if (tag.is("attributeGroup"))
                return attributeGroupRef(t.groupRefs);
            if (tag.is("anyAttribute"))
                return anyAttribute(t.anyAttribute);
            if (tag.is("annotation"))
                return skip();
            return kUnsupported;
        });
    }

    // Serves top-level and local elements. For a local one modelGroup() has already taken the
    // occurrence limits and the form, which belong to the particle.
    DM_Status element(std::unique_ptr<ElementDecl> &out)
    {
        out.reset(new ElementDecl);
        ElementDecl &e = *out;
        e.name = tag.str("name");
        e.typeName = localName(tag.str("type"));
        if (tag.boolean("abstract"))
            e.flags |= 0x02;
        if (const U *f = tag.get("fixed")) {
            e.value = *f;
            e.hasValue = true;
            e.flags |= 0x80;
        } else if (const U *v = tag.get("default")) {
            e.value = *v;
            e.hasValue = true;
        }
        if (tag.boolean("nillable"))
            e.flags |= 0x40;
        // The bits don't overlap: a nillable element with a fixed value and block set to #all gets
        // 0x40 + 0x80 + 0x38 = 0xF8.
        e.flags |= block(tag.get("block"));
        e.substitutionGroup = localName(tag.str("substitutionGroup"));
        return children([&]() -> DM_Status {
            if (tag.is("simpleType"))
                return simpleType(e.inlineType);
            if (tag.is("complexType"))
                return complexType(e.inlineType);
            if (tag.is("annotation"))
                return skip();
            // Other children, such as key or unique, stop the whole load instead of being passed
            // over.
            return kUnsupported;
        });
    }

    DM_Status attributeGroup(std::unique_ptr<AttributeGroupDef> &out)
    {
        out.reset(new AttributeGroupDef);
        AttributeGroupDef &g = *out;
        g.name = tag.str("name");
        return children([&] {
            if (tag.is("annotation"))
                return skip();
            if (tag.is("anyAttribute"))
                return anyAttribute(g.anyAttribute);
            if (tag.is("attribute"))
                return attributeUse(g.uses);
            return attributeGroupRef(g.groupRefs);
        });
    }

    // A later component of a name takes the place of the earlier one, key
    // and record together.
    template <class T, class F> DM_Status component(Map<T> &m, F read)
    {
        // Read into a temporary first, so a component that fails halfway never reaches the map or
        // displaces an earlier one.
        std::unique_ptr<T> c;
        DM_Status st = read(c);
        if (st == PLANG_OK) {
            U name = c->name;
            m[name] = std::move(c);
        }
        return st;
    }

    DM_Status topLevel()
    {
        if (tag.is("simpleType"))
            return component(s.types, [&](std::unique_ptr<TypeDef> &t) { return simpleType(t); });
        // Simple and complex types share one map, so a complex type replaces an earlier simple
        // type of the same name.
        if (tag.is("complexType"))
            return component(s.types, [&](std::unique_ptr<TypeDef> &t) { return complexType(t); });
        if (tag.is("group"))
            return component(s.groups, [&](std::unique_ptr<GroupDef> &g) { return groupDef(g); });
        if (tag.is("attributeGroup"))
            return component(s.attributeGroups, [&](std::unique_ptr<AttributeGroupDef> &g) { return attributeGroup(g); });
        if (tag.is("element"))
            return component(s.elements, [&](std::unique_ptr<ElementDecl> &e) { return element(e); });
        if (tag.is("attribute"))
            return component(s.attributes, [&](std::unique_ptr<AttributeDecl> &a) {
                a.reset(new AttributeDecl);
                return attribute(*a);
            });
        if (tag.is("annotation"))
            return skip();
        // This also covers include, import and redefine: a schema using them is refused, not
        // loaded in part as if it were whole.
        return kUnsupported;
    }

    DM_Status run()
    {
        uint32_t ev = 0;
        DM_Status st = next(&ev);
        if (st != PLANG_OK)
            return st;
        const U *tns = tag.get("targetNamespace");
        // Both sides must agree on whether there is a target namespace, and if so on its exact
        // text. A document without one is refused when the schema expects one, and the other way
        // round.
        if ((tns != nullptr) != s.hasTarget || (tns != nullptr && *tns != s.targetNamespace))
            return kNamespace;
        // The defaults have to be in the flags before the children are read, because
        // attributeUse(), modelGroup() and block() consult them on the spot.
        if (tag.str("attributeFormDefault") == u"qualified")
            s.flags |= 0x02;
        if (tag.str("elementFormDefault") == u"qualified")
            s.flags |= 0x01;
        if (const U *b = tag.get("blockDefault"))
            s.flags |= block(b);
        if ((st = children([&] { return topLevel(); })) != PLANG_OK)
            return st;
        // Reads on past the root's end tag so that an error in what follows still fails the load.
        // The parser is called directly because next() would report the end of the document as
        // malformed.
        do
            st = p->ops->next(p, &ev);
        while (st == PLANG_OK && ev != PXML_END_DOCUMENT);
        return st;
    }
};

} // namespace

// Adds to what the schema already holds, without clearing it. After a failed read the components
// finished before the error are still in the maps, so loaded is what tells whether they form a
// complete schema.
DM_Status load(Schema &s, const PLang_UChar *path)
{
    Loader l{s, nullptr, Tag()};
    DM_Status st = PXML_XML_PullParser_createPullParser(0, nullptr, &l.p);
    if (st != PLANG_OK)
        return st;
    PXML_PullParserParameter *prm = nullptr;
    l.p->ops->getParameter(l.p, &prm);
    // The readers compare bare names such as element, so the parser has to split off prefixes. The
    // settings are made before the input is opened.
    prm->namespaces = 1;
    prm->whiteSpaceInText = 1;
    prm->normalizeAttrValues = 0;
    st = l.p->ops->setInputSourceFileName(l.p, path);
    if (st == PLANG_OK)
        st = l.run();
    // Reached on success and on failure alike. The records hold their own copies of all names and
    // values, so none of them depends on the parser.
    l.p->ops->destroyPullParser(l.p);
    s.loaded = st == PLANG_OK;
    return st;
}

} // namespace pxs
