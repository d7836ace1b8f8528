// ./DMAcc: one interior node per DM account, each account one profile of
// the DM setting service, with the account flags under Ext/Quenor. The
// accounts are read once per instance and again after every change.
//
// A server may never read an account's secrets (AAuthSecret, AAuthData:
// 405 whatever the DDF allows), and a server id is taken only when the
// security manager accepts it for an ACL: "*" and the characters that
// change what an ACL text or a tree path means would otherwise hand the
// account's rights to other servers.
#include "PDS_CustomPluginModule.h"

#include "DM_NoMemory.h"
#include "MHA_ILogger.h"
#include "PComm_ProxySettingSvc.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_ISecMgr.h"
#include "PDS_PortingAdaptor.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"
#include "common/PDS_MOCommon.hpp"

namespace {

using namespace pds_mo;

struct DMAccPlugin {
    PDS_DMPluginBase base;
    PDS_DMSettingSvc *settings;
    PComm_ProxySettingSvc *proxies;
    PDS_DMProfileList *accounts;
    uint16_t current;
    uint8_t changed;
};

constexpr size_t kNamesLimit = 160; // units of the ./DMAcc value, terminator included

const char *const kAuthNames[] = {"BASIC", "DIGEST", "HMAC"}; // stored 1, 2, 3
const char *const kUiModes[] = {"NO", "YES", "PROMPT"};       // stored 0, 1, 2

U16 str(const PLang_UChar *s) { return u16(s); }

uint32_t profileCount(const DMAccPlugin *self) { return self->accounts != nullptr ? self->accounts->count : 0; }
PDS_DMProfile *profileAt(DMAccPlugin *self, uint32_t i) { return self->accounts->profiles[i]; }

int findByName(DMAccPlugin *self, const U16 &name)
{
    for (uint32_t i = 0; i < profileCount(self); ++i)
        if (str(profileAt(self, i)->pwcProfileName) == name)
            return static_cast<int>(i);
    return -1;
}

bool serverIdUsed(DMAccPlugin *self, const U16 &id)
{
    for (uint32_t i = 0; i < profileCount(self); ++i)
        if (str(profileAt(self, i)->pwcServerID) == id)
            return true;
    return false;
}

// The account a URI below ./DMAcc names ("./DMAcc/<name>/..."); "" for
// ./DMAcc itself.
U16 accountName(const PLang_UChar *uri)
{
    std::vector<U16> s = segments(uri);
    return s.size() > 2 ? s[2] : U16();
}

// Replaces a profile text by the UTF-8 bytes as UTF-16; false without memory.
bool storeText(PLang_UChar **field, const std::string &bytes)
{
    PLang_UChar *copy = utf8ToNew(bytes);
    if (copy == nullptr)
        return false;
    PLang_UString_destoryUString(*field);
    *field = copy;
    return true;
}

int indexOf(const char *const *names, int count, const std::string &text)
{
    U16 t = utf8ToU16(text);
    for (int i = 0; i < count; ++i)
        if (sameIgnoringCase(t, names[i]))
            return i;
    return -1;
}

bool validName(const std::string &bytes) { return !bytes.empty() && PDS_DMPluginBase_isValidName(bytes.c_str()) != 0; }

// The side an AppAuth child names: 1 client, 2 server, 0 neither.
int authSide(const U16 &name)
{
    if (sameIgnoringCase(name, "clientAuth"))
        return 1;
    if (sameIgnoringCase(name, "serverAuth"))
        return 2;
    return 0;
}

void freeAccounts(DMAccPlugin *self)
{
    if (self->accounts != nullptr)
        PDS_DMSettingSvc_DestroyAllProfiles(self->accounts);
    self->accounts = nullptr;
    self->current = 0;
}

// The accounts of the store; an empty store is an empty list, so that the
// first account can be added.
DM_Status loadAccounts(DMAccPlugin *self)
{
    if (self->accounts != nullptr && !self->changed)
        return 0;
    freeAccounts(self);
    self->changed = 0;
    PDS_DMProfileList *list = nullptr;
    DM_Status st = PDS_DMSettingSvc_getAllProfiles(self->settings, PDS_DMPROFILE_SELECT_ALL, &list);
    if (st == PDS_DMPROFILE_E_NONE) {
        list = static_cast<PDS_DMProfileList *>(calloc(1, sizeof(PDS_DMProfileList)));
        st = list != nullptr ? 0 : PDS_DMSETTINGSVC_E_NO_MEMORY;
    }
    if (st != 0)
        return st;
    self->accounts = list;
    return 0;
}

// ---- Get ----

DM_Status flagText(uint8_t flag, U16 &out)
{
    if (flag > 1)
        return 500;
    out = u16(flag ? "TRUE" : "FALSE");
    return 0;
}

DM_Status tableText(const char *const *names, int count, uint32_t value, int base, U16 &out)
{
    int at = static_cast<int>(value) - base;
    if (at < 0 || at >= count)
        return 500;
    out = u16(names[at]);
    return 0;
}

// A leaf's value; 0 with *out, or its status.
DM_Status leafValue(DMAccPlugin *self, PDS_DMProfile *p, const U16 &name, const PLang_UChar *uri, U16 &out)
{
    const int side = authSide(ancestor(uri, 1)) == 1 ? 1 : 2;
    if (name == u"AppID")
        out = u"w7";
    else if (name == u"Name")
        out = str(p->pwcProfileName);
    else if (name == u"ServerID")
        out = str(p->pwcServerID);
    else if (name == u"PrefConRef") {
        PLang_UChar *proxy = nullptr;
        if (p->proxyId != 0 && PDS_ProxySettingSvc_getProfileNameFromId(self->proxies, p->proxyId, &proxy) == 0 &&
            proxy != nullptr && *proxy != 0)
            out = str(proxy);
        else
            out = u"profile1";
        PLang_UString_destoryUString(proxy);
    } else if (name == u"AppAddr")
        out = str(p->pwcAddrNodeName);
    else if (name == u"Addr")
        out = str(p->pwcServerAddress);
    else if (name == u"AddrType")
        out = u"URI";
    else if (name == u"Port")
        out = str(p->pwcPortNodeName);
    else if (name == u"PortNbr")
        out = str(p->pwcServerPort);
    else if (name == u"AAuthPref")
        return tableText(kAuthNames, 3, p->authPref, 1, out);
    else if (name == u"AppAuth")
        out = u"clientAuth/serverAuth";
    else if (name == u"AAuthLevel")
        out = side == 1 ? u"CLCRED" : u"SRVCRED";
    else if (name == u"AAuthType")
        return tableText(kAuthNames, 3, side == 1 ? p->clientAuthType : p->serverAuthType, 1, out);
    else if (name == u"AAuthName")
        out = str(side == 1 ? p->pwcClientAuthName : p->pwcServerAuthName);
    else if (name == u"AAuthSecret" || name == u"AAuthData")
        return 405;
    else if (name == u"Ext")
        out = u"Quenor";
    else if (name == u"Quenor")
        out = u"NodeLocked/NodeVisible/NodeEditableViaUI/ServerNotification/AllowBackgroundAlerts/"
              u"AllowInformativeAlerts";
    else if (name == u"NodeLocked")
        return flagText(p->locked, out);
    else if (name == u"NodeVisible")
        return flagText(p->invisible, out);
    else if (name == u"NodeEditableViaUI")
        return flagText(p->readOnly, out);
    else if (name == u"ServerNotification")
        return flagText(p->allowServerAlerts, out);
    else if (name == u"AllowBackgroundAlerts")
        return tableText(kUiModes, 3, p->allowBackgroundUIMode, 0, out);
    else if (name == u"AllowInformativeAlerts")
        return tableText(kUiModes, 3, p->allowInformativeUIMode, 0, out);
    else
        return 404;
    return 0;
}

DM_Status handleGet(DMAccPlugin *self, PDS_VP_PluginCommands *list)
{
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name, value;
        if (!lastSegment(item->uri, name))
            return 1;
        DM_Status st = 0;
        bool hasValue = true;
        if (item->scope == PDS_VP_SCOPE_DYNAMIC) {
            U16 parent = ancestor(item->uri, 1);
            if (parent == u"DMAcc") {
                st = findByName(self, name) >= 0 ? 0 : 404;
                value = u"AppID/Name/ServerID/PrefConRef/AppAddr/AAuthPref/AppAuth/Ext";
            } else if (parent == u"Port")
                value = u"PortNbr";
            else if (parent == u"AppAddr")
                value = u"Addr/AddrType/Port";
            else if (parent == u"AppAuth")
                value = u"AAuthLevel/AAuthType/AAuthName/AAuthSecret/AAuthData";
            else
                hasValue = false;
        } else if (name == u"DMAcc" && accountName(item->uri).empty()) {
            for (uint32_t k = 0; k < profileCount(self) && st == 0; ++k) {
                U16 one = str(profileAt(self, k)->pwcProfileName);
                size_t grown = value.size() + (k > 0 ? 1 : 0) + one.size();
                if (one.empty() || grown + 1 >= kNamesLimit)
                    st = 500;
                else
                    value += (k > 0 ? u"/" : u"") + one;
            }
        } else {
            int at = findByName(self, accountName(item->uri));
            if (at < 0) {
                st = 404;
            } else {
                self->current = static_cast<uint16_t>(at);
                st = leafValue(self, profileAt(self, static_cast<uint32_t>(at)), name, item->uri, value);
            }
        }
        if (st == 0 && hasValue && setResult(item, value) != 0)
            st = 500;
        setStatus(item, st);
    }
    return 0;
}

