/*
 * Downloads the tiles of one city at a time and imports ready-made packages. StartNext takes a
 * city from the engine, SetGridRisk lists its region files that are not full, and
 * DownloadOfflineDataProc asks for the next batch or completes the city. m_nDone and m_nTotal
 * count the city's tiles, while m_nRiskDone counts those of the file at the front of m_risks and
 * also fixes which tile comes next. A watchdog timer restarts a download that stands still. Zip
 * packages are imported on a thread of their own, and m_bImporting holds downloads back meanwhile.
 */
#include "OLGridMan.h"

#include <cjson/cJSON.h>
#include <dirent.h>
#include <strings.h>

#include <cstring>
#include <vector>

#include "OLFileText.h"
#include "VZip.h"

namespace zmengine {

namespace {

// Each level splits a tile into four, so n levels below the base there are 4 to the power n:
// Pow4(7) is 1 << 14, or 16384.
uint32_t Pow4(int n) { return n <= 0 ? 1u : 1u << (2 * n); }

// Tiles a region file holds over levels first..last.
uint32_t RiskTiles(const tag_GridRisk& r) {
    uint32_t n = 0;
    // Base 3 with levels 3 to 10 gives 1 + 4 + ... + 16384 = 21845, base 11 with 11 to 17 gives
    // 5461, and level 18 alone gives 16384. The full counts used in SetGridRisk must agree with
    // these sums, or a file would be judged full in one place and not in the other.
    for (int l = r.first; l <= r.last; ++l) n += Pow4(l - r.base);
    return n;
}

CVString Key(int x, int y, bool level18) {
    CVString k;
    k.Format(CVString(level18 ? "%d_%d_18" : "%d_%d"), x, y);
    return k;
}

bool Same(const CVString& a, const CVString& b) { return a.Compare(static_cast<const unsigned short*>(b)) == 0; }

bool Lists(const COLUpdateElement& e, const CVString& name) {
    for (int i = 0; i < e.grids.GetSize(); ++i)
        if (Same(e.grids[i], name)) return true;
    return false;
}

}  // namespace

COLGridMan::COLGridMan(IOLCommand* engine, int permission, IOLGridTimer* timer)
    : m_pEngine(engine), m_pTimer(timer), m_nPermission(permission == 1 ? 1 : 0), m_destination("/sdcard/ZorvanMap/") {
    // -1 stands for no current city, so a suspend or remove command for a real id does not match.
    m_cur.local.id = -1;
}

COLGridMan::~COLGridMan() { JoinImport(); }

void COLGridMan::JoinImport() {
    // The import thread works on this object, and destroying or overwriting a std::thread that is
    // still joinable ends the process.
    if (m_importThread.joinable()) m_importThread.join();
}

void COLGridMan::InitGridMan(CMapReqMan* req, COfflineDataCache* cache) {
    m_pReq = req;
    m_pCache = cache;
    // With a total of 0 DownloadOfflineDataProc does nothing until SetGridRisk has counted a city.
    m_nTotal = 0;
}

// Grid names come from the service and become file names: only the numeric
// form is taken, and the name is rebuilt from its numbers.
int COLGridMan::FormatGridScript(const CVString& name, int& x, int& y) {
    int level18 = 0;
    // Names that carry the level 18 mark are refused too; RegionKeys adds that mark itself where
    // the city has the level.
    if (!COfflineDataCache::ParseGridKey(name, x, y, level18) || level18) return 0;
    return 1;
}

int COLGridMan::RegionKeys(const COLUpdateElement& e, const CVString& grid, CVString keys[2], int& n) const {
    int x = 0, y = 0;
    n = 0;
    if (!FormatGridScript(grid, x, y)) return 0;
    // Grid 12_34 of kind 11 with last level 18 gives the keys 12_34 and 12_34_18. n may be 1 or 2
    // even when the kind is unknown and 0 is returned, so callers go by the result first.
    keys[n++] = Key(x, y, false);
    if (e.gridKind == 11 && e.lastLevel == 18) keys[n++] = Key(x, y, true);
    return e.gridKind == 3 || e.gridKind == 11 ? 1 : 0;
}

void COLGridMan::Report() {
    if (m_pEngine) m_pEngine->OnCommand(OL_RECORD_UPDATE, &m_cur, nullptr);
}

void COLGridMan::CancelAll() {
    if (m_pReq) m_pReq->Client().CancelRequest(nullptr);
    // 0 stands for no request under way; AskNet sets the id when a request is accepted.
    m_nAskedId = 0;
}

int COLGridMan::OnCommand(int type, int a) {
    // Types 1, 2 and 3 match the first parameter COLEngine posts with its grid message on start,
    // suspend and remove.
    switch (type) {
        case 1: return StartNext();
        case 2:
            if (a == m_cur.local.id) {
                CancelAll();
                // The list must be empty before StartNext, which refuses to begin while a file is
                // unfinished.
                m_risks.SetSize(0);
                StartNext();
            }
            return 1;
        case 3: {
            // The engine keeps its own queue of removals, and one is taken per command. It is the
            // record taken here that counts, not the id in a.
            COLUpdateRecord removed;
            if (!m_pEngine || !m_pEngine->OnCommand(OL_REMOVES_GET, &removed, nullptr)) return 1;
            if (removed.local.id == m_cur.local.id) {
                CancelAll();
                m_cur.local.grids.SetSize(0);
                m_risks.SetSize(0);
                StartNext();
            }
            // Files go only after the download of the same city was dropped; otherwise arriving
            // tiles could still be written to them.
            DeleteOfflineData(&removed);
            return 1;
        }
        case 12:
            if (a != 1) {
                m_nPermission = 0;
            } else if (m_nPermission != 1) {
                // Work resumes only on the change to 1. A repeated 1 does not ask for the same
                // batch again.
                m_nPermission = 1;
                DownloadOfflineDataProc(1);
            }
            return 1;
        case 14: {
            m_nImportArg = a;
            if (a <= 0) return 1;
            m_bImporting = 1;
            m_nImported = 0;
            if (GetMapDownLoadState() != 1) CancelAll();
            // An earlier import runs to its end rather than being cut off
            // half way through a package.
            JoinImport();
            try {
                m_importThread = std::thread(UnZipThreadFun, this);
            } catch (...) {
                m_bImporting = 0;
                return 0;
            }
            return 1;
        }
        case 21: ClearGridRisk(); return 1;
        default: return 1;
    }
}

int COLGridMan::StartNext() {
    if (m_risks.GetSize() > 0 || !m_pEngine) return 0;
    // Cleared before asking, so that when the queue is empty the finished or stopped city no
    // longer counts as the current one.
    m_cur.local.id = -1;
    if (!m_pEngine->OnCommand(OL_RECORD_TASK, &m_cur, nullptr)) return 0;
    COLUpdateElement& l = m_cur.local;
    COLUpdateElement& s = m_cur.server;
    auto takeVersions = [&]() {
        l.picVersion = s.picVersion;
        l.taskVersion = s.taskVersion;
        l.cityVersion = s.cityVersion;
    };
    // A new picture version or an update flag makes the stored tiles useless: files are deleted
    // and the ratio starts from 0. A new task version alone keeps the files, and SetGridRisk finds
    // out what is still lacking. A new city version alone deletes them as well. The cases are
    // tested in this order, so a change of both picture and task version starts afresh.
    if (!Same(l.picVersion, s.picVersion) || l.updateFlag == 1 || s.updateFlag == 1) {
        // A complete city sharing a file still draws from it.
        DeleteUnsharedOfflineData(&m_cur);
        l.updateFlag = s.updateFlag = 0;
        l.ratio = 0;
        Report();
        takeVersions();
    } else if (!Same(l.taskVersion, s.taskVersion)) {
        takeVersions();
    } else if (!Same(l.cityVersion, s.cityVersion)) {
        DeleteUnsharedOfflineData(&m_cur);
        takeVersions();
    }
    l.state = COLUpdateElement::kDownloading;
    Report();
    if (!SetGridRisk()) return 1;
    // -1 equals no real count, so the first watchdog tick is taken as progress.
    m_nLastDone = -1;
    m_nStrikes = 0;
    if (m_risks.GetSize() > 0 && m_pTimer) m_pTimer->SetTimer(kTimerWatchdog, kWatchdogMs);
    // With every file already full this completes the city at once.
    DownloadOfflineDataProc(1);
    return 1;
}

int COLGridMan::SetGridRisk() {
    const COLUpdateElement& e = m_cur.local;
    if (e.grids.GetSize() == 0 || !m_pCache) return 0;
    m_risks.SetSize(0);
    m_nDone = m_nTotal = 0;
    m_nRiskDone = 0;
    // c is the number of tiles the file already holds. A full file adds to both sums but gets no
    // entry in m_risks, so the ratio of a resumed city begins where it stood. The first unfinished
    // file also sets the position and count at which the download goes on.
    auto add = [&](int base, int first, int last, int full, const CVString& name, int x, int y) {
        int c = 0;
        // A file that could not be created or opened counts as empty and stays on the list.
        if (!m_pCache->CreateOfflineDat(base, name, first, last, c)) c = 0;
        if (c != full) {
            tag_GridRisk r = {base, first, last, x, y};
            if (m_risks.GetSize() == 0) {
                m_nRiskX = x;
                m_nRiskY = y;
                m_nRiskDone = c;
            }
            m_risks.SetAtGrow(m_risks.GetSize(), r);
        }
        m_nDone += c;
        m_nTotal += full;
    };
    for (int i = 0; i < e.grids.GetSize(); ++i) {
        int x = 0, y = 0;
        if (!FormatGridScript(e.grids[i], x, y)) continue;
        const CVString name = Key(x, y, false);
        if (e.gridKind == 3) {
            add(3, 3, 10, kTiles3, name, x, y);
        } else if (e.gridKind == 11) {
            add(11, 11, 17, kTiles11, name, x, y);
            // Level 18 is an entry of its own with the same base 11, so its tile positions are
            // still worked out from the region's level 11 numbers.
            if (e.lastLevel == 18) add(11, 18, 18, kTiles18, name, x, y);
        }
    }
    return 1;
}

void COLGridMan::DownloadOfflineDataProc(int a) {
    // The test for a total of 0 also keeps the division below from failing.
    if (m_bImporting || m_nPermission != 1 || GetMapDownLoadState() == 1 || m_nTotal == 0) return;
    // The ratio runs from 0 to 10000: 5461 of 21845 tiles give 2499. Ten files of 21845 tiles
    // times 10000 would already overflow 32 bits, hence the 64-bit product.
    const int ratio = static_cast<int>(static_cast<int64_t>(m_nDone) * 10000 / m_nTotal);
    if (ratio != m_cur.local.ratio) {
        m_cur.local.ratio = ratio;
        Report();
    }
    int done = m_nRiskDone;
    // Moves on to the next file when the front one is full, and then sets m_nRiskDone, which
    // CalGridParam reads below.
    IsCurGridRiskComplete(done);
    if (m_risks.GetSize() == 0) {
        if (!Same(m_cur.local.picVersion, m_cur.server.picVersion) ||
            !Same(m_cur.local.taskVersion, m_cur.server.taskVersion))
            m_cur.local = m_cur.server;
        m_cur.local.ratio = m_cur.server.ratio = 10000;
        m_cur.local.state = m_cur.server.state = COLUpdateElement::kComplete;
        m_cur.local.updateFlag = m_cur.server.updateFlag = 0;
        m_nTotal = 0;
        m_nAskedId = 0;
        // Reported before StartNext, which overwrites m_cur with the next city.
        Report();
        // The timer is stopped first because StartNext sets the same timer for the next city.
        // StartNext also calls back into this method, so cities that are already full are
        // completed one inside the other.
        if (m_pTimer) m_pTimer->KillTimer(kTimerWatchdog);
        StartNext();
        return;
    }
    CalGridParam(m_nRiskDone);
    CaltheURLArr();
    AskNet(a);
}

int COLGridMan::IsCurGridRiskComplete(int& done) {
    if (m_risks.GetSize() == 0) return 1;
    // The count has to match exactly. At most one file is dropped per call, and done and
    // m_nRiskDone then both speak of the next one.
    if (static_cast<uint32_t>(done) != RiskTiles(m_risks[0])) return 0;
    done = m_nRiskDone = 0;
    m_risks.RemoveAt(0);
    if (m_risks.GetSize() == 0) return 1;
    const tag_GridRisk& next = m_risks[0];
    m_nRiskX = next.x;
    m_nRiskY = next.y;
    // The next file may hold tiles of an earlier round; its own count says
    // where it goes on, or every tile would be refused as out of order.
    int c = 0;
    if (m_pCache && m_pCache->CreateOfflineDat(next.base, Key(next.x, next.y, false), next.first, next.last, c))
        m_nRiskDone = done = c;
    return 1;
}

// Turns a count of stored tiles into the position of the next one. Tiles run level by level, and
// within a level by x with y moving fastest. For base 3, region 1_2 and done 6, level 3 takes 1
// and level 4 takes 4, which leaves 1 on level 5; there s is 4, x runs 4 to 7 and y 8 to 11, and
// the next tile is x 4, y 9.
int COLGridMan::CalGridParam(int done) {
    if (m_risks.GetSize() == 0) return 0;
    const tag_GridRisk& r = m_risks[0];
    int level = r.first;
    // Stops at the last level at the latest. For level 18 alone the loop does not run: s is 128,
    // and done 130 means one column on and two tiles down.
    while (level < r.last && static_cast<uint32_t>(done) >= Pow4(level - r.base)) {
        done -= static_cast<int>(Pow4(level - r.base));
        ++level;
    }
    const int s = 1 << (level - r.base);
    m_nLevel = level;
    m_nXFirst = r.x * s;
    m_nXLast = m_nXFirst + s - 1;
    m_nYFirst = r.y * s;
    m_nYLast = m_nYFirst + s - 1;
    m_nCurX = m_nXFirst + done / s;
    m_nCurY = m_nYFirst + done % s;
    return 1;
}

int COLGridMan::CaltheURLArr() {
    m_names.SetSize(0);
    m_tiles.SetSize(0);
    int x = m_nCurX, y = m_nCurY;
    // Must walk in the order CalGridParam assumes, since only a count is kept. From x 4, y 9 above
    // it goes on to 4_10, 4_11 and 5_8. The batch ends with the level even when it is short,
    // because a request carries a single level.
    while (m_names.GetSize() < kBatch && x <= m_nXLast) {
        tagGirdData t = {m_nLevel, x, y, nullptr, 0};
        m_tiles.SetAtGrow(m_tiles.GetSize(), t);
        // The name has no level mark, even on level 18; the level travels beside it in the
        // request.
        CVString name = Key(x, y, false);
        m_names.SetAtGrow(m_names.GetSize(), name);
        if (++y > m_nYLast) {
            y = m_nYFirst;
            ++x;
        }
    }
    return 1;
}

int COLGridMan::AskNet(int) {
    if (!m_pReq || m_names.GetSize() == 0 || m_tiles.GetSize() == 0 || GetMapDownLoadState() == 1) return 0;
    const uint32_t id = m_nReqCounter + 1;
    if (!m_pReq->GetMapImages(EN_MAP_IMAGE_OFFLINE, m_nLevel, 0, 0, m_names, id, 1)) return 0;
    // The counter moves only when the request was accepted, so a refused one uses up no id.
    ++m_nReqCounter;
    m_nAskedId = id;
    return 1;
}

int COLGridMan::WriteGridData(const unsigned char* bytes, int length, const CVString& tile, int level) {
    if (m_risks.GetSize() == 0 || !m_pCache) return 0;
    const tag_GridRisk& r = m_risks[0];
    if (!m_pCache->WriteGridData(r.base, tile, r.first, r.last, level, bytes, length)) return 0;
    // Counted only after the cache took the tile. m_nRiskDone is also the place of the next tile,
    // so counting a refused one would leave a hole in the file.
    ++m_nDone;
    ++m_nRiskDone;
    return 1;
}

int COLGridMan::MsgProc(unsigned int msg, unsigned int w, long) {
    if (msg != kMsgTimer || w != kTimerWatchdog) return 0;
    if (m_risks.GetSize() == 0 || m_nPermission != 1) return 1;
    // No new tile since the last tick. If the download state is not 1 the restart comes at once;
    // if it is 1 a strike is added, and the third in a row restarts. Tiles arriving in between set
    // the strikes back to 0.
    if (m_nDone == m_nLastDone) {
        if (GetMapDownLoadState() != 1 || ++m_nStrikes >= 3) Restart();
    } else {
        m_nStrikes = 0;
    }
    m_nLastDone = m_nDone;
    return 1;
}

void COLGridMan::Restart() {
    m_nStrikes = 0;
    CancelAll();
    // The state is reset before the next call, which returns at once while it is 1.
    SetMapDownLoadState(0);
    DownloadOfflineDataProc(1);
}

int COLGridMan::ClearGridRisk() {
    if (GetMapDownLoadState() != 1) CancelAll();
    m_risks.SetSize(0);
    return 1;
}

// Deletes the city's files without asking whether another city uses them.
int COLGridMan::DirectDeleteOfflineData(COLUpdateRecord* r) {
    if (!r || !m_pCache) return 0;
    for (int i = 0; i < r->local.grids.GetSize(); ++i) {
        CVString keys[2];
        int n = 0;
        if (!RegionKeys(r->local, r->local.grids[i], keys, n)) continue;
        for (int k = 0; k < n; ++k) m_pCache->DeleteDat(0, keys[k], 0, 0);
    }
    return 1;
}

int COLGridMan::DeleteOfflineData(COLUpdateRecord* r) {
    if (!r || !m_pCache) return 0;
    for (int i = 0; i < r->local.grids.GetSize(); ++i) {
        CVString name = r->local.grids[i];
        // The engine has already taken this city's counts off, so a count other than 0 means that
        // another city in the list has the grid.
        if (m_pEngine && m_pEngine->OnCommand(OL_REFERS_QUERY, &name, nullptr) != 0) continue;
        CVString keys[2];
        int n = 0;
        if (!RegionKeys(r->local, name, keys, n)) continue;
        for (int k = 0; k < n; ++k) m_pCache->DeleteDat(0, keys[k], 0, 0);
    }
    return 1;
}

// Deletes the files of a city that stays in the list. Its own grids are still counted there, so
// the reference count cannot tell whether a file is shared; the other records are searched
// instead. If cities 1 and 2 both list 12_34, restarting city 1 keeps the file when city 2 is
// complete and deletes it when city 2 is only under way.
int COLGridMan::DeleteUnsharedOfflineData(COLUpdateRecord* r) {
    if (!r || !m_pCache) return 0;
    void* out = nullptr;
    const COLUpdateRecords* all = nullptr;
    // If the engine gives no list, no grid counts as shared and all the city's files are deleted.
    if (m_pEngine && m_pEngine->OnCommand(OL_RECORD_GET_ALL, nullptr, &out)) all = static_cast<COLUpdateRecords*>(out);
    for (int i = 0; i < r->local.grids.GetSize(); ++i) {
        const CVString& name = r->local.grids[i];
        bool shared = false;
        for (int j = 0; all && j < all->GetSize() && !shared; ++j) {
            const COLUpdateElement& o = (*all)[j].local;
            shared = o.id != r->local.id && o.state == COLUpdateElement::kComplete && Lists(o, name);
        }
        if (shared) continue;
        CVString keys[2];
        int n = 0;
        if (!RegionKeys(r->local, name, keys, n)) continue;
        for (int k = 0; k < n; ++k) m_pCache->DeleteDat(0, keys[k], 0, 0);
    }
    return 1;
}

// ---- package import ---------------------------------------------------------

namespace {

const long kCheckBytes = 1024;
const long kMaxListBytes = 4 * 1024 * 1024;

long long VersionNumber(const CVString& v) {
    long long n = 0;
    // Reads the leading digits only: 12a gives 12, 1.0.0 gives 1 and an empty text 0.
    for (const unsigned short* s = v; s && *s >= '0' && *s <= '9'; ++s) n = n * 10 + (*s - '0');
    return n;
}

bool CopyHex(const cJSON* o, const char* key, char (&out)[50]) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
    // 49 characters and the closing zero just fill the 50 bytes.
    if (!cJSON_IsString(v) || std::strlen(v->valuestring) > 49) return false;
    std::strcpy(out, v->valuestring);
    return true;
}

// The MD5 of `length` bytes at `at` of the open file, as lower-case hex.
bool Md5At(CVFile& f, long at, char (&hex)[33]) {
    unsigned char bytes[kCheckBytes];
    if (f.Seek(at, 0) < 0 || f.Read(bytes, kCheckBytes) != static_cast<unsigned long>(kCheckBytes)) return false;
    MD5 md5;
    md5.MD5Check(reinterpret_cast<unsigned char*>(hex), bytes, kCheckBytes);
    return true;
}

// The file as the checksum list gives it: its length, at least 1 KiB, and
// the digests of its first and last KiB.
bool Verify(const CVString& path, const tag_CheckInfo& c) {
    CVFile f;
    if (!f.Open(path, CVFile::kRead)) return false;
    const long length = f.GetLength();
    char head[33] = {}, tail[33] = {};
    // The length is tested before the tail is read, or a file under 1 KiB would give a negative
    // offset. For 3000 bytes the tail starts at 1976; at exactly 1024 bytes both digests cover the
    // same bytes.
    const bool ok = length == c.size && length >= kCheckBytes && Md5At(f, 0, head) &&
                    Md5At(f, length - kCheckBytes, tail) && strcasecmp(head, c.smd5) == 0 &&
                    strcasecmp(tail, c.emd5) == 0;
    f.Close();
    return ok;
}

bool Contains(const CVArray<CVString, CVString&>& list, const CVString& s) {
    for (int i = 0; i < list.GetSize(); ++i)
        if (Same(list[i], s)) return true;
    return false;
}

CVString Replaced(const CVString& s, const char* from, const char* to) {
    CVString r = s;
    r.Replace(CVString(from), CVString(to));
    return r;
}

}  // namespace

