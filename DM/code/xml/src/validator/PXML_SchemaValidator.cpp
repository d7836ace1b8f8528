// The schema validator's operations: the context stack of open elements,
// greedy matching of children against content models, attributes against
// attribute uses and wildcards, text against simple types, and defaults.
#include <cstdlib>
#include <cstring>
#include <new>

#include "PLang_Status.h"
#include "PXML_Schema.hpp"
#include "PXML_Utils.h"

using namespace pxs;

namespace {

// Validates a stream of start tags, attributes, text and end tags against a loaded schema. A start
// tag is held in pending while findChildDecl matches it against the type of the innermost open
// element, and the particle, wildcard or declaration that took it goes on the stack. Attributes
// and text are then checked against that top entry, and the end tag completes the content model,
// checks for missing text and attributes, resets state and pops. Counters, flags, xsi:type and nil
// are kept in the schema objects themselves, so a validator can follow one document at a time.
// Ignored subtrees are tracked only by skipDepth and untypedDepth.
struct Validator : Schema {

    // A name without a namespace matches only a schema without a target namespace; otherwise both
    // must have one and the strings must be equal.
    bool nsIsTarget(const Pending &pd) const
    {
        return pd.hasNs == hasTarget && (!pd.hasNs || pd.ns == targetNamespace);
    }

    // The declaration behind a context-stack entry.
    ElementDecl *declOf(Tagged *t) const
    {
        if (t == nullptr)
            return nullptr;
        // The tag says which class the entry really has, and the casts below depend on it.
        if (t->tag == kDeclTag)
            return static_cast<ElementDecl *>(t);
        // Null if the wildcard let the element through without a declaration; callers treat such
        // an element as unchecked.
        if (t->tag == kWildcardTag)
            return static_cast<Wildcard *>(t)->matched;
        auto *p = static_cast<ElementParticle *>(t);
        if (p->decl)
            return p->decl.get();
        // When another element stood in for the referenced one, matchParticle left its name in
        // substitute, and that declaration governs the open element.
        return find(elements, !p->substitute.empty() ? p->substitute : p->ref);
    }
    ElementDecl *current() const { return stack.empty() ? nullptr : declOf(stack.back()); }

    struct Type {
        // True means untyped, so anything is accepted. False with an empty builtinName and a null
        // def means that a type was named but not found.
        bool none = true;
        U builtinName;
        const TypeDef *def = nullptr;
    };
    Type typeOf(const ElementDecl *d) const
    {
        Type t;
        // The xsi:type of the current element overrides the declared type until resetElementState
        // clears it.
        const U &name = !d->substitutedType.empty() ? d->substitutedType : d->typeName;
        if (!name.empty()) {
            if (name == u"anyType")
                return t;
            t.none = false;
            if (isBuiltinType(name))
                t.builtinName = name;
            else
                t.def = find(types, name);
            return t;
        }
        if (d->inlineType) {
            t.none = false;
            t.def = d->inlineType.get();
        }
        return t;
    }

    // ---- element content ----

    DM_Status checkTypeSubstitution(const U &typeName, const ElementDecl &d)
    {
        // A replacement type must be the declared type or derive from it in one direct step, and
        // that kind of derivation must not be blocked.
        if (typeName == d.typeName)
            return PLANG_OK;
        if (isBuiltinType(d.typeName) && isValidDerivedBuiltInType(d.typeName, typeName, d.flags))
            return PLANG_OK;
        const TypeDef *t = find(types, typeName);
        if (t == nullptr)
            return kUndeclared;
        const TypeDef *declared = find(types, d.typeName);
        // For user types the block flags are read from the declared type, while the built-in case
        // above uses those of the element.
        uint8_t blocked = declared != nullptr ? declared->flags : 0;
        if (t->restriction && t->restriction->base == d.typeName && !(blocked & kBlockRestr))
            return PLANG_OK;
        if (!t->content)
            return kDerivation;
        // Method 1 is extension, everything else counts as restriction. An extending type is
        // therefore refused if the declared type has kBlockExt, but not because of kBlockRestr.
        uint8_t need = t->content->method == 1 ? kBlockExt : kBlockRestr;
        if ((blocked & need) || t->content->derivation.base != d.typeName)
            return kDerivation;
        return PLANG_OK;
    }

    // xsi:type and xsi:nil of the pending start tag against a declaration.
    DM_Status takeInstanceAttributes(ElementDecl &d)
    {
        // xsi:type needs a declaration with a named type to compare with. An xsi:nil, whether true
        // or not, needs flag 0x40; code 1 means that the attribute was absent.
        if ((pending->hasType && d.typeName.empty()) || (pending->nilCode != 1 && !(d.flags & 0x40)))
            return kInvalid;
        if (pending->hasType) {
            DM_Status st = checkTypeSubstitution(pending->xsiType, d);
            if (st != PLANG_OK)
                return st;
            // Written to the shared declaration, where typeOf finds it for the attributes, text
            // and children that follow.
            d.substitutedType = pending->xsiType;
        }
        d.nilCode = pending->nilCode;
        return PLANG_OK;
    }

    // One matching entry is enough. ##other requires a namespace that is not the target, so a name
    // without one needs ##local or ##any. Entries that are no keyword are compared as literal
    // namespaces.
    static bool nsMatches(const std::vector<U> &constraint, const Pending &pd, const Validator &s)
    {
        for (const U &t : constraint) {
            if (t == u"##any")
                return true;
            if (t == u"##local" && !pd.hasNs)
                return true;
            if (t == u"##targetNamespace" && s.nsIsTarget(pd))
                return true;
            if (t == u"##other" && pd.hasNs && !s.nsIsTarget(pd))
                return true;
            if (pd.hasNs && t == pd.ns)
                return true;
        }
        return false;
    }