// ---- Replace and Add of leaves ----

// The connection reference: an access point, or the name of a proxy
// profile; the text is kept as the account's reference.
DM_Status updatePrefConRef(DMAccPlugin *self, const std::string &text, PDS_DMProfile *p)
{
    U16 ref = utf8ToU16(text);
    uint16_t nap = 0, proxy = 0;
    DM_Status st = 1;
    if (p->proxyId == 0 || p->napId != 0) {
        st = PDS_DMAdaptor_getNAPID(units(ref), &nap);
        if (st == 0)
            p->napId = static_cast<uint8_t>(nap);
        else if (p->proxyId == 0 && p->napId == 0 &&
                 (st = PDS_ProxySettingSvc_getProfileIdFromName(self->proxies, units(ref), &proxy)) == 0)
            p->proxyId = proxy;
    } else if ((st = PDS_ProxySettingSvc_getProfileIdFromName(self->proxies, units(ref), &proxy)) == 0) {
        p->proxyId = proxy;
    }
    if (st == 0 && !storeText(&p->pwcAccountNodeName, text))
        st = PDS_DMSETTINGSVC_E_NO_MEMORY;
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_DETAIL, "PDS_DMAccPlugin_updatePrefConRefNodeData ErrCode = %d NAP = %d Proxy = %d",
           static_cast<int>(st), static_cast<int>(p->napId), static_cast<int>(p->proxyId));
    return st;
}

