// ./FwUpdate: one interior node per firmware package, each package one
// record of the FOTA setting service. An Exec stores the correlator with
// the package and hands the package to the FOTA server service, which
// downloads and updates it and later reports with that correlator.
//
// The package data (Update/PkgData) is stored as given and never used as
// a path here: the package manager always writes its own file.
#include "PDS_CustomPluginModule.h"

#include <cerrno>

#include "DM_NoMemory.h"
#include "MHA_ILogger.h"
#include "PDS_DMPluginValidate.h"
#include "PDS_FOTASettingSvc.h"
#include "PPMS_Framework.h"
#include "common/PDS_MOCommon.hpp"

namespace {

using namespace pds_mo;

// State shared by the handlers. packages caches the store's records; handlers look packages up
// there, edit or copy them and write through settings. A handler that writes sets changed, and
// loadPackages then fetches a fresh list before the next command list is served.
struct FUMOPlugin {
    PDS_DMPluginBase base;
    PDS_FOTASettingSvc *settings;
    PDS_FOTAPkgInfoList *packages;
    PLang_UString correlator; // the engine's, valid during its Exec only
    uint16_t current;
    uint8_t changed;
};

constexpr uint32_t kExecPackage = 3023u;   // the FOTA server service's exec request
constexpr uint32_t kNoPackageStored = 0x4010018u;
// Counts stored packages together with those added earlier in the same command list.
constexpr size_t kMaxPackages = 5;
constexpr size_t kNamesLimit = 64; // units of the ./FwUpdate value, terminator included
// The download manager resumes from a record of 300 UTF-16 units holding
// "url=" URL "$size=" up to ten digits "$": a longer URL could never resume.
constexpr size_t kMaxUrlUnits = 300 - 4 - 6 - 10 - 1;
constexpr uint32_t kTooLarge = 413;

// The position in these tables is the stored number, for reading and writing alike: "FS" is 2 and
// "O" is 1. Reordering them would change the meaning of packages already stored.
const char *const kFwTypes[] = {"App", "Boot", "FS"};
const char *const kMandatory[] = {"M", "O"};

// Tolerates a missing list, whereas packageAt does not: its index must be below this count.
uint32_t packageCount(const FUMOPlugin *self) { return self->packages != nullptr ? self->packages->count : 0; }
PDS_FOTAPkgInfo *packageAt(FUMOPlugin *self, uint32_t i) { return self->packages->records[i]; }

// Returns the index of the first package with exactly this name, case included, or -1.
int findByName(FUMOPlugin *self, const U16 &name)
{
    for (uint32_t i = 0; i < packageCount(self); ++i)
        if (u16(packageAt(self, i)->nodeName) == name)
            return static_cast<int>(i);
    return -1;
}

// The package a URI below ./FwUpdate names; "" for ./FwUpdate itself.
U16 packageName(const PLang_UChar *uri)
{
    // The name is the third segment, after "." and "FwUpdate": "./FwUpdate/P1/Download/PkgURL"
    // gives "P1".
    std::vector<U16> s = segments(uri);
    return s.size() > 2 ? s[2] : U16();
}

// Selects the package of the URI; a URI naming no package keeps the
// current one. -1 when no package is selected at all.
int selectPackage(FUMOPlugin *self, const PLang_UChar *uri)
{
    int at = findByName(self, packageName(uri));
    if (at >= 0)
        self->current = static_cast<uint16_t>(at);
    return at;
}

// States 2, 4 and 5, which the State leaf shows as 30, 50 and 60. Replace, Delete and Exec answer
// 403 for such a package, so its record is not changed under the running work.
bool busy(const PDS_FOTAPkgInfo *p) { return p->ePkgState == 2 || p->ePkgState == 4 || p->ePkgState == 5; }

// Indexes and record pointers taken from the old list are invalid after this, so current is reset
// as well.
void freePackages(FUMOPlugin *self)
{
    if (self->packages != nullptr)
        PDS_FotaSettingSvc_DestroyAllPkgInfo(self->packages);
    self->packages = nullptr;
    self->current = 0;
}

// The packages of the store; none stored is an empty list, so that the
// first package can be added.
DM_Status loadPackages(FUMOPlugin *self)
{
    // The cached list serves until a handler sets changed. A failed load leaves packages null, so
    // the next call tries again.
    if (self->packages != nullptr && !self->changed)
        return 0;
    freePackages(self);
    self->changed = 0;
    // Without the settings proxy there is no store to ask; handleRequest turns this into 500 for
    // the items.
    if (self->settings == nullptr)
        return 1;
    PDS_FOTAPkgInfoList *list = nullptr;
    DM_Status st = PDS_FOTASettingSvc_getAllPkgInfo(self->settings, &list);
    if (st == kNoPackageStored || st == 0x101000bu) {
        // The zeroed list has count 0 and is later released like one from the service.
        list = static_cast<PDS_FOTAPkgInfoList *>(calloc(1, sizeof(PDS_FOTAPkgInfoList)));
        st = list != nullptr ? 0 : PDS_FOTASETTINGSVC_E_NO_MEMORY;
    }
    if (st != 0)
        return st;
    self->packages = list;
    return 0;
}

bool storeText(PLang_UChar **field, const std::string &bytes)
{
    // The copy is made before the old text is freed, so a failed allocation leaves the field as it
    // was.
    PLang_UChar *copy = utf8ToNew(bytes);
    if (copy == nullptr)
        return false;
    PLang_UString_destoryUString(*field);
    *field = copy;
    return true;
}

// ok is the caller's verdict on the value: false gives 415 and leaves the field alone, while 1
// reports a failed copy.
DM_Status storeChecked(PLang_UChar **field, const std::string &text, bool ok)
{
    if (!ok)
        return 415;
    return storeText(field, text) ? 0 : 1;
}

DM_Status storeUrl(PLang_UChar **field, const std::string &text)
{
    // This limit is in UTF-8 bytes, the next one in UTF-16 units, and a URL must meet both. An
    // ASCII URL of 280 characters passes here but fails below, where 279 is the most.
    if (text.empty() || text.size() > 300)
        return text.empty() ? 415 : kTooLarge;
    if (utf8ToU16(text).size() > kMaxUrlUnits)
        return kTooLarge;
    return storeChecked(field, text, true);
}

// The count rule: 1..max stores the value, 0 and -1 store max.
DM_Status storeCount(uint32_t *field, const std::string &text, long max)
{
    // strtol would read an empty text as 0 with end at the terminator, and that would be stored as
    // max.
    if (text.empty())
        return 415;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    // Rejects trailing characters such as in "5x", text without digits, and values that overflow a
    // long.
    if (end == nullptr || *end != 0 || errno != 0)
        return 415;
    // With max 180, "0" and "-1" store 180, "1" to "180" store themselves, and "181" or "-2"
    // answer 415.
    if (v == 0 || v == -1)
        v = max;
    else if (v < 1 || v > max)
        return 415;
    *field = static_cast<uint32_t>(v);
    return 0;
}

// Stores the position of the matching name, compared without regard to case; "boot" in kFwTypes
// stores 1. Unknown text answers 415 and leaves the field unchanged.
DM_Status storeChoice(uint32_t *field, const char *const *names, int count, const std::string &text)
{
    U16 t = utf8ToU16(text);
    for (int i = 0; i < count; ++i)
        if (sameIgnoringCase(t, names[i])) {
            *field = static_cast<uint32_t>(i);
            return 0;
        }
    return 415;
}

// A leaf written by Replace or Add; 0 or the item's status.
DM_Status storeLeaf(PDS_FOTAPkgInfo *p, const U16 &name, const PLang_UChar *uri, const std::string &text, bool adding)
{
    // The length limits here and below count UTF-8 bytes, so a character outside ASCII uses up
    // more than one of the 31.
    if (name == u"PkgName")
        return storeChecked(&p->pkgName, text, !text.empty() && text.size() <= 31);
    if (name == u"PkgVersion")
        return storeChecked(&p->pkgVersion, text, !text.empty() && text.size() <= 31);
    // PkgURL exists under two parents, and the parent decides which of the two URL fields is
    // written.
    if (name == u"PkgURL")
        return storeUrl(ancestor(uri, 1) == u"DownloadAndUpdate" ? &p->downloadAndUpdateUrl : &p->downloadUrl, text);
    if (name == u"PkgData")
        return storeChecked(&p->pkgPath, text, !text.empty());
    if (name == u"FwType")
        return storeChoice(&p->fwType, kFwTypes, 3, text);
    if (name == u"Mandatory-Optional")
        return storeChoice(&p->mandatory, kMandatory, 2, text);
    if (name == u"PromptTextBeforeDownload")
        return storeChecked(&p->promptBeforeDownload, text, !text.empty() && text.size() <= 100);
    if (name == u"PromptTextBeforeInstall")
        return storeChecked(&p->promptBeforeInstall, text, !text.empty() && text.size() <= 100);
    if (name == u"AskCountBeforeDownload")
        return storeCount(&p->askCountBeforeDownload, text, 3);
    // With max 1 the accepted texts 0, -1 and 1 all store 1.
    if (name == u"AskIntervalBeforeDownload")
        return storeCount(&p->askIntervalBeforeDownload, text, 1);
    if (name == u"AskTimeoutBeforeDownload")
        return storeCount(&p->askTimeoutBeforeDownload, text, 180);
    if (name == u"AskCountBeforeInstall")
        return storeCount(&p->askCountBeforeInstall, text, 3);
    if (name == u"AskIntervalBeforeInstall")
        return storeCount(&p->askIntervalBeforeInstall, text, 1);
    if (name == u"AskTimeoutBeforeInstall")
        return storeCount(&p->askTimeoutBeforeInstall, text, 180);
    // With max 0 the accepted texts are 0 and -1, and both store 0.
    if (name == u"Severity")
        return storeCount(&p->severity, text, 0);
    // An Add also names the interior nodes, which are accepted without storing anything, and gives
    // the starting state. A Replace of these nodes falls through to 415, so the server cannot set
    // the state of an existing package.
    if (adding) {
        if (name == u"State") {
            // A new package can start only in state 10, stored as 0; leafValue turns 0 back into
            // 10.
            if (text != "10")
                return 415;
            p->ePkgState = 0;
            return 0;
        }
        if (name == u"Download" || name == u"Update" || name == u"DownloadAndUpdate" || name == u"Ext")
            return 0;
    }
    return 415;
}

// Marks the item, keeping the one status the mapping does not know.
void answer(PDS_VP_NodeCommand *item, DM_Status st)
{
    if (st == kTooLarge && item->status == 0)
        item->status = kTooLarge;
    else
        setStatus(item, st);
}

// ---- Get ----

DM_Status leafValue(PDS_FOTAPkgInfo *p, const U16 &name, const PLang_UChar *uri, U16 &out)
{
    // Returns 0 so that the numeric branches can set out and finish in one return.
    auto num = [&out](uint32_t v) {
        out = u16(std::to_string(v).c_str());
        return DM_Status(0);
    };
    if (name == u"PkgName")
        out = u16(p->pkgName);
    else if (name == u"PkgVersion")
        out = u16(p->pkgVersion);
    else if (name == u"Download" || name == u"DownloadAndUpdate")
        out = u"PkgURL";
    else if (name == u"Update")
        out = u"PkgData";
    else if (name == u"PkgURL")
        out = u16(ancestor(uri, 1) == u"DownloadAndUpdate" ? p->downloadAndUpdateUrl : p->downloadUrl);
    else if (name == u"PkgData")
        out = u16(p->pkgPath);
    else if (name == u"State") {
        // Stored states 0 to 9 are shown as 10 to 100, so 2 reads as 30. A larger number has no
        // such value and answers 500.
        if (p->ePkgState > 9)
            return 500;
        return num(10 * (p->ePkgState + 1));
    } else if (name == u"Ext")
        out = u"FwType/Mandatory-Optional/PromptTextBeforeDownload/AskCountBeforeDownload/AskIntervalBeforeDownload/"
              u"AskTimeoutBeforeDownload/PromptTextBeforeInstall/AskCountBeforeInstall/AskIntervalBeforeInstall/"
              u"AskTimeoutBeforeInstall/Severity/transportmedia";
    else if (name == u"FwType") {
        // The stored number comes from the service and indexes the table, so its range is checked
        // first; the same holds for mandatory below.
        if (p->fwType > 2)
            return 500;
        out = u16(kFwTypes[p->fwType]);
    } else if (name == u"Mandatory-Optional") {
        if (p->mandatory > 1)
            return 500;
        out = u16(kMandatory[p->mandatory]);
    } else if (name == u"PromptTextBeforeDownload")
        out = u16(p->promptBeforeDownload);
    else if (name == u"PromptTextBeforeInstall")
        out = u16(p->promptBeforeInstall);
    else if (name == u"AskCountBeforeDownload")
        return num(p->askCountBeforeDownload);
    else if (name == u"AskIntervalBeforeDownload")
        return num(p->askIntervalBeforeDownload);
    else if (name == u"AskTimeoutBeforeDownload")
        return num(p->askTimeoutBeforeDownload);
    else if (name == u"AskCountBeforeInstall")
        return num(p->askCountBeforeInstall);
    else if (name == u"AskIntervalBeforeInstall")
        return num(p->askIntervalBeforeInstall);
    else if (name == u"AskTimeoutBeforeInstall")
        return num(p->askTimeoutBeforeInstall);
    else if (name == u"Severity")
        return num(p->severity);
    else if (name == u"transportmedia")
        out = U16();
    else
        return 404;
    return 0;
}

// Tells three kinds of node apart: a package node answers with a fixed list of children,
// ./FwUpdate with the names of the packages, and the rest with a value from the selected package.
DM_Status handleGet(FUMOPlugin *self, PDS_VP_PluginCommands *list)
{
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name, value;
        if (!lastSegment(item->uri, name))
            return 1;
        DM_Status st = 0;
        if (item->scope == PDS_VP_SCOPE_DYNAMIC) {
            st = findByName(self, name) >= 0 ? 0 : 404;
            value = u"PkgName/PkgVersion/DownloadAndUpdate/State";
        } else if (name == u"FwUpdate" && packageName(item->uri).empty()) {
            for (uint32_t k = 0; k < packageCount(self) && st == 0; ++k) {
                U16 one = u16(packageAt(self, k)->nodeName);
                // Length with the separator, which the first name does not need: "P1" and then
                // "P2" give 2 and 5 units.
                size_t grown = value.size() + (k > 0 ? 1 : 0) + one.size();
                // A joined value of 62 units still passes and 63 answers 500; the list is refused
                // rather than cut short. An unnamed package also fails it, since its name could
                // not be addressed.
                if (one.empty() || grown + 1 >= kNamesLimit)
                    st = 500;
                else
                    value += (k > 0 ? u"/" : u"") + one;
            }
        } else {
            int at = selectPackage(self, item->uri);
            st = at < 0 ? 404 : leafValue(packageAt(self, static_cast<uint32_t>(at)), name, item->uri, value);
        }
        if (st == 0 && setResult(item, value) != 0)
            st = 500;
        answer(item, st);
    }
    return 0;
}

