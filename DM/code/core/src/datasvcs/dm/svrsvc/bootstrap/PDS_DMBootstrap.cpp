// Accounts put on the device without a DM session: the factory document
// read once, a provisioning document from the application side, and the
// removal of the registry database.
#include "PDS_DMBootstrap.h"
#include "DM_NoMemory.h"
#include "PDS_DMBootstrapText.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "MHA_ILogger.h"
#include "PDS_DMIVLayer.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSvrSvc.h"
#include "PDS_FOTASettingSvc.h"
#include "PDS_GenericAlert.h"
#include "PIO_File.h"
#include "PIO_Stream.h"
#include "PLang_Integer.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"
#include "androidhost/devpath.h"

namespace {

const char kDocument[] = "dmfactorybootstrap.xml";
// The mere existence of this file records that the factory bootstrap is complete; nothing is
// written into it.
const char kMarker[] = "bootstrap.dat";
const char kRegistryDb[] = "/dmregistry/registry.db";

using namespace dmboot;

// Returns a file object for a name in the data directory, or null if the path or the object cannot
// be made. The file need not exist, and the caller destroys the object.
PIO_File *dataFile(const char *name)
{
    PLang_Char *path = nullptr;
    if (PIO_DataDir_getPath(name, &path) != PLANG_OK)
        return nullptr;
    PIO_File *file = nullptr;
    PIO_File_createFile_fromPath(path, PLANG_TO_END, &file);
    free(path);
    return file;
}

DM_Status storePackageRecord()
{
    PDS_FOTASettingSvc *fota = nullptr;
    DM_Status st = PDS_FOTASettingSvc_createIns(&fota);
    if (st != PLANG_OK)
        return st;
    // The status is ignored on purpose of order: the old record goes first, and a failure to
    // delete it does not keep the new one from being stored.
    PDS_FOTASettingSvc_deletePkgInfo(fota, 1);
    PDS_FOTAPkgInfo pkg;
    // Texts not set below stay null, which both the check for failed copies and the loop that
    // frees them depend on.
    memset(&pkg, 0, sizeof pkg);
    pkg.askCountBeforeDownload = 3;
    pkg.askIntervalBeforeDownload = 1;
    pkg.askTimeoutBeforeDownload = 180;
    pkg.askCountBeforeInstall = 3;
    pkg.askIntervalBeforeInstall = 1;
    pkg.askTimeoutBeforeInstall = 180;
    pkg.severity = 2;
    pkg.pkgName = copyOf("Flash");
    pkg.nodeName = copyOf("Package");
    // The version is optional. A null version is stored as such, but a version that is there and
    // could not be copied counts as a failure.
    const PLang_UChar *version = PDS_DMIVLayer_getCurrSWversion();
    if (version != nullptr)
        PLang_UString_copy(version, ulen(version), &pkg.pkgVersion);
    pkg.promptBeforeDownload = copyOf("A new software update for your phone is available. Download now?");
    pkg.promptBeforeInstall = copyOf("A new software update for your phone has been downloaded. Install now?");
    pkg.dmProfileId = 1;
    pkg.eDldType = 1;
    if (pkg.pkgName == nullptr || pkg.nodeName == nullptr || pkg.promptBeforeDownload == nullptr ||
        pkg.promptBeforeInstall == nullptr || (version != nullptr && pkg.pkgVersion == nullptr))
        st = 1;
    else
        st = PDS_FOTASettingSvc_setPkgInfo(fota, &pkg);
    // The texts are local copies and are freed whether or not the record was stored.
    for (PLang_UChar *s : {pkg.pkgName, pkg.nodeName, pkg.pkgVersion, pkg.promptBeforeDownload, pkg.promptBeforeInstall})
        free(s);
    PDS_FOTASettingSvc_destroy(fota);
    return st;
}

// Every account, then every proxy record, in document order; the first
// failure is what the caller hears, the others are still stored.
DM_Status storeDocument(PDS_DMBootstrapDoc *doc)
{
    PDS_DMSettingSvc *settings = nullptr;
    DM_Status st = PDS_DMSettingSvc_createIns(&settings);
    if (st != PLANG_OK)
        return st;
    PComm_ProxySettingSvc *proxies = nullptr;
    st = PComm_ProxySettingSvc_createIns(&proxies);
    if (st != PLANG_OK) {
        PDS_DMSettingSvc_destroy(settings);
        return st;
    }
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "DM and SettingSvc_createIns return errCode Sucess");
    // Holds the first failure only. If account 2 fails with 5 and proxy 1 later with 7, both are
    // logged, everything else is still tried, and the caller gets 5.
    DM_Status first = PLANG_OK;
    auto note = [&first](const char *what, uint32_t i, DM_Status s) {
        if (s == PLANG_OK)
            return;
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Bootstrap %s %u not stored: %u", what, i + 1, s);
        if (first == PLANG_OK)
            first = s;
    };
    for (uint32_t i = 0; i < doc->accountCount; ++i) {
        // Drops whatever id the document reader left, so each account is stored as a new one, just
        // as storeNew does it.
        doc->accounts[i]->profileId = 0;
        note("account", i, PDS_DMSettingSvc_setProfilebyID(settings, doc->accounts[i]));
    }
    for (uint32_t i = 0; i < doc->proxyCount; ++i)
        note("proxy", i, PComm_ProxySettingSvc_addProfile(proxies, doc->proxies[i]));
    PComm_ProxySettingSvc_destroy(proxies);
    PDS_DMSettingSvc_destroy(settings);
    return first;
}