DM_Status storeChecked(PLang_UChar **field, const std::string &text, bool ok)
{
    if (!ok)
        return 415;
    return storeText(field, text) ? 0 : PDS_DMSETTINGSVC_E_NO_MEMORY;
}

DM_Status storeFlag(uint8_t *flag, const std::string &text)
{
    U16 t = utf8ToU16(text);
    if (sameIgnoringCase(t, "TRUE"))
        *flag = 1;
    else if (sameIgnoringCase(t, "FALSE"))
        *flag = 0;
    else
        return 415;
    return 0;
}

DM_Status storeChoice(uint32_t *field, const char *const *names, int base, const std::string &text)
{
    int at = indexOf(names, 3, text);
    if (at < 0)
        return 415;
    *field = static_cast<uint32_t>(at + base);
    return 0;
}

// A server id this account may take: a valid name the security manager
// accepts for an ACL and no account has yet (418).
DM_Status acceptServerId(DMAccPlugin *self, const std::string &text)
{
    U16 id = utf8ToU16(text);
    if (!validName(text) || PDS_ISecMgr_isAcceptableServerID(units(id)) == 0)
        return 415;
    return serverIdUsed(self, id) ? 418 : 0;
}

// A leaf of an account written by Replace or Add; 0 or the item's status.
DM_Status storeLeaf(DMAccPlugin *self, PDS_DMProfile *p, const U16 &name, const PLang_UChar *uri,
                    const std::string &text, bool adding)
{
    const int side = authSide(ancestor(uri, 1));
    const bool below = name.rfind(u"AAuth", 0) == 0 && name != u"AAuthPref";
    if (below && side == 0)
        return 415;
    if (name == u"AppID")
        return sameIgnoringCase(utf8ToU16(text), "w7") ? 0 : 415;
    if (name == u"ServerID") {
        DM_Status st = acceptServerId(self, text);
        return st != 0 ? st : storeChecked(&p->pwcServerID, text, true);
    }
    if (name == u"PrefConRef")
        return updatePrefConRef(self, text, p);
    if (name == u"Addr")
        return storeChecked(&p->pwcServerAddress, text, !text.empty() && text.size() <= PDS_DMPROFILE_MAX_ADDRESS);
    if (name == u"AddrType")
        return sameIgnoringCase(utf8ToU16(text), "URI") ? 0 : 415;
    if (name == u"PortNbr")
        return storeChecked(&p->pwcServerPort, text, !text.empty() && PDS_DMPluginBase_ValidatePortNbr(text.c_str()) == 0);
    if (name == u"AAuthPref")
        return storeChoice(&p->authPref, kAuthNames, 1, text);
    if (name == u"AAuthLevel")
        return sameIgnoringCase(utf8ToU16(text), side == 1 ? "CLCRED" : "SRVCRED") ? 0 : 415;
    if (name == u"AAuthType")
        return storeChoice(side == 1 ? &p->clientAuthType : &p->serverAuthType, kAuthNames, 1, text);
    if (name == u"AAuthName")
        return storeChecked(side == 1 ? &p->pwcClientAuthName : &p->pwcServerAuthName, text, validName(text));
    if (name == u"AAuthSecret")
        return storeChecked(side == 1 ? &p->pwcClientAuthSecret : &p->pwcServerAuthSecret, text,
                            text.size() <= PDS_DMPROFILE_MAX_NAME);
    if (name == u"AAuthData")
        return storeChecked(side == 1 ? &p->pwcClientNonce : &p->pwcServerNonce, text,
                            text.size() <= PDS_DMPROFILE_MAX_NAME);
    if (name == u"NodeLocked")
        return storeFlag(&p->locked, text);
    if (name == u"NodeVisible")
        return storeFlag(&p->invisible, text);
    if (name == u"NodeEditableViaUI")
        return storeFlag(&p->readOnly, text);
    if (name == u"ServerNotification")
        return storeFlag(&p->allowServerAlerts, text);
    if (name == u"AllowBackgroundAlerts")
        return storeChoice(&p->allowBackgroundUIMode, kUiModes, 0, text);
    if (name == u"AllowInformativeAlerts")
        return storeChoice(&p->allowInformativeUIMode, kUiModes, 0, text);
    if (adding && (name == u"Name" || name == u"AppAddr" || name == u"Port" || name == u"AppAuth" || name == u"Ext" ||
                   name == u"Quenor"))
        return 0;
    return 415;
}