// ---- Replace ----

DM_Status handleSet(FUMOPlugin *self, PDS_VP_PluginCommands *list)
{
    int dirty = -1;     // the package changed and not written yet
    uint16_t since = 0; // the first item since the last write
    // Writes the pending package, if there is one. When the write fails, items from since up to
    // but excluding upTo go from 200 to 500, because their change did not reach the store; other
    // statuses stay.
    auto flush = [&](uint16_t upTo) {
        if (dirty >= 0 && PDS_FOTASettingSvc_setPkgInfo(self->settings, packageAt(self, static_cast<uint32_t>(dirty))) != 0)
            for (uint16_t k = since; k < upTo; ++k)
                if (list->items[k]->status == 200)
                    list->items[k]->status = 500;
        dirty = -1;
        since = upTo;
    };
    DM_Status result = 0;
    uint16_t i = 0;
    for (; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        int at = selectPackage(self, item->uri);
        // Must run before the item is handled: dirty can name just one package, and a failed write
        // must not touch the status of this item.
        if (at >= 0 && dirty >= 0 && at != dirty)
            flush(i);
        if (at >= 0 && busy(packageAt(self, static_cast<uint32_t>(at)))) {
            answer(item, 403);
            continue;
        }
        U16 name;
        if (!lastSegment(item->uri, name)) {
            result = 1;
            // i stays on the unreadable item, so the flush after the loop still writes the changes
            // made before it.
            break;
        }
        const std::string text = dataText(item);
        DM_Status st = 0;
        if (at < 0) {
            // ./FwUpdate itself exists but takes no value, hence 415; an unknown package is 404.
            st = packageName(item->uri).empty() ? 415 : 404;
        } else {
            PDS_FOTAPkgInfo *p = packageAt(self, static_cast<uint32_t>(at));
            // Replacing a package node renames it, with the new name as data. The name must be a
            // valid server ID and not belong to another package; giving a package its own name is
            // allowed. Later items of the list find it under the new name.
            if (item->scope == PDS_VP_SCOPE_DYNAMIC) {
                U16 wanted = utf8ToU16(text);
                int other = findByName(self, wanted);
                if (PDS_DMPluginBase_isValidServerID(text.c_str()) == 0)
                    st = 415;
                else if (other >= 0 && other != at)
                    st = 418;
                else
                    st = storeChecked(&p->nodeName, text, true);
            } else {
                st = storeLeaf(p, name, item->uri, text, false);
            }
            // Only a stored value makes the package dirty. A dirty index other than at was flushed
            // above, so it needs no check here.
            if (st == 0 && dirty < 0)
                dirty = at;
        }
        answer(item, st);
    }
    // Writes the last run. The cache is marked stale afterwards even if this fails, which also
    // discards edits that were not stored.
    flush(i);
    // The next request reads what the store holds.
    self->changed = 1;
    return result;
}

