#ifndef ZMENGINE_OLUPDATE_H
#define ZMENGINE_OLUPDATE_H

// What the device knows about offline map data: the city records (a local
// and a server side each), their queues, the reference counts of the region
// files records share, the offline data version, the hot and searchable city
// lists and the log of city ids. Each container keeps the offline directory
// it was loaded from and writes its file there (GBK JSON, a zero byte last).
#include <cstdint>
#include <string>

#include "OLVersionRecord.h"
#include "VArray.h"
#include "VMap.h"
#include "VString.h"

namespace zmengine {

typedef CVArray<CVString, CVString&> COLGridNames;

// One side of a city record.
struct COLUpdateElement {
    enum { kNew = 0, kDownloading = 1, kWaiting = 2, kSuspended = 3, kComplete = 4 };

    int32_t id = 0;
    CVString name;
    int32_t ratio = 0;       // progress in 1/100 percent, 10000 complete
    int32_t savedRatio = 0;  // the ratio last written to the file; never copied
    uint8_t state = kNew;
    int32_t x = 0;
    int32_t y = 0;
    int32_t size = 0;
    CVString picVersion;
    CVString taskVersion;
    int32_t gridKind = 0;  // base level of the region files, 3 or 11
    int32_t firstLevel = 0;
    int32_t lastLevel = 0;
    int32_t updateFlag = 0;  // 1 when the service holds newer data
    CVString cityVersion;
    COLGridNames grids;

    COLUpdateElement() {}
    COLUpdateElement(const COLUpdateElement& o) { *this = o; }
    COLUpdateElement& operator=(const COLUpdateElement& o);
};

struct COLUpdateRecord {
    COLUpdateElement local;
    COLUpdateElement server;
};
typedef CVArray<COLUpdateRecord, COLUpdateRecord&> COLUpdateRecords;

struct COLSearchRecord {
    int32_t cityId = 0;
    CVString name;
    int32_t size = 0;
};
typedef CVArray<COLSearchRecord, COLSearchRecord&> COLSearchRecords;

struct COLWifilogRecord {
    int32_t cityId = 0;
};

class COLVersion {
public:
    int Init(const CVString& dir);
    int Save();
    static std::string Serialise(const COLVersionRecord& v);

    COLVersionRecord m_record;
    CVString m_dir;
};

// A city list delivered as a configuration file: "i" city id, "n" name and
// the size for the screen ("sl" up to 180 dpi both ways, else "sh").
class COLCityList {
public:
    explicit COLCityList(const char* fileName) : m_fileName(fileName) {}
    virtual ~COLCityList() {}
    int Init(const CVString& dir, int highDensity);
    // Replaces the list file with downloaded bytes (through "UpdateTmp.dat");
    // the next read reloads it.
    int Init(const char* bytes, int length);
    void SetUpdatedFlag(int flag) { m_bUpdated = flag; }
    COLSearchRecords& GetData();
    const char* FileName() const { return m_fileName; }
    void Release() { m_list.SetSize(0); }

protected:
    void ReloadWhenFlagged();

    const char* m_fileName;
    CVString m_dir;
    int m_bHigh = 0;
    int m_bUpdated = 0;
    COLSearchRecords m_list;
};

class COLHotcity : public COLCityList {
public:
    COLHotcity() : COLCityList("OfflineHotcity.dat") {}
};

class COLSearch : public COLCityList {
public:
    COLSearch() : COLCityList("OfflineSearch.dat") {}
    int Find(int cityId);
    // The cities whose name holds the text, all for an empty text.
    COLSearchRecords& Find(const CVString& text);

private:
    COLSearchRecords m_found;
};

class COLWifilog {
public:
    int Init(const CVString& dir);
    int Save();
    // 1 for the first entry, 2 appended, 0 already logged.
    int Add(const COLWifilogRecord& r);
    void Release() { m_list.SetSize(0); }
    static std::string Serialise(const CVArray<COLWifilogRecord, COLWifilogRecord&>& list);

    CVArray<COLWifilogRecord, COLWifilogRecord&> m_list;
    CVString m_dir;
};

// Region file name -> the number of records that use it.
class COLQuote {
public:
    COLQuote() : m_refs(10) {}
    void IncreaseRef(const CVString& name);
    // 0 when the name is unknown; a name counted down to 0 stays.
    int DecreaseRef(const CVString& name);
    int GetRefereAt(const CVString& name) const;
    void Release() { m_refs.RemoveAll(); }

private:
    CVMapStringToPtr m_refs;
};

class COLUpdate {
public:
    int Init(const CVString& dir);
    int Save();
    // Records in state 1 go back to state 2 at the front, those in state 2
    // follow in order.
    void GetUndone(COLUpdateRecords& out);
    void Release();
    // Index of the record with that local city id, or -1.
    int Find(int localId) const;
    static std::string Serialise(const COLUpdateRecords& records);

    COLUpdateRecords m_records;
    COLQuote m_quote;
    CVString m_dir;
};

// Reads a city descriptor of an offline package: a JSON array of exactly
// one record with both sides, its ratios in whole percents. 1 on success.
int OLReadRecordFile(const CVString& path, COLUpdateRecord& r);

class COLQueue {
public:
    void AddTail(const COLUpdateRecord& r);
    void AddTail(const COLUpdateRecords& records);
    // 0 when empty.
    int GetHead(COLUpdateRecord& out);
    // Removes the first entry with that local city id; 1 when one was there.
    int RemoveFirst(int localId);
    int GetSize() const { return m_list.GetSize(); }
    const COLUpdateRecord& operator[](int i) const { return m_list[i]; }
    void Release() { m_list.SetSize(0); }

private:
    COLUpdateRecords m_list;
};

}  // namespace zmengine

#endif