// Splits a name such as 1234_567.map into the folder 123_56/, the package file 1234_567.map and
// the stored file 1234_567.dat. A level 18 mark stays in both file names but does not change the
// folder. Names without numbers or with another ending give 0.
int COLGridMan::PackageFileName(const CVString& name, CVString& folder, CVString& map, CVString& dat) {
    const int n = name.GetLength();
    if (n < 5 || name.Right(4).Compare(".map") != 0) return 0;
    int x = 0, y = 0, level18 = 0;
    if (!COfflineDataCache::ParseGridKey(name.Left(n - 4), x, y, level18)) return 0;
    folder.Format(CVString("%d_%d/"), x / 10, y / 10);
    const CVString key = Key(x, y, level18 != 0);
    map = key + ".map";
    dat = key + ".dat";
    return 1;
}

int COLGridMan::GetUpdateCityRecord(const CVString& path, COLUpdateRecord& record) {
    return OLReadRecordFile(path, record);
}

int COLGridMan::GetOLCheckInfo(const CVString& path, tag_OLCheckInfo& checks) {
    checks.SetSize(0);
    std::vector<char> text = OLReadFile(path, kMaxListBytes);
    if (text.empty()) return 0;
    // The length is passed because the bytes read from the file need not end in a zero.
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    const bool ok = cJSON_IsArray(root);
    for (const cJSON* o = ok ? root->child : nullptr; o; o = o->next) {
        const cJSON* size = cJSON_GetObjectItemCaseSensitive(o, "size");
        const cJSON* name = cJSON_GetObjectItemCaseSensitive(o, "name");
        tag_CheckInfo c;
        if (!cJSON_IsNumber(size) || !cJSON_IsString(name) || !CopyHex(o, "smd5", c.smd5) || !CopyHex(o, "emd5", c.emd5))
            continue;
        // Written as a negated range so that a value that is not a number is refused too.
        // Converting a double outside the range of int32_t is undefined.
        if (!(size->valuedouble >= 0 && size->valuedouble <= 2147483647.0)) continue;
        c.size = static_cast<int32_t>(size->valuedouble);
        c.name = CVString(name->valuestring);
        checks.SetAtGrow(checks.GetSize(), c);
    }
    if (root) cJSON_Delete(root);
    return ok ? 1 : 0;
}