// ---- Add ----

enum : uint32_t {
    // One bit for each leaf an Add can store and track. fillDefaults fills leaves whose bit is
    // missing; kGotState, kGotDlUpdUrl and kGotData have no default and decide in finishPackage
    // whether the package is complete.
    kGotName = 1 << 0, kGotVersion = 1 << 1, kGotFwType = 1 << 2, kGotMandatory = 1 << 3, kGotPromptDl = 1 << 4,
    kGotPromptIn = 1 << 5, kGotCountDl = 1 << 6, kGotIntervalDl = 1 << 7, kGotTimeoutDl = 1 << 8,
    kGotCountIn = 1 << 9, kGotIntervalIn = 1 << 10, kGotTimeoutIn = 1 << 11, kGotSeverity = 1 << 12,
    kGotState = 1 << 13, kGotDlUpdUrl = 1 << 14, kGotData = 1 << 15,
};

// Returns 0 for nodes that are not tracked, such as the interior ones, so their success leaves got
// unchanged.
uint32_t leafBit(const U16 &name, const PLang_UChar *uri)
{
    static const struct {
        const char16_t *name;
        uint32_t bit;
    } kBits[] = {{u"PkgName", kGotName},
                 {u"PkgVersion", kGotVersion},
                 {u"FwType", kGotFwType},
                 {u"Mandatory-Optional", kGotMandatory},
                 {u"PromptTextBeforeDownload", kGotPromptDl},
                 {u"PromptTextBeforeInstall", kGotPromptIn},
                 {u"AskCountBeforeDownload", kGotCountDl},
                 {u"AskIntervalBeforeDownload", kGotIntervalDl},
                 {u"AskTimeoutBeforeDownload", kGotTimeoutDl},
                 {u"AskCountBeforeInstall", kGotCountIn},
                 {u"AskIntervalBeforeInstall", kGotIntervalIn},
                 {u"AskTimeoutBeforeInstall", kGotTimeoutIn},
                 {u"Severity", kGotSeverity},
                 {u"State", kGotState},
                 {u"PkgData", kGotData}};
    // Handled apart from the table because the name alone is not enough: under DownloadAndUpdate
    // it counts towards completeness, under Download it does not.
    if (name == u"PkgURL")
        return ancestor(uri, 1) == u"DownloadAndUpdate" ? uint32_t(kGotDlUpdUrl) : 0u;
    for (const auto &b : kBits)
        if (name == b.name)
            return b.bit;
    return 0;
}

