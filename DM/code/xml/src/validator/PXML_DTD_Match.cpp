// The content-model matcher run at each start and end tag. Each element's
// model becomes an automaton over child names at its first instance; every
// open element keeps its own states in it and its own record of the
// attributes given.
#include "DtdModel.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PXML_Error.h"
#include "PXML_Internal.hpp"
#include "PXML_Utils.h"

namespace pxml_dtd {

// ---- Matching ----
//
// Each open element keeps its own position in its parent's model, so that
// nested and repeated instances of one element never share a match: a
// child is refused at its start tag when no way through the model takes
// it, and an element is refused at its end tag when its children do not
// complete the model.

uint32_t addState(ModelAutomaton *a)
{
    a->states.emplace_back();
    return static_cast<uint32_t>(a->states.size() - 1);
}

void buildParticle(ModelAutomaton *a, const PXML_DTD_Particle *p, uint32_t in, uint32_t out);

// The particle once, from `in` to `out`.
void buildOnce(ModelAutomaton *a, const PXML_DTD_Particle *p, uint32_t in, uint32_t out)
{
    if (p->kind == 0) {
        uint32_t s = addState(a);
        a->states[s].name = &p->name;
        a->states[s].target = out;
        a->states[in].empty.push_back(s);
        return;
    }
    const auto &ms = p->group->members;
    if (p->group->type == kSequence) {
        uint32_t from = in;
        for (size_t i = 0; i < ms.size(); ++i) {
            uint32_t to = i + 1 == ms.size() ? out : addState(a);
            buildParticle(a, ms[i], from, to);
            from = to;
        }
        return;
    }
    // A choice, or the names of mixed content (the "PCDATA" leaf is text).
    for (size_t i = p->group->type == kMixedNames ? 1 : 0; i < ms.size(); ++i)
        buildParticle(a, ms[i], in, out);
}

void buildParticle(ModelAutomaton *a, const PXML_DTD_Particle *p, uint32_t in, uint32_t out)
{
    if (p->occurrence == 1 || p->occurrence == 2) {
        buildOnce(a, p, in, out);
        if (p->occurrence == 2)
            a->states[in].empty.push_back(out);
        return;
    }
    uint32_t loopIn = addState(a), loopOut = addState(a);
    a->states[in].empty.push_back(loopIn);
    buildOnce(a, p, loopIn, loopOut);
    a->states[loopOut].empty.push_back(loopIn);
    a->states[loopOut].empty.push_back(out);
    if (p->occurrence == 3)
        a->states[in].empty.push_back(out);
}

// Null for the kinds of content that take no child by their model.
const ModelAutomaton *automaton(PXML_DTD_ElementDecl *e)
{
    if ((e->contentType != kChildren && e->contentType != kMixed) || e->model == nullptr)
        return nullptr;
    if (e->automaton == nullptr) {
        auto *a = new ModelAutomaton();
        a->start = addState(a);
        a->accept = addState(a);
        if (e->model->kind == 1 && e->model->group->type == kPcdataOnly)
            a->states[a->start].empty.push_back(a->accept);   // text only: no child at all
        else
            buildParticle(a, e->model, a->start, a->accept);
        e->automaton = a;
    }
    return e->automaton;
}

// The states reachable from `from` by empty moves, each once.
std::vector<uint32_t> closure(const ModelAutomaton *a, std::vector<uint32_t> from)
{
    std::vector<uint8_t> seen(a->states.size(), 0);
    std::vector<uint32_t> out;
    while (!from.empty()) {
        uint32_t s = from.back();
        from.pop_back();
        if (seen[s])
            continue;
        seen[s] = 1;
        out.push_back(s);
        for (uint32_t t : a->states[s].empty)
            if (!seen[t])
                from.push_back(t);
    }
    return out;
}

bool accepts(const ModelAutomaton *a, const std::vector<uint32_t> &states)
{
    for (uint32_t s : states)
        if (s == a->accept)
            return true;
    return false;
}

// The parent takes the child `name` next: its states move on, or the child
// is refused and they stay.
bool takeChild(PXML_DTD_ElementDecl *parent, PXML_DTD::Open *at, const PLang_UChar *name)
{
    if (parent->contentType == kAny)
        return true;
    const ModelAutomaton *a = automaton(parent);
    if (a == nullptr)
        return false;
    std::vector<uint32_t> next;
    for (uint32_t s : at->states) {
        const ModelState &m = a->states[s];
        if (m.name != nullptr && equalsZ(*m.name, name))
            next.push_back(m.target);
    }
    if (next.empty())
        return false;
    at->states = closure(a, std::move(next));
    return true;
}

void popElement(PXML_DTD *d)
{
    d->stack.pop_back();
    d->open.pop_back();
    d->depth = static_cast<uint32_t>(d->stack.size());
}

DM_Status endElement(PXML_DTD *d)
{
    if (d->stack.empty())
        return PXML_E_ELEMENT_INVALID;
    PXML_DTD_ElementDecl *e = d->stack.back();
    const PXML_DTD::Open &at = d->open.back();
    bool complete = true;
    if (e->attributes != nullptr)
        for (size_t i = 0; i < e->attributes->size(); ++i)
            if ((*e->attributes)[i]->defaultKind == 2 && !at.given[i])
                complete = false;
    if (const ModelAutomaton *a = automaton(e))
        complete = complete && accepts(a, at.states);
    else if (e->contentType == kChildren)
        complete = false;
    popElement(d);
    return complete ? PLANG_OK : PXML_E_ELEMENT_INVALID;
}

DM_Status startElement(PXML_DTD *d, const PLang_UChar *name)
{
    if (d->elements == nullptr || name == nullptr)
        return PXML_E_ELEMENT_INVALID;
    auto it = d->elements->find(fromZ(name));
    if (it == d->elements->end())
        return PXML_E_ELEMENT_INVALID;
    if (!d->stack.empty() && d->stack.back()->contentType == kEmpty)
        return PXML_E_ELEMENT_INVALID;
    PXML_DTD_ElementDecl *e = it->second;
    PXML_DTD::Open child;
    if (const ModelAutomaton *a = automaton(e))
        child.states = closure(a, {a->start});
    child.given.assign(e->attributes != nullptr ? e->attributes->size() : 0, 0);
    // The root is accepted as it is; the parser compares it with the DOCTYPE.
    bool taken = d->stack.empty() || takeChild(d->stack.back(), &d->open.back(), name);
    d->stack.push_back(e);
    d->open.push_back(std::move(child));
    d->depth = static_cast<uint32_t>(d->stack.size());
    return taken ? PLANG_OK : PXML_E_ELEMENT_INVALID;
}

} // namespace pxml_dtd
