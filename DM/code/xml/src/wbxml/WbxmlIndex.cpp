// Token indexes over the language tables: the tables are kept in the order
// the writers search them, the parser needs the reverse (page, token) look-up.
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "WbxmlParser.hpp"

namespace pwbxml {

namespace {

// Builds for one language the arrays in which the parser finds a name by code page and token in
// one step. fillIndex converts the UTF-16 names and stores them in the index, whose entries point
// into that store, so stored strings must stay unchanged while the index lives. sharedIndex makes
// the index of a built-in language on first use and keeps it; for other languages, or without
// memory, it gives null, and an index taken from buildIndex belongs to its caller. Surrogate pairs
// are joined before encoding: D83D DE00 becomes the single code point 1F600.
std::string toUtf8(const PLang_UChar *s)
{
    std::string out;
    for (size_t i = 0; s[i] != 0; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

// The result borrows the bytes of k, which must outlive it and stay unchanged.
Name named(const std::string &k, bool ascii)
{
    Name n;
    n.s = k.c_str();
    n.n = static_cast<uint32_t>(k.size());
    n.ascii = ascii;
    return n;
}

// The store is a deque because adding at its end leaves earlier strings where they are. In a
// vector, growth could move them and leave earlier names pointing at freed memory.
Name keep(LangIndex &ix, const PLang_UChar *s)
{
    ix.store.push_back(toUtf8(s));
    const std::string &k = ix.store.back();
    return named(k, isAscii(k.data(), k.size()));
}

bool isBuiltIn(const PXML_WbxmlLanguage *language)
{
    const PXML_WbxmlLanguage *sets[] = {PXML_wbxmlTablesGetMain(), PXML_wbxmlTablesGetDMTnds(),
                                        PXML_wbxmlTablesGetDMSyncML12(), PXML_wbxmlTablesGetDMSyncML11()};
    // Compares addresses, not contents: a caller's copy of a built-in entry does not count as
    // built in.
    for (const PXML_WbxmlLanguage *s : sets)
        for (const PXML_WbxmlLanguage *e = s; e->publicId != nullptr; ++e)
            if (e == language)
                return true;
    return false;
}

} // namespace

namespace {

void fillIndex(LangIndex *ix, const PXML_WbxmlLanguage *language)
{
    // The first entry of a (page, token) wins, as in a table walk.
    if (language->tags != nullptr) {
        // A first pass finds the highest page, so the array has its full size before slots are
        // filled. Page 1, token 0x05 then lies at 1 * 64 + 5 = 69.
        for (const PXML_WbxmlTagEntry *t = language->tags; t->name != nullptr; ++t)
            if (t->codePage + 1u > ix->tagPages)
                ix->tagPages = t->codePage + 1u;
        ix->tags.resize(static_cast<size_t>(ix->tagPages) * 64);
        for (const PXML_WbxmlTagEntry *t = language->tags; t->name != nullptr; ++t) {
            // Only the low six bits of the token count, so 0x45 and 0x05 share a slot.
            Name &slot = ix->tags[static_cast<size_t>(t->codePage) * 64 + (t->token & 0x3F)];
            if (slot.s != nullptr)
                continue;
            // Replaces the whole slot, head included, so it has to come before the fields set
            // below.
            slot = keep(*ix, t->name);
            std::string n(slot.s, slot.n);
            slot.pageRoot = n == "SyncML" || n == "DevInf" || n == "MetInf";
            // As startTag records an element of this tag without a prefix.
            ElemHead &h = slot.head;
            h.page = static_cast<int16_t>(t->codePage);
            h.token = static_cast<int16_t>(t->token & 0x3F);
            h.ascii = slot.ascii;
            h.hasPrefix = false;
            h.code = slot.ascii ? h.page * 64 + h.token : -1;
            h.peek = slot.ascii ? slot.s : nullptr;
            h.peekSize = slot.n;
            if (slot.ascii) {
                // Widening byte by byte is right only for ASCII. The pointer is taken after the
                // zero is added, since adding it may move the characters.
                ix->wideStore.emplace_back(n.begin(), n.end());
                ix->wideStore.back().push_back(0);
                slot.wide = ix->wideStore.back().data();
                slot.head.wide = slot.wide;
            }
        }
    }
    if (language->attrs != nullptr) {
        for (const PXML_WbxmlAttrEntry *a = language->attrs; a->name != nullptr; ++a)
            if (a->codePage + 1u > ix->attrPages)
                ix->attrPages = a->codePage + 1u;
        ix->attrs.resize(static_cast<size_t>(ix->attrPages) * 128);
        for (const PXML_WbxmlAttrEntry *a = language->attrs; a->name != nullptr; ++a) {
            // A page has 128 slots here, for tokens below 0x80; a higher one would land in the
            // next page's slots.
            if (a->token >= 0x80)
                continue;
            AttrStart &slot = ix->attrs[static_cast<size_t>(a->codePage) * 128 + a->token];
            if (slot.name.s != nullptr)
                continue;
            slot.name = keep(*ix, a->name);
            if (a->valuePrefix != nullptr)
                slot.prefix = keep(*ix, a->valuePrefix);
        }
    }
    if (language->attrValues != nullptr) {
        for (const PXML_WbxmlAttrValueEntry *v = language->attrValues; v->value != nullptr; ++v)
            if (v->codePage + 1u > ix->valuePages)
                ix->valuePages = v->codePage + 1u;
        ix->values.resize(static_cast<size_t>(ix->valuePages) * 128);
        for (const PXML_WbxmlAttrValueEntry *v = language->attrValues; v->value != nullptr; ++v) {
            // Values take the upper half of the token range: page 1, token 0x85 lies at 128 + 5 =
            // 133.
            if (v->token < 0x80)
                continue;
            Name &slot = ix->values[static_cast<size_t>(v->codePage) * 128 + (v->token - 0x80)];
            if (slot.s == nullptr)
                slot = keep(*ix, v->value);
        }
    }
    // The first entry of a page wins; a unit beyond ASCII reads as '?'.
    for (const PXML_WbxmlNamespaceEntry *e = language->namespaces; e != nullptr && e->name != nullptr; ++e) {
        if (e->codePage >= 256 || ix->pageNs[e->codePage].s != nullptr)
            continue;
        std::string ns;
        // One byte is written for each unit, below 0x80 in either case, so the name can be marked
        // as ASCII without a check.
        for (const PLang_UChar *c = e->name; *c != 0; ++c)
            ns += static_cast<char>(*c < 0x80 ? *c : '?');
        ix->store.push_back(ns);
        const std::string &k = ix->store.back();
        ix->pageNs[e->codePage] = named(k, true);
    }
}

} // namespace

// Null when memory runs out.
LangIndex *buildIndex(const PXML_WbxmlLanguage *language)
{
    auto *ix = new (std::nothrow) LangIndex();
    if (ix == nullptr)
        return nullptr;
    try {
        fillIndex(ix, language);
    } catch (const std::bad_alloc &) {
        // Frees the half-filled index together with the strings it already stores.
        delete ix;
        return nullptr;
    }
    return ix;
}

const LangIndex *sharedIndex(const PXML_WbxmlLanguage *language)
{
    // The map is keyed by address and keeps its entries until the program ends. A caller's table
    // could be freed and its address used again, so it must not get in.
    if (!isBuiltIn(language))
        return nullptr;
    static std::mutex lock;
    static std::map<const PXML_WbxmlLanguage *, std::unique_ptr<LangIndex>> made;
    // Held while the index is built too, so parsers asking at the same time for the same language
    // get one index.
    std::lock_guard<std::mutex> guard(lock);
    auto it = made.find(language);
    // The pointer stays good after the lock is released: nothing here erases an entry, and the
    // index does not move when the map grows.
    if (it != made.end())
        return it->second.get();
    // Without memory for it the parser makes an index of its own.
    std::unique_ptr<LangIndex> ix(buildIndex(language));
    if (ix == nullptr)
        return nullptr;
    try {
        // If adding fails, the index is freed and nothing is recorded, so a later call tries
        // again.
        return made.emplace(language, std::move(ix)).first->second.get();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace pwbxml