// The defaults of the leaves the Add did not give; false without memory.
bool fillDefaults(PDS_FOTAPkgInfo *p, uint32_t got)
{
    struct Text {
        uint32_t bit;
        PLang_UChar **field;
        const char *value;
    } texts[] = {{kGotName, &p->pkgName, "Flash"},
                 {kGotVersion, &p->pkgVersion, "1.0"},
                 {kGotPromptDl, &p->promptBeforeDownload,
                  "A new software update for your phone is available. Download now?"},
                 {kGotPromptIn, &p->promptBeforeInstall,
                  "A new software update for your phone has been downloaded. Install now?"}};
    // Runs only over missing texts, so values from the server are kept. This is the step that can
    // fail, as it allocates.
    for (const Text &t : texts)
        if ((got & t.bit) == 0 && !storeText(t.field, t.value))
            return false;
    struct Number {
        uint32_t bit;
        uint32_t *field;
        // The counts, intervals and timeouts equal the maxima in storeLeaf, so leaving a leaf out
        // has the same effect as sending 0 or -1. Type 0 is "App" and mandatory 0 is "M".
        uint32_t value;
    } numbers[] = {{kGotFwType, &p->fwType, 0},           {kGotMandatory, &p->mandatory, 0},
                   {kGotCountDl, &p->askCountBeforeDownload, 3}, {kGotIntervalDl, &p->askIntervalBeforeDownload, 1},
                   {kGotTimeoutDl, &p->askTimeoutBeforeDownload, 180}, {kGotCountIn, &p->askCountBeforeInstall, 3},
                   {kGotIntervalIn, &p->askIntervalBeforeInstall, 1}, {kGotTimeoutIn, &p->askTimeoutBeforeInstall, 180},
                   {kGotSeverity, &p->severity, 0}};
    for (const Number &n : numbers)
        if ((got & n.bit) == 0)
            *n.field = n.value;
    return true;
}

