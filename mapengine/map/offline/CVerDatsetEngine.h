#ifndef ZMENGINE_CVERDATSETENGINE_H
#define ZMENGINE_CVERDATSETENGINE_H

#include <string>

#include "VArray.h"
#include "VString.h"

namespace zmengine {

struct CVerDatsetRecord {
    CVString fileName;
    CVString version;
};

// Where changed configuration files are queued: the common download
// engine's AddConfigureFileTask.
class IConfigureFileQueue {
public:
    virtual ~IConfigureFileQueue() {}
    virtual int AddConfigureFileTask(const CVString& fileName, int subType) = 0;
};

class CVerDatsetEngine {
public:
    CVerDatsetEngine();
    virtual ~CVerDatsetEngine();

    int LoadVerDatsetData(const CVString& dir);
    int LoadVerDatsetData(char* bytes, int length);
    int SetUpdatedFlag(const CVString& fileName);
    int Save();
    void InitDefault();
    int Release();

    void SetConfigureFileQueue(IConfigureFileQueue* queue) { m_pQueue = queue; }
    IConfigureFileQueue* ConfigureFileQueue() const { return m_pQueue; }
    const CVArray<CVerDatsetRecord, CVerDatsetRecord&>& LocalVersions() const { return m_local; }
    const CVArray<CVerDatsetRecord, CVerDatsetRecord&>& ServiceVersions() const { return m_service; }

    // The sub-type of a configuration file, -1 for a name without one.
    static int SubTypeOf(const CVString& fileName);
    // The file's bytes for a list: GBK text, values escaped, a zero byte last.
    static std::string Serialise(const CVArray<CVerDatsetRecord, CVerDatsetRecord&>& records);

    CVerDatsetEngine(const CVerDatsetEngine&) = delete;
    CVerDatsetEngine& operator=(const CVerDatsetEngine&) = delete;

private:
    CVString m_dir;
    CVArray<CVerDatsetRecord, CVerDatsetRecord&> m_local;
    CVArray<CVerDatsetRecord, CVerDatsetRecord&> m_service;
    IConfigureFileQueue* m_pQueue;
};

class CSysUserDataMan {
public:
    // The offline directory is the application manager's.
    int Init(const CVString& offlineDir) { return m_engine.LoadVerDatsetData(offlineDir); }
    int CleanCache(int) { return 0; }
    CVerDatsetEngine& Engine() { return m_engine; }

private:
    CVerDatsetEngine m_engine;
};

}  // namespace zmengine

#endif