    DM_Status matchParticle(ElementParticle &p, Tagged **child)
    {
        // The match functions share a set of answers: PLANG_OK means the tag was taken, kPass lets
        // the group go on to its next member, kNoMatch says a required item is missing, and other
        // codes end the search.
        if (p.full())
            return kPass;
        const Pending &pd = *pending;
        // With minOccurs 1 and no finished occurrence, a different name gives kNoMatch and stops a
        // sequence; with minOccurs 0 it gives kPass.
        DM_Status mismatch = !p.satisfied && p.minOccurs != 0 ? kNoMatch : kPass;
        ElementDecl *d = nullptr;
        if (p.ref.empty()) {
            if (!p.decl || pd.localName != p.decl->name)
                return mismatch;
            // Flag 0x01 on a local element demands the target namespace; without it the tag must
            // have no namespace.
            bool nsOk = (p.flags & 0x01) ? nsIsTarget(pd) : !pd.hasNs;
            if (!nsOk)
                return mismatch;
            d = p.decl.get();
        } else if (pd.localName == p.ref) {
            d = find(elements, p.ref);
            // An element with flag 0x02 cannot appear itself, only through a member of its
            // substitution group, which the next branch handles.
            if (d == nullptr || (d->flags & 0x02))
                return kInvalid;
            // An earlier occurrence may have been a substitute; if its name stayed, declOf would
            // return the wrong declaration.
            p.substitute.clear();
        } else {
            d = find(elements, pd.localName);
            // The element must name the referenced one directly as its substitution group; longer
            // chains are not followed.
            if (d == nullptr || d->substitutionGroup != p.ref)
                return mismatch;
            p.substitute = d->name;
        }
        if (!p.ref.empty() && !nsIsTarget(pd))
            return kInvalid;
        DM_Status st = takeInstanceAttributes(*d);
        if (st != PLANG_OK)
            return st;
        // The occurrence is counted at the start tag, but satisfied is not updated until
        // endElement, once the element has proved valid.
        ++p.count;
        *child = &p;
        return PLANG_OK;
    }

    DM_Status matchWildcard(Wildcard &w, Tagged **child)
    {
        if (w.full())
            return kPass;
        if (!nsMatches(w.ns, *pending, *this)) {
            if (!w.satisfied)
                return kNoMatch;
            // After its minimum is met, the first foreign namespace closes the wildcard, so it
            // cannot take elements that come after the next particle.
            w.closed = true;
            return kPass;
        }
        w.matched = nullptr;
        // Flag 0x04 bypasses the lookup. Otherwise a global declaration is used if there is one,
        // and if not, flag 0x02 makes that an error and its absence lets the element pass
        // unchecked.
        if (!(w.flags & 0x04)) {
            ElementDecl *d = find(elements, pending->localName);
            if (d != nullptr) {
                DM_Status st = takeInstanceAttributes(*d);
                if (st != PLANG_OK)
                    return st;
                w.matched = d;
                ++w.count;
                *child = &w;
                return PLANG_OK;
            }
            if (w.flags & 0x02)
                return kUndeclared;
        }
        // Starts at 1 for the element itself. Its children are counted and ignored, yet the
        // element is pushed, so its own end tag reaches endElement.
        ++skipDepth;
        ++w.count;
        *child = &w;
        return PLANG_OK;
    }

    // Kinds 1 to 3 name the member that is set; other kinds use the wildcard. Groups are asked
    // with the start event, since their end is handled by completeModelGroup.
    DM_Status matchMember(Member &m, Tagged **child)
    {
        switch (m.kind) {
        case 1: return matchParticle(*m.particle, child);
        case 2: return matchGroupRef(*m.groupRef, PXML_VALIDATE_START, child);
        case 3: return matchModelGroup(*m.group, PXML_VALIDATE_START, child);
        default: return matchWildcard(*m.wildcard, child);
        }
    }

    // An item with minOccurs 0 is satisfied from the outset; others must earn it.
    static void resetOccurs(Occurs &o)
    {
        o.count = 0;
        o.satisfied = o.minOccurs == 0;
        o.closed = false;
    }

    // Decides whether the members taken so far make up a whole occurrence of the group. If so, it
    // counts the occurrence and resets the members. progress reports that something was taken,
    // which separates a group left half-way from one not begun.
    DM_Status completeModelGroup(ModelGroup &g, bool *progress)
    {
        if (g.members.empty())
            return PLANG_OK;
        Nest guard(nesting);
        if (guard.deep())
            return kInvalid;
        // optional counts untouched members that may occur, empty those with maxOccurs 0, done
        // those taken and satisfied. classified is their sum; a member still short of its minimum
        // is missing from it.
        size_t optional = 0, empty = 0, done = 0, classified = 0;
        bool begun = false;   // a member taken in part: this occurrence cannot end yet
        for (Member &m : g.members) {
            bool sub = false, skipClass = false;
            DM_Status st = PLANG_OK;
            // Inner groups are completed first, because the classification below reads the
            // counters that this updates.
            if (m.kind == 3)
                st = completeModelGroup(*m.group, &sub);
            else if (m.kind == 2)
                st = completeGroupRef(*m.groupRef, &sub);
            if ((st == kGroupOpen || st == kRefOpen) && !sub)
                skipClass = true;
            else if (st == kGroupOpen || st == kRefOpen)
                begun = skipClass = true;
            else if (st != PLANG_OK && st != kGroupOpen && st != kRefOpen && g.compositor != 3)
                return st;
            else if (st != PLANG_OK && st != kGroupOpen && st != kRefOpen)
                skipClass = true;
            if (skipClass)
                continue;
            Occurs &o = m.occurs();
            bool untouched = o.count == 0 && o.satisfied;
            // True when the member may occur at all, which separates optional members from those
            // limited to zero occurrences.
            bool noMax = o.maxOccurs != 0 || o.unbounded;
            if (untouched && noMax) {
                ++optional;
                ++classified;
            } else if (untouched) {
                ++empty;
                ++classified;
            } else if (o.count > 0 && o.satisfied) {
                ++done;
                ++classified;
            } else if (o.count > 0) {
                begun = true;
            }
        }
        size_t n = g.members.size();
        bool choice = g.compositor == 3;
        // No member was finished. The group can still be satisfied if its members may all be
        // absent, or if a choice has at least one such member.
        if (done == 0) {
            if (optional + empty == n || (choice && optional > 0))
                g.satisfied = true;
            if (empty == n) {
                g.satisfied = true;
                g.closed = true;
            } else if (begun) {
                *progress = true;
                return kGroupOpen;
            } else if (!g.satisfied) {
                return kGroupOpen;
            }
            return PLANG_OK;
        }
        // For a sequence of a and an optional b in which only a was taken, done is 1, optional is
        // 1 and classified is 2, equal to n, so the occurrence is complete. A choice needs no more
        // than its one finished member.
        if (!begun && (classified == n || (choice && (optional > 0 || done == 1)))) {
            *progress = true;
            ++g.count;
            // The next occurrence has to count from zero; without this, members would stay full
            // and a repeated group would refuse its second round.
            for (Member &m : g.members)
                resetOccurs(m.occurs());
            g.chosen = -1;
            // Measured in occurrences of the group: with minOccurs 2 the first completion leaves
            // it unsatisfied, the second satisfies it.
            g.satisfied = g.count >= g.minOccurs && (g.count <= g.maxOccurs || g.unbounded);
            return PLANG_OK;
        }
        // An occurrence has begun and misses members, whatever the earlier
        // occurrences achieved.
        *progress = true;
        return kGroupOpen;
    }