// Renames account `at`: a valid name no other account has; its registry
// folder (with its ACLs) moves along.
DM_Status renameAccount(DMAccPlugin *self, uint32_t at, const std::string &newName)
{
    PDS_DMProfile *p = profileAt(self, at);
    if (!validName(newName) || newName.size() > PDS_DMPROFILE_MAX_NAME)
        return 415;
    U16 wanted = utf8ToU16(newName);
    int other = findByName(self, wanted);
    if (other >= 0 && static_cast<uint32_t>(other) != at)
        return 0x4010013u;
    if (other >= 0)
        return 0;
    U16 folder = u"./DMAcc/" + str(p->pwcProfileName);
    // An account without a folder of its own has nothing to move.
    PDS_DMPluginBase_renameNode(&self->base, units(folder), newName.c_str());
    return storeText(&p->pwcProfileName, newName) ? 0 : PDS_DMSETTINGSVC_E_NO_MEMORY;
}

struct PendingAcl {
    int account = -1;
    U16 oldServerId;
};

// Writes account `at`; a changed server id moves its ACL entries along.
DM_Status writeAccount(DMAccPlugin *self, uint32_t at, std::vector<PendingAcl> &acl)
{
    PDS_DMProfile *p = profileAt(self, at);
    DM_Status st = PDS_DMSettingSvc_setProfilebyID(self->settings, p);
    for (PendingAcl &a : acl)
        if (a.account == static_cast<int>(at)) {
            if (st == 0 && a.oldServerId != str(p->pwcServerID))
                st = PDS_DMSettingSvc_updateAclServerID(self->settings, p, units(a.oldServerId));
            a.account = -1;
        }
    return st;
}