// The package an Add is currently collecting. items holds the positions of its commands in the
// list, so that a failure at the end can still reach them. The struct does not free record itself.
struct NewPackage {
    PDS_FOTAPkgInfo *record = nullptr;
    U16 name;
    std::vector<uint16_t> items;
    uint32_t got = 0;
};

// Ends the package being collected: checks it, adds defaults, stores it and resets pkg. Without a
// record it does nothing, so it can be called before each package node and once after the loop.
void finishPackage(FUMOPlugin *self, PDS_VP_PluginCommands *list, NewPackage &pkg, size_t &added)
{
    if (pkg.record == nullptr)
        return;
    // A package needs its State and something to install, either the DownloadAndUpdate URL or
    // PkgData.
    const bool complete = (pkg.got & kGotState) != 0 && (pkg.got & (kGotDlUpdUrl | kGotData)) != 0;
    // Stands for an incomplete package or a failed default, neither of which reaches the service.
    DM_Status st = 1;
    if (complete && fillDefaults(pkg.record, pkg.got))
        st = PDS_FOTASettingSvc_setPkgInfo(self->settings, pkg.record);
    if (st == 0) {
        self->changed = 1;
        ++added;
    } else {
        // The package succeeds or fails as a whole: items already answered 200 are taken back, to
        // 420 for this one service status and to 500 otherwise. Items refused on their own keep
        // their status.
        for (uint16_t k : pkg.items)
            if (list->items[k]->status == 200)
                list->items[k]->status = st == 0x4010011u ? 420 : 500;
    }
    // The record is freed after success as well, because the stored package is read back through
    // loadPackages. It must happen before the reset, which would lose the pointer.
    PDS_FotaSettingSvc_DestroyPkgInfo(pkg.record);
    pkg = NewPackage();
}

