#ifndef ZMENGINE_COMMONENGINE_H
#define ZMENGINE_COMMONENGINE_H

// Small background downloads, one at a time on the engine's own HTTP
// client: the offline data version query and the configuration files the
// version data set names. A task starts only while this client and every
// registered search client are idle.
#include <cstdint>

#include "CVerDatsetEngine.h"
#include "HttpClient.h"
#include "VArray.h"
#include "VString.h"

namespace zmengine {

class CUrlTranslater;

enum EN_COMMON_RESULT_TYPE {
    COMMON_OFFLINE_VERSION = 2,
    COMMON_CONFIGURE_FILE = 3,
    COMMON_UPLOAD_LOG = 4,
    COMMON_WIFI_GRID = 5,
};

struct tag_CommonTask {
    int8_t type = 0;
    CVString url;
    int32_t subType = -1;  // what a configuration file is for, -1 otherwise
};

// Where the replies go: the offline engine's commands and the version data
// set, looked up at each reply.
class ICommonEngineHost {
public:
    virtual ~ICommonEngineHost() {}
    virtual int OfflineCommand(int action, void* in, void** out) = 0;
    virtual int LoadVerDatsetData(char* bytes, int length) = 0;
};

class CCommonEngine : public IConfigureFileQueue {
public:
    static const int kBufferSize = 256000;
    static const unsigned long kTimerId = 1004;
    static const unsigned int kTimerMs = 5000;

    CCommonEngine();
    ~CCommonEngine() override;

    void SetHost(ICommonEngineHost* host) { m_pHost = host; }
    void SetUrlTrans(CUrlTranslater* trans) { m_pTrans = trans; }

    int Init();
    int UnInit();
    int AddMutexClient(CHttpClient* client);
    int AddOfflineVerTask(int dpiKind);
    int AddConfigureFileTask(const CVString& fileName, int subType) override;
    int AddUpLogdataTask(unsigned long& id, CVString& data);
    int AddDownWifiGridDataTask(unsigned long& id, CVString& data);
    int AddConfigureVerTask(unsigned long&, CVString&) { return 0; }
    int AddCommonTask(tag_CommonTask& task);
    void CancelRequest(EN_HTTP_REQ_TYPE type);
    int IsMutexClientBusy();
    int CommonTaskProc();
    int ProcCommonSearchResData(unsigned long id, int& error, EN_COMMON_RESULT_TYPE& type);
    long MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam);

    const CVArray<tag_CommonTask, tag_CommonTask&>& Tasks() const { return m_tasks; }
    unsigned long RequestCounter() const { return m_nCounter; }
    CHttpClient& Client() { return m_client; }

    CCommonEngine(const CCommonEngine&) = delete;
    CCommonEngine& operator=(const CCommonEngine&) = delete;

private:
    long Handle(unsigned int message, unsigned int wparam, unsigned long lparam);
    int Queue(int8_t type, const CVString& url, int32_t subType);

    CHttpClient m_client;
    char* m_pBuffer;
    unsigned int m_nLength;
    int8_t m_nCurType;
    CVString m_strCurUrl;
    int32_t m_nCurSubType;
    unsigned long m_nCounter;  // the request id of the running task
    // The id whose reply was handled; a second event for it is stale.
    unsigned long m_nHandled;
    CVArray<tag_CommonTask, tag_CommonTask&> m_tasks;
    CVArray<CHttpClient*, CHttpClient*&> m_mutexClients;  // not owned
    ICommonEngineHost* m_pHost;
    CUrlTranslater* m_pTrans;
};

}  // namespace zmengine

#endif