    // A start event offers the pending tag to the members. The end event takes nothing; it closes
    // the running occurrence and demands that the group has reached its minimum.
    DM_Status matchModelGroup(ModelGroup &g, uint32_t event, Tagged **child)
    {
        Nest guard(nesting);
        if (guard.deep())
            return kInvalid;
        if (event == PXML_VALIDATE_END) {
            bool prog = false;
            DM_Status st = completeModelGroup(g, &prog);
            if (st == kPass)
                st = PLANG_OK;
            if (st == PLANG_OK && !g.satisfied && !g.members.empty())
                return kInvalid;
            return st;
        }
        if (g.full())
            return kPass;
        // Each round either takes the element or completes an occurrence.
        for (uint32_t round = 0;; ++round) {
            DM_Status result = kNoMatch;
            if (g.members.empty()) {
                g.satisfied = false;
                g.count = g.maxOccurs;
            }
            // Once a choice has chosen, only that member is asked; an element
            // it does not take ends the occurrence, and the next one chooses
            // again, so no other member records a match meanwhile.
            bool chosenOnly = g.compositor == 3 && g.chosen >= 0 && static_cast<size_t>(g.chosen) < g.members.size();
            for (size_t i = chosenOnly ? static_cast<size_t>(g.chosen) : 0; i < g.members.size(); ++i) {
                result = matchMember(g.members[i], child);
                if (g.compositor == 2) {
                    // The members passed over to reach this one are done with
                    // for this occurrence.
                    if (result == PLANG_OK)
                        for (size_t j = 0; j < i; ++j)
                            g.members[j].occurs().closed = true;
                    // A sequence stops at the first member that does not pass, because skipping a
                    // required one would break the order.
                    if (result != kPass)
                        break;
                } else if (g.compositor == 3) {
                    if (result == PLANG_OK)
                        g.chosen = static_cast<int32_t>(i);
                    if (chosenOnly || (result != kPass && result != kNoMatch))
                        break;
                } else if (result != kPass && result != kNoMatch) {
                    break;
                }
            }
            // The tag was taken, or the mismatch is final. Completion is not tried here, since the
            // element just begun has not ended yet.
            if (result != kPass && result != kNoMatch)
                return result;
            bool prog = false;
            DM_Status st = completeModelGroup(g, &prog);
            // A group that has not begun is no match rather than incomplete,
            // so that a choice goes on to its next member.
            if (st != PLANG_OK && !(st == kGroupOpen && !prog))
                result = st;
            // Take a sequence of a and b, each once, with maxOccurs 2, after a and b. A second a
            // finds both members full, completion counts one occurrence and resets them, and the
            // next round gives it to a. Without a completed occurrence another round would change
            // nothing.
            bool again = (result == kPass || (result == kNoMatch && g.compositor == 3)) &&
                         (g.count < g.maxOccurs || g.unbounded) && prog && round < kMaxNesting;
            // A satisfied group that did not take the tag steps aside, so the enclosing group can
            // try its next member.
            if (!again)
                return result == kNoMatch && g.satisfied ? kPass : result;
        }
    }

    // A definition without a model group is treated as missing, so callers may dereference group
    // when the result is not null.
    GroupDef *groupOf(const GroupRef &r) const
    {
        GroupDef *d = find(groups, r.ref);
        return d != nullptr && d->group ? d : nullptr;
    }

    // Occurrences are counted twice: the shared definition records one, which is then moved to
    // this reference's own count and wiped from the definition.
    DM_Status completeGroupRef(GroupRef &r, bool *progress)
    {
        GroupDef *def = groupOf(r);
        if (def == nullptr)
            return kInvalid;
        ModelGroup &m = *def->group;
        bool prog = false;
        DM_Status st = completeModelGroup(m, &prog);
        if (st == kGroupOpen) {
            *progress = prog;
            // An unfinished group is no obstacle if the reference already has its minimum and
            // nothing of a further occurrence was taken.
            return !r.satisfied || prog ? kRefOpen : PLANG_OK;
        }
        if (st != PLANG_OK)
            return st;
        if (m.count > 0 && m.satisfied) {
            ++r.count;
            // The definition may be referenced from several places, and each has to find it with
            // fresh counters.
            resetOccurs(m);
            if (r.count >= r.minOccurs)
                r.satisfied = true;
            return PLANG_OK;
        }
        if (m.count > 0)
            return kInvalid;
        // The group can be left out entirely, so the reference is satisfied without counting an
        // occurrence.
        if (m.satisfied) {
            if (!prog)
                r.satisfied = true;
            return PLANG_OK;
        }
        return kInvalid;
    }

    // Works like matchModelGroup, with the limits of the reference in place of those of the
    // definition. A missing definition matches no start tag but does not prevent the element from
    // ending.
    DM_Status matchGroupRef(GroupRef &r, uint32_t event, Tagged **child)
    {
        Nest guard(nesting);
        if (guard.deep())
            return kInvalid;
        GroupDef *def = groupOf(r);
        if (event == PXML_VALIDATE_END) {
            if (def == nullptr)
                return PLANG_OK;
            bool prog = false;
            DM_Status st = completeGroupRef(r, &prog);
            if (st == kPass)
                st = PLANG_OK;
            if (st == PLANG_OK && !r.satisfied)
                return kInvalid;
            return st;
        }
        if (def == nullptr)
            return kNoMatch;
        if (r.full())
            return kPass;
        DM_Status result = kNoMatch;
        // The loop goes on only while occurrences of the group complete.
        for (uint32_t round = 0; round < kMaxNesting; ++round) {
            result = matchModelGroup(*def->group, PXML_VALIDATE_START, child);
            if (result != kPass && result != kNoMatch)
                break;
            uint64_t before = r.count;
            bool prog = false;
            DM_Status st = completeGroupRef(r, &prog);
            // Another round needs a reference count that has grown; otherwise the same tag would
            // meet the same state again.
            bool again = (result == kPass || (result == kNoMatch && def->group->compositor == 3)) &&
                         (r.count < r.maxOccurs || r.unbounded) && r.count > before;
            // As for model groups: a definition not begun is no match.
            if (st != PLANG_OK && !(st == kRefOpen && !prog))
                result = st;
            if (!again || (result != kPass && result != kNoMatch))
                break;
        }
        // Once the reference has its minimum, a tag it did not take is passed on to whatever
        // follows it.
        if ((result != kGroupOpen && result != kNoMatch) || !r.satisfied)
            return result;
        return kPass;
    }