DM_Status handleSet(DMAccPlugin *self, PDS_VP_PluginCommands *list)
{
    std::vector<PendingAcl> acl;
    int dirty = -1;      // the account changed since the last write
    uint16_t since = 0;  // the first item after the last write
    auto flush = [&](uint16_t upTo) {
        if (dirty < 0)
            return;
        if (writeAccount(self, static_cast<uint32_t>(dirty), acl) != 0)
            for (uint16_t k = since; k < upTo; ++k)
                if (list->items[k]->status == 200)
                    list->items[k]->status = 500;
        dirty = -1;
        since = upTo;
    };
    self->current = 0;
    DM_Status answer = 0;
    uint16_t i = 0;
    for (; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        if (!lastSegment(item->uri, name)) {
            answer = 1;
            break;
        }
        int at = findByName(self, accountName(item->uri));
        if (at >= 0 && dirty >= 0 && at != dirty)
            flush(i);
        DM_Status st = 0;
        const std::string text = dataText(item);
        if (at < 0) {
            st = accountName(item->uri).empty() ? 415 : 404;
        } else {
            self->current = static_cast<uint16_t>(at);
            PDS_DMProfile *p = profileAt(self, static_cast<uint32_t>(at));
            const U16 oldServerId = str(p->pwcServerID);
            if (item->scope == PDS_VP_SCOPE_DYNAMIC) {
                U16 parent = ancestor(item->uri, 1);
                if (parent == u"DMAcc")
                    st = renameAccount(self, static_cast<uint32_t>(at), text);
                else if (parent == u"Port")
                    st = storeChecked(&p->pwcPortNodeName, text, validName(text));
                else if (parent == u"AppAddr")
                    st = storeChecked(&p->pwcAddrNodeName, text, validName(text));
                else if (parent == u"AppAuth")
                    st = authSide(name) != 0 ? 0 : 415;
                else
                    st = 415;
            } else if (name == u"Name") {
                st = renameAccount(self, static_cast<uint32_t>(at), text);
            } else {
                st = storeLeaf(self, p, name, item->uri, text, false);
            }
            if (st == 0 && name == u"ServerID" && item->scope != PDS_VP_SCOPE_DYNAMIC) {
                bool known = false;
                for (const PendingAcl &a : acl)
                    known = known || a.account == at;
                if (!known)
                    acl.push_back(PendingAcl{at, oldServerId});
            }
            if (st == 0 && dirty < 0) {
                dirty = at;
                self->changed = 1;
            }
        }
        setStatus(item, st);
    }
    flush(i);
    // The next request reads what the store holds.
    self->changed = 1;
    return answer;
}

// ---- Add ----

struct NewAccount {
    PDS_DMProfile *profile = nullptr;
    U16 name;
    std::vector<uint16_t> items;
    uint32_t mandatory = 0; // bits: AppID, ServerID, PrefConRef, Addr, AddrType
    bool duplicateId = false;
};

enum : uint32_t { kAppID = 1, kServerID = 2, kPrefConRef = 4, kAddr = 8, kAddrType = 16, kAllMandatory = 31 };

uint32_t mandatoryBit(const U16 &name)
{
    if (name == u"AppID")
        return kAppID;
    if (name == u"ServerID")
        return kServerID;
    if (name == u"PrefConRef")
        return kPrefConRef;
    if (name == u"Addr")
        return kAddr;
    if (name == u"AddrType")
        return kAddrType;
    return 0;
}

