/*
 * Runs the commands on the offline city records. OnCommand takes the lock and Run hands the
 * command to its method, which changes the record list, the two queues (cities to download, cities
 * whose data must go) and the counts of grids shared between cities. Changes to the list are saved
 * through m_update, and Post wakes the downloader or tells the UI. The downloader comes back with
 * its own commands to take a task, report progress and take removals.
 */
#include "OLEngine.h"

#include <new>

#include "AndroidScheduler.h"
#include "VGlobalMan.h"
#include "VStrUtil.h"

namespace zmengine {

namespace {

int IntIn(void* in) { return in ? *static_cast<int*>(in) : 0; }

// An empty version counts as 0 and is therefore older than version 1.
int Number(const CVString& s) { return s.IsEmpty() ? 0 : _wtoi(s); }

bool HasName(const COLGridNames& names, const CVString& name) {
    for (int i = 0; i < names.GetSize(); ++i)
        if (names[i].Compare(static_cast<const unsigned short*>(name)) == 0) return true;
    return false;
}

// 1 when the service's task list says E, a complete city, has newer data.
bool IsUpdate(const COLUpdateRecord& r, const COLUpdateRecord& e) {
    // The incoming entry is itself a complete city, as an imported package is, so there is nothing
    // left to fetch for it.
    if (r.local.state == COLUpdateElement::kComplete) return false;
    if (Number(e.server.cityVersion) < Number(r.server.cityVersion)) return true;
    if (Number(e.server.picVersion) < Number(r.server.picVersion)) return true;
    // A higher task version alone matters only when it brings a grid the city does not hold. Going
    // from 3 to 4 with grids A and B on both sides is no update; with A, B and C on the service
    // side it is. A city with no grids of its own is taken as outdated.
    if (Number(e.server.taskVersion) < Number(r.server.taskVersion)) {
        if (e.local.grids.GetSize() == 0) return true;
        for (int i = 0; i < r.server.grids.GetSize(); ++i)
            if (!HasName(e.local.grids, r.server.grids[i])) return true;
    }
    return false;
}

// The versions are compared as numbers, so 07 and 7 are the same.
bool SameVersions(const COLUpdateElement& a, const COLUpdateElement& b) {
    return Number(a.cityVersion) == Number(b.cityVersion) && Number(a.picVersion) == Number(b.picVersion) &&
           Number(a.taskVersion) == Number(b.taskVersion);
}

}  // namespace

COLEngine::~COLEngine() {
    // Save comes first because Release empties the records, and saving after it would write an
    // empty list. Without a directory Init was not run with one, and there is nowhere to save.
    if (!m_update.m_dir.IsEmpty()) Save();
    Release();
}

void COLEngine::Post(int bus, unsigned int message, unsigned int wparam, long lparam) {
    // A host takes the message in place of the scheduler. With neither of them the message is
    // dropped.
    if (m_pHost) {
        m_pHost->PostMessage(bus, message, wparam, lparam);
        return;
    }
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    if (man && man->m_pScheduler)
        man->m_pScheduler->PostMessage(bus == kBusUI ? EMSGTYPE_UI : EMSGTYPE_ENGINE, message, wparam, lparam);
}

int COLEngine::Init(const CVString& dir, int highDensity) {
    CVMutexHold hold(m_mutex);
    try {
        return Load(dir, highDensity);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int COLEngine::Load(const CVString& dir, int highDensity) {
    m_version.Init(dir);
    m_hotcity.Init(dir, highDensity);
    m_search.Init(dir, highDensity);
    m_update.Init(dir);
    m_wifilog.Init(dir);
    // Unfinished cities of an earlier run go back into the task queue here. No message is posted,
    // so the queue waits until the downloader asks for a task.
    COLUpdateRecords undone;
    m_update.GetUndone(undone);
    m_tasks.AddTail(undone);
    return 1;
}

void COLEngine::Release() {
    // Takes the lock itself, which is why OnRecordClean, already running under it, releases the
    // members one by one instead of calling this.
    CVMutexHold hold(m_mutex);
    m_version.m_record.Release();
    m_hotcity.Release();
    m_search.Release();
    m_update.Release();
    m_tasks.Release();
    m_removes.Release();
}

// Texts are built in throwing containers; no memory fails the command.
int COLEngine::OnCommand(int action, void* in, void** out) {
    CVMutexHold hold(m_mutex);
    try {
        return Run(action, in, out);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int COLEngine::Run(int action, void* in, void** out) {
    switch (action) {
        case OL_RECORD_START: return OnRecordStart(IntIn(in));
        case OL_RECORD_SUSPEND: return OnRecordSuspend(IntIn(in));
        case OL_RECORD_REMOVE: return OnRecordRemove(IntIn(in));
        case OL_RECORD_GET_ALL:
            if (out) *out = &m_update.m_records;
            return 1;
        case OL_RECORD_GET_AT: {
            const int i = m_update.Find(IntIn(in));
            if (i < 0) return 0;
            if (out) *out = &m_update.m_records[i];
            return 1;
        }
        case OL_RECORD_ADD:
            return in ? OnRecordAdd(*static_cast<COLUpdateRecord*>(in)) : 0;
        case OL_RECORD_UPDATE:
            return in ? OnRecordUpdate(*static_cast<const COLUpdateRecord*>(in)) : 0;
        case OL_RECORD_TASK:
            return in ? OnRecordTask(*static_cast<COLUpdateRecord*>(in)) : 0;
        case OL_REFERS_QUERY:
            return in ? m_update.m_quote.GetRefereAt(*static_cast<const CVString*>(in)) : 0;
        case OL_HOTCITY_GET:
            if (out) *out = &m_hotcity.GetData();
            return 1;
        case OL_SCHCITY_GET: {
            COLSearchRecords& found = m_search.Find(in ? *static_cast<const CVString*>(in) : CVString());
            if (out) *out = &found;
            return 1;
        }
        case OL_REMOVES_GET:
            return in ? m_removes.GetHead(*static_cast<COLUpdateRecord*>(in)) : 0;
        case OL_WIFILOG_ADD: return OnWifilogRecordAdd(IntIn(in));
        case OL_VERSION_SET:
            return in ? OnVersionSet(*static_cast<const COLVersionRecord*>(in)) : 0;
        case OL_VERSION_GET:
            if (!in) return 0;
            *static_cast<COLVersionRecord*>(in) = m_version.m_record;
            return 1;
        case OL_RECORD_ADDS:
            return in ? OnRecordAdds(*static_cast<COLUpdateRecords*>(in)) : 0;
        case OL_HOTCITY_INI:
            return OnCityListIni(m_hotcity, static_cast<const char*>(in), out ? *reinterpret_cast<int*>(out) : 0);
        case OL_SCHCITY_INI:
            return OnCityListIni(m_search, static_cast<const char*>(in), out ? *reinterpret_cast<int*>(out) : 0);
        case OL_RECORD_CLEAN: return OnRecordClean();
        case OL_CHECK_CITYID: return m_search.Find(IntIn(in));
        default: return 0;
    }
}

void COLEngine::CountUp(const COLUpdateElement& e) {
    // Each city adds one count to each grid it lists, so a grid on the border of two cities stands
    // at 2. OnRecordRemove takes the same counts off again; the two must stay paired or shared
    // files are deleted too early or kept for good.
    for (int i = 0; i < e.grids.GetSize(); ++i) m_update.m_quote.IncreaseRef(e.grids[i]);
}

int COLEngine::OnRecordStart(int id) {
    const int i = m_update.Find(id);
    if (i < 0) return 0;
    // The state is set before AddTail, so that the queued record says waiting too.
    m_update.m_records[i].local.state = COLUpdateElement::kWaiting;
    m_tasks.AddTail(m_update.m_records[i]);
    Post(kBusEngine, kMsgGrid, 1, 0);
    Save();
    return 1;
}

int COLEngine::OnRecordSuspend(int id) {
    const int i = m_update.Find(id);
    if (i < 0) return 0;
    m_update.m_records[i].local.state = COLUpdateElement::kSuspended;
    // Takes the city out of the queue if it still waits there. If it is already being downloaded,
    // the message below carries its id and the downloader stops it.
    m_tasks.RemoveFirst(id);
    Post(kBusEngine, kMsgGrid, 2, id);
    Save();
    return 1;
}

int COLEngine::OnRecordRemove(int id) {
    const int queued = m_tasks.RemoveFirst(id);
    const int i = m_update.Find(id);
    if (i >= 0) {
        const COLUpdateRecord& r = m_update.m_records[i];
        // The counts go down before the downloader is told, because it deletes just the grids
        // whose count has reached 0.
        for (int g = 0; g < r.local.grids.GetSize(); ++g) m_update.m_quote.DecreaseRef(r.local.grids[g]);
        // r refers into the array, so it is queued before RemoveAt takes its element away.
        m_removes.AddTail(r);
        m_update.m_records.RemoveAt(i);
        Post(kBusEngine, kMsgGrid, 3, id);
        Save();
        return 1;
    }
    Save();
    return queued;
}

int COLEngine::OnRecordAdd(COLUpdateRecord& r) {
    if (r.server.state == COLUpdateElement::kComplete && r.local.state == COLUpdateElement::kComplete) {
        // A finished city replaces the one held under the same id. Its files are queued for
        // removal on the way, but CountUp below raises the counts again under the same lock, so a
        // grid in both the old and the new record is still in use when the downloader asks.
        OnRecordRemove(r.local.id);
        const int before = m_update.m_records.GetSize();
        m_update.m_records.InsertAt(0, r);
        if (m_update.m_records.GetSize() == before) return 0;  // no memory for it
        m_update.m_records[0].local.savedRatio = r.local.ratio;
        CountUp(r.local);
    } else {
        const int i = m_update.Find(r.server.id);
        if (i >= 0) {
            // For a city already in the list only the service half is replaced. The local half
            // goes on describing what is on disk, and the downloader compares the two when it
            // starts the city.
            m_update.m_records[i].server = r.server;
        } else {
            r.local = r.server;
            r.local.state = COLUpdateElement::kWaiting;
            const int before = m_update.m_records.GetSize();
            m_update.m_records.InsertAt(0, r);
            if (m_update.m_records.GetSize() == before) return 0;  // no memory for it
            m_tasks.AddTail(r);
            CountUp(r.local);
        }
    }
    Save();
    return 1;
}

int COLEngine::OnRecordUpdate(const COLUpdateRecord& r) {
    const int i = m_update.Find(r.local.id);
    if (i < 0) return 0;
    COLUpdateRecord& s = m_update.m_records[i];
    // The step to complete is saved at once, whatever the ratio was at the last save.
    if (r.local.state == COLUpdateElement::kComplete && s.local.state != COLUpdateElement::kComplete) {
        s = r;
        s.local.savedRatio = s.local.ratio;
        Save();
    } else {
        s.local.ratio = r.local.ratio;
        // Progress is written at most once per percent.
        if (s.local.ratio - s.local.savedRatio > 100) {
            s = r;
            s.local.savedRatio = s.local.ratio;
            Save();
        }
    }
    Post(kBusUI, kMsgRecord, 0, r.local.id);
    return 1;
}

int COLEngine::OnRecordTask(COLUpdateRecord& r) {
    if (!m_tasks.GetHead(r)) return 0;
    const int i = m_update.Find(r.local.id);
    if (i < 0) return 0;
    // Only the state in memory changes here; the file is left to a later save.
    m_update.m_records[i].local.state = COLUpdateElement::kDownloading;
    return 1;
}

int COLEngine::OnRecordAdds(COLUpdateRecords& list) {
    bool updates = false, arrivals = false;
    for (int n = 0; n < list.GetSize(); ++n) {
        COLUpdateRecord& r = list[n];
        const int i = m_update.Find(r.server.id);
        if (i < 0) {
            r.local.updateFlag = r.server.updateFlag = 0;
            arrivals = true;
            continue;
        }
        const COLUpdateRecord& e = m_update.m_records[i];
        // A city still on its way is no update: OnRecordAdd gives it the new service half, and the
        // download picks that up.
        if (e.local.state != COLUpdateElement::kComplete) {
            r.local.updateFlag = r.server.updateFlag = 0;
            continue;
        }
        if (SameVersions(r.server, e.server)) {
            // A ratio of 10000 marks an entry that brings finished data, and it keeps its own
            // content. Any other entry with equal versions takes over the held record, so adding
            // it below does not lose the local half.
            if (r.local.ratio != 10000) r = e;
        } else if (IsUpdate(r, e)) {
            r.local.updateFlag = r.server.updateFlag = 1;
            updates = true;
        }
    }
    // Adding waits until the whole list is compared, since OnRecordAdd overwrites the service
    // versions that the comparison reads and moves records within the array. The messages follow
    // once for the whole list.
    for (int n = 0; n < list.GetSize(); ++n) OnRecordAdd(list[n]);
    if (updates) Post(kBusUI, kMsgRecord, 4, 0);
    if (arrivals) Post(kBusEngine, kMsgGrid, 1, 0);
    return 1;
}

int COLEngine::OnVersionSet(const COLVersionRecord& v) {
    if (v == m_version.m_record) return 1;
    const COLVersionRecord previous = m_version.m_record;
    m_version.m_record = v;
    // A failed save restores the former version. Otherwise the next call with the same version
    // would return early and the cities would not be asked about again.
    if (!m_version.Save()) {
        m_version.m_record = previous;
        return 0;
    }
    if (m_update.m_records.GetSize() > 0) {
        Save();
        CVArray<int, int> ids;
        for (int i = 0; i < m_update.m_records.GetSize(); ++i) {
            int id = m_update.m_records[i].local.id;
            ids.SetAtGrow(ids.GetSize(), id);
        }
        // The call runs under the engine's lock and gets a list of ids of its own, not the
        // records.
        if (m_pHost) m_pHost->OfflineTaskSearch(ids);
    }
    return 1;
}

int COLEngine::OnWifilogRecordAdd(int id) {
    if (!m_search.Find(id)) return 0;
    COLWifilogRecord r;
    r.cityId = id;
    const int added = m_wifilog.Add(r);
    if (added == 1 || added == 2) {
        Post(kBusUI, kMsgRecord, static_cast<unsigned int>(added), id);
        m_wifilog.Save();
    }
    return added;
}

int COLEngine::OnCityListIni(COLCityList& list, const char* bytes, int length) {
    if (!list.Init(bytes, length)) return 0;
    // Told only after the list took the new bytes, because the host then records the service
    // version as the local one.
    if (m_pHost) m_pHost->ConfigureFileUpdated(CVString(list.FileName()));
    return 1;
}

int COLEngine::OnRecordClean() {
    m_tasks.Release();
    m_removes.Release();
    m_update.Release();
    // Saved after the release, so that the emptied list replaces the one on disk.
    Save();
    m_wifilog.Release();
    m_wifilog.Save();
    // COLGridMan takes 21 as the order to drop its unfinished files, and its handler sends no
    // command back to this engine, whose lock is held here.
    if (m_pHost) m_pHost->GridManCommand(21, 0);
    return 1;
}

}  // namespace zmengine