    // At a start tag this looks for a place in the type's content model, at an end tag it checks
    // that the model is complete. A type without a model has no children to offer and nothing to
    // complete.
    DM_Status matchInType(const TypeDef *t, uint32_t event, Tagged **child, bool ignoreAbstract = false)
    {
        bool start = event == PXML_VALIDATE_START;
        if (t == nullptr)
            return start ? kNoMatch : PLANG_OK;
        Nest guard(nesting);
        if (guard.deep())
            return kInvalid;
        if ((t->flags & 0x02) && !ignoreAbstract)
            return kInvalidText;
        if (t->content && t->content->kind == 2) {
            // Lookups return const types, but matching records its counts in them, hence the cast
            // here and below.
            Derivation &d = const_cast<Derivation &>(t->content->derivation);
            DM_Status res = start ? kNoMatch : PLANG_OK;
            // An extension appends to its base, so the base's model is asked first. At a start tag
            // success there settles the matter; at the end tag the base must be complete before
            // the extension's own part is examined.
            if (t->content->method == 1 && !isBuiltinType(d.base)) {
                if (const TypeDef *base = find(types, d.base)) {
                    res = matchInType(base, event, child, true);
                    if (start && res == PLANG_OK)
                        return PLANG_OK;
                    if (!start && res != PLANG_OK)
                        return res;
                }
            }
            if (d.groupRef) {
                DM_Status r = matchGroupRef(*d.groupRef, event, child);
                if (r == kNoMatch) {
                    bool prog = false;
                    r = completeGroupRef(*d.groupRef, &prog);
                }
                return r;
            }
            if (d.group) {
                DM_Status r = matchModelGroup(*d.group, event, child);
                if (r != kPass && r != kNoMatch)
                    return r;
                bool prog = false;
                DM_Status st = completeModelGroup(*d.group, &prog);
                // The tag was not taken. If the content was already complete, the element is one
                // too many; otherwise the status tells what is still open.
                return st == PLANG_OK ? kInvalid : st;
            }
            return res;
        }
        TypeDef &m = const_cast<TypeDef &>(*t);
        if (m.groupRef)
            return matchGroupRef(*m.groupRef, event, child);
        if (m.group)
            return matchModelGroup(*m.group, event, child);
        return start ? kNoMatch : PLANG_OK;
    }

    // child is written for start events alone, so endElement may pass null.
    DM_Status findChildDecl(ElementDecl *d, uint32_t event, Tagged **child)
    {
        if (d == nullptr)
            return PLANG_OK;
        Type t = typeOf(d);
        // A built-in type has simple content: a child element is an error and the end needs no
        // completion.
        if (!t.builtinName.empty())
            return event == PXML_VALIDATE_START ? kInvalid : PLANG_OK;
        // Below an untyped element, a globally declared child is still validated. An undeclared
        // one is not pushed but opens an ignored subtree.
        if (t.none) {
            if (event == PXML_VALIDATE_START) {
                if (ElementDecl *c = find(elements, pending->localName))
                    *child = c;
                else
                    ++untypedDepth;
            }
            return PLANG_OK;
        }
        return matchInType(t.def, event, child);
    }

    // ---- attributes ----

    const TypeDef *userType(const U &name) const { return isBuiltinType(name) ? nullptr : find(types, name); }

    // The type is taken from the inline type, then the named type, then the one borrowed from the
    // surrounding simple content. With none of these, or with anySimpleType, the value is accepted
    // as it is.
    DM_Status checkAttributeValue(AttributeDecl &d, const U &value)
    {
        if (d.inlineType) {
            U bn;
            bool il = false;
            return checkSimpleValue(*this, d.inlineType.get(), value, &bn, &il);
        }
        const U &name = !d.typeName.empty() ? d.typeName : d.borrowedType;
        if (name.empty() || name == u"anySimpleType")
            return PLANG_OK;
        if (isBuiltinType(name))
            return checkValueWithBuiltInType(name, value, nullptr, false);
        U bn;
        bool il = false;
        return checkSimpleValue(*this, find(types, name), value, &bn, &il);
    }

    DM_Status matchAttributeUse(AttributeUse &u, const U &name, const Pending &a, const U &value, const U &baseType)
    {
        // A use that has been met passes the attribute on. Use 1 is left out of this because
        // checkAttributeUses does not reset its flag, so the flag cannot tell whether the
        // attribute was seen.
        if (u.use != 1 && u.satisfied)
            return kPass;
        bool byRef = !u.ref.empty() && name == u.ref && nsIsTarget(a);
        // Flag 0x02 on the use demands the target namespace for a locally declared attribute;
        // without it the attribute must have none.
        bool byName = u.ref.empty() && name == u.decl.name && ((u.flags & 0x02) ? nsIsTarget(a) : !a.hasNs);
        if (!byRef && !byName)
            return kNoMatch;
        // Use 2 forbids the attribute, so finding it is an error although the name matches.
        if (u.use == 2)
            return kAttr;
        AttributeDecl *d = u.ref.empty() ? &u.decl : find(attributes, u.ref);
        if (d != nullptr) {
            if (!d->inlineType && d->typeName.empty()) {
                // An attribute without a type is checked against the built-in base passed in. This
                // is stored in the declaration, which other types may share, and
                // checkAttributeUses removes it at the end tag.
                d->borrowedType = baseType;
                d->borrowed = true;
            }
            // Flag 0x80 marks a fixed value, which the document must repeat exactly.
            if ((d->flags & 0x80) && value != d->value)
                return kAttr;
            if (!(d->hasValue && value == d->value)) {
                DM_Status st = checkAttributeValue(*d, value);
                if (st != PLANG_OK)
                    return st;
            }
        }
        u.satisfied = true;
        return PLANG_OK;
    }

