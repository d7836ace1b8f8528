#ifndef ZMENGINE_DRAWPARAM_H
#define ZMENGINE_DRAWPARAM_H

#include <cstdint>

#include "VArray.h"
#include "VDraw.h"
#include "VMap.h"
#include "VString.h"

// Display styles ("point.sty", "line.sty") and the image resources
// ("imgres.cfg") of the map view. Style ids are positions in their table,
// whatever id a record of the file carries.
namespace zmengine {

class PointStyle {
public:
    PointStyle() : id(0), srcId(0), width(0), height(0) {}
    PointStyle(const PointStyle& o) : id(o.id), srcId(o.srcId), width(o.width), height(o.height) {}
    PointStyle& operator=(const PointStyle& o) {
        id = o.id;
        srcId = o.srcId;
        width = o.width;
        height = o.height;
        return *this;
    }
    virtual ~PointStyle() {}

    uint32_t id;
    uint32_t srcId;
    uint16_t width;
    uint16_t height;
};

struct tagLineStyle {
    int32_t id;
    int32_t colour;  // engine pixel
    int32_t weight;  // pen width in its low byte
    uint8_t endCap;
    float opacity;
    uint8_t startArrow;
    uint8_t endArrow;
    uint8_t dashStyle;
};

struct tagSurfaceStyle {
    int32_t id;
    int32_t lineStyle;
    int32_t fillColour;
    int32_t unused[4];
};

struct tagTextStyle {
    int32_t id;
    int32_t unused0;
    int32_t fontSize;
    int32_t textColour;
    int32_t unused1[2];
};

class CDrawParam {
public:
    static const int kFirstPoint = 1;
    static const int kFirstLine = 60;
    static const int kFirstSurface = 60;
    static const int kFirstText = 30;

    CDrawParam() {}
    virtual ~CDrawParam() { UnInitDrawParam(); }

    int InitDrawParam(CVString& directory);
    void UnInitDrawParam();
    PointStyle* GetPointDrawParam(int id) const;
    tagLineStyle* GetLineDrawParam(int id) const;
    tagSurfaceStyle* GetSurfaceDrawParam(int id) const;
    tagTextStyle* GetTextDrawParam(int id) const;

    // The parsers behind InitDrawParam, on text already read (code page 0).
    static void ParsePointStyles(const char* text, unsigned length, CVArray<PointStyle, PointStyle&>& out);
    static void ParseLineStyles(const char* text, unsigned length, CVArray<tagLineStyle, tagLineStyle&>& out);

    CVArray<PointStyle, PointStyle&> m_points;
    CVArray<tagLineStyle, tagLineStyle&> m_lines;
    CVArray<tagSurfaceStyle, tagSurfaceStyle&> m_surfaces;
    CVArray<tagTextStyle, tagTextStyle&> m_texts;
};

enum ERESTYPE : uint8_t { RES_BMP = 0, RES_PNG = 1 };

struct tagImgRes {
    CVString src;
    CVBitmap bitmap;
    int32_t width = 0;
    int32_t height = 0;
    int32_t resident = 0;
    ERESTYPE type = RES_BMP;
};

class CDispImgResMan {
public:
    CDispImgResMan() : m_images(10) {}
    virtual ~CDispImgResMan() { UnLoadImgRes(); }

    int LoadImgRes(CVString& directory);
    int BuildImgRes(tagImgRes* res);
    CVBitmap* GetImgResHandle(unsigned long id, int& width, int& height, ERESTYPE& type);
    void DestroyImgRes(unsigned long id);
    int UnLoadImgRes();

    // Reads a configuration already in memory into the map (no images
    // are loaded when the directory is empty).
    int ParseImgRes(const char* text, unsigned length);

    CVMapWordToPtr m_images;
    CVString m_dir;
};

// The process-wide image resource manager that the drawers read; null
// until the map control has loaded one.
CDispImgResMan* GetDispImgResMan();
void SetDispImgResMan(CDispImgResMan* man);

}  // namespace zmengine

#endif
