/*
 * Fetches map tiles in batches over HTTP and hands each one out once its bytes are in.
 * GetMapImages sends one request for all keys of a batch, and the client fills m_pBuffer as the
 * reply arrives. PharseMapResBuffer runs ParseMapImgBatch on what is there and copies the newly
 * complete tiles into m_pTiles, where GetTileData finds them. m_combin carries the parsed header
 * and the progress from one parse to the next, so it is cleared for a new batch. Init and
 * SetUrlTransMan have to come before the first request.
 */
#include "CMapReqMan.h"

#include <cstring>

#include "VMutex.h"
#include "VMem.h"

namespace zmengine {

namespace {

int32_t Word(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

bool SameText(const CVString& a, const CVString& b) {
    return a.Compare(static_cast<const unsigned short*>(b)) == 0;
}

bool Contains(const CVArray<CVString, CVString&>& keys, const CVString& key) {
    for (int i = 0; i < keys.GetSize(); ++i)
        if (SameText(keys[i], key)) return true;
    return false;
}

}  // namespace

// The reply starts with the header length h and the tile count n, then n pairs of offset and
// length, with offsets counted from h. With h = 24, n = 2 and pairs (0, 100) and (100, 50), the
// tiles lie at 24..123 and 124..173. After 130 bytes complete is 1; after 174 it is 2 and the
// result is 1.
int ParseMapImgBatch(const unsigned char* buffer, uint32_t received, uint32_t capacity, tag_MapImgCombin& rec) {
    if (!buffer) return 0;
    if (received > capacity) received = capacity;
    if (received <= 4) return 0;
    const int32_t h = Word(buffer);
    // Until the whole header has arrived count stays 0, so a later call tries again.
    if (h < 8 || static_cast<uint32_t>(h) > received) return 0;
    if (rec.count < 1) {
        const int32_t n = Word(buffer + 4);
        // A header that cannot hold its entries, or announces more tiles than
        // were asked or can be kept, holds no tiles.
        const bool sound = n >= 0 && n <= tag_MapImgCombin::kMaxTiles && n <= rec.requested &&
                           static_cast<int64_t>(h) >= 8 + 8 * static_cast<int64_t>(n) && static_cast<uint32_t>(h) <= capacity;
        if (!sound) {
            // A value below 1 keeps the tile arrays unused and makes the next call read the header
            // afresh.
            rec.count = n < 0 ? n : -1;
            return 0;
        }
        rec.count = n;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t offset = Word(buffer + 8 + 8 * i);
            const int32_t length = Word(buffer + 12 + 8 * i);
            const int64_t at = static_cast<int64_t>(h) + offset;
            // The sum is taken in 64 bits, so large offsets and lengths cannot wrap past the
            // check.
            if (offset < 0 || length < 0 || at + length > capacity) {
                rec.data[i] = -1;
                rec.length[i] = 0;
            } else {
                rec.data[i] = at;
                rec.length[i] = length;
            }
        }
    }
    if (rec.count < 1) return 0;
    // Tiles from consumed up to complete are those finished by this call. A missing tile counts as
    // finished, or it would hold back the ones after it.
    rec.consumed = rec.complete;
    int32_t done = 0;
    while (done < rec.count && (rec.data[done] < 0 || rec.data[done] + rec.length[done] <= received)) ++done;
    rec.complete = done;
    const int32_t last = rec.count - 1;
    return done == rec.count && rec.data[last] >= 0 && rec.data[last] + rec.length[last] >= received ? 1 : 0;
}

CMapReqMan::CMapReqMan()
    : m_pBuffer(static_cast<unsigned char*>(CVMem::Allocate(kBufferSize))),
      m_nReceived(0),
      m_pTiles(static_cast<unsigned char*>(CVMem::Allocate(kBufferSize))),
      m_nDownloadState(0),
      m_pUrlTrans(nullptr) {
    std::memset(&m_combin, 0, sizeof m_combin);
    if (m_pBuffer) std::memset(m_pBuffer, 0, kBufferSize);
}

CMapReqMan::~CMapReqMan() {
    m_client.UnInit();
    m_pending.SetSize(0);
    m_lastReq.keys.SetSize(0);
    CVMem::Deallocate(m_pBuffer);
    CVMem::Deallocate(m_pTiles);
}

int CMapReqMan::Init() {
    m_client.Init();
    m_client.SetRequestType(EN_HTTP_REQ_MAPIMAGE);
    m_client.RegsiterBuffer(reinterpret_cast<char*>(m_pBuffer), &m_nReceived, m_pBuffer && m_pTiles ? kBufferSize : 0);
    // The parser reads offsets straight from the received bytes, so the body must come
    // uncompressed.
    m_client.SetUseGzip(0);
    m_client.SetNeedReceicedMSG(1);
    m_client.SetTimeOut(kTimeOutMs);
    return 1;
}

int CMapReqMan::GetMapImages(EN_MAP_IMAGE_TYPE type, int level, int day, int time,
                             CVArray<CVString, CVString&>& keys, unsigned long requestId, int noTick) {
    const int n = keys.GetSize();
    if (n < 1 || n > tag_MapImgCombin::kMaxTiles || !m_pBuffer || !m_pTiles) return 0;
    {
        // The socket thread reads the type when it posts an event.
        CVMutexHold r(m_client.m_requestLock);
        m_client.SetRequestType(type == EN_MAP_IMAGE_OFFLINE ? EN_HTTP_REQ_OFFLINEIMAGE : EN_HTTP_REQ_MAPIMAGE);
    }
    if (type != EN_MAP_IMAGE_OFFLINE) m_nDownloadState = 1;
    // A request already covered by the running batch is not sent again: with a, b and c pending,
    // asking for c and a returns 0 and leaves the transfer alone, while a and d replace it.
    if (m_lastReq.imageType == static_cast<int8_t>(type) && m_lastReq.level == level && m_lastReq.day == day &&
        n <= m_pending.GetSize() && m_lastReq.time == time && m_client.IsBusy(nullptr)) {
        bool covered = true;
        for (int i = 0; covered && i < n; ++i) covered = Contains(m_pending, keys[i]);
        if (covered) return 0;
    }
    m_lastReq.imageType = static_cast<int8_t>(type);
    m_lastReq.level = level;
    m_lastReq.day = day;
    m_lastReq.time = time;
    m_lastReq.keys.Copy(keys);
    CVString url;
    if (!m_pUrlTrans || !m_pUrlTrans->GetMapImgReqUrl(url, m_lastReq, noTick)) return 0;
    std::memset(&m_combin, 0, sizeof m_combin);
    m_combin.imageType = static_cast<int8_t>(type);
    m_combin.level = level;
    m_combin.day = day;
    m_combin.time = time;
    m_combin.requested = n;
    {
        // The batch under way stops before its buffer is cleared: once the
        // cancel has run under the request lock no callback of the old reply
        // is writing, and none starts.
        CVMutexHold r(m_client.m_requestLock);
        m_client.CancelRequest(nullptr);
        CVMutexHold b(m_client.m_bufferLock);
        std::memset(m_pBuffer, 0, kBufferSize);
        m_nReceived = 0;
    }
    m_pending.Copy(keys);
    // Not under the client's locks: the request reads the socket manager's
    // proxy, and the socket thread takes the manager's lock first.
    unsigned long id = requestId;
    // Without clearing the keys, PendingCount would still report a batch that was never sent.
    if (!m_client.RequestGet(url, id, 1, 0, nullptr)) {
        m_pending.SetSize(0);
        return 0;
    }
    return 1;
}

void CMapReqMan::PharseMapResBuffer(tag_MapImgCombin& out, CVArray<CVString, CVString&>& keys) {
    // Copied before a finished batch clears the list, so the last call still delivers its keys.
    keys.Copy(m_pending);
    int finished = 0;
    if (m_pBuffer && m_pTiles) {
        CVMutexHold b(m_client.m_bufferLock);
        finished = ParseMapImgBatch(m_pBuffer, m_nReceived, kBufferSize, m_combin);
        // Both buffers use the same offsets, so data[i] serves for either one.
        for (int i = m_combin.consumed; i < m_combin.complete && i < tag_MapImgCombin::kMaxTiles; ++i)
            if (m_combin.data[i] >= 0 && m_combin.length[i] > 0)
                std::memcpy(m_pTiles + m_combin.data[i], m_pBuffer + m_combin.data[i],
                            static_cast<size_t>(m_combin.length[i]));
    }
    if (finished) m_pending.SetSize(0);
    out = m_combin;
}

// Keep i below rec.complete: later tiles have a place but have not been copied yet.
const unsigned char* CMapReqMan::GetTileData(const tag_MapImgCombin& rec, int i) const {
    if (!m_pTiles || i < 0 || i >= rec.count || i >= tag_MapImgCombin::kMaxTiles || rec.data[i] < 0 ||
        rec.data[i] + rec.length[i] > kBufferSize)
        return nullptr;
    return m_pTiles + rec.data[i];
}

}  // namespace zmengine