    DM_Status matchAnyAttribute(AnyAttribute &w, const U &name, const Pending &a, const U &value,
                                const U &baseType)
    {
        if (w.used)
            return kPass;
        if (!nsMatches(w.ns, a, *this))
            return kNoMatch;
        // The flags mean the same as for element wildcards: 0x04 skips the lookup, and 0x02
        // requires a declaration to exist.
        if (!(w.flags & 0x04)) {
            AttributeDecl *d = find(attributes, name);
            if (d == nullptr && (w.flags & 0x02))
                return kUndeclared;
            if (d != nullptr) {
                w.matched = name;
                if (!((d->flags & 0x80) && value == d->value)) {
                    if (!d->inlineType && d->typeName.empty()) {
                        d->borrowedType = baseType;
                        d->borrowed = true;
                    }
                    DM_Status st = checkAttributeValue(*d, value);
                    if (st != PLANG_OK)
                        return st;
                }
            }
        }
        w.present = true;
        w.used = true;
        return PLANG_OK;
    }

    // Asks the uses first, then the attribute groups. kPass and kNoMatch both mean go on; success
    // or a real error ends the search at once. kNoMatch at the end tells the caller to try
    // elsewhere.
    template <class Uses, class Refs>
    DM_Status matchAttributeLists(Uses &uses, Refs &refs, const U &name, const Pending &a, const U &value,
                                  const U &baseType, bool *fromGroups)
    {
        for (auto &u : uses) {
            DM_Status r = matchAttributeUse(*u, name, a, value, baseType);
            if (r != kPass && r != kNoMatch)
                return r;
        }
        for (auto &g : refs) {
            DM_Status r = matchAttributeGroupRef(*g, name, a, value, baseType);
            if (r != kPass && r != kNoMatch)
                return r;
            if (fromGroups != nullptr && r == kNoMatch)
                *fromGroups = true;
        }
        return kNoMatch;
    }

    DM_Status matchAttributeGroupRef(AttributeGroupRef &ref, const U &name, const Pending &a, const U &value,
                                     const U &baseType)
    {
        Nest guard(nesting);
        AttributeGroupDef *def = find(attributeGroups, ref.ref);
        // A missing definition or too deep a nesting does not condemn the attribute; the caller
        // goes on searching.
        if (def == nullptr || guard.deep())
            return kPass;
        DM_Status r = matchAttributeLists(def->uses, def->groupRefs, name, a, value, baseType, nullptr);
        if (r != kNoMatch)
            return r;
        if (def->anyAttribute) {
            r = matchAnyAttribute(*def->anyAttribute, name, a, value, baseType);
            if (r != kPass && r != kNoMatch)
                return r;
        }
        return def->uses.empty() ? kPass : kNoMatch;
    }

    // Looks through the type's own uses, then its base, then what the derivation adds. Within a
    // level the wildcard comes after the named uses, so a declared attribute is not used up by it.
    DM_Status matchAttribute(const TypeDef *ct, const U &name, const Pending &a, const U &value,
                             bool ignoreAbstract = false)
    {
        if (ct == nullptr)
            return kNoMatch;
        Nest guard(nesting);
        if (guard.deep())
            return kNoMatch;
        if ((ct->flags & 0x02) && !ignoreAbstract)
            return kInvalidText;
        TypeDef &t = const_cast<TypeDef &>(*ct);
        DM_Status r = matchAttributeLists(t.uses, t.groupRefs, name, a, value, U(), nullptr);
        if (r != kNoMatch)
            return r;
        if (t.content) {
            Derivation &d = t.content->derivation;
            U baseType;
            if (isBuiltinType(d.base)) {
                // A built-in base has no attributes to search, but it supplies the type for
                // attributes declared without one.
                baseType = d.base;
            } else if (const TypeDef *base = find(types, d.base)) {
                // The base may be abstract, since the element uses the derived type.
                r = matchAttribute(base, name, a, value, true);
                if (r != kPass && r != kNoMatch)
                    return r;
            }
            if ((r = matchAttributeLists(d.uses, d.groupRefs, name, a, value, baseType, nullptr)) != kNoMatch)
                return r;
            if (d.anyAttribute) {
                r = matchAnyAttribute(*d.anyAttribute, name, a, value, baseType);
                if (r != kPass && r != kNoMatch)
                    return r;
            }
        }
        if (t.anyAttribute) {
            r = matchAnyAttribute(*t.anyAttribute, name, a, value, U());
            if (r != kPass && r != kNoMatch)
                return r;
        }
        return kNoMatch;
    }

    // ---- end of an element ----

    DM_Status checkAttributeUses(std::vector<std::unique_ptr<AttributeUse>> &uses)
    {
        // The loop runs on after a failure, because it also prepares the uses for the next element
        // of this type.
        DM_Status st = PLANG_OK;
        for (auto &u : uses) {
            if (!u->satisfied && u->use != 2)
                st = kInvalid;
            AttributeDecl *d = u->ref.empty() ? &u->decl : find(attributes, u->ref);
            if (d != nullptr) {
                d->borrowed = false;
                d->borrowedType.clear();
            }
            // A use with a default value that is not fixed begins as satisfied, since the default
            // can fill in for it. Use 3 begins unsatisfied even then, so the attribute has to be
            // written.
            if (u->use != 1)
                u->satisfied = u->decl.hasValue && !(u->decl.flags & 0x80) && u->use != 3;
        }
        return st;
    }

    static void clearWildcard(std::unique_ptr<AnyAttribute> &w)
    {
        if (w) {
            w->used = false;
            w->matched.clear();
        }
    }

    DM_Status checkGroupRefs(std::vector<std::unique_ptr<AttributeGroupRef>> &refs)
    {
        Nest guard(nesting);
        // Groups that refer to each other in a circle end here without an error.
        if (guard.deep())
            return PLANG_OK;
        DM_Status st = PLANG_OK;
        for (auto &r : refs) {
            AttributeGroupDef *def = find(attributeGroups, r->ref);
            r->seen = true;
            if (def == nullptr)
                continue;
            if (checkAttributeUses(def->uses) != PLANG_OK || checkGroupRefs(def->groupRefs) != PLANG_OK)
                st = kInvalid;
            clearWildcard(def->anyAttribute);
        }
        return st;
    }