// Expects a package node first and its leaves directly after it; the next package node closes the
// previous package.
DM_Status handleAdd(FUMOPlugin *self, PDS_VP_PluginCommands *list)
{
    NewPackage pkg;
    size_t added = 0;
    // New packages do not enter the cached list during the loop, so a name repeated within this
    // command list is detected here.
    std::vector<U16> addedNames;
    bool started = false;
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        const bool hasLast = lastSegment(item->uri, name);
        if (item->scope == PDS_VP_SCOPE_DYNAMIC && hasLast) {
            // Must come before the limit check below, which relies on added already counting the
            // previous package. With 3 stored and 2 added, the next one answers 420.
            finishPackage(self, list, pkg, added);
            started = true;
            std::string bytes = toUtf8(units(name));
            DM_Status st = 0;
            bool known = findByName(self, name) >= 0;
            for (const U16 &n : addedNames)
                known = known || n == name;
            if (known)
                st = 418;
            else if (packageCount(self) + added >= kMaxPackages)
                st = 420;
            else if (PDS_DMPluginBase_isValidServerID(bytes.c_str()) == 0)
                st = 415;
            else if ((pkg.record = static_cast<PDS_FOTAPkgInfo *>(calloc(1, sizeof(PDS_FOTAPkgInfo)))) == nullptr ||
                     !storeText(&pkg.record->nodeName, bytes))
                st = 1;
            // The record was allocated but its name was not copied. With record null again, the
            // leaves that follow are refused.
            if (st != 0 && pkg.record != nullptr) {
                PDS_FotaSettingSvc_DestroyPkgInfo(pkg.record);
                pkg.record = nullptr;
            }
            if (pkg.record != nullptr) {
                pkg.name = name;
                pkg.items.push_back(i);
                addedNames.push_back(name);
            }
            answer(item, st);
            continue;
        }
        // A leaf without its package is refused: 404 once a package node has been seen, 500 when
        // none came before it.
        if (pkg.record == nullptr || !hasLast || packageName(item->uri) != pkg.name) {
            answer(item, started ? 404 : 500);
            continue;
        }
        // Recorded before the leaf is stored, so finishPackage can revise its status later.
        pkg.items.push_back(i);
        DM_Status st = storeLeaf(pkg.record, name, item->uri, dataText(item), true);
        // A refused leaf does not end the package. Its bit stays unset and the default is used
        // instead: FwType "X" answers 415, and the package can still be stored as "App".
        if (st == 0)
            pkg.got |= leafBit(name, item->uri);
        else if (name == u"AskTimeoutBeforeInstall")
            pkg.record->askTimeoutBeforeInstall = 180;
        answer(item, st);
    }
    finishPackage(self, list, pkg, added);
    return 0;
}