int COLGridMan::IsNewOfflineMap(COLUpdateRecord& record) {
    int id = record.local.id;
    void* out = nullptr;
    // A city the engine does not have is new in any case.
    if (!m_pEngine || !m_pEngine->OnCommand(OL_RECORD_GET_AT, &id, &out) || !out) return 1;
    const COLUpdateElement& s = static_cast<COLUpdateRecord*>(out)->local;
    const COLUpdateElement& n = record.local;
    // None of the three versions may be lower, and equal ones pass, so the same package can be
    // taken again. Held 5, 3, 2 against 6, 3, 1 gives 0 because the city version went back.
    return VersionNumber(n.picVersion) >= VersionNumber(s.picVersion) &&
                   VersionNumber(n.taskVersion) >= VersionNumber(s.taskVersion) &&
                   VersionNumber(n.cityVersion) >= VersionNumber(s.cityVersion)
               ? 1
               : 0;
}

// Paths are always whole (never relative to a current directory), and every
// file name of a package is rebuilt from its numbers before it is joined.
int COLGridMan::ScanOfflineMap(const CVString& root) {
    const CVString mapdata = root + "ZorvanMapSdk/Mapdata/";
    const CVString data = root + "ZorvanMapSdk/data/";
    if (!CVFile::IsDirectoryExit(mapdata)) return 0;
    // moved lists the files already renamed during this scan. Two cities may name the same region
    // file, and for the second one the source is gone, so it is neither verified nor moved again.
    CVArray<CVString, CVString&> cfgs, moved;
    CVString dir = mapdata, ext(".cfg");
    CVFile::GetDir(dir, ext, cfgs);
    int count = 0;
    for (int i = 0; i < cfgs.GetSize(); ++i) {
        const CVString cfg = mapdata + cfgs[i];
        COLUpdateRecord record;
        if (!GetUpdateCityRecord(cfg, record) || !IsNewOfflineMap(record)) continue;
        tag_OLCheckInfo checks;
        if (!GetOLCheckInfo(Replaced(cfg, ".cfg", ".chk"), checks)) continue;
        bool ok = true;
        // The whole list is verified before the first file is moved, so that a package with one
        // damaged file replaces nothing.
        for (int k = 0; k < checks.GetSize() && ok; ++k) {
            CVString folder, map, dat;
            ok = PackageFileName(checks[k].name, folder, map, dat) != 0;
            if (ok && !Contains(moved, folder + map)) ok = Verify(mapdata + folder + map, checks[k]);
        }
        for (int k = 0; k < checks.GetSize() && ok; ++k) {
            CVString folder, map, dat;
            PackageFileName(checks[k].name, folder, map, dat);
            if (Contains(moved, folder + map)) continue;
            if (!CVFile::IsDirectoryExit(data)) CVFile::CreateDirectory(data);
            if (!CVFile::IsDirectoryExit(data + folder)) CVFile::CreateDirectory(data + folder);
            ok = CVFile::IsDirectoryExit(data + folder) != 0;
            const CVString to = data + folder + dat;
            if (ok) CVFile::Remove(to);
            ok = ok && CVFile::Rename(mapdata + folder + map, to);
            if (ok) {
                CVString name = folder + map;
                moved.SetAtGrow(moved.GetSize(), name);
            }
        }
        if (!ok) continue;
        COLUpdateRecords one;
        one.SetAtGrow(0, record);
        if (!m_pEngine || !m_pEngine->OnCommand(OL_RECORD_ADDS, &one, nullptr)) continue;
        // The description goes only after the engine took the record; until then a later scan can
        // still find it.
        CVFile::Remove(cfg);
        ++count;
    }
    if (m_pTimer) m_pTimer->SendUiMessage(COLEngine::kMsgRecord, 6, count);
    return count;
}