    // Resets the outermost group only; completeModelGroup has reset the inner members when it
    // counted the occurrence.
    template <class T> static void resetGroups(T &holder)
    {
        if (holder.groupRef)
            resetOccurs(*holder.groupRef);
        if (holder.group)
            resetOccurs(*holder.group);
    }

    // Checks the attributes of the ended element and clears the matching state of its type in one
    // pass. A missing attribute changes the result but does not stop the reset.
    DM_Status resetTypeState(TypeDef *t)
    {
        if (t == nullptr)
            return PLANG_OK;
        Nest guard(nesting);
        if (guard.deep())
            return PLANG_OK;
        DM_Status st = PLANG_OK;
        if (checkAttributeUses(t->uses) != PLANG_OK || checkGroupRefs(t->groupRefs) != PLANG_OK)
            st = kInvalid;
        resetGroups(*t);
        if (t->content) {
            Derivation &d = t->content->derivation;
            // An extension also matched children against its base, so the base holds state to
            // clear as well. A restriction does not use its base's content model.
            if (t->content->method == 1) {
                if (TypeDef *base = const_cast<TypeDef *>(userType(d.base)))
                    if (resetTypeState(base) != PLANG_OK)
                        st = kInvalid;
            }
            if (checkAttributeUses(d.uses) != PLANG_OK || checkGroupRefs(d.groupRefs) != PLANG_OK)
                st = kInvalid;
            clearWildcard(d.anyAttribute);
            resetGroups(d);
        }
        clearWildcard(t->anyAttribute);
        return st;
    }

    DM_Status resetElementState(ElementDecl *d)
    {
        if (d == nullptr)
            return PLANG_OK;
        // The type must be fetched before substitutedType is cleared, or the state of the declared
        // type would be reset instead of the one given by xsi:type.
        Type t = typeOf(d);
        d->contentFlag = false;
        d->nilCode = 1;
        d->substitutedType.clear();
        return resetTypeState(const_cast<TypeDef *>(t.def));
    }

    // Whether the ended element had the text its type needs.
    DM_Status checkEnded(ElementDecl *d)
    {
        if (d == nullptr)
            return PLANG_OK;
        // A nil element has no text whatever its type, written as <n/> or <n></n>.
        if (d->nilCode == 3)
            d->contentFlag = true;
        // No text was seen, so the type has to allow that. If validateContent already set the
        // flag, the question does not arise.
        if (!d->contentFlag)
            computeEmptyAllowed(*this, d);
        return d->contentFlag ? PLANG_OK : kInvalidText;
    }

    // The order matters: children and text are checked while the declaration still holds this
    // element's state, then that state is reset and the entry popped. If one of the first checks
    // fails, the entry stays on the stack.
    DM_Status endElement()
    {
        Tagged *top = stack.back();
        ElementDecl *d = declOf(top);
        DM_Status st = findChildDecl(d, PXML_VALIDATE_END, nullptr);
        if (st != PLANG_OK)
            return st;
        if (top->tag == kParticleTag && d == nullptr)
            return kInvalidText;
        if ((st = checkEnded(d)) != PLANG_OK)
            return st;
        if (top->tag != kDeclTag) {
            // The Occurs part can be reached only through the entry's real type, so the tag
            // selects the cast. A root declaration has no occurrences to update.
            Occurs &o = top->tag == kParticleTag ? static_cast<Occurs &>(*static_cast<ElementParticle *>(top))
                                                 : static_cast<Occurs &>(*static_cast<Wildcard *>(top));
            // With minOccurs 2 the first end tag finds a count of 1 and changes nothing; the
            // second satisfies the item.
            if (o.count >= o.minOccurs)
                o.satisfied = true;
        }
        // Missing attributes show up here. The entry is popped all the same, and the error is
        // returned afterwards.
        st = resetElementState(d);
        stack.pop_back();
        // The end of a skipped wildcard element arrives with skipDepth at 1; clearing it resumes
        // checking for the siblings.
        skipDepth = 0;
        return st;
    }

    // The root must be a global element in the target namespace and not carry flag 0x02. The
    // declaration itself is pushed, as no particle stands behind a root.
    DM_Status startRoot()
    {
        ElementDecl *d = find(elements, pending->localName);
        if (d == nullptr)
            return kUndeclared;
        if ((d->flags & 0x02) || !nsIsTarget(*pending))
            return kInvalid;
        DM_Status st = takeInstanceAttributes(*d);
        if (st != PLANG_OK)
            return st;
        stack.push_back(d);
        return PLANG_OK;
    }

    DM_Status validateElement(const PLang_UChar *name, const PLang_UChar *ns, const PLang_UChar *xsiType,
                              const PLang_UChar *nil, uint32_t event)
    {
        bool start = event == PXML_VALIDATE_START;
        if (start && name == nullptr)
            return kInvalid;
        // Suppose a wildcard skips x, which contains y. Start x sets skipDepth to 1, start y makes
        // it 2, end y brings it back to 1, and end x falls through to endElement because x is on
        // the stack. An untyped subtree was not pushed, so there even the last end tag merely
        // counts down to 0.
        if (untypedDepth != 0 || (skipDepth != 0 && !(!start && skipDepth == 1))) {
            uint32_t &depth = untypedDepth != 0 ? untypedDepth : skipDepth;
            if (start)
                ++depth;
            else
                --depth;
            return PLANG_OK;
        }
        DM_Status st = PLANG_OK;
        if (start) {
            delete pending;
            pending = new Pending;
            pending->localName = toU(name);
            pending->hasNs = ns != nullptr;
            pending->ns = toU(ns);
            pending->hasType = xsiType != nullptr;
            pending->xsiType = localName(toU(xsiType));
            // Absent gives 1, the text true gives 3 and other text gives 2. The distinction
            // between absent and not true matters, since writing the attribute at all requires
            // flag 0x40.
            pending->nilCode = nil == nullptr ? 1 : toU(nil) == u"true" ? 3 : 2;
            if (stack.empty()) {
                st = startRoot();
            } else {
                Tagged *child = nullptr;
                st = findChildDecl(current(), PXML_VALIDATE_START, &child);
                // child remains null when the element opened an ignored subtree under an untyped
                // parent; pushing nothing keeps the stack in step with the end tags.
                if (st == PLANG_OK && child != nullptr)
                    stack.push_back(child);
            }
            delete pending;
            pending = nullptr;
        } else if (!stack.empty()) {
            st = endElement();
        }
        lastEvent = start ? 1 : 2;
        // The finer codes steer the matching and stay inside. Callers see success, kInvalidText or
        // kInvalid.
        return st == PLANG_OK || st == kInvalidText ? st : kInvalid;
    }