// Writes the new account when its mandatory leaves are there; the names
// and server ids written are remembered for the rest of the request.
void finishAccount(DMAccPlugin *self, PDS_VP_PluginCommands *list, NewAccount &acc, std::vector<U16> &addedNames,
                   std::vector<U16> &addedIds)
{
    if (acc.profile == nullptr)
        return;
    U16 serverId = str(acc.profile->pwcServerID);
    DM_Status st = acc.mandatory == kAllMandatory ? PDS_DMSettingSvc_setProfilebyID(self->settings, acc.profile) : 1;
    if (st == 0) {
        self->changed = 1;
        addedNames.push_back(acc.name);
        addedIds.push_back(serverId);
    } else {
        const uint32_t failed = acc.duplicateId ? 418 : st == PDS_DMPROFILE_E_NO_FREE_ID ? 420 : 500;
        for (uint16_t k : acc.items)
            if (list->items[k]->status == 200)
                list->items[k]->status = failed;
    }
    PDS_DMProfile_destroy(acc.profile);
    acc = NewAccount();
}

bool among(const std::vector<U16> &all, const U16 &one)
{
    for (const U16 &x : all)
        if (x == one)
            return true;
    return false;
}

DM_Status handleAdd(DMAccPlugin *self, PDS_VP_PluginCommands *list)
{
    NewAccount acc;
    // Accounts this request has written already: the cached list does not
    // hold them until the next request.
    std::vector<U16> addedNames, addedIds;
    U16 refusedName; // the account refused last: its leaves share its status
    uint32_t refusedStatus = 0;
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        const bool hasLast = lastSegment(item->uri, name);
        const U16 parent = ancestor(item->uri, 1);
        const std::string text = dataText(item);
        if (item->scope == PDS_VP_SCOPE_DYNAMIC && parent == u"DMAcc" && hasLast) {
            finishAccount(self, list, acc, addedNames, addedIds);
            std::string bytes = toUtf8(units(name));
            DM_Status st = 0;
            if (findByName(self, name) >= 0 || among(addedNames, name))
                st = 418;
            else if (profileCount(self) + addedNames.size() >= PDS_DMPROFILE_MAX)
                st = 420;
            else if (PDS_DMPluginBase_isValidServerID(bytes.c_str()) == 0 || bytes.size() > PDS_DMPROFILE_MAX_NAME)
                st = 415;
            else if ((acc.profile = static_cast<PDS_DMProfile *>(calloc(1, sizeof(PDS_DMProfile)))) == nullptr ||
                     !storeText(&acc.profile->pwcProfileName, bytes))
                st = PDS_DMSETTINGSVC_E_NO_MEMORY;
            if (st != 0 && acc.profile != nullptr) {
                PDS_DMProfile_destroy(acc.profile);
                acc.profile = nullptr;
            }
            if (acc.profile != nullptr) {
                acc.name = name;
                acc.items.push_back(i);
            }
            setStatus(item, st);
            refusedName = st != 0 ? name : U16();
            refusedStatus = item->status;
            continue;
        }
        if (acc.profile == nullptr || !hasLast || accountName(item->uri) != acc.name) {
            // Nothing is being created here: an existing account's node is
            // there already, anything else has no account to go to.
            const U16 owner = accountName(item->uri);
            if (!refusedName.empty() && owner == refusedName)
                setStatus(item, refusedStatus);
            else
                setStatus(item, findByName(self, owner) >= 0 || among(addedNames, owner) ? 418 : 404);
            continue;
        }
        acc.items.push_back(i);
        DM_Status st = 0;
        if (item->scope == PDS_VP_SCOPE_DYNAMIC) {
            if (parent == u"AppAddr")
                st = storeChecked(&acc.profile->pwcAddrNodeName, toUtf8(units(name)), true);
            else if (parent == u"Port")
                st = storeChecked(&acc.profile->pwcPortNodeName, toUtf8(units(name)), true);
            else if (parent == u"AppAuth")
                st = authSide(name) != 0 ? 0 : 415;
            else
                st = 415;
        } else {
            st = name == u"ServerID" && among(addedIds, utf8ToU16(text)) ? 418
                                                                          : storeLeaf(self, acc.profile, name, item->uri, text, true);
            if (st == 418 && name == u"ServerID")
                acc.duplicateId = true;
            if (st == 0)
                acc.mandatory |= mandatoryBit(name);
        }
        setStatus(item, st);
    }
    finishAccount(self, list, acc, addedNames, addedIds);
    return 0;
}