// ---- zip packages -----------------------------------------------------------

void COLGridMan::UnZipThreadFun(COLGridMan* man) {
    man->m_bImportFailed = 0;
    man->ScanZipPath(man->m_destination + "data/", CVString(".zmap"));
    // Failure is told with the negative number of packages imported before the end, so -2 after
    // two, or with 255 when there were none. Each success was already posted with a positive
    // number.
    if (man->m_bImportFailed && man->m_pTimer)
        man->m_pTimer->PostUiMessage(COLEngine::kMsgRecord, 3, man->m_nImported ? -man->m_nImported : 255);
    // Cleared before message 5, so that a download started in answer to it is not turned away.
    man->m_bImporting = 0;
    if (man->m_pTimer) man->m_pTimer->PostUiMessage(COLEngine::kMsgRecord, 5, 0);
}

// The folder is listed by its whole path and each package opened by its
// whole path: the process's current directory is never changed.
int COLGridMan::ScanZipPath(const CVString& dir, const CVString& pattern) {
    char narrowDir[CVFile::kStaticPathBuffer], narrowPattern[32];
    if (!CVFile::NarrowPath(dir, narrowDir, sizeof narrowDir, 0) ||
        !CVFile::NarrowPath(pattern, narrowPattern, sizeof narrowPattern, 0))
        return 0;
    DIR* d = opendir(narrowDir);
    if (!d) return 0;
    // Names are gathered first, because importing a package adds and removes files in this same
    // folder, and what readdir returns for such changes is unspecified.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.' && std::strstr(e->d_name, narrowPattern)) names.push_back(e->d_name);
    closedir(d);
    // One failed package does not stop the others; it only sets the flag read at the end of the
    // thread.
    for (const std::string& n : names)
        if (!UnCompressZipData(dir + n.c_str())) m_bImportFailed = 1;
    return 1;
}

