#ifndef ZMENGINE_GDIWORK_H
#define ZMENGINE_GDIWORK_H

#include <cstddef>
#include <cstdint>

namespace zmengine {

struct tagGDIDC;

// A cell of the scanline rasteriser: cover in 1/256 of a pixel height
// (signed by edge direction) and area = cover * (entry x + exit x fraction).
struct GDICell {
    int32_t x;
    int32_t y;
    int32_t cover;
    int32_t area;
};

// Work memory of the polygon filler, kept by a device context and grown as
// needed, so that a fill allocates nothing once the context has warmed up.
struct GDIWorkPool {
    GDICell* cells;
    size_t cellCap;
    GDICell* sorted;
    size_t sortedCap;
    int32_t* rows;
    size_t rowCap;
    void* scratch;  // points of shapes
    size_t scratchCap;
    void* outline;  // outline polygons of wide lines
    size_t outlineCap;
    // Pixel alpha of each coverage for the global alpha of the last fill.
    unsigned alphaTable[256];
    int tableAlpha;  // -1: none yet

    static GDIWorkPool* Of(tagGDIDC* dc);
    static void Destroy(GDIWorkPool* pool);
    bool GrowCells(size_t need);
    bool Reserve(size_t cellsNeeded, size_t rowsNeeded);
    void* Scratch(size_t bytes);
    void* Outline(size_t bytes);
};

}  // namespace zmengine

#endif