// ---- Delete and existence ----

// Clears a registry folder and every folder below it.
void clearTree(PPMS_IRegFolder *folder)
{
    PLang_UChar **names = nullptr;
    uint32_t count = 0;
    if (PPMS_IRegFolder_getFolders(folder, &names, &count) == 0) {
        for (uint32_t i = 0; i < count; ++i) {
            PPMS_IRegFolder *child = nullptr;
            if (PPMS_IRegFolder_getFolderByPath(folder, names[i], &child) == 0)
                clearTree(child);
            PPMS_IRegFolder_destroyIns(child);
            PLang_UString_destoryUString(names[i]);
        }
        free(names);
    }
    PPMS_IRegFolder_clear(folder);
}

// A deleted account leaves nothing below "./DMAcc/<name>": the ACLs the
// engine kept for its inner nodes would otherwise grant their servers the
// nodes of the next account of that name.
void removeAccountFolders(DMAccPlugin *self, const U16 &name)
{
    PPMS_IPluginContext *ctx = nullptr;
    PPMS_IRegistrySvc *registry = self->base.registry;
    if (registry == nullptr && (DM_PPMS_IPluginContext_getContext(&ctx) != 0 ||
                                PPMS_IPluginContext_getRegistrySvc(ctx, &registry) != 0 || registry == nullptr))
        return;
    PPMS_IRegFolder *base = nullptr, *account = nullptr;
    const U16 path = u"./DMAcc/" + name;
    if (PPMS_IRegistrySvc_getRegFolder(registry, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base) == 0 &&
        PPMS_IRegFolder_getFolderByPath(base, units(path), &account) == 0)
        clearTree(account);
    PPMS_IRegFolder_destroyIns(account);
    PPMS_IRegFolder_destroyIns(base);
}

DM_Status handleDelete(DMAccPlugin *self, PDS_VP_PluginCommands *list)
{
    uint32_t before = 200;
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        const bool hasLast = lastSegment(item->uri, name);
        if (item->scope != PDS_VP_SCOPE_DYNAMIC) {
            setStatus(item, before == 200 ? 0 : before);
        } else if (ancestor(item->uri, 1) != u"DMAcc" || !hasLast) {
            setStatus(item, 404);
        } else {
            int at = findByName(self, name);
            DM_Status st = 404;
            if (at >= 0) {
                PDS_DMProfile *p = profileAt(self, static_cast<uint32_t>(at));
                const PLang_UChar *running = nullptr;
                uint8_t runningBootstrap = 0, bootstrap = 0;
                PDS_DMPluginBase_getCurrentServerIdentifier(&self->base, &running, &runningBootstrap);
                PDS_DMPluginBase_checkIsBootstrapServer(&self->base, p->pwcServerID, &bootstrap);
                if ((running != nullptr && str(running) == str(p->pwcServerID)) || bootstrap != 0) {
                    st = 403;
                } else {
                    st = PDS_DMSettingSvc_deleteProfilebyID(self->settings, p->profileId);
                    if (st == 0)
                        removeAccountFolders(self, name);
                    self->changed = 1;
                }
            }
            setStatus(item, st);
        }
        before = item->status;
    }
    return 0;
}

DM_Status handleNodeExist(DMAccPlugin *self, PDS_VP_PluginCommands *list)
{
    uint32_t before = 200;
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        if (item->scope != PDS_VP_SCOPE_DYNAMIC) {
            item->status = before;
            continue;
        }
        U16 name;
        bool exists = false;
        if (lastSegment(item->uri, name)) {
            const U16 parent = ancestor(item->uri, 1);
            int at = findByName(self, accountName(item->uri));
            PDS_DMProfile *p = at >= 0 ? profileAt(self, static_cast<uint32_t>(at)) : nullptr;
            if (at >= 0)
                self->current = static_cast<uint16_t>(at);
            if (parent == u"DMAcc")
                exists = p != nullptr && str(p->pwcProfileName) == name;
            else if (parent == u"AppAddr")
                exists = p != nullptr && sameIgnoringCase(name, toUtf8(p->pwcAddrNodeName).c_str());
            else if (parent == u"Port")
                exists = p != nullptr && sameIgnoringCase(name, toUtf8(p->pwcPortNodeName).c_str());
            else if (parent == u"AppAuth")
                exists = p != nullptr && authSide(name) != 0;
        }
        item->status = exists ? 200 : 404;
        before = item->status;
    }
    return 0;
}