// ---- Delete, existence, Exec ----

DM_Status handleDelete(FUMOPlugin *self, PDS_VP_PluginCommands *list)
{
    uint32_t before = 200;
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        // Only package nodes are deleted. Items below them repeat the previous status, with 200
        // passed on as 0, the form answer takes for success.
        if (item->scope != PDS_VP_SCOPE_DYNAMIC) {
            answer(item, before == 200 ? 0 : before);
        } else {
            int at = lastSegment(item->uri, name) ? findByName(self, name) : -1;
            DM_Status st = 404;
            if (at >= 0) {
                PDS_FOTAPkgInfo *p = packageAt(self, static_cast<uint32_t>(at));
                if (busy(p)) {
                    st = 403;
                } else {
                    // The cached list is left as it is during the loop, so the indexes stay valid;
                    // the reload happens before the next command list.
                    st = PDS_FOTASettingSvc_deletePkgInfo(self->settings, p->usPkgID);
                    self->changed = 1;
                }
            }
            answer(item, st);
        }
        before = item->status;
    }
    return 0;
}

// Looks up package nodes only. The other items take the status of the item before them, so leaves
// listed after a missing package answer 404 too.
DM_Status handleNodeExist(FUMOPlugin *self, PDS_VP_PluginCommands *list)
{
    uint32_t before = 200;
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        if (item->scope == PDS_VP_SCOPE_DYNAMIC) {
            U16 name;
            int at = lastSegment(item->uri, name) ? findByName(self, name) : -1;
            if (at >= 0)
                self->current = static_cast<uint16_t>(at);
            item->status = at >= 0 ? 200 : 404;
        } else {
            item->status = before;
        }
        before = item->status;
    }
    return 0;
}

// Stores the correlator, then sends the request, and answers 202 because the work goes on after
// this call. A package that is unknown or busy is refused before anything is changed.
DM_Status handleExec(FUMOPlugin *self, PDS_VP_PluginCommands *list)
{
    uint32_t before = 200;
    for (uint16_t i = 0; i < list->count; ++i) {
        PDS_VP_NodeCommand *item = list->items[i];
        U16 name;
        if (!lastSegment(item->uri, name)) {
            answer(item, before == 200 ? 0 : before);
            before = item->status;
            continue;
        }
        int at = selectPackage(self, item->uri);
        DM_Status st = 0;
        PDS_FOTAPkgInfo *p = at >= 0 ? packageAt(self, static_cast<uint32_t>(at)) : nullptr;
        PPMS_SvrSvcEvent *event = nullptr;
        // The event is created last in this chain, so a refused item leaves no event to release.
        if (p == nullptr)
            st = 404;
        else if (busy(p))
            st = 403;
        else if ((event = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, kExecPackage, 2)) == nullptr)
            st = 1;
        if (st == 0) {
            PLang_UString copy = nullptr;
            // The record needs its own copy, as the engine's string does not outlive the Exec.
            // Without a correlator the copy stays null and clears the one from an earlier Exec.
            if (self->correlator != nullptr)
                PLang_UString_copy(self->correlator, PLANG_TO_END, &copy);
            PLang_UString_destoryUString(p->correlator);
            p->correlator = copy;
            // Saved before the request goes out, so the correlator is with the package when the
            // service starts work on it.
            PDS_FOTASettingSvc_setPkgInfo(self->settings, p);
            // The node of the Exec picks the type: Update with PkgData gives 1, DownloadAndUpdate
            // with a URL gives 2. Other nodes, and these two without their content, give 0.
            uint32_t type = 0;
            if (name == u"Update" && p->pkgPath != nullptr && *p->pkgPath != 0)
                type = 1;
            else if (name == u"DownloadAndUpdate" && p->downloadAndUpdateUrl != nullptr && *p->downloadAndUpdateUrl != 0)
                type = 2;
            event->payload[0] = p->usPkgID;
            event->payload[1] = type;
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_FUMOPlugin_handleExec package %d exec type %d",
                   static_cast<int>(p->usPkgID), static_cast<int>(type));
            if (PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_FOTASVRSVC, event) != 0)
                st = 500;
            else
                st = 202;
            // The service may change the package from now on, so the cached copy is given up even
            // if sending failed.
            self->changed = 1;
        }
        answer(item, st);
        before = item->status;
    }
    return 0;
}

