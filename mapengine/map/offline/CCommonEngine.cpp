/*
 * Runs small HTTP requests one after another from a task queue. The Add methods build a URL
 * through m_pTrans and append a task; timer ticks reaching MsgProc start the next one once this
 * client and the mutex clients are idle. The running task stays at the head of m_tasks, and
 * m_nCounter is its request id, which the reply event must carry. The client fills the buffer
 * handed over in Init, and a usable version or configuration reply is passed on to m_pHost before
 * the task leaves the queue.
 */
#include "CommonEngine.h"

#include <new>

#include "AndroidScheduler.h"
#include "JsonObjParser.h"
#include "JsonReply.h"
#include "OLEngine.h"
#include "UrlTranslater.h"
#include "VCMMap.h"
#include "VGlobalMan.h"
#include "VMem.h"

namespace zmengine {

// With both counters at 0 an event carrying id 0 counts as already handled; the first request gets
// id 1.
CCommonEngine::CCommonEngine()
    : m_pBuffer(nullptr),
      m_nLength(0),
      m_nCurType(0),
      m_nCurSubType(-1),
      m_nCounter(0),
      m_nHandled(0),
      m_pHost(nullptr),
      m_pTrans(nullptr) {}

CCommonEngine::~CCommonEngine() { UnInit(); }

// Can be called again: an existing buffer is kept. Fails only when the buffer cannot be allocated;
// without a scheduler it still returns 1, but sets no timer to drive the queue.
int CCommonEngine::Init() {
    if (!m_pBuffer) m_pBuffer = static_cast<char*>(CVMem::Allocate(kBufferSize));
    if (!m_pBuffer) return 0;
    m_client.Init();
    m_client.SetRequestType(EN_HTTP_REQ_COMMON);
    // The client gets the address of m_nLength as well, so the reply's size shows up there.
    m_client.RegsiterBuffer(m_pBuffer, &m_nLength, kBufferSize);
    m_client.SetUseGzip(1);
    m_client.SetTimeOut(10000);
    CVGlobalMan* man = CVGlobalMan::GetInstance();
    if (man && man->m_pScheduler) man->m_pScheduler->SetTimer(kTimerId, kTimerMs);
    return 1;
}

// The client lets go of the buffer before it is freed.
int CCommonEngine::UnInit() {
    m_client.UnInit();
    if (m_pBuffer) {
        m_client.RegsiterBuffer(nullptr, nullptr, 0);
        CVMem::Deallocate(m_pBuffer);
        m_pBuffer = nullptr;
    }
    return 1;
}

// Keeps the bare pointer, so the client must outlive its use in IsMutexClientBusy, which relies on
// the null check made here.
int CCommonEngine::AddMutexClient(CHttpClient* client) {
    if (!client) return 0;
    m_mutexClients.SetAtGrow(m_mutexClients.GetSize(), client);
    return 1;
}

int CCommonEngine::Queue(int8_t type, const CVString& url, int32_t subType) {
    tag_CommonTask task;
    task.type = type;
    task.url = url;
    task.subType = subType;
    return AddCommonTask(task);
}

int CCommonEngine::AddOfflineVerTask(int dpiKind) {
    CVString url;
    if (!m_pTrans || !m_pTrans->OfflineVersSearch(url, dpiKind)) return 0;
    return Queue(COMMON_OFFLINE_VERSION, url, -1);
}

int CCommonEngine::AddConfigureFileTask(const CVString& fileName, int subType) {
    CVString url;
    if (!m_pTrans || !m_pTrans->ConfigureFileSearch(url, fileName)) return 0;
    return Queue(COMMON_CONFIGURE_FILE, url, subType);
}

int CCommonEngine::AddUpLogdataTask(unsigned long&, CVString&) {
    CVString url;
    if (!m_pTrans || !m_pTrans->UpLogdataSearch(url)) return 0;
    return Queue(COMMON_UPLOAD_LOG, url, -1);
}

int CCommonEngine::AddDownWifiGridDataTask(unsigned long&, CVString&) {
    CVString url;
    if (!m_pTrans || !m_pTrans->DownWifiGridDataSearch(url)) return 0;
    return Queue(COMMON_WIFI_GRID, url, -1);
}

int CCommonEngine::AddCommonTask(tag_CommonTask& task) {
    // No check for duplicates: the same request added twice runs twice.
    m_tasks.SetAtGrow(m_tasks.GetSize(), task);
    return 1;
}

void CCommonEngine::CancelRequest(EN_HTTP_REQ_TYPE) { m_client.CancelRequest(nullptr); }

int CCommonEngine::IsMutexClientBusy() {
    for (int i = 0; i < m_mutexClients.GetSize(); ++i)
        if (m_mutexClients[i]->IsBusy(nullptr)) return 1;
    return 0;
}

int CCommonEngine::CommonTaskProc() {
    if (m_tasks.GetSize() == 0 || m_client.IsBusy(nullptr) || IsMutexClientBusy()) return 0;
    // The lowest type after the head (the last of them) runs first; moved
    // to the front, the running task stays the queue's head.
    const int8_t head = m_tasks[0].type;
    int pick = -1;
    for (int i = 1; i < m_tasks.GetSize(); ++i)
        if (m_tasks[i].type < head) pick = i;
    if (pick > 0) {
        // Copied out first, because RemoveAt drops the element.
        tag_CommonTask moved = m_tasks[pick];
        m_tasks.RemoveAt(pick);
        m_tasks.InsertAt(0, moved);
    }
    m_nCurType = m_tasks[0].type;
    m_strCurUrl = m_tasks[0].url;
    m_nCurSubType = m_tasks[0].subType;
    ++m_nCounter;
    unsigned long id = m_nCounter;
    // Cleared so that a reply without a body is recognised by its zero length in
    // ProcCommonSearchResData.
    m_nLength = 0;
    m_client.RequestGet(m_strCurUrl, id, 1, 0, nullptr);
    return 1;
}

// Returns 0 on every path; the outcome is in error: the HTTP status when outside 200 to 299, 102
// when the text conversion fails, 3 when the version reply cannot be parsed. A stale id or an
// empty reply leaves both outputs untouched.
int CCommonEngine::ProcCommonSearchResData(unsigned long id, int& error, EN_COMMON_RESULT_TYPE& type) {
    if (id != m_nCounter || m_nLength == 0 || !m_pBuffer) return 0;
    type = static_cast<EN_COMMON_RESULT_TYPE>(m_nCurType);
    // An error page is no configuration file: it would replace a city list
    // and be taken as its new version.
    const int status = m_client.GetResStatus(m_client.Connection(0));
    if (status < 200 || status > 299) {
        error = status;
        return 0;
    }
    const unsigned length = m_nLength > static_cast<unsigned>(kBufferSize) ? kBufferSize : m_nLength;
    if (m_nCurType == COMMON_OFFLINE_VERSION) {
        unsigned count = 0;
        char* gbk = Utf8ToAnsic(m_pBuffer, length, count);
        if (!gbk) {
            error = 102;
            return 0;
        }
        cJSON* tree = JsonParseGbk(gbk, count ? count - 1 : 0);
        V_Delete(gbk);
        if (!tree) {
            error = 3;
            return 0;
        }
        CJsonObjParser parser;
        int status = 0;
        cJSON* result = cJSON_GetObjectItemCaseSensitive(tree, "result");
        if (result) parser.GetJsonItem(result, "error", status);
        COLVersionRecord version;
        error = 3;
        if (parser.ParseOfflineVersionRst(tree, version)) {
            // version lives in this block, so the host must take what it needs before the call
            // returns.
            if (m_pHost) m_pHost->OfflineCommand(OL_VERSION_SET, &version, nullptr);
            error = 0;
        }
        cJSON_Delete(tree);
    } else if (m_nCurType == COMMON_CONFIGURE_FILE) {
        int n = static_cast<int>(length);
        switch (m_nCurSubType) {
            case 0:
                if (m_pHost) m_pHost->LoadVerDatsetData(m_pBuffer, n);
                break;
            case 3:
                // The length travels as the address of an int cast to void**; the receiver must
                // read it back as an int, since a pointer stored there would overrun n on a 64-bit
                // build.
                if (m_pHost) m_pHost->OfflineCommand(OL_HOTCITY_INI, m_pBuffer, reinterpret_cast<void**>(&n));
                break;
            case 4:
                if (m_pHost) m_pHost->OfflineCommand(OL_SCHCITY_INI, m_pBuffer, reinterpret_cast<void**>(&n));
                break;
            default: break;
        }
    }
    return 0;
}

// The reply parsing builds throwing containers; no memory drops the event
// (a reply not handled keeps its task for a later tick).
long CCommonEngine::MsgProc(unsigned int message, unsigned int wparam, unsigned long lparam) {
    try {
        return Handle(message, wparam, lparam);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

long CCommonEngine::Handle(unsigned int message, unsigned int wparam, unsigned long lparam) {
    switch (message) {
        case 8:
            if (wparam == kTimerId) CommonTaskProc();
            break;
        case HTTP_EVT_DATA:
        case HTTP_EVT_DONE: {
            // Only the running request's reply finishes its task: a late
            // reply of an earlier request, or a second event for one
            // already handled, leaves the queue as it is.
            if (lparam != m_nCounter || lparam == m_nHandled) break;
            int error = 0;
            EN_COMMON_RESULT_TYPE type = static_cast<EN_COMMON_RESULT_TYPE>(m_nCurType);
            ProcCommonSearchResData(lparam, error, type);
            // Set after the processing, so an exception there leaves the request unhandled. A
            // rejected or unparsable reply does finish its task and is not retried. With
            // m_nCounter and m_nHandled both at 5, a second event 5 stops at the test above.
            m_nHandled = lparam;
            if (m_tasks.GetSize() > 0) m_tasks.RemoveAt(0);
            break;
        }
        case HTTP_EVT_REDIRECT: m_client.RepeatLastReq(1, nullptr); break;
        default: break;
    }
    return 0;
}

}  // namespace zmengine