DM_Status handleRequest(PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree)
{
    auto *self = static_cast<DMAccPlugin *>(p);
    // The engine is continued with the items' statuses whatever serving them
    // answered.
    return serveItems(p, type, tree, [self](PDS_VP_PluginCommands *list) {
        DM_Status loaded = dmCatchNoMemory(DM_Status(PDS_DMSETTINGSVC_E_NO_MEMORY), [&] { return loadAccounts(self); });
        if (loaded != 0) {
            // The store did not answer: every item fails, the engine goes on.
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_DMAccPlugin_handleRequest accounts unreadable 0x%x",
                   static_cast<unsigned>(loaded));
            for (uint16_t i = 0; i < list->count; ++i)
                setStatus(list->items[i], 500);
            return Served{0};
        }
        switch (list->commandType) {
        case PDS_VP_CMD_EXISTS: handleNodeExist(self, list); break;
        case PDS_VP_CMD_GET: handleGet(self, list); break;
        case PDS_VP_CMD_REPLACE: handleSet(self, list); break;
        case PDS_VP_CMD_ADD: handleAdd(self, list); break;
        case PDS_VP_CMD_DELETE: handleDelete(self, list); break;
        default: break;
        }
        return Served{0};
    }, 0);
}

DM_Status getDescriptor(PDS_IDMPlugin *p, PDS_VP_PluginDescriptor **out)
{
    return pds_mo::getDescriptor(p, "DMAcc.ddf", out);
}

DM_Status startAtomic(PDS_IDMPlugin *p)
{
    static_cast<DMAccPlugin *>(p)->base.inAtomic = 1;
    return 0;
}

DM_Status endAtomic(PDS_IDMPlugin *p, uint32_t, uint8_t)
{
    static_cast<DMAccPlugin *>(p)->base.inAtomic = 0;
    return 0;
}

DM_Status destroy(PDS_IDMPlugin *p);

DM_Status initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    PluginSlots slots{destroy, getDescriptor, handleRequest, startAtomic, endAtomic};
    slots.spare = nothingToDo;
    return setSlots(block, slots);
}

DM_Status construct(void *instance)
{
    auto *self = static_cast<DMAccPlugin *>(instance);
    if (PDS_DMSettingSvc_createIns(&self->settings) != 0 || PComm_ProxySettingSvc_createIns(&self->proxies) != 0) {
        if (self->settings != nullptr)
            PDS_DMSettingSvc_destroy(self->settings);
        self->settings = nullptr;
        return 1;
    }
    self->current = 0;
    self->changed = 0;
    return 0;
}

DM_Status destruct(void *instance)
{
    auto *self = static_cast<DMAccPlugin *>(instance);
    freeAccounts(self);
    if (self->settings != nullptr)
        PDS_DMSettingSvc_destroy(self->settings);
    self->settings = nullptr;
    if (self->proxies != nullptr)
        PComm_ProxySettingSvc_destroy(self->proxies);
    self->proxies = nullptr;
    releaseBase(&self->base);
    return 0;
}

} // namespace

extern "C" {
DM_PBASE_DEFINE_CLASS(PDS_DMAccPlugin, .slotCount = PDS_DMPLUGIN_SLOTS, .instanceSize = sizeof(DMAccPlugin),
                      .parent = PDS_DMPluginBaseClass_getClassInfo, .initClass = initClass, .constructor = construct,
                      .destructor = destruct)
}

namespace {
DM_Status destroy(PDS_IDMPlugin *p) { return DM_PBase_Object_destoryIns(PDS_DMAccPlugin_getClassInfo, p); }
} // namespace