// Each step runs only if the one before it worked, while the path and the parser are released at
// one place for all outcomes. After a failure the document may be partly filled, so the caller has
// to clear it either way.
DM_Status readFactoryDocument(PDS_DMBootstrapDoc *doc)
{
    PXML_PullParser *parser = nullptr;
    DM_Status st = PDS_DMBootstrap_createParser(&parser);
    PLang_UChar *path = nullptr;
    if (st == PLANG_OK)
        st = PIO_DataDir_getUPath(kDocument, &path);
    if (st == PLANG_OK)
        st = PXML_PULLPARSER_OPS(parser)->setInputSourceFileName(parser, path);
    free(path);
    if (st == PLANG_OK) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PXML_PullParser_setInputSourceFileName Sucess");
        st = PDS_DMBootstrap_readDocument(parser, doc);
    }
    if (parser != nullptr)
        PXML_PULLPARSER_OPS(parser)->destroyPullParser(parser);
    return st;
}


// The services and the records of one provisioning, freed on every path.
struct Provisioning {
    // These start as null because run() can stop after any step, and the destructor then has to
    // deal with whatever has been opened by that time.
    PDS_DMSettingSvc *settings = nullptr;
    PComm_ProxySettingSvc *proxies = nullptr;
    PDS_DMProfileInfoList *stored = nullptr;
    PDS_DMProfile *profile;
    PComm_ProxyInfo *proxy;

    // Takes ownership of both records; the destructor frees them, so the caller must not use them
    // once this object is gone.
    Provisioning(PDS_DMProfile *p, PComm_ProxyInfo *x) : profile(p), proxy(x) {}
    ~Provisioning()
    {
        PDS_DMSettingSvc_DestroyAllProfileInfo(stored);
        PDS_DMProfile_destroy(profile);
        // The proxy service is closed before the setting service, the reverse of the order in
        // which run() opens them.
        PComm_ProxySettingSvc_destroy(proxies);
        PDS_DMSettingSvc_destroy(settings);
        PComm_ProxySettingSvc_destroyProxyInfo(proxy);
    }

    DM_Status storeNew()
    {
        // Id 0 stands for a new account. After the store, run() reads the id back from the same
        // field.
        profile->profileId = 0;
        DM_Status st = PDS_DMSettingSvc_setProfilebyID(settings, profile);
        // The account exists once its profile is stored; its proxy is extra.
        if (st == PLANG_OK)
            PComm_ProxySettingSvc_addProfile(proxies, proxy);
        return st;
    }

    // A locked or master account stays as it is, whoever asks.
    static bool protectedAccount(const PDS_DMProfile *stored)
    {
        return stored->locked != 0 || stored->masterProfile != 0;
    }

    // Puts the incoming account in the place of the stored one under the same id. The old alert is
    // deleted first, then the profile is written, then the proxy record; a failure stops there and
    // does not restore the earlier steps.
    DM_Status replace(const PDS_DMProfile *old)
    {
        uint16_t id = old->profileId;
        // The stored flag wins over the incoming one. As protected accounts do not get this far,
        // this keeps a replacement from arriving locked.
        profile->locked = old->locked;
        // Without a stored alert there is nothing to delete.
        DM_Status st = PDS_GenericAlert_destroyGenericAlert(id);
        if (st != PLANG_OK && st != PPMS_REG_E_NO_KEY)
            return st;
        profile->profileId = id;
        // Profile and proxy record share one number, so that the account still finds its proxy
        // after the replacement.
        profile->proxyId = id;
        st = PDS_DMSettingSvc_setProfilebyID(settings, profile);
        if (st != PLANG_OK)
            return st;
        proxy->id = id;
        PLang_UChar *name = nullptr;
        st = PDS_ProxySettingSvc_getProfileNameFromId(proxies, id, &name);
        if (st != PLANG_OK)
            return st;
        // The proxy record keeps its stored name; the name that came with the provisioning is
        // dropped.
        replaceText(&proxy->name, name);
        return PComm_ProxySettingSvc_updateProfilebyID(proxies, proxy);
    }

