/*
 * Keeps the tiles of the current view filled and draws them. Req lists the tiles the view covers,
 * carries over pixels from the last list, asks the cache and the offline data, and sends the rest
 * to the network in batches. Tile i of the list uses pixel buffer i, and every reordering has to
 * keep that pairing. GridReqEx adds a show list, parallel to the tile list, with enlarged parts of
 * coarser tiles for the gaps. Drawing places both lists by the current left column and top row.
 */
#include "GridReq.h"

#include <cstring>

#include "CMapReqMan.h"
#include "COfflineDataCache.h"
#include "MapCore.h"
#include "MapUi.h"
#include "VGDI.h"
#include "VMem.h"
#include "VUtil.h"

namespace zmengine {

namespace {

const int kCacheFileBytes = 104857600;
const unsigned int kMsgNetAsked = 8011;
const int kPixelBytes = kGridTilePixels * 2;

// Rounds down for negative values too: -1 gives -1 and -3 gives -2, where plain division would
// give 0 and -1. The negation is done in 64 bits because the smallest int has no positive
// counterpart.
int FloorDiv2(int v) { return v >= 0 ? v / 2 : -((-(static_cast<long long>(v)) + 1) / 2); }

// The remainder of a negative number is negative in C++; adding m makes it an offset, so -1 modulo
// 4 gives 3.
int PositiveMod(int v, int m) {
    const int r = v % m;
    return r < 0 ? r + m : r;
}

// Looks at the letters in bytes 1 to 3 only; byte 0 is not compared.
bool CarriesPng(const unsigned char* data, int length) {
    return data && length >= 4 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
}

bool SameTile(const tagGirdData& a, const tagGirdData& b) {
    return a.level == b.level && a.x == b.x && a.y == b.y;
}

template <class T>
void Append(CVArray<T, T&>& list, const T& item) {
    list.SetAtGrow(list.GetSize(), item);
}

template <class T>
void SwapAt(CVArray<T, T&>& list, int a, int b) {
    T t = list[a];
    list[a] = list[b];
    list[b] = t;
}

// The tile division of a view edge by the current tile span.
int ViewTile(int32_t edge) {
    const long long span = static_cast<long long>(kGridTileSide) * CMapCore::m_mapStates.m_nZoomUnits;
    // A zoom of 0 units would mean dividing by zero, so tile 0 stands in for it.
    return span > 0 ? MapTileDiv(edge, span) : 0;
}

}  // namespace

unsigned short EmptyTileColour(int level) { return level < 10 ? 0xF79D : 0xF79E; }

// A marker must have the exact length and begin with the four letters; byte 4 then holds the
// transparency flag. If it does not match, the caller's transparent value stays untouched.
int IsEmptyTileMarker(const unsigned char* data, int length, int* transparent) {
    if (!data || length != kEmptyTileMarkerLength || std::memcmp(data, "taon", 4) != 0) return 0;
    if (transparent) *transparent = data[4];
    return 1;
}

void MakeEmptyTileMarker(unsigned char (&marker)[kEmptyTileMarkerLength], int transparent) {
    std::memset(marker, 0, sizeof marker);
    std::memcpy(marker, "taon", 4);
    marker[4] = static_cast<unsigned char>(transparent ? 1 : 0);
}

// Column -1 and row 5 give "-1_5". The level is not part of the key, so a key names a tile only
// within one level.
CVString FormatXYKey(int col, int row) {
    CVString key;
    key.Format(CVString("%d_%d"), col, row);
    return key;
}

// ---- GridReq

GridReq::GridReq()
    : m_states(10), m_pTiles(nullptr), m_pPrevTiles(nullptr), m_pShow(nullptr), m_pPrevShow(nullptr),
      m_nSize(kGridTileSide), m_nCols(0), m_nRows(0), m_pReqMan(nullptr), m_pOffline(nullptr), m_nReqId(0),
      m_bTransparent(0), m_nBufLen(kGridBitsPerPixel * 8192) {}

// Only the two previous lists and the buffers are owned here. The lists passed to SetData stay
// with the caller.
GridReq::~GridReq() {
    V_Delete(m_pPrevTiles);
    V_Delete(m_pPrevShow);
    FreeBuffers();
}

void GridReq::SetData(GirdDataArray* tiles, GirdShowArray* show) {
    m_pTiles = tiles;
    m_pShow = show;
    if (!m_pPrevTiles) m_pPrevTiles = V_New<GirdDataArray>();
    if (!m_pPrevShow) m_pPrevShow = V_New<GirdShowArray>();
}

// Gives null for an index without a buffer, including -1. Callers rely on that one test for both a
// tile that was not found and a buffer that could not be allocated.
unsigned short* GridReq::Slot(int i) const {
    if (i < 0 || i >= m_buffers.GetSize()) return nullptr;
    return static_cast<unsigned short*>(m_buffers[i]);
}

void GridReq::FreeBuffers() {
    for (int i = 0; i < m_buffers.GetSize(); ++i) CVMem::Deallocate(m_buffers[i]);
    m_buffers.SetSize(0);
}

// A failed allocation shortens the array instead of leaving a null entry, so there may be fewer
// slots than tiles. Users of a slot therefore go through Slot or compare with the array size.
void GridReq::AllocBuffers() {
    FreeBuffers();
    const long long n = static_cast<long long>(m_nCols) * m_nRows;
    for (long long i = 0; i < n; ++i) {
        void* b = CVMem::Allocate(static_cast<unsigned long>(m_nBufLen));
        if (!b) continue;
        const int before = m_buffers.GetSize();
        Append(m_buffers, b);
        // A slot the array could not take is no slot.
        if (m_buffers.GetSize() == before) CVMem::Deallocate(b);
    }
}

void GridReq::InitMem() { AllocBuffers(); }

void GridReq::ClearMem() {
    m_cache.CleanGridData();
    FreeBuffers();
}

// Empties the lists but keeps the buffers, so the next request can use them again.
void GridReq::DelCatch() {
    m_cache.CleanGridData();
    if (m_pTiles) m_pTiles->SetSize(0);
    if (m_pShow) m_pShow->SetSize(0);
}

// Sets the grid size and the place of the cache files. Negative counts and too many slots are
// refused before anything changes; the product is taken in 64 bits so that large counts cannot
// overflow the check.
int GridReq::SetPicCount(int cols, int rows, int fileRecords, CVString fileName, int transparent, int allocate) {
    if (cols < 0 || rows < 0) return 0;
    const long long slots = static_cast<long long>(cols) * rows;
    if (slots > kMaxGridSlots) return 0;
    m_nCols = cols;
    m_nRows = rows;
    unsigned short buffer[512];
    const unsigned long n = CVUtil::GetModuleFileName(buffer, 512);
    CVString dir;
    // A directory cut by the buffer would name another place: no file cache then.
    if (n > 0 && n < 512) {
        buffer[n] = 0;
        dir = CVString(buffer);
        dir.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
        const int slash = dir.ReverseFind('/');
        // The slash is kept because the file names are appended directly: "/data/app/x.so" becomes
        // "/data/app/".
        dir = slash >= 0 ? dir.Left(slash + 1) : CVString();
    }
    // Without a module directory from Java ("/" alone) there is no place for files.
    if (dir.GetLength() <= 1) fileRecords = 0;
    CVString index = dir;
    index += "Data.Index";
    CVString data = dir;
    data += fileName;
    // Only the number of slots counts here, so going from 3 by 5 to 5 by 3 keeps buffers and
    // cache. After a partly failed allocation the sizes differ, and the next call tries again.
    if (m_buffers.GetSize() != slots) {
        m_cache.InitGridDataCache(index, data, static_cast<int>(slots), fileRecords, kCacheFileBytes);
        FreeBuffers();
        m_bTransparent = transparent;
        // Has to be set before AllocBuffers, which reads it as the size of each buffer. 65536
        // pixels at n bits take n * 8192 bytes.
        m_nBufLen = kGridBitsPerPixel * 8192 + (transparent ? kGridTilePixels : 0);
        if (allocate) AllocBuffers();
        // Entries of both lists may point into the buffers just freed, so they go as well.
        if (m_pShow) m_pShow->SetSize(0);
        if (m_pTiles) m_pTiles->SetSize(0);
    }
    m_bTransparent = transparent;
    m_nBufLen = kGridBitsPerPixel * 8192 + (transparent ? kGridTilePixels : 0);
    return 1;
}

// Reverses FormatXYKey. Reading stops at the first character that is not a digit, and a part
// without digits counts as 0. Without an underscore col and row are not written.
int GridReq::UnFormatXYKey(CVString& key, int& col, int& row) {
    const int underscore = key.Find(static_cast<int>('_'));
    if (underscore < 0) return 0;
    const unsigned short* p = key;
    auto number = [](const unsigned short* s, int from, int to) {
        long long v = 0;
        int i = from;
        const bool neg = i < to && s[i] == '-';
        if (neg) ++i;
        for (; i < to && s[i] >= '0' && s[i] <= '9'; ++i) {
            v = v * 10 + (s[i] - '0');
            // The limit is one above the largest int so that "-2147483648" can still be read; a
            // positive number is cut to 2147483647 after the sign is applied.
            if (v > 2147483648LL) v = 2147483648LL;
        }
        if (neg) v = -v;
        if (v > 2147483647LL) v = 2147483647LL;
        return static_cast<int>(v);
    };
    col = number(p, 0, underscore);
    row = number(p, underscore + 1, key.GetLength());
    return 1;
}

int GridReq::AskCache(GirdDataArray* list) { return list ? m_cache.AskForGridDataCache(*list) : 0; }

int GridReq::AskOfflineCache(GirdDataArray* list) {
    return list && m_pOffline ? m_pOffline->AskForGridOfflineDataCache(*list) : 0;
}

// Rebuilds the set of wanted keys, from the top left tile to the right and downwards. With left
// -1, top -3905, 3 columns and 5 rows it holds columns -1 to 1 and rows -3905 to -3909. Keys
// outside this grid drop out.
void GridReq::CalTheMapQurry() {
    const int left = ViewTile(CMapCore::m_mapStates.m_nViewLeft);
    const int top = ViewTile(CMapCore::m_mapStates.m_nViewTop);
    CVMapStringToPtr fresh(10);
    for (int c = 0; c < m_nCols; ++c)
        for (int r = 0; r < m_nRows; ++r) {
            const CVString key = FormatXYKey(static_cast<int>(static_cast<long long>(left) + c),
                                             static_cast<int>(static_cast<long long>(top) - r));
            void* state = nullptr;
            // The value 2 means the tile was already listed by an earlier pass. It goes back to
            // null here, or CaltheURLArr would skip the tile this time.
            if (!m_states.Lookup(key, state) || state == reinterpret_cast<void*>(2)) state = nullptr;
            fresh.SetAt(key, state);
        }
    // The old map can be cleared only now, since the loop above still looked keys up in it.
    m_states.RemoveAll();
    CVString key;
    void* state = nullptr;
    for (void* pos = fresh.GetStartPosition(); pos;) {
        fresh.GetNextAssoc(pos, key, state);
        m_states.SetAt(key, state);
    }
}

// Builds the tile list for the view, nearest to the centre first. CalTheMapQurry must have run
// before, because only tiles with a key in m_states are taken.
void GridReq::CaltheURLArr() {
    if (!m_pTiles) return;
    // Both lists are saved before the current one is emptied; CarryOver and BuildShowList find the
    // old pixels through these copies.
    if (m_pPrevTiles) *m_pPrevTiles = *m_pTiles;
    if (m_pPrevShow && m_pShow) *m_pPrevShow = *m_pShow;
    m_pTiles->SetSize(0);
    CMapStates& st = CMapCore::m_mapStates;
    long long i = ViewTile(st.m_nViewLeft), k = ViewTile(st.m_nViewRight);
    long long l = ViewTile(st.m_nViewBottom), j = ViewTile(st.m_nViewTop);
    st.m_nReqMinCol = static_cast<int32_t>(i);
    st.m_nReqMaxCol = static_cast<int32_t>(k);
    st.m_nReqMinRow = static_cast<int32_t>(l);
    st.m_nReqMaxRow = static_cast<int32_t>(j);
    // A grid larger than the keys the map holds cannot be: only its keys are
    // in the map, so every tile of any screen size is taken.
    const int level = st.m_nLevel;
    auto take = [&](long long c, long long r) {
        const CVString key = FormatXYKey(static_cast<int>(c), static_cast<int>(r));
        void* state = nullptr;
        // Skips tiles outside the key set and tiles already taken. The second case occurs when a
        // ring is a single row or column and the walk comes back over it.
        if (!m_states.Lookup(key, state) || state != nullptr) return;
        m_states.SetAt(key, reinterpret_cast<void*>(2));
        tagGirdData t = {level, static_cast<int32_t>(c), static_cast<int32_t>(r), nullptr, 0};
        Append(*m_pTiles, t);
    };
    // Walks the rings from outside in: bottom row leftwards, left column up, top row rightwards,
    // right column down. For columns and rows 0 to 2 it takes (2,0), (1,0), (0,0), (0,1), (0,2),
    // (1,2), (2,2), (2,1) and last (1,1).
    while (i <= k && l <= j) {
        for (long long c = k; c >= i; --c) take(c, l);
        for (long long r = l + 1; r <= j; ++r) take(i, r);
        for (long long c = i + 1; c <= k; ++c) take(c, j);
        for (long long r = j - 1; r >= l + 1; --r) take(k, r);
        ++i, --k, ++l, --j;
    }
    const int n = m_pTiles->GetSize();
    // Reversing puts the centre first, so it gets the first buffers and goes out in the first
    // network batch.
    for (int a = 0, b = n - 1; a < b; ++a, --b) SwapAt(*m_pTiles, a, b);
}

// Hands pixels still in memory to the tiles of the new list. A tile keeps its buffer but usually
// changes its index, so the buffer moves to the new index instead of being copied.
void GridReq::CarryOver(int sameLevelOnly) {
    if (!m_pTiles || !m_pPrevTiles) return;
    GirdDataArray& cur = *m_pTiles;
    GirdDataArray& prev = *m_pPrevTiles;
    // Lists built by CaltheURLArr hold one level, so the first entries are enough to compare.
    if (sameLevelOnly && (cur.GetSize() == 0 || prev.GetSize() == 0 || cur[0].level != prev[0].level)) return;
    const int slots = m_buffers.GetSize();
    for (int i = 0; i < cur.GetSize(); ++i) {
        for (int j = 0; j < prev.GetSize(); ++j) {
            if (!SameTile(cur[i], prev[j])) continue;
            cur[i].data = prev[j].data;
            cur[i].length = prev[j].length;
            // After the swap buffer i is the one cur[i].data points to, which keeps tile and slot
            // paired.
            if (i < slots && j < slots) SwapAt(m_buffers, i, j);
            if (m_pPrevShow && m_pPrevShow->GetSize() == cur.GetSize() && j < m_pPrevShow->GetSize())
                SwapAt(*m_pPrevShow, i, j);
            if (i < prev.GetSize()) {
                // The old list follows the buffers, so a later match still finds its pixels at the
                // same index.
                SwapAt(prev, i, j);
            } else {
                prev[j].x = prev[j].y = 0;
                // With no index i in the old list there is nothing to swap. The pointer is cleared
                // so that the buffer is not handed out a second time.
                prev[j].data = nullptr;
            }
            break;
        }
    }
}

// The entries are copies. A cache answer written into them reaches the tile list only through
// TakeCached.
void GridReq::MissingList(GirdDataArray& missing) const {
    missing.SetSize(0);
    if (!m_pTiles) return;
    for (int i = 0; i < m_pTiles->GetSize(); ++i)
        if (!(*m_pTiles)[i].data) Append(missing, (*m_pTiles)[i]);
}

// The level is not compared because the list holds one level. The callers pass tiles copied from
// this same list, so a match is expected; 0 is only the fallback.
int GridReq::SlotOf(const tagGirdData& tile) const {
    for (int i = 0; m_pTiles && i < m_pTiles->GetSize(); ++i)
        if ((*m_pTiles)[i].x == tile.x && (*m_pTiles)[i].y == tile.y) return i;
    return 0;
}

// Paints a tile that is known to be empty and marks it as loaded, so it is drawn and no longer
// counts as missing.
void GridReq::FillEmpty(int slot, int level) {
    unsigned short* b = Slot(slot);
    if (!b || !m_pTiles || slot >= m_pTiles->GetSize()) return;
    const unsigned short colour = EmptyTileColour(level);
    for (int p = 0; p < kGridTilePixels; ++p) b[p] = colour;
    (*m_pTiles)[slot].data = reinterpret_cast<unsigned char*>(b);
    (*m_pTiles)[slot].length = kGridBitsPerPixel * 8192;
}

// A picture smaller than a tile would leave the rest of its slot as the last
// tile (or fresh memory) left it, and the whole slot is drawn: such a picture
// counts as one that does not decode.
static char* DecodeTile(const unsigned char* data, int length, int* size) {
    // The caller owns the returned block and must release it with CVMem::Deallocate.
    char* decoded = TranslatePng2BmpData(reinterpret_cast<char*>(const_cast<unsigned char*>(data)),
                                         static_cast<unsigned long>(length), size);
    if (decoded && *size < kPixelBytes) {
        CVMem::Deallocate(decoded);
        decoded = nullptr;
    }
    return decoded;
}

// Returns 1 as soon as the picture decodes, even if the tile has no slot to show it in. The result
// tells whether the data is usable, so TakeCached does not drop a good record for lack of a
// buffer.
int GridReq::DecodeInto(int slot, const unsigned char* data, int length) {
    int size = 0;
    char* decoded = DecodeTile(data, length, &size);
    if (!decoded) return 0;
    unsigned short* b = Slot(slot);
    if (b && m_pTiles && slot < m_pTiles->GetSize()) {
        // The copy ends at the buffer size, because the picture may decode to more bytes than a
        // slot holds.
        const int n = size < m_nBufLen ? size : m_nBufLen;
        std::memcpy(b, decoded, static_cast<size_t>(n));
        (*m_pTiles)[slot].data = reinterpret_cast<unsigned char*>(b);
        (*m_pTiles)[slot].length = n;
    }
    CVMem::Deallocate(decoded);
    return 1;
}

void GridReq::Forget(const tagGirdData& tile) {
    tagGirdData t = tile;
    m_cache.RemoveAtGridData(t, 1);
}

// Returns 1 if the cached answer settles the tile and 0 if it has to be asked for again.
int GridReq::TakeCached(const tagGirdData& tile, int slot) {
    int transparent = 0;
    if (IsEmptyTileMarker(tile.data, tile.length, &transparent)) {
        // A transparent empty tile gets no pixels: its data stays null and nothing is drawn, yet
        // it is not asked from the network.
        if (!transparent) FillEmpty(slot, tile.level);
        return 1;
    }
    if (CarriesPng(tile.data, tile.length) && DecodeInto(slot, tile.data, tile.length)) return 1;
    // A record that cannot be used is removed, or the cache would return it on every request.
    Forget(tile);
    return 0;
}

// Runs one full request for the current view. The order matters: the keys are needed for the list,
// the list for the carry-over, and only tiles still without pixels go to the caches and then to
// the network.
void GridReq::Req() {
    if (!m_pTiles) return;
    CalTheMapQurry();
    CaltheURLArr();
    CarryOver(0);
    GirdDataArray missing;
    MissingList(missing);
    AskCache(&missing);
    if (m_pOffline) AskOfflineCache(&missing);
    m_netList.SetSize(0);
    TileKeyArray keys;
    for (int m = 0; m < missing.GetSize(); ++m) {
        const tagGirdData& t = missing[m];
        if (t.data && TakeCached(t, SlotOf(t))) continue;
        Append(keys, FormatXYKey(t.x, t.y));
        // The network list gets entries without data, in the same order as the keys.
        tagGirdData asked = {t.level, t.x, t.y, nullptr, 0};
        Append(m_netList, asked);
    }
    AskNet(keys);
}

int GridReq::AskNet(TileKeyArray& keys) {
    if (!m_pTiles || m_pTiles->GetSize() == 0 || keys.GetSize() == 0) return 0;
    return SendFirstBatch(keys, 0);
}

// One batch names at most 40 tiles: the first go now, in spiral order, and the
// rest when that batch is back.
int GridReq::SendFirstBatch(TileKeyArray& keys, int traffic) {
    TileKeyArray batch;
    // Keys left from an earlier view are dropped; only the rest of this request will wait.
    m_waitingKeys.SetSize(0);
    // With 100 keys, 40 go out now and 60 wait; the next calls send 40 and then 20.
    for (int i = 0; i < keys.GetSize(); ++i) Append(i < kGridBatchKeys ? batch : m_waitingKeys, keys[i]);
    const int sent = SendBatch(batch);
    PostUiMessage(kMsgNetAsked, 1, traffic);
    return sent;
}

int GridReq::AskNextBatch() {
    if (m_waitingKeys.GetSize() == 0) return 0;
    // A copy is needed because SendFirstBatch empties m_waitingKeys before it reads the keys it
    // was given.
    TileKeyArray keys = m_waitingKeys;
    return AskNet(keys);
}

int GridReq::SendBatch(TileKeyArray& keys) {
    if (!m_pReqMan || !m_pTiles || m_pTiles->GetSize() == 0) return 0;
    const uint32_t next = GridReq::NextReqId(m_nReqId);
    if (!m_pReqMan->GetMapImages(EN_MAP_IMAGE_MAP, (*m_pTiles)[0].level, 0, 0, keys, next, 1)) return 0;
    // The new number is kept only after the request manager has accepted the batch; a failed send
    // leaves the last one in place.
    m_nReqId = next;
    return 1;
}

// Takes one answer from the network. A picture is decoded into its tile's slot and cached; an
// answer without data is remembered as an empty tile. Returns 0 for a bad key, or for a picture
// that does not fit or has no slot.
int GridReq::NewPic(const unsigned char* data, int length, CVString key, int level, int transparent) {
    int col = 0, row = 0;
    if (!UnFormatXYKey(key, col, row) || !m_pTiles) return 0;
    GirdDataArray store;
    if (length > 0 && data) {
        int slot = -1;
        for (int i = 0; i < m_pTiles->GetSize() && slot < 0; ++i)
            if ((*m_pTiles)[i].x == col && (*m_pTiles)[i].y == row) slot = i;
        int size = 0;
        char* decoded = TranslatePng2BmpData(reinterpret_cast<char*>(const_cast<unsigned char*>(data)),
                                             static_cast<unsigned long>(length), &size);
        unsigned short* b = Slot(slot);
        // Here the size must match the buffer exactly, which is stricter than for cached pictures.
        const int ok = decoded && b && size == m_nBufLen;
        if (ok) {
            std::memcpy(b, decoded, static_cast<size_t>(size));
            (*m_pTiles)[slot].data = reinterpret_cast<unsigned char*>(b);
            (*m_pTiles)[slot].length = size;
            // The cache gets the picture as received, not the decoded pixels, because TakeCached
            // decodes it again.
            tagGirdData t = {level, col, row, const_cast<unsigned char*>(data), length};
            Append(store, t);
            m_cache.AddToGridDataCache(store, 1);
        } else if (slot >= 0) {
            (*m_pTiles)[slot].data = nullptr;
            (*m_pTiles)[slot].length = -1;
        }
        CVMem::Deallocate(decoded);
        return ok;
    }
    // The marker goes into the cache so that later views find it there and do not ask for a tile
    // that does not exist.
    unsigned char marker[kEmptyTileMarkerLength];
    MakeEmptyTileMarker(marker, transparent);
    tagGirdData t = {level, col, row, marker, kEmptyTileMarkerLength};
    Append(store, t);
    m_cache.AddToGridDataCache(store, 1);
    if (!transparent)
        for (int i = 0; i < m_pTiles->GetSize(); ++i)
            if ((*m_pTiles)[i].x == col && (*m_pTiles)[i].y == row) FillEmpty(i, (*m_pTiles)[i].level);
    return 1;
}

// ---- CTrafficReq

CTrafficReq::CTrafficReq() : m_nDay(0), m_nTime(0) { m_nReqId = kFirstId; }

void CTrafficReq::Req() {
    // Below level 10 the lists and the request state stay as they are.
    if (CMapCore::m_mapStates.m_nLevel < 10) return;
    GridReq::Req();
}

// Differs from the base version in the last argument, which marks the posted message as one for
// traffic.
int CTrafficReq::AskNet(TileKeyArray& keys) { return keys.GetSize() ? SendFirstBatch(keys, 1) : 0; }

int CTrafficReq::SendBatch(TileKeyArray& keys) {
    if (!m_pReqMan || !m_pTiles || m_pTiles->GetSize() == 0) return 0;
    const uint32_t next = CTrafficReq::NextReqId(m_nReqId);
    // Either a day or a time other than 0 selects the history pictures; with both at 0 the current
    // ones are asked for.
    const EN_MAP_IMAGE_TYPE type = (m_nDay || m_nTime) ? EN_MAP_IMAGE_TRAFFIC_HISTORY : EN_MAP_IMAGE_TRAFFIC;
    if (!m_pReqMan->GetMapImages(type, (*m_pTiles)[0].level, m_nDay, m_nTime, keys, next, 1)) return 0;
    m_nReqId = next;
    return 1;
}

// ---- GridReqEx

GridReqEx::GridReqEx() {
    // Substitute enlarges from m_source into m_target. Only the target is selected in the context.
    m_target.CreateBitmap(kGridTileSide, kGridTileSide, 1, kGridBitsPerPixel, nullptr);
    m_source.CreateBitmap(kGridTileSide, kGridTileSide, 1, kGridBitsPerPixel, nullptr);
    m_dc.CreateDC();
    // The context's own 1 x 1 bitmap comes back and is the caller's to free.
    if (void* own = m_dc.SelectObject(&m_target)) GDIDeleteBitmap(own);
}

// The context frees the bitmap selected in it; the wrapper only lets go.
GridReqEx::~GridReqEx() { m_target.DeleteBitmap(); }

// The show list can be built only after the base request, which saves the previous show list and
// moves the buffers.
void GridReqEx::Req() {
    GridReq::Req();
    BuildShowList();
    Substitutes();
}

// Unlike the base version this only fills the cache and touches no tile. The picture appears when
// a later Req or ReqCache takes it from there.
int GridReqEx::NewPic(const unsigned char* data, int length, CVString key, int level, int transparent) {
    int col = 0, row = 0;
    if (!UnFormatXYKey(key, col, row)) return 0;
    // Declared outside the block because data may point to it until the cache call below.
    unsigned char marker[kEmptyTileMarkerLength];
    if (length <= 0 || !data) {
        MakeEmptyTileMarker(marker, transparent);
        data = marker;
        length = kEmptyTileMarkerLength;
    }
    GirdDataArray store;
    tagGirdData t = {level, col, row, const_cast<unsigned char*>(data), length};
    Append(store, t);
    m_cache.AddToGridDataCache(store, 1);
    return 1;
}

void GridReqEx::ReqCache(int withSubstitutes) {
    if (!m_pTiles) return;
    CalTheMapQurry();
    CaltheURLArr();
    CarryOver(1);
    GirdDataArray missing;
    MissingList(missing);
    AskCache(&missing);
    for (int m = 0; m < missing.GetSize(); ++m)
        if (missing[m].data) TakeCached(missing[m], SlotOf(missing[m]));
    BuildShowList();
    if (withSubstitutes) Substitutes();
}

void GridReqEx::BuildShowList() {
    if (!m_pShow || !m_pTiles) return;
    GirdShowArray& show = *m_pShow;
    const GirdDataArray& tiles = *m_pTiles;
    show.SetSize(0);
    const int level = tiles.GetSize() ? tiles[0].level : 0;
    for (int i = 0; i < tiles.GetSize(); ++i) {
        // Entries without pixels still carry the level, since GridDrawEx::Draw compares the first
        // one with the current level.
        tagGirdDataForShow e = {level, 0, 0, 0, 0, 0, nullptr, 0};
        if (m_pPrevShow)
            for (int p = 0; p < m_pPrevShow->GetSize(); ++p) {
                const tagGirdDataForShow& old = (*m_pPrevShow)[p];
                if (old.pixels && old.level == tiles[i].level && old.col == tiles[i].x && old.row == tiles[i].y) {
                    e = old;
                    break;
                }
            }
        Append(show, e);
    }
}

void GridReqEx::Substitutes() {
    if (!m_pShow || !m_pTiles) return;
    for (int j = 0; j < m_pTiles->GetSize() && j < m_pShow->GetSize(); ++j)
        if (!(*m_pTiles)[j].data && !(*m_pShow)[j].pixels) Substitute(j);
}

// Fills slot j with an enlarged part of the nearest cached parent, at most four levels up. The
// first parent with data ends the search, even if it turns out to be unusable. The tile's own data
// stays null, so it still counts as missing.
int GridReqEx::Substitute(int j) {
    unsigned short* b = Slot(j);
    if (!b) return 0;
    const tagGirdData tile = (*m_pTiles)[j];
    tagGirdData parent = {tile.level, tile.x, tile.y, nullptr, 0};
    for (int up = 0; up < 4; ++up) {
        parent.level -= 1;
        // Rounding down keeps negative tiles under the right parent: columns -1 and -2 both belong
        // to -1.
        parent.x = FloorDiv2(parent.x);
        parent.y = FloorDiv2(parent.y);
        GirdDataArray ask;
        tagGirdData q = {parent.level, parent.x, parent.y, nullptr, 0};
        Append(ask, q);
        // Out of memory the array stays empty: no parent to stand in.
        if (ask.GetSize() == 0) return 0;
        AskCache(&ask);
        if (!ask[0].data) continue;
        const unsigned char* data = ask[0].data;
        const int length = ask[0].length;
        int transparent = 0;
        if (IsEmptyTileMarker(data, length, &transparent)) {
            if (transparent) return 0;
            const unsigned short colour = EmptyTileColour(parent.level);
            for (int p = 0; p < kGridTilePixels; ++p) b[p] = colour;
        } else if (!CarriesPng(data, length)) {
            Forget(ask[0]);
            return 0;
        } else {
            int size = 0;
            char* decoded = DecodeTile(data, length, &size);
            if (!decoded) return 0;
            std::memcpy(b, decoded, static_cast<size_t>(size < m_nBufLen ? size : m_nBufLen));
            CVMem::Deallocate(decoded);
        }
        // u is the number of tiles along one side of the parent. For tile (5, 3) two levels below
        // its parent u is 4, so with 256-pixel tiles w is 64, sx = 64 * 1 = 64 and sy = 64 * (4 -
        // 1 - 3) = 0.
        const int u = 1 << (tile.level - parent.level);
        const int w = kGridTileSide / u;
        const int sx = w * PositiveMod(tile.x, u);
        // Row numbers grow upwards but picture lines run downwards, so the highest row takes the
        // first lines.
        const int sy = w * (u - 1 - PositiveMod(tile.y, u));
        void* src = m_source.GetBits();
        void* dst = m_target.GetBits();
        if (src && dst) {
            // The parent was decoded into b, which also receives the result, so it has to move to
            // the source bitmap first.
            std::memcpy(src, b, kPixelBytes);
            m_dc.StretchBlt(0, 0, kGridTileSide, kGridTileSide, m_source.Bitmap(), sx, sy, w, w, kSRCCOPY);
            std::memcpy(b, dst, kPixelBytes);
        }
        tagGirdDataForShow e = {tile.level, tile.x, tile.y, parent.level, parent.x, parent.y, b,
                                kGridBitsPerPixel * 8192};
        (*m_pShow)[j] = e;
        return 1;
    }
    return 0;
}

// ---- drawing

void GridDraw::Blit(CVDC* dc, int col, int row, const void* pixels, int length) {
    const CMapStates& st = CMapCore::m_mapStates;
    // With left column -1 and offset 16, column 0 of 256-pixel tiles starts at 256 - 16 = 240. The
    // 64-bit values are checked before the cast to int below.
    const long long x = (static_cast<long long>(col) - st.m_nLeftCol) * kGridTileSide - st.m_screenOffset.cx;
    const long long y = (static_cast<long long>(st.m_nTopRow) - row) * kGridTileSide - st.m_screenOffset.cy;
    if (x < -0x7FFFFFFFLL || y < -0x7FFFFFFFLL || x > 0x7FFFFFFF || y > 0x7FFFFFFF) return;
    tagVBITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.biSize = 40;
    info.biWidth = kGridTileSide;
    info.biHeight = kGridTileSide;
    info.biPlanes = 1;
    info.biBitCount = kGridBitsPerPixel;
    info.biSizeImage = static_cast<uint32_t>(length);
    dc->SetDIBitsToDevice(static_cast<int>(x), static_cast<int>(y), kGridTileSide, kGridTileSide, 0, 0, pixels,
                          &info);
}

void GridDraw::Draw(CVDC* dc) {
    if (!dc || !m_pTiles) return;
    const GirdDataArray& tiles = *m_pTiles;
    // Blit uses the current column, row and offsets, so tiles of another level would land in wrong
    // places. Nothing is drawn until the list matches the level again.
    if (tiles.GetSize() && tiles[0].level != CMapCore::m_mapStates.m_nLevel) return;
    for (int i = 0; i < tiles.GetSize(); ++i)
        if (tiles[i].data && tiles[i].length > 0) Blit(dc, tiles[i].x, tiles[i].y, tiles[i].data, tiles[i].length);
}

void GridDrawEx::Draw(CVDC* dc) {
    GridDraw::Draw(dc);
    if (!dc || !m_pShow || m_pShow->GetSize() == 0) return;
    const GirdShowArray& show = *m_pShow;
    if (show[0].level != CMapCore::m_mapStates.m_nLevel) return;
    for (int i = 0; i < show.GetSize(); ++i)
        if (show[i].pixels && show[i].length > 0) Blit(dc, show[i].col, show[i].row, show[i].pixels, show[i].length);
}

}  // namespace zmengine
