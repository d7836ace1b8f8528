#ifndef ZMENGINE_OLENGINE_H
#define ZMENGINE_OLENGINE_H

// The offline map record engine: the one place that changes the city
// records, entered only through OnCommand.
#include "OLUpdate.h"
#include "VMutex.h"

namespace zmengine {

enum EOLEngine_Action {
    OL_RECORD_START = 1,
    OL_RECORD_SUSPEND = 2,
    OL_RECORD_REMOVE = 3,
    OL_RECORD_GET_ALL = 4,
    OL_RECORD_GET_AT = 5,
    OL_RECORD_ADD = 6,
    OL_RECORD_UPDATE = 7,
    OL_RECORD_TASK = 8,
    OL_REFERS_QUERY = 9,
    OL_HOTCITY_GET = 10,
    OL_SCHCITY_GET = 11,
    OL_REMOVES_GET = 13,
    OL_WIFILOG_ADD = 15,
    OL_VERSION_SET = 16,
    OL_VERSION_GET = 17,
    OL_RECORD_ADDS = 18,
    OL_HOTCITY_INI = 19,
    OL_SCHCITY_INI = 20,
    OL_RECORD_CLEAN = 21,
    OL_CHECK_CITYID = 22,
};

// The commands' in and out: a city id arrives as an int*, a record, text,
// version or list as a pointer to it; actions 4, 5, 10 and 11 set *out to
// the engine's own array or record (valid until the next change); actions
// 19 and 20 take the file bytes as in and an int* length as out.
class IOLCommand {
public:
    virtual ~IOLCommand() {}
    virtual int OnCommand(int action, void* in, void** out) = 0;
};

// What the engine reaches outside itself.
class IOLEngineHost {
public:
    virtual ~IOLEngineHost() {}
    virtual void PostMessage(int bus, unsigned int message, unsigned int wparam, long lparam) = 0;
    // Asks the search control for the offline task list of these cities.
    virtual int OfflineTaskSearch(CVArray<int, int>& cityIds) = 0;
    // A configuration file was replaced (the version data set takes its
    // service version as the local one).
    virtual void ConfigureFileUpdated(const CVString& fileName) = 0;
    virtual void GridManCommand(int command, int arg) = 0;
};

class COLEngine : public IOLCommand {
public:
    enum { kBusEngine = 1, kBusUI = 2, kMsgRecord = 65289, kMsgGrid = 8013 };

    explicit COLEngine(IOLEngineHost* host) : m_pHost(host), m_nReserved(0) {}
    ~COLEngine() override;

    // Loads everything from the offline directory and queues the undone
    // records; highDensity picks the size of the city lists.
    int Init(const CVString& dir, int highDensity);
    void Release();
    int OnCommand(int action, void* in, void** out) override;

    // For the tests and the bridge: read-only views.
    const COLQueue& TaskQueue() const { return m_tasks; }
    const COLQueue& RemovalQueue() const { return m_removes; }
    const COLUpdate& Update() const { return m_update; }

    COLEngine(const COLEngine&) = delete;
    COLEngine& operator=(const COLEngine&) = delete;

private:
    int Run(int action, void* in, void** out);
    int Load(const CVString& dir, int highDensity);
    int OnRecordStart(int id);
    int OnRecordSuspend(int id);
    int OnRecordRemove(int id);
    int OnRecordAdd(COLUpdateRecord& r);
    int OnRecordUpdate(const COLUpdateRecord& r);
    int OnRecordTask(COLUpdateRecord& r);
    int OnRecordAdds(COLUpdateRecords& list);
    int OnVersionSet(const COLVersionRecord& v);
    int OnWifilogRecordAdd(int id);
    int OnCityListIni(COLCityList& list, const char* bytes, int length);
    int OnRecordClean();
    void CountUp(const COLUpdateElement& e);
    void Post(int bus, unsigned int message, unsigned int wparam, long lparam);
    int Save() { return m_update.Save(); }

    COLVersion m_version;
    COLHotcity m_hotcity;
    COLSearch m_search;
    COLQueue m_tasks;    // records waiting to be downloaded, in order
    COLQueue m_removes;  // records whose data must be deleted
    COLUpdate m_update;
    COLWifilog m_wifilog;
    // Guards every container above: each command holds it for its whole
    // run, whichever thread calls (the Java threads, the engine bus, the
    // grid downloader's watchdog). It is the engine's only lock, and host
    // calls made under it must not come back into another engine's lock
    // that could wait for this one.
    CVMutex m_mutex;
    IOLEngineHost* m_pHost;
    [[maybe_unused]] int m_nReserved;  // reserved: set, never read
};

}  // namespace zmengine

#endif