    // Reads the stored profile `id` and replaces it, unless it is protected.
    DM_Status replaceStored(uint16_t id, bool storeNewWhenUnread)
    {
        PDS_DMProfile *old = nullptr;
        DM_Status st = PDS_DMSettingSvc_getProfilebyID(settings, id, &old);
        // The flag tells the two callers apart. For an account chosen for eviction, an unreadable
        // profile leads to an attempt to store a new one. For an account with the same server id
        // the read status is returned instead, so that no second account for that server is added.
        if (st != PLANG_OK || old == nullptr) {
            PDS_DMSettingSvc_DestroyProfile(old);
            return storeNewWhenUnread ? storeNew() : st;
        }
        if (protectedAccount(old)) {
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "PDS_DMClientProvisioning: account %u is locked or master", id);
            st = PDS_DMPROFILE_E_LOCKED;
        } else {
            st = replace(old);
        }
        PDS_DMSettingSvc_DestroyProfile(old);
        return st;
    }

    // Finds the first stored account whose server id equals the incoming one in length and
    // content. Accounts without a server id do not match, not even when the incoming profile has
    // none either.
    const PDS_DMProfileInfo *sameServer() const
    {
        uint32_t n = ulen(profile->pwcServerID);
        for (uint32_t i = 0; i < stored->count; ++i) {
            const PDS_DMProfileInfo *info = stored->profiles[i];
            if (info->pwcServerID != nullptr && profile->pwcServerID != nullptr &&
                PLang_UString_equals(info->pwcServerID, ulen(info->pwcServerID), profile->pwcServerID, n) != 0)
                return info;
        }
        return nullptr;
    }

    // Among the second to fifth entries, the first never used, else the
    // least recently used; protected accounts are never chosen. 0: none.
    uint16_t leastRecentlyUsed()
    {
        const PDS_DMProfileInfo *best = nullptr;
        // Starting at 1 leaves the first entry out. With start times 40, 25, 60 and 30 in the
        // second to fifth entries, the one with 25 is chosen; if one of them were 0, it would be
        // returned at once. Equal times keep the earlier entry.
        for (uint32_t i = 1; i < stored->count && i < PDS_DMPROFILE_MAX; ++i) {
            const PDS_DMProfileInfo *info = stored->profiles[i];
            // The locked flag is in the list entry, but the master flag is not, so isMaster has to
            // read the whole profile. Testing locked first saves that read.
            if (info->locked != 0 || isMaster(info->profileId))
                continue;
            if (info->lastSessionStartTime == 0)
                return info->profileId;
            if (best == nullptr || info->lastSessionStartTime < best->lastSessionStartTime)
                best = info;
        }
        return best != nullptr ? best->profileId : 0;
    }

    // A profile that cannot be read counts as not master here. If replaceStored can read it
    // afterwards, it checks both flags again before it replaces anything.
    bool isMaster(uint16_t id)
    {
        PDS_DMProfile *p = nullptr;
        bool master = PDS_DMSettingSvc_getProfilebyID(settings, id, &p) == PLANG_OK && p != nullptr &&
                      p->masterProfile != 0;
        PDS_DMSettingSvc_DestroyProfile(p);
        return master;
    }

    // Opens the services and decides where the account goes. An empty store takes it as new and
    // locked, a stored account with the same server id is replaced, a free place takes a new one,
    // and a full store gives up its least recently used account.
    DM_Status run(uint16_t *storedId)
    {
        DM_Status st = PDS_DMSettingSvc_createIns(&settings);
        if (st != PLANG_OK)
            return st;
        st = PComm_ProxySettingSvc_createIns(&proxies);
        if (st != PLANG_OK)
            return st;
        st = PDS_DMSettingSvc_getAllProfileInfo(settings, PDS_DMPROFILE_SELECT_ALL, &stored);
        if (st == PDS_DMPROFILE_E_NONE || (st == PLANG_OK && (stored == nullptr || stored->count == 0))) {
            // The first account on a device is locked. Provisioning the same server again then
            // finds it through sameServer and ends with PDS_DMPROFILE_E_LOCKED.
            profile->locked = 1;
            st = storeNew();
        } else if (st != PLANG_OK) {
            return st;
        } else {
            const PDS_DMProfileInfo *match = sameServer();
            // A matching entry with id 0 is not replaced, as 0 is the number that stands for a new
            // account.
            if (match != nullptr && match->profileId != 0) {
                st = replaceStored(match->profileId, false);
            } else if (stored->count < PDS_DMPROFILE_MAX) {
                st = storeNew();
            } else {
                uint16_t id = leastRecentlyUsed();
                // Id 0 means that each candidate is locked or master, so the store is full and
                // nothing may be evicted.
                st = id != 0 ? replaceStored(id, true) : PDS_DMPROFILE_E_NO_FREE_ID;
            }
        }
        *storedId = profile->profileId;
        return st;
    }
};

} // namespace

