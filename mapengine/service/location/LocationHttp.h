#ifndef ZMENGINE_LOCATIONHTTP_H
#define ZMENGINE_LOCATIONHTTP_H

// The location service client: position requests for a cell and Wi-Fi set
// (kind 503) and uploads of collected observations (kind 504), both form
// POSTs of one encoded payload. Position replies are kept in a small cache.
#include <cstdint>

#include "HttpClient.h"
#include "ResultRecords.h"
#include "UrlTranslater.h"
#include "VArray.h"
#include "VString.h"

namespace zmengine {

enum { LOC_REQ_POSITION = 503, LOC_REQ_UPLOAD = 504, LOC_RESULT_FOUND = 161 };

// Position results by cell and Wi-Fi key, newest first; the oldest goes
// when the capacity is reached. An older entry of the same key stays behind
// a newer one.
class CLocReplyCache {
public:
    struct Entry {
        CVString key;
        tag_LocReqRst result;
    };
    void SetCacheSize(int n) { m_nCapacity = n; }
    void Add(const CVString& key, const tag_LocReqRst& result);
    const tag_LocReqRst* Find(const CVString& key) const;
    int GetSize() const { return m_entries.GetSize(); }

private:
    int m_nCapacity = 0;
    CVArray<Entry, Entry&> m_entries;
};

class CLocationHttp {
public:
    static constexpr int kReplyBuffer = 10240;
    static constexpr int kReplyCacheSize = 20;

    CLocationHttp();
    ~CLocationHttp();

    // The URL builder the requests are made with (not owned).
    void SetUrlTranslater(CUrlTranslater* url) { m_pUrl = url; }
    int Init(EN_HTTP_REQ_TYPE type);
    void UnInit();

    int GetPosByCellID(const CVString& cellText, const CVString& wifiText, const CVString& wifiKey,
                       unsigned long id, EN_COORDINATE_TYPE type);
    int UpLoadPos(const CVStringArray& observations, unsigned long id);
    int PharseReqResult(tag_LocReqRst& out);
    int IsIdle() { return !m_client.IsBusy(nullptr); }

    CHttpClient& Client() { return m_client; }
    const CLocReplyCache& Cache() const { return m_cache; }

    CLocationHttp(const CLocationHttp&) = delete;
    CLocationHttp& operator=(const CLocationHttp&) = delete;

private:
    void SetPostParams(const CVStringArray& names, const CVStringArray& values);

    CHttpClient m_client;
    char m_buffer[kReplyBuffer];
    unsigned int m_nLength;
    int16_t m_nReqKind;
    // The cache's answer to the latest position request, when it answered.
    bool m_bCached;
    tag_LocReqRst m_cached;
    CVString m_strCacheKey;
    CLocReplyCache m_cache;
    CVString m_strUrl;
    CUrlTranslater* m_pUrl;
};

}  // namespace zmengine

#endif
