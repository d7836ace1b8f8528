#ifndef ZMENGINE_CMAPREQMAN_H
#define ZMENGINE_CMAPREQMAN_H

#include <cstdint>

#include "HttpClient.h"
#include "ResultRecords.h"
#include "UrlTranslater.h"
#include "VArray.h"
#include "VString.h"

namespace zmengine {

enum EN_MAP_IMAGE_TYPE {
    EN_MAP_IMAGE_MAP = 0,
    EN_MAP_IMAGE_TRAFFIC = 1,
    EN_MAP_IMAGE_TRAFFIC_HISTORY = 2,
    EN_MAP_IMAGE_OFFLINE = 3,
};

// The tiles of one batch reply. Tile places are offsets into the reply
// buffer (-1 for a tile the reply does not have), never raw addresses, so
// that a hostile header cannot point outside the buffer.
struct tag_MapImgCombin {
    static const int kMaxTiles = 40;
    int8_t imageType;
    int32_t level;
    int32_t day;
    int32_t time;
    int32_t requested;
    int32_t count;
    int32_t complete;
    int32_t consumed;
    int64_t data[kMaxTiles];
    int32_t length[kMaxTiles];
};

// Finds the tiles in what has arrived of a batch reply; the buffer holds
// `received` bytes of at most `capacity`. Returns 1 when the batch is
// finished (its last tile's bytes reach the end of the received bytes).
int ParseMapImgBatch(const unsigned char* buffer, uint32_t received, uint32_t capacity, tag_MapImgCombin& rec);

// The map view's batches of map images.
//
// Threads: every entry is for the Java thread that drives the engine. The
// socket thread writes the reply into the reply buffer and advances the
// received count while holding the client's buffer lock (and, outside it,
// its request lock); this class reads or clears them only under the same
// lock. Tiles are handed out of a second buffer, into which each tile is
// copied under the lock once it is complete, so that what a caller reads
// through GetTileData never changes under it. The pending keys, the batch
// record and the hand-out buffer belong to the Java thread alone.
class CMapReqMan {
public:
    static const int kBufferSize = 256000;
    static const int kTimeOutMs = 10000;

    CMapReqMan();
    virtual ~CMapReqMan();

    int Init();
    int GetMapImages(EN_MAP_IMAGE_TYPE type, int level, int day, int time, CVArray<CVString, CVString&>& keys,
                     unsigned long requestId, int noTick);
    void PharseMapResBuffer(tag_MapImgCombin& out, CVArray<CVString, CVString&>& keys);
    void SetMapDownLoadState(int state) { m_nDownloadState = static_cast<unsigned int>(state); }
    int GetMapDownLoadState() const { return static_cast<int>(m_nDownloadState); }
    // The map core hands in the URL builder of the global manager.
    void SetUrlTransMan(CUrlTranslater* urls) { m_pUrlTrans = urls; }
    CUrlTranslater* GetUrlTransMan() const { return m_pUrlTrans; }

    // The bytes of tile i of the batch last parsed, or null for a missing
    // tile; valid until the next GetMapImages.
    const unsigned char* GetTileData(const tag_MapImgCombin& rec, int i) const;
    CHttpClient& Client() { return m_client; }
    int PendingCount() const { return m_pending.GetSize(); }

    CMapReqMan(const CMapReqMan&) = delete;
    CMapReqMan& operator=(const CMapReqMan&) = delete;

private:
    CHttpClient m_client;
    unsigned char* m_pBuffer;   // the reply; the client's buffer lock
    unsigned int m_nReceived;   // bytes of it so far; the client's buffer lock
    unsigned char* m_pTiles;    // complete tiles at their reply offsets
    tag_MapReq m_lastReq;
    tag_MapImgCombin m_combin;
    CVArray<CVString, CVString&> m_pending;
    unsigned int m_nDownloadState;
    CUrlTranslater* m_pUrlTrans;
};

}  // namespace zmengine

#endif