    DM_Status validateAttribute(const PLang_UChar *name, const PLang_UChar *ns, const PLang_UChar *value)
    {
        // Attributes belong to the element on top of the stack, so they must arrive after its
        // start tag and before that of a child. In an ignored subtree they are accepted unseen.
        if (skipDepth != 0 || untypedDepth != 0 || stack.empty())
            return PLANG_OK;
        Tagged *top = stack.back();
        ElementDecl *d = declOf(top);
        if (d == nullptr)
            return PLANG_OK;
        Type t = typeOf(d);
        // An element of a built-in type can have no attributes; the code returned depends on
        // whether a wildcard admitted it.
        if (!t.builtinName.empty())
            return top->tag == kWildcardTag ? kInvalid : kAttr;
        // An untyped element takes any attribute; its depth is left alone so
        // that its own end tag still closes it.
        if (t.none)
            return PLANG_OK;
        // The start tag's pending record is gone by now. This local one carries just the
        // namespace, which is what the attribute matching reads from it.
        Pending a;
        a.hasNs = ns != nullptr;
        a.ns = toU(ns);
        return matchAttribute(t.def, toU(name), a, toU(value));
    }

    DM_Status validateContent(const PLang_UChar *text)
    {
        if (skipDepth != 0 || untypedDepth != 0)
            return PLANG_OK;
        ElementDecl *d = current();
        if (d == nullptr)
            return PLANG_OK;
        // An element declared nil must stay without text, even if the text would suit its type.
        if (d->nilCode == 3)
            return kInvalidText;
        U value = toU(text);
        // Text equal to the declared value needs no type check. Other text is refused outright if
        // flag 0x80 fixes the value.
        if (!(d->hasValue && value == d->value)) {
            if (d->flags & 0x80)
                return kInvalidText;
            Type t = typeOf(d);
            DM_Status st = PLANG_OK;
            U bn;
            bool il = false;
            if (!t.builtinName.empty())
                st = checkValueWithBuiltInType(t.builtinName, value, nullptr, false);
            else if (!t.none)
                st = checkSimpleValue(*this, t.def, value, &bn, &il);
            if (st != PLANG_OK)
                return st;
        }
        // Tells checkEnded that text was present and valid, so the type need not allow empty
        // content.
        d->contentFlag = true;
        return PLANG_OK;
    }

    // Appends an entry for each use that has a default or fixed value. Attributes already written
    // in the tag are not filtered out. Failures are thrown as bad_alloc, so callers must run this
    // inside guarded.
    template <class Uses> void collectUses(Uses &uses, PUtil_ArrayList *list)
    {
        for (auto &u : uses) {
            const U *name = nullptr, *value = nullptr;
            // A value given on the use itself wins over one on the referenced global attribute.
            if (u->decl.hasValue) {
                name = u->ref.empty() ? &u->decl.name : &u->ref;
                value = &u->decl.value;
            } else if (!u->ref.empty()) {
                AttributeDecl *top = find(attributes, u->ref);
                if (top != nullptr && top->hasValue) {
                    name = &top->name;
                    value = &top->value;
                }
            }
            if (name == nullptr)
                continue;
            // Zeroed memory lets the error path below destroy a partly filled entry.
            auto *a = static_cast<PXML_AttrInfo *>(std::calloc(1, sizeof(PXML_AttrInfo)));
            if (a == nullptr)
                throw std::bad_alloc();
            a->localName = dup(*name);
            a->value = dup(*value);
            a->valueLength = static_cast<uint32_t>(value->size());
            // The list owns the entry once the add succeeds; until then it has to be destroyed
            // here.
            if (a->localName == nullptr || a->value == nullptr || PUtil_ArrayList_add(list, a) != PLANG_OK) {
                PXML_PullParser_destroyAttrInfo(a);
                throw std::bad_alloc();
            }
        }
    }

    void collectGroupRefs(std::vector<std::unique_ptr<AttributeGroupRef>> &refs, PUtil_ArrayList *list)
    {
        Nest guard(nesting);
        if (guard.deep())
            return;
        for (auto &r : refs)
            if (AttributeGroupDef *def = find(attributeGroups, r->ref)) {
                collectUses(def->uses, list);
                collectGroupRefs(def->groupRefs, list);
            }
    }

    // The base's defaults come first for an extension, then those the derivation adds, then the
    // type's own groups and uses.
    void collectDefaults(TypeDef *t, PUtil_ArrayList *list)
    {
        Nest guard(nesting);
        if (t == nullptr || guard.deep())
            return;
        if (t->content) {
            Derivation &d = t->content->derivation;
            if (t->content->method == 1)
                collectDefaults(const_cast<TypeDef *>(userType(d.base)), list);
            collectUses(d.uses, list);
            collectGroupRefs(d.groupRefs, list);
        }
        collectGroupRefs(t->groupRefs, list);
        collectUses(t->uses, list);
    }

