// Access-control lists of the management tree, one registry folder per node.
//
// A node without an ACL, or with an empty one, takes the ACL of its nearest
// ancestor that has entries, up to the root ".": an empty list never opens
// a node to every server, and only a tree without any ACL on the way up
// falls back to the bootstrap-server rule. An ACL value that cannot be read
// refuses the command instead of granting anything.
#include "PDS_ISecMgr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "MHA_ILogger.h"
#include "PDS_ISessionMgr.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"

namespace {

using UStr = std::basic_string<PLang_UChar>;

struct Entry {
    UStr id;
    uint32_t mask;
};
using Acl = std::vector<Entry>;

// Allocated with calloc and released with free, so a member that needs a constructor or destructor
// would never get it run. The struct owns base until PDS_ISecMgr_destroySecurityManager.
struct SecMgr {
    PPMS_IRegFolder *base;
};

// Four reserved bytes, four of mask, four reserved and two of length: 4 + 4 + 4 + 2 = 14 bytes
// before the id.
constexpr uint32_t kRecordHead = 14;
// Counted in UTF-16 units without a terminator. parseText applies it to ids from ACL text; decode
// does not apply it to stored records.
constexpr size_t kMaxTextId = 31;
// Rights of a server over an interior node it has just added. Exec is left out, unlike in
// kAccountMask.
constexpr uint32_t kNewNodeMask = PDS_ME_CMD_ADD | PDS_ME_CMD_DELETE | PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE;
constexpr uint32_t kAccountMask =
    PDS_ME_CMD_ADD | PDS_ME_CMD_DELETE | PDS_ME_CMD_EXEC | PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE;

UStr u(const char16_t *s)
{
    UStr out;
    while (*s != 0)
        out.push_back(static_cast<PLang_UChar>(*s++));
    return out;
}

// A null pointer gives an empty string, so callers that must tell null from empty have to test the
// pointer first.
UStr toU(const PLang_UChar *s)
{
    UStr out;
    if (s != nullptr)
        while (*s != 0)
            out.push_back(*s++);
    return out;
}

const UStr &root()
{
    static const UStr r = u(u".");
    return r;
}
const UStr &star()
{
    static const UStr s = u(u"*");
    return s;
}
// This path does not start with "./", so it is never among the paths that walk builds from the
// root.
const UStr &bootstrapPath()
{
    static const UStr p = u(u"DM/BOOTSTRAPPROFILES");
    return p;
}
UStr accountPath(const PLang_UChar *account) { return u(u"./DMAcc/") + toU(account); }

// The part of a node URI before its last "/"; false for a URI without one.
bool parentOf(const UStr &path, UStr &out)
{
    // "./A/B" gives "./A", "./A" gives ".", and "." gives false with out left as it was. path and
    // out may be the same string, because substr builds a new string before the assignment.
    size_t slash = path.rfind(PLang_UChar('/'));
    if (slash == UStr::npos)
        return false;
    out = path.substr(0, slash);
    return true;
}

// A registry folder below the base, released with its owner.
class Folder {
public:
    Folder() = default;
    ~Folder() { PPMS_IRegFolder_destroyIns(f_); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    // Call it once per object: a second call would overwrite f_ and lose the first folder without
    // destroying it.
    DM_Status open(PPMS_IRegFolder *base, const UStr &path)
    {
        return PPMS_IRegFolder_getFolderByPath(base, path.c_str(), &f_);
    }
    // The pointer is only lent; it is valid as long as this Folder lives.
    PPMS_IRegFolder *get() const { return f_; }

private:
    PPMS_IRegFolder *f_ = nullptr;
};

// Built byte by byte, so p needs no alignment and the host's byte order does not matter. The casts
// come before the shifts to keep a high top byte out of signed arithmetic.
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Records of {reserved, mask, reserved, byte length, UTF-16LE id and its
// zero unit}; a record that runs past the value makes all of it unreadable.
bool decode(const uint8_t *v, uint32_t length, Acl &out)
{
    uint32_t pos = 0;
    while (pos < length) {
        // Comparing the remainder instead of pos + kRecordHead keeps the test from wrapping; pos
        // is below length here.
        if (length - pos < kRecordHead)
            return false;
        uint32_t mask = le32(v + pos + 4);
        uint32_t n = uint32_t(v[pos + 12]) | uint32_t(v[pos + 13]) << 8;
        pos += kRecordHead;
        // n counts the terminator, so 2 is an empty id and anything less is malformed. The even
        // check also keeps the read of v[pos + i + 1] inside the record.
        if (n > length - pos || n < 2 || n % 2 != 0)
            return false;
        UStr id;
        bool ended = false;
        // Reading stops at the first zero unit, and any bytes left in the record are skipped when
        // pos advances by n.
        for (uint32_t i = 0; i < n && !ended; i += 2) {
            auto unit = static_cast<PLang_UChar>(v[pos + i] | v[pos + i + 1] << 8);
            if (unit == 0)
                ended = true;
            else
                id.push_back(unit);
        }
        if (!ended)
            return false;
        out.push_back({id, mask});
        pos += n;
    }
    return true;
}

// Writes the layout that decode reads, with numbers in little-endian order. On false, out may
// already hold the records before the one that did not fit, so the caller must drop it.
bool encode(const Acl &acl, std::vector<uint8_t> &out)
{
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (const Entry &e : acl) {
        // The length field has 16 bits and includes the terminator: 0x7FFE units give 0x7FFF * 2 =
        // 65534, which fits, while 0x7FFF units would give 65536 and be stored as 0.
        if (e.id.size() >= 0x7FFF)
            return false;
        put(0, 4);
        put(e.mask, 4);
        put(0, 4);
        put(static_cast<uint32_t>((e.id.size() + 1) * 2), 2);
        for (PLang_UChar c : e.id)
            put(c, 2);
        put(0, 2);
    }
    return true;
}

// The ACL stored at `path`; found is false when the folder has no key 8.
DM_Status readAcl(PPMS_IRegFolder *base, const UStr &path, Acl &out, bool &found)
{
    out.clear();
    found = false;
    Folder f;
    DM_Status st = f.open(base, path);
    if (st != 0)
        return st;
    uint8_t *value = nullptr;
    uint32_t length = 0, type = 0;
    st = PPMS_IRegFolder_getValue(f.get(), PDS_SECMGR_ACL_KEY, &value, &length, &type);
    if (st == PPMS_REG_E_NO_KEY)
        return 0;
    if (st != 0)
        return st;
    bool ok = decode(value, length, out);
    // The value is freed as soon as it is decoded, before the result is looked at, so both
    // outcomes release it.
    free(value);
    if (!ok) {
        DM_LOG(MHA_MODULE_DM, 1, "unreadable ACL value of %u bytes", length);
        // decode may have added some good records before it met the bad one; clearing keeps a
        // partial list from being used as the ACL.
        out.clear();
        return PDS_SECMGR_UNREADABLE;
    }
    found = true;
    return 0;
}

DM_Status writeAcl(PPMS_IRegFolder *base, const UStr &path, const Acl &acl, uint32_t keyType)
{
    // Encoding comes before the folder is opened, so an id that is too long fails with the stored
    // ACL unchanged.
    std::vector<uint8_t> bytes;
    if (!encode(acl, bytes))
        return PLANG_E_TOO_LARGE;
    Folder f;
    DM_Status st = f.open(base, path);
    if (st != 0)
        return st;
    return PPMS_IRegFolder_setValue(f.get(), PDS_SECMGR_ACL_KEY, keyType, bytes.data(),
                                    static_cast<uint32_t>(bytes.size()));
}

// The ACL that governs `path`: its own when it has entries, else the
// nearest ancestor's with entries, up to the root. found is false when no
// folder on the way holds one.
DM_Status effectiveAcl(PPMS_IRegFolder *base, UStr path, Acl &out, bool &found)
{
    for (;;) {
        DM_Status st = readAcl(base, path, out, found);
        if (st != 0)
            return st;
        if (found && !out.empty())
            return 0;
        if (path == root() || !parentOf(path, path))
            break;
    }
    // The last list read may have been present but empty, so found is reset to make "present but
    // empty" count as no ACL at all.
    out.clear();
    found = false;
    return 0;
}

// Whether the server's own entry or the "*" entry (the last one) grants bit.
bool grants(const Acl &acl, const PLang_UChar *serverId, uint32_t bit)
{
    UStr id = toU(serverId);
    const Entry *any = nullptr;
    for (const Entry &e : acl) {
        if (e.id == id && (e.mask & bit) != 0)
            return true;
        if (e.id == star())
            any = &e;
    }
    return any != nullptr && (any->mask & bit) != 0;
}

struct BootstrapEntry {
    uint32_t keyId;
    UStr serverId;
};

// Reads each value of the bootstrap folder as a UTF-16LE server id, with the profile id as its
// key. Sorting by key makes the order independent of how the registry lists the entries, which
// fixes the order of ids in the root's ACL text.
DM_Status bootstrapProfiles(PPMS_IRegFolder *base, std::vector<BootstrapEntry> &out)
{
    out.clear();
    Folder f;
    DM_Status st = f.open(base, bootstrapPath());
    if (st != 0)
        return st;
    PPMS_IRegFolderData *data = nullptr;
    st = PPMS_IRegFolder_getFolderData(f.get(), &data);
    if (st != 0)
        return st;
    for (uint32_t i = 0; i < data->count; ++i) {
        const PPMS_IRegEntry *e = data->entries[i];
        UStr id;
        // These values have no terminator, unlike ids in ACL records, so the length alone ends the
        // id. Writing b + 1 < length copes with a length of 0 and ignores an odd last byte.
        for (uint32_t b = 0; b + 1 < e->length; b += 2)
            id.push_back(static_cast<PLang_UChar>(e->value[b] | e->value[b + 1] << 8));
        out.push_back({e->keyId, id});
    }
    // The ids have been copied into out, so the registry's data can go before the sort.
    PPMS_IRegFolder_destroyFolderData(data);
    std::stable_sort(out.begin(), out.end(),
                     [](const BootstrapEntry &a, const BootstrapEntry &b) { return a.keyId < b.keyId; });
    return 0;
}

bool isBootstrapServer(PPMS_IRegFolder *base, const PLang_UChar *serverId)
{
    std::vector<BootstrapEntry> profiles;
    // A folder that cannot be read counts as no match, so the fallback rule refuses rather than
    // grants.
    if (bootstrapProfiles(base, profiles) != 0)
        return false;
    UStr id = toU(serverId);
    for (const BootstrapEntry &p : profiles)
        if (p.serverId == id)
            return true;
    return false;
}

// Stores the id in the form bootstrapProfiles reads: low byte first and no zero unit at the end.
// An existing profile's key type has to be passed back in by the caller to be kept.
DM_Status setBootstrapValue(PPMS_IRegFolder *base, uint32_t profileId, const UStr &serverId, uint32_t keyType)
{
    std::vector<uint8_t> bytes;
    for (PLang_UChar c : serverId) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    Folder f;
    DM_Status st = f.open(base, bootstrapPath());
    if (st != 0)
        return st;
    return PPMS_IRegFolder_setValue(f.get(), profileId, keyType, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// ---- the ACL text ----

struct Command {
    const char16_t *name;
    uint32_t bit;
};
// The order in which the ACL property shows its parts; Copy is not shown.
const Command kShown[] = {{u"Add", PDS_ME_CMD_ADD},
                          {u"Delete", PDS_ME_CMD_DELETE},
                          {u"Replace", PDS_ME_CMD_REPLACE},
                          {u"Get", PDS_ME_CMD_GET},
                          {u"Exec", PDS_ME_CMD_EXEC}};
// Names are matched exactly, including case. A name that is not in this table leaves the bit at 0,
// and parseText then rejects the whole text.
const Command kParsed[] = {{u"Add", PDS_ME_CMD_ADD},         {u"Get", PDS_ME_CMD_GET},   {u"Delete", PDS_ME_CMD_DELETE},
                           {u"Exec", PDS_ME_CMD_EXEC},       {u"Replace", PDS_ME_CMD_REPLACE},
                           {u"Copy", PDS_ME_CMD_COPY}};

// Empty pieces are kept: "A++B" gives "A", "" and "B", and an empty string gives one empty piece.
// parseText relies on this to notice stray separators.
std::vector<UStr> split(const UStr &s, PLang_UChar sep)
{
    std::vector<UStr> out;
    size_t from = 0;
    for (;;) {
        size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == UStr::npos ? UStr::npos : at - from));
        if (at == UStr::npos)
            return out;
        from = at + 1;
    }
}

// Turns text grouped by command into entries grouped by server: "Add=A+B&Get=A" becomes A with Add
// and Get, and B with Add. One bad part rejects everything and leaves out empty, so a text is
// never applied in part.
DM_Status parseText(const UStr &text, Acl &out)
{
    out.clear();
    if (text.empty())
        return PDS_SECMGR_BAD_TEXT;
    for (const UStr &part : split(text, '&')) {
        size_t eq = part.find(PLang_UChar('='));
        if (eq == UStr::npos) {
            out.clear();
            return PDS_SECMGR_BAD_TEXT;
        }
        UStr name = part.substr(0, eq);
        uint32_t bit = 0;
        for (const Command &c : kParsed)
            if (name == u(c.name))
                bit = c.bit;
        UStr list = part.substr(eq + 1);
        std::vector<UStr> ids = split(list, '+');
        // All ids are checked before "*" absorbs the others, so "Add=+*" is still rejected for its
        // empty id.
        bool bad = bit == 0 || list.empty();
        bool anyone = false;
        for (const UStr &id : ids) {
            bad = bad || id.empty() || id.size() > kMaxTextId;
            anyone = anyone || id == star();
        }
        if (bad) {
            out.clear();
            return PDS_SECMGR_BAD_TEXT;
        }
        // "Add=A+*" is stored as "*" alone, since that entry already covers A.
        if (anyone)
            ids.assign(1, star());
        for (const UStr &id : ids) {
            // A server named twice, in one part or in several, keeps a single entry whose bits are
            // combined.
            auto it = std::find_if(out.begin(), out.end(), [&id](const Entry &e) { return e.id == id; });
            if (it == out.end())
                out.push_back({id, bit});
            else
                it->mask |= bit;
        }
    }
    return 0;
}

// The reverse grouping of parseText: A with Add and Get plus B with Add gives "Add=A+B&Get=A".
// Commands nobody holds are left out, ids keep their stored order, and an empty list gives an
// empty text.
UStr render(const Acl &acl)
{
    UStr text;
    for (const Command &c : kShown) {
        UStr list;
        for (const Entry &e : acl) {
            if ((e.mask & c.bit) == 0)
                continue;
            if (!list.empty())
                list.push_back('+');
            list += e.id;
        }
        if (list.empty())
            continue;
        if (!text.empty())
            text.push_back('&');
        text += u(c.name) + PLang_UChar('=') + list;
    }
    return text;
}

// ---- walks over "." and every folder below it ----

template <typename Fn> DM_Status walk(PPMS_IRegFolder *base, const UStr &path, Fn &fn)
{
    DM_Status st = fn(path);
    if (st != 0)
        return st;
    Folder f;
    st = f.open(base, path);
    if (st != 0)
        return st;
    PLang_UChar **names = nullptr;
    uint32_t count = 0;
    st = PPMS_IRegFolder_getFolders(f.get(), &names, &count);
    if (st == PPMS_REG_E_NO_FOLDERS)
        return 0;
    if (st != 0)
        return st;
    // The names are copied and their buffers freed before the recursion, so an early return from a
    // child leaves nothing behind.
    std::vector<UStr> subs;
    for (uint32_t i = 0; i < count; ++i) {
        subs.push_back(toU(names[i]));
        free(names[i]);
    }
    free(names);
    for (const UStr &s : subs) {
        st = walk(base, path + PLang_UChar('/') + s, fn);
        if (st != 0)
            return st;
    }
    return 0;
}

// Applies change to every ACL below the root and stores those it changed.
template <typename Change> DM_Status rewriteAll(PPMS_IRegFolder *base, Change change)
{
    auto visit = [base, &change](const UStr &path) -> DM_Status {
        Acl acl;
        bool found = false;
        DM_Status st = readAcl(base, path, acl, found);
        if (st != 0 || !found || !change(acl))
            return st;
        return writeAcl(base, path, acl, PDS_SECMGR_KEYTYPE_ACCOUNT);
    };
    return walk(base, root(), visit);
}

// The base folder of the tree's area, for the calls made without a manager.
DM_Status openBase(PPMS_IRegFolder **out)
{
    PPMS_IPluginContext *context = nullptr;
    PPMS_IRegistrySvc *registry = nullptr;
    DM_Status st = DM_PPMS_IPluginContext_getContext(&context);
    if (st == 0)
        st = PPMS_IPluginContext_getRegistrySvc(context, &registry);
    if (st == 0 && registry == nullptr)
        st = PPMS_E_NULL;
    if (st == 0)
        st = PPMS_IRegistrySvc_getRegFolder(registry, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, out);
    return st;
}

class Base {
public:
    Base() : status_(openBase(&f_)) {}
    ~Base() { PPMS_IRegFolder_destroyIns(f_); }
    Base(const Base &) = delete;
    Base &operator=(const Base &) = delete;
    DM_Status status() const { return status_; }
    PPMS_IRegFolder *get() const { return f_; }

private:
    // Must stay declared before status_: members are initialised in this order, and openBase
    // writes through &f_ while status_ is being initialised. The other way round, f_ would be
    // reset to null afterwards and the folder lost.
    PPMS_IRegFolder *f_ = nullptr;
    DM_Status status_;
};

// Payload words hold either a string pointer or a plain number, depending on the entry point. Word
// 0 is the server id and word 2 the profile id; word 1 is a new id or an account, and word 3 an
// account.
const PLang_UChar *word(const PPMS_SvrSvcEvent *e, int i) { return reinterpret_cast<const PLang_UChar *>(e->payload[i]); }

// strings must name just the words that hold string pointers. They are released before the event
// because the pointers are stored in it.
void freeEvent(PPMS_SvrSvcEvent *event, std::initializer_list<int> strings)
{
    for (int w : strings)
        PLang_UString_destoryUString(reinterpret_cast<PLang_UChar *>(event->payload[w]));
    PPMS_SvrSvcEvent_destroy(event);
}

// Every entry point keeps allocation failures inside.
template <typename Fn> DM_Status guarded(Fn fn)
{
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

// Removes the bootstrap profile, then the account folder's content if engine is set and an account
// is named, then the server's entry in the ACLs of the tree. A list left without entries no longer
// governs its node, which then follows its ancestors.
DM_Status deleteServer(PPMS_IRegFolder *base, bool engine, const PPMS_SvrSvcEvent *event)
{
    Folder profiles;
    DM_Status st = profiles.open(base, bootstrapPath());
    if (st == 0)
        st = PPMS_IRegFolder_removeValue(profiles.get(), static_cast<uint32_t>(event->payload[2]));
    // A server without a bootstrap profile is no error; its ACL entries still have to go.
    if (st != 0 && st != PPMS_REG_E_NO_KEY)
        return st;
    if (engine && word(event, 3) != nullptr) {
        Folder account;
        st = account.open(base, accountPath(word(event, 3)));
        if (st == 0)
            st = PPMS_IRegFolder_clear(account.get());
        if (st != 0)
            return st;
    }
    UStr id = toU(word(event, 0));
    return rewriteAll(base, [&id](Acl &acl) {
        auto it = std::find_if(acl.begin(), acl.end(), [&id](const Entry &e) { return e.id == id; });
        if (it == acl.end())
            return false;
        acl.erase(it);
        return true;
    });
}

// The root's list without its "*" entry, leaving the servers that are named one by one. A root
// without an ACL is reported as PPMS_REG_E_NO_KEY, not as an empty list.
DM_Status masterAcl(PPMS_IRegFolder *base, Acl &out)
{
    bool found = false;
    DM_Status st = readAcl(base, root(), out, found);
    if (st != 0)
        return st;
    if (!found)
        return PPMS_REG_E_NO_KEY;
    auto it = std::find_if(out.begin(), out.end(), [](const Entry &e) { return e.id == star(); });
    if (it != out.end())
        out.erase(it);
    return 0;
}

// Writes three places in turn: the bootstrap profile, the root ACL and the account's ACL. For
// server S and a root without an ACL, the root becomes S with kAccountMask followed by "*" with
// Get, and the account gets S alone.
DM_Status addMaster(PPMS_IRegFolder *base, const PPMS_SvrSvcEvent *event)
{
    UStr id = toU(word(event, 0));
    DM_Status st = setBootstrapValue(base, static_cast<uint32_t>(event->payload[2]), id, PDS_SECMGR_KEYTYPE_BOOTSTRAP);
    if (st != 0)
        return st;
    Acl rootAcl;
    bool found = false;
    if (readAcl(base, root(), rootAcl, found) != 0 || !found)
        rootAcl.assign(1, Entry{star(), PDS_ME_CMD_GET});
    // A profile written again keeps one entry, so that deleting it later
    // takes all of that server's root rights away.
    rootAcl.erase(std::remove_if(rootAcl.begin(), rootAcl.end(), [&id](const Entry &e) { return e.id == id; }),
                  rootAcl.end());
    Entry fresh{id, kAccountMask};
    rootAcl.insert(rootAcl.begin(), fresh);
    st = writeAcl(base, root(), rootAcl, PDS_SECMGR_KEYTYPE_ACCOUNT);
    if (st != 0)
        return st;
    return writeAcl(base, accountPath(word(event, 3)), Acl{fresh}, PDS_SECMGR_KEYTYPE_ACCOUNT);
}

bool isLeaf(const PDS_VP_DMDFNode *desc) { return desc->children == nullptr; }

} // namespace

extern "C" {

void PDS_ACLInfo_destroy(PDS_ACLInfo *list)
{
    // next is read before the item is freed; a null list does nothing.
    while (list != nullptr) {
        PDS_ACLInfo *next = list->next;
        free(list->serverId);
        free(list);
        list = next;
    }
}

// Refuses the characters that separate parts of an ACL text or a node URI, along with ".", spaces
// and control characters. "*" alone is refused because it stands for every server, while "a*"
// passes. Null and empty ids are refused too.
int32_t PDS_ISecMgr_isAcceptableServerID(const PLang_UChar *serverId)
{
    if (serverId == nullptr || serverId[0] == 0)
        return 0;
    if (serverId[0] == '*' && serverId[1] == 0)
        return 0;
    for (const PLang_UChar *p = serverId; *p != 0; ++p) {
        switch (*p) {
        case '=':
        case '&':
        case '+':
        case '/':
        case '.':
            return 0;
        default:
            if (*p <= 0x20)
                return 0;
        }
    }
    return 1;
}

DM_Status PDS_SecMgr_createSecurityManager(PDS_ISecMgr **out)
{
    if (out == nullptr)
        return PDS_ME_E_NULL;
    auto *sm = static_cast<SecMgr *>(calloc(1, sizeof(SecMgr)));
    if (sm == nullptr)
        return 1;
    DM_Status st = openBase(&sm->base);
    // On failure the caller's pointer is left unset; on success the caller owns the manager and
    // ends it with PDS_ISecMgr_destroySecurityManager.
    if (st != 0) {
        free(sm);
        return st;
    }
    *out = sm;
    return 0;
}

DM_Status PDS_ISecMgr_destroySecurityManager(PDS_ISecMgr *handle)
{
    auto *sm = static_cast<SecMgr *>(handle);
    if (sm != nullptr) {
        PPMS_IRegFolder_destroyIns(sm->base);
        free(sm);
    }
    return 0;
}

// type is one command bit, compared with the masks as it stands. Bad arguments and read errors
// give PDS_SECMGR_UNREADABLE, and a missing right gives PDS_SECMGR_NOT_ALLOWED.
DM_Status PDS_ISecMgr_validateACL(PDS_ISecMgr *handle, const PLang_UChar *serverId, uint32_t type, PDS_IMENode *node,
                                  PDS_VP_DMDFNode *desc)
{
    auto *sm = static_cast<SecMgr *>(handle);
    if (sm == nullptr || serverId == nullptr || node == nullptr || node->uri == nullptr)
        return PDS_SECMGR_UNREADABLE;
    return guarded([&]() -> DM_Status {
        UStr target = toU(node->uri);
        // A leaf's ACL is governed by its parent.
        if (type == PDS_ME_CMD_REPLACE && (node->propertyFlags & PDS_ME_PROP_ACL) != 0 &&
            (desc == nullptr || isLeaf(desc)))
            parentOf(target, target);
        Acl acl;
        bool found = false;
        if (effectiveAcl(sm->base, target, acl, found) != 0)
            return PDS_SECMGR_UNREADABLE;
        // Once any ACL governs the node it decides alone, and a bootstrap server gets no extra
        // rights. Only without one does the code go on to let Add through and require a bootstrap
        // profile for the other commands.
        if (found)
            return grants(acl, serverId, type) ? 0 : PDS_SECMGR_NOT_ALLOWED;
        if (type == PDS_ME_CMD_ADD)
            return 0;
        return isBootstrapServer(sm->base, serverId) ? 0 : PDS_SECMGR_NOT_ALLOWED;
    });
}

// Shows the node's own list, not the inherited one; without an own ACL the property stays as it
// was. The root's text is built from the bootstrap profiles instead of its stored list.
DM_Status PDS_ISecMgr_getACLValue(PDS_ISecMgr *handle, PDS_IMENode *node)
{
    auto *sm = static_cast<SecMgr *>(handle);
    PDS_IMEProp *props = nullptr;
    if (sm == nullptr || node == nullptr || node->uri == nullptr)
        return 1;
    DM_Status st = PDS_IMENode_getRTProperties(node, &props);
    if (st != 0)
        return st;
    return guarded([&]() -> DM_Status {
        UStr uri = toU(node->uri);
        UStr text;
        if (uri == root()) {
            std::vector<BootstrapEntry> profiles;
            DM_Status rs = bootstrapProfiles(sm->base, profiles);
            if (rs != 0)
                return rs;
            if (profiles.empty()) {
                text = u(u"Add=*&Get=*&Replace=*");
            } else {
                UStr s;
                // Profiles "A" and "B" give s = "A+B", and so
                // "Add=A+B&Delete=A+B&Replace=A+B&Get=*&Exec=A+B". The separator is added only
                // once s has content, so an empty first id leaves no leading "+".
                for (const BootstrapEntry &p : profiles)
                    s += (s.empty() ? UStr() : u(u"+")) + p.serverId;
                if (s.empty())
                    return 0;
                text = u(u"Add=") + s + u(u"&Delete=") + s + u(u"&Replace=") + s + u(u"&Get=*&Exec=") + s;
            }
        } else {
            Acl acl;
            bool found = false;
            DM_Status rs = readAcl(sm->base, uri, acl, found);
            if (rs != 0 || !found)
                return rs;
            text = render(acl);
        }
        return PDS_IMEProp_setACLProperty(props, text.c_str());
    });
}

// Brings the stored ACL in line with a command on the node. serverId's rights matter only in the
// Add case; validateACL is where a command is allowed or refused.
DM_Status PDS_ISecMgr_updateAcl(PDS_ISecMgr *handle, PDS_IMENode *node, const PLang_UChar *serverId,
                                PDS_VP_DMDFNode *desc, uint32_t type)
{
    auto *sm = static_cast<SecMgr *>(handle);
    if (sm == nullptr || node == nullptr || node->uri == nullptr || serverId == nullptr || desc == nullptr)
        return 1;
    return guarded([&]() -> DM_Status {
        UStr uri = toU(node->uri);
        switch (type) {
        case PDS_ME_CMD_DELETE: {
            Folder f;
            DM_Status st = f.open(sm->base, uri);
            return st != 0 ? st : PPMS_IRegFolder_clear(f.get());
        }
        case PDS_ME_CMD_ADD: {
            // A leaf gets no list of its own, so the nearest ancestor with entries governs it.
            if (isLeaf(desc))
                return 0;
            UStr parent;
            if (!parentOf(uri, parent))
                return 0;
            Acl acl;
            bool found = false;
            if (effectiveAcl(sm->base, parent, acl, found) != 0)
                return PDS_SECMGR_UNREADABLE;
            // A creator without Replace on the parent gets no list of its own on the new node,
            // which then inherits. That is a normal outcome, so the status is 0.
            if (found && !grants(acl, serverId, PDS_ME_CMD_REPLACE))
                return 0;
            return writeAcl(sm->base, uri, Acl{Entry{toU(serverId), kNewNodeMask}}, PDS_SECMGR_KEYTYPE_COMMAND);
        }
        case PDS_ME_CMD_REPLACE: {
            PDS_IMEProp *props = nullptr;
            PLang_UString text = nullptr;
            if (PDS_IMENode_getRTProperties(node, &props) != 0 || PDS_IMEProp_getACLProperty(props, &text) != 0 ||
                text == nullptr)
                return PLANG_E_NULL;
            Acl acl;
            // The text is parsed in full before anything is written, so a malformed one leaves the
            // stored ACL unchanged. A good one replaces the whole list and is not merged with it.
            DM_Status st = parseText(toU(text), acl);
            if (st != 0)
                return st;
            if (acl.empty())
                return PLANG_E_NULL;
            return writeAcl(sm->base, uri, acl, PDS_SECMGR_KEYTYPE_COMMAND);
        }
        default:
            return 0;
        }
    });
}

DM_Status PDS_ISecMgr_beginAtomic(PDS_ISecMgr *handle)
{
    auto *sm = static_cast<SecMgr *>(handle);
    return sm == nullptr ? 1 : begin_transaction(sm->base);
}

DM_Status PDS_ISecMgr_endAtomic(PDS_ISecMgr *handle, uint32_t commit)
{
    auto *sm = static_cast<SecMgr *>(handle);
    // Any nonzero commit is passed on as 1.
    return sm == nullptr ? 1 : commit_transaction(sm->base, commit != 0 ? 1 : 0);
}

// The manager's folder is used when there is a handle, otherwise base. The event stays with the
// caller.
DM_Status PDS_ISecMgr_deleteServerFromACL(PDS_ISecMgr *handle, struct PPMS_IRegFolder *base, PPMS_SvrSvcEvent *event)
{
    auto *sm = static_cast<SecMgr *>(handle);
    PPMS_IRegFolder *folder = sm != nullptr ? sm->base : base;
    if (folder == nullptr || event == nullptr || word(event, 0) == nullptr)
        return 1;
    // Whether the account folder is cleared depends on base being null, not on the handle: with
    // both given, the work is done in the manager's folder but the account is left alone.
    return guarded([&]() { return deleteServer(folder, base == nullptr, event); });
}

DM_Status PDS_ISecMgr_updateServerinACL(PDS_ISecMgr *handle, PPMS_SvrSvcEvent *event)
{
    auto *sm = static_cast<SecMgr *>(handle);
    if (sm == nullptr || event == nullptr || word(event, 0) == nullptr)
        return 1;
    // Runs before any write, as the new id will end up in ACL lists and texts. It also covers a
    // null word 1, which is not tested above.
    if (!PDS_ISecMgr_isAcceptableServerID(word(event, 1))) {
        DM_LOG(MHA_MODULE_DM, 1, "server id rename refused: not a usable server id");
        return PDS_SECMGR_BAD_SERVER_ID;
    }
    return guarded([&]() -> DM_Status {
        UStr from = toU(word(event, 0)), to = toU(word(event, 1));
        auto profileId = static_cast<uint32_t>(event->payload[2]);
        Folder profiles;
        DM_Status st = profiles.open(sm->base, bootstrapPath());
        if (st != 0)
            return st;
        uint8_t *value = nullptr;
        uint32_t length = 0, keyType = 0;
        // Only the key type is wanted, so that the renamed profile keeps it. value starts as null,
        // so freeing it is defined even when the call sets nothing.
        st = PPMS_IRegFolder_getValue(profiles.get(), profileId, &value, &length, &keyType);
        free(value);
        if (st == 0)
            st = setBootstrapValue(sm->base, profileId, to, keyType);
        // A server without a profile still has its ACL entries renamed.
        if (st != 0 && st != PPMS_REG_E_NO_KEY)
            return st;
        return rewriteAll(sm->base, [&](Acl &acl) {
            bool changed = false;
            for (Entry &e : acl)
                if (e.id == from) {
                    e.id = to;
                    changed = true;
                }
            return changed;
        });
    });
}

// Takes over the event: once it is not null, it and its strings 0 and 3 are freed on every path,
// and the caller must not use it again.
DM_Status PDS_ISecMgr_updateDMAccACLInfo(void *service, PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return 1;
    DM_Status st = guarded([&]() -> DM_Status {
        Base base;
        if (base.status() != 0)
            return base.status();
        if (word(event, 0) == nullptr || word(event, 3) == nullptr)
            return 1;
        // Only the low byte of word 4 counts: nonzero deletes the server, zero adds it. The delete
        // passes engine as false, so the account folder is not cleared.
        if ((event->payload[4] & 0xFFu) != 0)
            return deleteServer(base.get(), false, event);
        return addMaster(base.get(), event);
    });
    // The answer goes out for failures too, with the status in word 0. It copies the request's
    // sequence number, so it has to be built before the event is freed.
    PPMS_SvrSvcEvent *answer = PPMS_SvrSvcEvent_create(PPMS_EVT_ANSWER, PDS_ME_EVT_DELETE_SERVER_ACL, 1);
    if (answer != nullptr) {
        answer->sequence = event->sequence;
        answer->payload[0] = st;
        PDS_DMSvrSvc_sendSvcData(service, answer);
    }
    freeEvent(event, {0, 3});
    return st;
}

// On success the caller owns the list and releases it with PDS_ACLInfo_destroy; it is null when
// only "*" had an entry. On failure *out is not written.
DM_Status PDS_ISecMgr_getMasterBootstrapSvrIDAclInfo(PDS_ACLInfo **out)
{
    if (out == nullptr)
        return 1;
    return guarded([&]() -> DM_Status {
        Base base;
        if (base.status() != 0)
            return base.status();
        Acl acl;
        DM_Status st = masterAcl(base.get(), acl);
        if (st != 0)
            return st;
        // tail points at the link to fill next, so the list keeps the order of the ACL without a
        // search for its end.
        PDS_ACLInfo *head = nullptr, **tail = &head;
        for (const Entry &e : acl) {
            auto *item = static_cast<PDS_ACLInfo *>(calloc(1, sizeof(PDS_ACLInfo)));
            if (item == nullptr || PLang_UString_copy(e.id.c_str(), static_cast<uint32_t>(e.id.size()),
                                                      &item->serverId) != 0) {
                // The item is not linked yet, so it is freed on its own and the finished part of
                // the list separately.
                free(item);
                PDS_ACLInfo_destroy(head);
                return 1;
            }
            item->mask = e.mask;
            *tail = item;
            tail = &item->next;
        }
        *out = head;
        return 0;
    });
}

// Gives the account in word 1 the root's named servers, with the server from word 0 put first with
// kAccountMask. A root without an ACL makes it fail before anything is written. The event and both
// strings are freed whatever the result.
DM_Status PDS_ISecMgr_AddSvrIDinACLInfo(PPMS_SvrSvcEvent *event)
{
    if (event == nullptr)
        return 1;
    DM_Status st = guarded([&]() -> DM_Status {
        if (word(event, 0) == nullptr || word(event, 1) == nullptr)
            return 1;
        Base base;
        if (base.status() != 0)
            return base.status();
        Acl acl;
        DM_Status rs = masterAcl(base.get(), acl);
        if (rs != 0)
            return rs;
        acl.insert(acl.begin(), Entry{toU(word(event, 0)), kAccountMask});
        return writeAcl(base.get(), accountPath(word(event, 1)), acl, PDS_SECMGR_KEYTYPE_ACCOUNT);
    });
    freeEvent(event, {0, 1});
    return st;
}

} // extern "C"