extern "C" {

// Reads the factory document, stores its accounts and the package record, and then leaves the
// marker. The done flag means that an attempt was made, not that it succeeded; the return value
// tells the outcome.
DM_Status PDS_DMBootstrap_handleFactoryBootstrap(uint8_t *done)
{
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Enter PDS_DMBootstrap_handleFactoryBootstrap");
    if (done == nullptr)
        return 1;
    PIO_File *marker = dataFile(kMarker);
    if (marker == nullptr)
        return 1;
    // With the marker present the flag is left as the caller set it. factoryBootstrap starts it at
    // 0, so its client hears 0 when there was nothing left to do.
    if (PIO_File_exists(marker)) {
        PIO_File_destroyFile(marker);
        return PLANG_OK;
    }
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Enter PDS_DMBootstrap_createBoootStrapProfile");
    PLang_Char *deviceId = nullptr;
    uint8_t flag = 0;
    // The identifier is personal data: the log says only whether it was read.
    if (PDS_DMIVLayer_getDeviceId(&deviceId, &flag) == PLANG_OK && deviceId != nullptr)
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "Device MEID read");
    free(deviceId);

    PDS_DMBootstrapDoc doc;
    // Zeroed, so that clearDocument finds valid empty fields even when reading fails before
    // anything was filled in.
    memset(&doc, 0, sizeof doc);
    DM_Status st = readFactoryDocument(&doc);
    if (st != PLANG_OK) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "Bootstrap parse error %u", st);
    } else {
        st = storeDocument(&doc);
        if (st == PLANG_OK)
            st = storePackageRecord();
        if (st == PLANG_OK) {
            PIO_IStream *stream = nullptr;
            // Opening the stream creates the marker, and it is closed again without a write. This
            // comes last, so a failure in any earlier step leaves no marker and the next call
            // tries again.
            st = PIO_RandomAccessFileStream_create(marker, 1, 1, &stream);
            if (stream != nullptr)
                PIO_ISTREAM_OPS(stream)->destroy(stream);
        }
    }
    PDS_DMBootstrap_clearDocument(&doc);
    *done = 1;
    PIO_File_destroyFile(marker);
    return st;
}

// Takes over both records on every path, including the one where either is null. The id of the
// stored account leaves through an event, not through the return value.
DM_Status PDS_DMClientProvisioning(uint8_t mode, PDS_DMProfile *profile, void *proxyProfile)
{
    if (profile == nullptr || proxyProfile == nullptr) {
        // Whatever was handed over is still this call's to free.
        PDS_DMProfile_destroy(profile);
        PComm_ProxySettingSvc_destroyProxyInfo(static_cast<PComm_ProxyInfo *>(proxyProfile));
        return 1;
    }
    uint16_t id = 0;
    DM_Status st;
    {
        // The inner scope makes the destructor run before the event is sent, so the records are
        // freed and the services closed by then. The id is copied out because the profile does not
        // outlive the scope.
        Provisioning run(profile, static_cast<PComm_ProxyInfo *>(proxyProfile));
        st = run.run(&id);
    }
    // Only mode 1 announces the account. For id 3 the event carries 3 in word 0 to the DM server
    // service, where forwardProvisioned copies it into a new event for the client. If the event
    // cannot be allocated, the account stays stored and the status is still PLANG_OK.
    if (mode == 1 && st == PLANG_OK) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMClientProvisioning: Profile Bootstraped");
        PPMS_SvrSvcEvent *event = PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_DMSVRSVC_CPBOOTSTRAP, 1);
        if (event != nullptr) {
            event->payload[0] = id;
            PPMS_ISvrSvcMgr_sendReq(PPMS_PLUGIN_DMSVR, PPMS_PLUGIN_DMSVRSVC, event);
            DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW,
                   "CPDeletePendingReq: PDS_DMSVRSVC_CPBOOTSTRAP Event Send To DMSvrSvc");
        }
    }
    return st;
}

// Deletes the registry database file itself, so accounts and settings are not removed one by one.
// Building the path can throw when memory runs out; the wrapper turns that into a status, as no
// exception may leave this C interface.
DM_Status PDS_deleteAllDetails(void)
{
    PIO_File *file = nullptr;
    std::string path;
    if (!dmCatchNoMemory(false, [&]() {
            path = androidhost::devicePath(kRegistryDb);
            return true;
        }))
        return PLANG_E_NO_MEMORY;
    DM_Status st = PIO_File_createFile_fromPath(path.c_str(), PLANG_TO_END, &file);
    if (st != PLANG_OK)
        return st;
    // A database that is not there is reported as status 1, so callers can tell it from a
    // completed deletion.
    st = PIO_File_exists(file) ? PIO_File_delete(file) : 1;
    PIO_File_destroyFile(file);
    return st;
}

} // extern "C"