    // Returns a zero-terminated malloc copy, as results leave this class for C-style callers. An
    // empty string still gives a buffer of one unit, so null can only mean that memory ran out.
    static PLang_UChar *dup(const U &s)
    {
        auto *out = static_cast<PLang_UChar *>(std::malloc((s.size() + 1) * sizeof(PLang_UChar)));
        if (out != nullptr) {
            std::memcpy(out, s.data(), s.size() * sizeof(PLang_UChar));
            out[s.size()] = 0;
        }
        return out;
    }
};

// The handle given out is the address of head, and both casts start from that same address, so
// head must stay at the very beginning of Schema. A null handle or one of another kind gives null.
Validator *schema(void *v)
{
    auto *h = static_cast<PXML_Validator *>(v);
    return h != nullptr && h->kind == PXML_VALIDATOR_SCHEMA ? static_cast<Validator *>(static_cast<Schema *>(v))
                                                            : nullptr;
}

void destroyList(PUtil_ArrayList *list)
{
    if (list == nullptr)
        return;
    for (uint32_t i = 0; i < list->size; ++i)
        PXML_PullParser_destroyAttrInfo(static_cast<PXML_AttrInfo *>(list->items[i]));
    // The entries are gone, so the list must not reach them again while it is being destroyed.
    list->size = 0;
    PUtil_ArrayList_destroyArrayList(list);
}

// Out of memory anywhere inside an operation ends it with 1003.
template <class F> DM_Status guarded(F f)
{
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
}

// The position in this table is what ties a function to its operation, so the null entry has to
// keep its place.
const PXML_ValidatorOps kSchemaOps = {
    PXML_SchemaValidator_validateElement_FI,   PXML_SchemaValidator_validateAttribute_FI,
    PXML_SchemaValidator_validateContent_FI,   PXML_SchemaValidator_getDefaultAttribute_FI,
    PXML_SchemaValidator_resetSchemaValidator_FI, PXML_SchemaValidator_destroySchemaValidator_FI,
    nullptr,                                   PXML_SchemaValidator_getDefaultElementValue_FI,
};

} // namespace

DM_Status PXML_SchemaValidator_createSchemaValidator(const PLang_UChar *path, PLang_UChar *targetNamespace,
                                                     uint32_t, void *memoryPool, PXML_Validator **validator)
{
    // targetNamespace belongs to this function from the call on and is freed on every path,
    // failures included; path stays with the caller.
    if (path == nullptr || validator == nullptr) {
        std::free(targetNamespace);
        return kParam;
    }
    *validator = nullptr;
    Validator *s = new (std::nothrow) Validator();
    if (s == nullptr) {
        std::free(targetNamespace);
        return kNoMemory;
    }
    s->head.memoryPool = memoryPool;
    s->head.kind = PXML_VALIDATOR_SCHEMA;
    s->head.ops = &kSchemaOps;
    // Loading can run out of memory at many points; guarded turns that into a status, so the
    // half-built validator can be deleted below.
    DM_Status st = guarded([&] {
        s->hasTarget = targetNamespace != nullptr;
        s->targetNamespace = toU(targetNamespace);
        return load(*s, path);
    });
    std::free(targetNamespace);
    if (st != PLANG_OK) {
        delete s;
        return st;
    }
    *validator = &s->head;
    return PLANG_OK;
}

DM_Status PXML_SchemaValidator_validateElement_FI(void *v, const PLang_UChar *name, const PLang_UChar *ns,
                                                  const PLang_UChar *xsiType, const PLang_UChar *nil,
                                                  uint32_t event)
{
    Validator *s = schema(v);
    // An invalid handle is reported as kInvalid here, where the attribute and content calls return
    // kParam.
    if (s == nullptr)
        return kInvalid;
    return guarded([&] { return s->validateElement(name, ns, xsiType, nil, event); });
}

DM_Status PXML_SchemaValidator_validateAttribute_FI(void *v, const PLang_UChar *name, const PLang_UChar *ns,
                                                    const PLang_UChar *value)
{
    Validator *s = schema(v);
    if (s == nullptr || name == nullptr || value == nullptr)
        return kParam;
    return guarded([&] { return s->validateAttribute(name, ns, value); });
}

DM_Status PXML_SchemaValidator_validateContent_FI(void *v, const PLang_UChar *, const PLang_UChar *text, uint32_t)
{
    Validator *s = schema(v);
    // Null is refused, but an empty text is passed on and checked like other content.
    if (s == nullptr || text == nullptr)
        return kParam;
    return guarded([&] { return s->validateContent(text); });
}

// Describes the element on top of the stack, so it has to be called between its start and end tag.
// Success with a null list means there are no defaults; otherwise the caller owns the list and its
// entries.
DM_Status PXML_SchemaValidator_getDefaultAttribute_FI(void *v, const PLang_UChar *, PUtil_ArrayList **list)
{
    Validator *s = schema(v);
    if (list != nullptr)
        *list = nullptr;
    if (s == nullptr || list == nullptr || s->stack.empty() || s->skipDepth != 0 || s->untypedDepth != 0)
        return PLANG_OK;
    ElementDecl *d = s->current();
    if (d == nullptr)
        return PLANG_OK;
    // Built-in and untyped elements have no definition and therefore no attribute defaults.
    const TypeDef *t = s->typeOf(d).def;
    if (t == nullptr)
        return PLANG_OK;
    PUtil_ArrayList *out = nullptr;
    if (PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &out) != PLANG_OK)
        return kNoMemory;
    DM_Status st = guarded([&] {
        s->collectDefaults(const_cast<TypeDef *>(t), out);
        return PLANG_OK;
    });
    // A failure part of the way discards the entries gathered so far, and an empty list is not
    // handed out.
    if (st != PLANG_OK || out->size == 0) {
        destroyList(out);
        return st;
    }
    *list = out;
    return PLANG_OK;
}

DM_Status PXML_SchemaValidator_getDefaultElementValue_FI(void *v, const PLang_UChar *, PLang_UChar **value)
{
    Validator *s = schema(v);
    if (s == nullptr || value == nullptr)
        return kParam;
    *value = nullptr;
    if (s->skipDepth != 0)
        return PLANG_OK;
    ElementDecl *d = s->current();
    if (d == nullptr)
        return PLANG_OK;
    // Besides returning the value, this settles contentFlag just as checkEnded does, with the same
    // effect on the coming end tag. The returned copy belongs to the caller, and null with success
    // means that no value is declared.
    return guarded([&] {
        if (d->nilCode == 3)
            d->contentFlag = true;
        if (!d->contentFlag)
            computeEmptyAllowed(*s, d);
        if (d->hasValue && (*value = Validator::dup(d->value)) == nullptr)
            return kNoMemory;
        return PLANG_OK;
    });
}

DM_Status PXML_SchemaValidator_resetSchemaValidator_FI(void *v)
{
    // A handle that is not a schema validator is ignored, and the call still reports success.
    if (Validator *s = schema(v))
        s->clear();
    return PLANG_OK;
}

DM_Status PXML_SchemaValidator_destroySchemaValidator_FI(void *v)
{
    // Deleting null has no effect, so a null handle or one of another kind is left alone.
    delete schema(v);
    return PLANG_OK;
}
