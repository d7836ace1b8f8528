#ifndef ZMENGINE_GRIDREQ_H
#define ZMENGINE_GRIDREQ_H

#include <cstdint>

#include "CGridDataCache.h"
#include "VArray.h"
#include "VDraw.h"
#include "VMap.h"
#include "VString.h"

// The tile and traffic requests and drawers: which tiles a view needs, where
// each comes from (slot buffers of the last view, the memory cache, offline
// files, the network), decoded 16-bit pixels per grid slot, and their drawing.
namespace zmengine {

class CMapReqMan;
class COfflineDataCache;

struct tagGirdDataForShow {
    int32_t level;
    int32_t col;
    int32_t row;
    int32_t subLevel;
    int32_t subCol;
    int32_t subRow;
    unsigned short* pixels;
    int32_t length;
};

typedef CVArray<tagGirdData, tagGirdData&> GirdDataArray;
typedef CVArray<tagGirdDataForShow, tagGirdDataForShow&> GirdShowArray;
typedef CVArray<CVString, CVString&> TileKeyArray;

// Tile pixels.
const int kGridTileSide = 256;
const int kGridTilePixels = kGridTileSide * kGridTileSide;
const int kGridBitsPerPixel = 16;
// The most slots a tile grid gets: the grid of the largest window the map
// core takes, 8192 x 8192 pixels, is 34 x 34 tiles.
const int kMaxGridSlots = 34 * 34;
// The record kept for a tile the service has but that holds nothing.
const int kEmptyTileMarkerLength = 20;
// One batch request names at most this many tiles.
const int kGridBatchKeys = 40;

unsigned short EmptyTileColour(int level);
// 1 for a complete empty-tile marker; its transparency flag in *transparent.
int IsEmptyTileMarker(const unsigned char* data, int length, int* transparent);
void MakeEmptyTileMarker(unsigned char (&marker)[kEmptyTileMarkerLength], int transparent);
// "%d_%d" of column and row.
CVString FormatXYKey(int col, int row);

// The bases are 8-aligned so that an engine array made for a derived class
// is laid out as one made for its base, which is what the owner frees.
class alignas(8) CReqBase {
public:
    virtual ~CReqBase() {}
    virtual void Req() = 0;
};

class alignas(8) CDrawBase {
public:
    virtual ~CDrawBase() {}
    virtual void Draw(CVDC* dc) = 0;
};

class GridReq : public CReqBase {
public:
    GridReq();
    ~GridReq() override;

    void Req() override;
    virtual void SetData(GirdDataArray* tiles, GirdShowArray* show);
    virtual int NewPic(const unsigned char* data, int length, CVString key, int level, int transparent);
    virtual int AskCache(GirdDataArray* list);
    virtual int AskNet(TileKeyArray& keys);
    virtual void InitMem();
    virtual void ClearMem();

    void SetSize(int size) { m_nSize = size; }
    void setNetReq(CMapReqMan* man) { m_pReqMan = man; }
    void setOfflineDataCache(COfflineDataCache* cache) { m_pOffline = cache; }
    // 0, leaving the grid as it was, for a grid of more than kMaxGridSlots.
    int SetPicCount(int cols, int rows, int fileRecords, CVString fileName, int transparent, int allocate);
    void DelCatch();
    int IsDataBack() const { return m_netList.GetSize() == 0 ? 1 : 0; }
    static int UnFormatXYKey(CVString& key, int& col, int& row);
    int AskOfflineCache(GirdDataArray* list);
    void CalTheMapQurry();
    void CaltheURLArr();
    uint32_t GetReqID() const { return m_nReqId; }
    // The id after this one: 999999 is followed by 1.
    static uint32_t NextReqId(uint32_t id) { return id + 1 > 999999u ? 1u : id + 1; }

    // Sends the next batch of the keys a pass could not send at once; 0 when
    // none is left or the send failed.
    int AskNextBatch();
    int HasWaitingKeys() const { return m_waitingKeys.GetSize() > 0 ? 1 : 0; }

    CGridDataCache& Cache() { return m_cache; }
    int SlotCount() const { return m_buffers.GetSize(); }
    unsigned short* Slot(int i) const;
    int BufferLength() const { return m_nBufLen; }

    CVMapStringToPtr m_states;
    GirdDataArray* m_pTiles;
    GirdDataArray* m_pPrevTiles;
    GirdShowArray* m_pShow;
    GirdShowArray* m_pPrevShow;
    GirdDataArray m_netList;
    int m_nSize;
    CGridDataCache m_cache;
    int m_nCols;
    int m_nRows;
    CMapReqMan* m_pReqMan;
    COfflineDataCache* m_pOffline;
    uint32_t m_nReqId;
    CVArray<void*, void*&> m_buffers;
    int m_bTransparent;
    int m_nBufLen;
    TileKeyArray m_waitingKeys;

    GridReq(const GridReq&) = delete;
    GridReq& operator=(const GridReq&) = delete;

protected:
    // Sends one batch of keys under the next id; 1 when sent.
    virtual int SendBatch(TileKeyArray& keys);
    int SendFirstBatch(TileKeyArray& keys, int traffic);
    // The first part of a pass: the tiles of the view and the pixels they keep.
    void CarryOver(int sameLevelOnly);
    void MissingList(GirdDataArray& missing) const;
    int SlotOf(const tagGirdData& tile) const;
    void FillEmpty(int slot, int level);
    // Decodes a PNG into slot; 1 on success.
    int DecodeInto(int slot, const unsigned char* data, int length);
    void Forget(const tagGirdData& tile);
    void FreeBuffers();
    void AllocBuffers();
    // Consumes a cached tile's bytes into its slot. 1 when it has pixels or
    // is an empty tile; 0 when its bytes are bad (they are then dropped).
    int TakeCached(const tagGirdData& tile, int slot);
};

class GridReqEx : public GridReq {
public:
    GridReqEx();
    ~GridReqEx() override;
    void Req() override;
    int NewPic(const unsigned char* data, int length, CVString key, int level, int transparent) override;
    // Rebuilds the lists for the view from memory only.
    void ReqCache(int withSubstitutes);

    CVBitmap m_target;
    CVBitmap m_source;
    CVDC m_dc;

private:
    void BuildShowList();
    void Substitutes();
    int Substitute(int j);
};

class CTrafficReq : public GridReq {
public:
    static const uint32_t kFirstId = 1000000;
    static const uint32_t kLastId = 2000000;

    CTrafficReq();
    // 2000000 is followed by 1000001.
    static uint32_t NextReqId(uint32_t id) { return id + 1 > kLastId ? kFirstId + 1 : id + 1; }
    void Req() override;
    int AskNet(TileKeyArray& keys) override;
    void SetTime(int day, int time) {
        m_nDay = day;
        m_nTime = time;
    }

    int32_t m_nDay;
    int32_t m_nTime;

protected:
    int SendBatch(TileKeyArray& keys) override;
};

class GridDraw : public CDrawBase {
public:
    GridDraw() : m_pTiles(nullptr), m_pShow(nullptr) {}
    void Draw(CVDC* dc) override;
    virtual void SetData(GirdDataArray* tiles, GirdShowArray* show) {
        m_pTiles = tiles;
        m_pShow = show;
    }

    GirdDataArray* m_pTiles;
    GirdShowArray* m_pShow;

protected:
    // Copies one tile's pixels to its place in the view.
    static void Blit(CVDC* dc, int col, int row, const void* pixels, int length);
};

class GridDrawEx : public GridDraw {
public:
    void Draw(CVDC* dc) override;
};

}  // namespace zmengine

#endif
