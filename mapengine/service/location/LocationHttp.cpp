/*
 * Turns position lookups and observation uploads into form POSTs, and the replies into result
 * records. GetPosByCellID looks in the reply cache first: a hit is parked in m_cached and
 * announced by a posted message, a miss goes out through the HTTP client. PharseReqResult then
 * hands over the parked answer or parses the reply buffer, and caches a position that was found.
 * Init has to run before any request, since it registers that buffer with the client and gives the
 * cache its capacity.
 */
#include "LocationHttp.h"

#include "AndroidScheduler.h"
#include "JsonObjParser.h"
#include "JsonReply.h"
#include "VCMMap.h"
#include "VGlobalMan.h"
#include "VMem.h"

namespace zmengine {

void CLocReplyCache::Add(const CVString& key, const tag_LocReqRst& result) {
    // The eviction loop needs a capacity above zero: with none, even an empty list would count as
    // full and have nothing to remove.
    if (m_nCapacity <= 0) return;
    while (m_entries.GetSize() >= m_nCapacity) m_entries.RemoveAt(m_entries.GetSize() - 1);
    Entry e;
    e.key = key;
    e.result = result;
    m_entries.InsertAt(0, e);
}

const tag_LocReqRst* CLocReplyCache::Find(const CVString& key) const {
    // The search starts at the front, so a repeated key gives its newest entry. The pointer leads
    // into the list and holds only until the next Add.
    for (int i = 0; i < m_entries.GetSize(); ++i)
        if (m_entries[i].key.Compare(static_cast<const unsigned short*>(key)) == 0) return &m_entries[i].result;
    return nullptr;
}

CLocationHttp::CLocationHttp()
    : m_nLength(0), m_nReqKind(LOC_REQ_POSITION), m_bCached(false), m_pUrl(nullptr) {}

CLocationHttp::~CLocationHttp() { UnInit(); }

int CLocationHttp::Init(EN_HTTP_REQ_TYPE type) {
    m_client.Init();
    m_client.SetRequestType(type);
    m_client.RegsiterBuffer(m_buffer, &m_nLength, kReplyBuffer);
    m_client.SetUseGzip(1);
    m_cache.SetCacheSize(kReplyCacheSize);
    return 1;
}

void CLocationHttp::UnInit() { m_client.UnInit(); }

void CLocationHttp::SetPostParams(const CVStringArray& names, const CVStringArray& values) {
    // The client keeps its parameters from one request to the next, so without this the old fields
    // would be sent again.
    m_client.ClearPostParam();
    for (int i = 0; i < names.GetSize() && i < values.GetSize(); ++i) m_client.AddPostParam(names[i], values[i]);
}

int CLocationHttp::GetPosByCellID(const CVString& cellText, const CVString& wifiText, const CVString& wifiKey,
                                  unsigned long id, EN_COORDINATE_TYPE type) {
    m_nReqKind = LOC_REQ_POSITION;
    CVStringArray names, values;
    if (!m_pUrl || !m_pUrl->GetLocationReqUrl(m_strUrl, names, values, cellText, wifiText, type)) return 0;
    // An answer parked for an earlier lookup must not be taken for the reply to this one.
    m_bCached = false;
    SetPostParams(names, values);
    if (values.GetSize() > 0) {
        m_strCacheKey = cellText + wifiKey;
        if (const tag_LocReqRst* hit = m_cache.Find(m_strCacheKey)) {
            if (hit->kind == LOC_REQ_POSITION) {
                m_cached = *hit;
                m_bCached = true;
                CVGlobalMan* man = CVGlobalMan::GetInstance();
                // Handled by the location engine as a position reply from the
                // network, without any traffic.
                if (man && man->m_pScheduler)
                    man->m_pScheduler->PostMessage(EMSGTYPE_ENGINE, HTTP_EVT_DONE, EN_HTTP_REQ_LOCATION,
                                                   static_cast<long>(id));
                return 1;
            }
        }
    }
    return m_client.RequestPost(m_strUrl, id);
}

int CLocationHttp::UpLoadPos(const CVStringArray& observations, unsigned long id) {
    m_nReqKind = LOC_REQ_UPLOAD;
    CVStringArray names, values;
    if (!m_pUrl || !m_pUrl->GetLocUploadReqUrl(m_strUrl, names, values, observations)) return 0;
    SetPostParams(names, values);
    return m_client.RequestPost(m_strUrl, id);
}

int CLocationHttp::PharseReqResult(tag_LocReqRst& out) {
    if (m_nReqKind == LOC_REQ_POSITION && m_bCached) {
        out = m_cached;
        // A parked answer is handed out once; the next call reads the reply buffer.
        m_bCached = false;
        return 0;
    }
    out = tag_LocReqRst();
    out.kind = m_nReqKind;
    const unsigned length = m_nLength < static_cast<unsigned>(kReplyBuffer) ? m_nLength : kReplyBuffer;
    unsigned count = 0;
    char* gbk = length ? Utf8ToAnsic(m_buffer, length, count) : nullptr;
    if (!gbk) return 102;
    // The count is unsigned, so a zero is passed as it is rather than wrapped by the subtraction.
    cJSON* tree = JsonParseGbk(gbk, count ? count - 1 : 0);
    V_Delete(gbk);
    if (!tree) return 3;
    CJsonObjParser parser;
    parser.ParseLoctionInfo(tree, out);
    cJSON_Delete(tree);
    // Results without a position are not cached, so the same cells are asked for again next time.
    if (m_nReqKind == LOC_REQ_POSITION && out.error == LOC_RESULT_FOUND) {
        m_cache.Add(m_strCacheKey, out);
        m_strCacheKey.Empty();
    }
    return 0;
}

}  // namespace zmengine