namespace {

// The descriptor member of a package: its file name with the package
// suffixes replaced by ".txt".
CVString DescriptorName(const CVString& package) {
    CVString name = package;
    const int slash = name.ReverseFind('/');
    if (slash >= 0) name = name.Right(name.GetLength() - slash - 1);
    // The longer suffixes come first. If .zmap were replaced before .zmap.zip, City.zmap.zip would
    // end up as City.txt.txt instead of City.txt.
    for (const char* suffix : {".zmap.zip", ".zmap.zmap", ".zmap", ".zip"}) name.Replace(CVString(suffix), CVString(".txt"));
    return name;
}

}  // namespace

int COLGridMan::UpdateCityRecord(const CVString& package) {
    const CVString name = DescriptorName(package);
    const CVString path = m_destination + "data/" + name;
    // The record stays in m_import, where JudgeZipState and UnCompressZipData read it. The
    // extracted descriptor is removed whether or not it could be read.
    const int ok = GetUpdateCityRecord(path, m_import);
    CVFile::Remove(path);
    return ok;
}

// Extracts only the descriptor and judges the package by it: 0 when it could not be extracted, 1
// when it could not be read, 2 when the package is older than the held city, 3 when it can be
// imported.
int COLGridMan::JudgeZipState(const CVString& package, tagOffLineFileInfo* info) {
    const CVString name = DescriptorName(package);
    if (!ZipExtractAppointedFile(package, m_destination, name)) return 0;
    if (!UpdateCityRecord(package)) return 1;
    int id = m_import.local.id;
    void* out = nullptr;
    if (m_pEngine && m_pEngine->OnCommand(OL_RECORD_GET_AT, &id, &out) && out) {
        const COLUpdateElement& s = static_cast<COLUpdateRecord*>(out)->local;
        const COLUpdateElement& n = m_import.local;
        const long long sv[3] = {VersionNumber(s.picVersion), VersionNumber(s.taskVersion), VersionNumber(s.cityVersion)};
        const long long nv[3] = {VersionNumber(n.picVersion), VersionNumber(n.taskVersion), VersionNumber(n.cityVersion)};
        const bool differ = sv[0] != nv[0] || sv[1] != nv[1] || sv[2] != nv[2];
        // Older means different and in no version ahead. Held 5, 3, 2 against 5, 3, 1 gives 2,
        // while 6, 3, 1 is ahead in one version and goes through, unlike in IsNewOfflineMap. Equal
        // versions pass as well.
        if (differ && sv[0] >= nv[0] && sv[1] >= nv[1] && sv[2] >= nv[2]) return 2;
    }
    if (info) {
        info->id = m_import.local.id;
        info->size = m_import.local.size;
        info->name = m_import.local.name;
        info->version = m_import.local.cityVersion + "." + m_import.local.picVersion + "." + m_import.local.taskVersion;
    }
    return 3;
}

// The extractor refuses absolute, climbing and link members and never
// writes through a link, so a package cannot reach outside the destination.
int COLGridMan::UnCompressZipData(const CVString& package) {
    if (JudgeZipState(package, nullptr) != 3) return 0;
    const int extracted = ZipExtract(package, m_destination);
    // The whole extraction brings the descriptor back; it was read already.
    CVFile::Remove(m_destination + "data/" + DescriptorName(package));
    // Tested only after the descriptor is removed, so a failed extraction does not leave it
    // behind.
    if (!extracted) return 0;
    COLUpdateRecords one;
    one.SetAtGrow(0, m_import);
    if (!m_pEngine || !m_pEngine->OnCommand(OL_RECORD_ADDS, &one, nullptr)) return 0;
    ++m_nImported;
    if (m_pTimer) m_pTimer->PostUiMessage(COLEngine::kMsgRecord, 3, m_nImported);
    // The package is deleted last, once the engine has its record; after a failure it stays for
    // another try.
    CVFile::Remove(package);
    return 1;
}

}  // namespace zmengine