DM_Status handleRequest(PDS_IDMPlugin *p, uint32_t type, PDS_IDMEngineNode *tree)
{
    auto *self = static_cast<FUMOPlugin *>(p);
    return serveItems(p, type, tree, [self](PDS_VP_PluginCommands *list) {
        // Sits inside the callback, so the cache is checked for each command list, and one list
        // sees what the list before it stored. Running out of memory while loading becomes a
        // status instead of an exception.
        DM_Status loaded = dmCatchNoMemory(DM_Status(PDS_FOTASETTINGSVC_E_NO_MEMORY), [&] { return loadPackages(self); });
        if (loaded != 0) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_FUMOPlugin_handleRequest packages unreadable 0x%x",
                   static_cast<unsigned>(loaded));
            // Without the packages no item can be judged, so the whole list answers 500, whatever
            // the command.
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
        case PDS_VP_CMD_EXEC: handleExec(self, list); break;
        default: break;
        }
        return Served{0};
    }, 0);
}

DM_Status getDescriptor(PDS_IDMPlugin *p, PDS_VP_PluginDescriptor **out) { return pds_mo::getDescriptor(p, "Fumo.ddf", out); }

// Sets just the flag in the base part; the handlers above do not consult it and write to the store
// as usual.
DM_Status startAtomic(PDS_IDMPlugin *p)
{
    static_cast<FUMOPlugin *>(p)->base.inAtomic = 1;
    return 0;
}

DM_Status endAtomic(PDS_IDMPlugin *p, uint32_t, uint8_t)
{
    static_cast<FUMOPlugin *>(p)->base.inAtomic = 0;
    return 0;
}

// Keeps the pointer without copying or owning it, which is why handleExec copies the text and
// destruct does not free it.
DM_Status setCorrelator(PDS_IDMPlugin *p, PLang_UString correlator)
{
    if (p == nullptr)
        return 1;
    static_cast<FUMOPlugin *>(p)->correlator = correlator;
    return 0;
}

// Declared ahead of its body, which refers to the class defined after initClass.
DM_Status destroy(PDS_IDMPlugin *p);

DM_Status initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    PluginSlots slots{destroy, getDescriptor, handleRequest, startAtomic, endAtomic};
    slots.spare = nothingToDo;
    slots.setCorrelator = setCorrelator;
    return setSlots(block, slots);
}

DM_Status construct(void *instance)
{
    auto *self = static_cast<FUMOPlugin *>(instance);
    // Without the proxy every request fails; the object still exists.
    if (PDS_FOTASettingSvc_createIns(&self->settings) != 0)
        self->settings = nullptr;
    // With packages still null, the first command list loads the store regardless of this flag.
    self->changed = 0;
    return 0;
}

DM_Status destruct(void *instance)
{
    auto *self = static_cast<FUMOPlugin *>(instance);
    // The list is released while the proxy it came from still exists; the base part goes last.
    freePackages(self);
    if (self->settings != nullptr)
        PDS_FOTASettingSvc_destroy(self->settings);
    self->settings = nullptr;
    releaseBase(&self->base);
    return 0;
}

} // namespace

extern "C" {
DM_PBASE_DEFINE_CLASS(PDS_FUMOPlugin, .slotCount = PDS_DMPLUGIN_SLOTS, .instanceSize = sizeof(FUMOPlugin),
                      .parent = PDS_DMPluginBaseClass_getClassInfo, .initClass = initClass, .constructor = construct,
                      .destructor = destruct)
}

namespace {
DM_Status destroy(PDS_IDMPlugin *p) { return DM_PBase_Object_destoryIns(PDS_FUMOPlugin_getClassInfo, p); }
} // namespace
