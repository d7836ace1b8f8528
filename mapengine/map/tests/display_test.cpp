// Display styles, image resources and the feature renderer.
#include <gtest/gtest.h>

#include <string>

#include "CacheTestUtil.h"
#include "DataDisp.h"
#include "EngineEnv.h"
#include "ViewTestUtil.h"

namespace {

using namespace zmengine;
using zmtest::Target;
using zmtest::TempDir;

const char kRes[] = ZM_MAP_RES_DIR;

void WriteText(const std::string& path, const std::string& text) {
    zmtest::WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

void CopyFile(const std::string& from, const std::string& to) { zmtest::WriteFileBytes(to, zmtest::ReadFileBytes(from)); }

class DisplayTest : public ::testing::Test {
protected:
    zmtest::EngineEnv env;
};

TEST_F(DisplayTest, PointStylesAnswerByPositionAndInheritMissingKeys) {
    TempDir dir;
    // Styles are numbered 1 to 3 by their place in the array, not by their id. The second entry
    // takes width 20 and height 30 from the first; the third gives only a width, so it also
    // repeats id 99 and srcID 5.
    WriteText(dir / "point.sty",
              R"([{"id":7,"srcID":4,"width":20,"height":30},{"id":99,"srcID":5},{"width":70000}])");
    CDrawParam p;
    CVString d(dir.path().c_str());
    ASSERT_EQ(p.InitDrawParam(d), 1);
    EXPECT_EQ(p.GetPointDrawParam(0), nullptr);
    EXPECT_EQ(p.GetPointDrawParam(4), nullptr);
    const struct {
        int id;
        uint32_t src, fileId;
        uint16_t w, h;
    } cases[] = {{1, 4, 7, 20, 30}, {2, 5, 99, 20, 30}, {3, 5, 99, 70000 & 0xFFFF, 30}};
    // Width is a 16-bit field and keeps the low bits of a larger number: 70000 & 0xFFFF is 4464.
    for (const auto& c : cases) {
        const PointStyle* s = p.GetPointDrawParam(c.id);
        ASSERT_NE(s, nullptr) << c.id;
        EXPECT_EQ(s->srcId, c.src) << c.id;
        EXPECT_EQ(s->id, c.fileId) << c.id;
        EXPECT_EQ(s->width, c.w) << c.id;
        EXPECT_EQ(s->height, c.h) << c.id;
    }
    // No line file: the table stays empty and the load still succeeds.
    EXPECT_EQ(p.GetLineDrawParam(60), nullptr);
    EXPECT_EQ(p.GetSurfaceDrawParam(60), nullptr);
    EXPECT_EQ(p.GetTextDrawParam(30), nullptr);
}

TEST_F(DisplayTest, LineStylesPackColoursAndInheritWeight) {
    TempDir dir;
    // Each channel shrinks to five bits, green sits at bit 6 and bit 5 stays clear, which is why
    // full green is 0x07C0 and not 0x07E0. Weight 261 does not fit a byte, so it also shows that
    // the field is wider.
    WriteText(dir / "line.sty", R"([{"r":255,"g":0,"b":0,"weight":261,"opacity":0.5,"dashstyle":2},
                                   {"r":0,"g":255,"b":0},{"r":0,"g":0,"b":255,"weight":3}])");
    CDrawParam p;
    CVString d(dir.path().c_str());
    ASSERT_EQ(p.InitDrawParam(d), 1);
    const struct {
        int id;
        int32_t colour, weight;
    } cases[] = {{60, 0xF800, 261}, {61, 0x07C0, 261}, {62, 0x001F, 3}};
    for (const auto& c : cases) {
        const tagLineStyle* s = p.GetLineDrawParam(c.id);
        ASSERT_NE(s, nullptr) << c.id;
        EXPECT_EQ(s->colour, c.colour) << c.id;
        EXPECT_EQ(s->weight, c.weight) << c.id;
        EXPECT_FLOAT_EQ(s->opacity, 0.5f) << c.id;
        EXPECT_EQ(s->dashStyle, 2) << c.id;
    }
    EXPECT_EQ(p.GetLineDrawParam(59), nullptr);
    EXPECT_EQ(p.GetLineDrawParam(63), nullptr);
}

TEST_F(DisplayTest, TextThatIsNotAnArrayGivesNoStyles) {
    // Valid JSON that is not an array, a cut-off array and an array whose items are not objects
    // all end in zero styles.
    for (const char* text : {"{\"id\":1}", "[1,2", "", "[\"a\", 3]"}) {
        CVArray<PointStyle, PointStyle&> out;
        CDrawParam::ParsePointStyles(text, static_cast<unsigned>(strlen(text)), out);
        EXPECT_EQ(out.GetSize(), 0) << text;
    }
}

TEST_F(DisplayTest, NumbersBeyondTheirFieldsAreClamped) {
    const char text[] = R"([{"r":-1e300,"g":1e300,"b":-3,"weight":1e300,"opacity":-1e300,"dashstyle":1e20}])";
    CVArray<tagLineStyle, tagLineStyle&> out;
    CDrawParam::ParseLineStyles(text, sizeof text - 1, out);
    ASSERT_EQ(out.GetSize(), 1);
    // -1e300 lies below the range of a float, where a direct conversion would be undefined, so the
    // value stops at -3e38 first.
    EXPECT_EQ(out[0].opacity, -3e38f);
    // The mask leaves bit 5 and everything above bit 15. Both must be zero, so an out-of-range
    // channel cannot spill into the unused bit or past the 16-bit colour.
    EXPECT_EQ(out[0].colour & ~0xFFDF, 0);
}

TEST_F(DisplayTest, ImageResourcesResidentAndNot) {
    TempDir dir;
    CopyFile(std::string(kRes) + "/dot_blue.png", dir / "a.png");
    WriteText(dir / "imgres.cfg",
              R"([{"id":5,"src":"a.png","resident":1,"type":1,"w":16,"h":16},
                  {"id":6,"src":"a.png","type":1,"w":9,"h":8},
                  {"src":"missing.png","type":1},
                  {"id":7,"src":"a.png","type":0,"resident":1},
                  {"id":8,"src":"a.png","type":3}])");
    CDispImgResMan man;
    CVString d(dir.path().c_str());
    ASSERT_EQ(man.LoadImgRes(d), 1);
    // The outputs start at -1 to show that looking up an unknown id leaves them alone.
    int w = -1, h = -1;
    ERESTYPE type = RES_BMP;
    EXPECT_EQ(man.GetImgResHandle(99, w, h, type), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);

    CVBitmap* resident = man.GetImgResHandle(5, w, h, type);
    ASSERT_NE(resident, nullptr);
    EXPECT_NE(resident->Bitmap(), nullptr);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(type, RES_PNG);
    man.DestroyImgRes(5);
    EXPECT_NE(resident->Bitmap(), nullptr);

    // The entry without an id replaced id 6: its file is missing.
    EXPECT_EQ(man.GetImgResHandle(6, w, h, type), nullptr);
    // A PNG read as a bitmap file fails; the resident entry is still there.
    CVBitmap* failed = man.GetImgResHandle(7, w, h, type);
    ASSERT_NE(failed, nullptr);
    // The handle comes back although decoding failed, so a caller has to check Bitmap() as well as
    // the pointer.
    EXPECT_EQ(failed->Bitmap(), nullptr);
    EXPECT_EQ(man.GetImgResHandle(8, w, h, type), nullptr);
    EXPECT_EQ(man.UnLoadImgRes(), 1);
    EXPECT_EQ(man.GetImgResHandle(5, w, h, type), nullptr);

    CDispImgResMan none;
    TempDir empty;
    CVString e(empty.path().c_str());
    EXPECT_EQ(none.LoadImgRes(e), 0);
}

TEST_F(DisplayTest, NonResidentImageIsReleasedBetweenRequests) {
    CDispImgResMan man;
    CVString d(kRes);
    ASSERT_EQ(man.LoadImgRes(d), 1);
    int w = 0, h = 0;
    ERESTYPE type = RES_BMP;
    CVBitmap* first = man.GetImgResHandle(110, w, h, type);
    ASSERT_NE(first, nullptr);
    // While a non-resident image is handed out, a second request for it gets null. DestroyImgRes
    // makes the id available again, so each successful request needs its own call.
    EXPECT_EQ(man.GetImgResHandle(110, w, h, type), nullptr);
    man.DestroyImgRes(110);
    EXPECT_NE(man.GetImgResHandle(110, w, h, type), nullptr);
    man.DestroyImgRes(110);
}

TEST_F(DisplayTest, RotateXYTurnsClockwise) {
    _VPoint c = {100, 100};
    const struct {
        _VPoint p;
        int angle;
        _VPoint want;
    } cases[] = {{{100, 90}, 90, {110, 100}}, {{100, 90}, 180, {100, 110}}, {{100, 90}, 270, {90, 100}},
                 {{100, 90}, 0, {100, 90}},   {{110, 100}, 90, {100, 110}},
                 {{110, 90}, 45, {114, 100}}};
    // Screen y grows downwards, so (100, 90) is 10 above the centre and a quarter turn clockwise
    // puts it 10 to the right, at (110, 100). In the 45 degree case the offset (10, -10) is 14.14
    // long and ends up level, giving x 114.
    for (const auto& k : cases) {
        _VPoint p = k.p;
        const _VPoint got = CDataDisp::RotateXY(c, p, k.angle);
        EXPECT_EQ(got.x, k.want.x) << k.angle;
        EXPECT_EQ(got.y, k.want.y) << k.angle;
    }
}

TEST_F(DisplayTest, HeadingPicksDirectionImage) {
    // The expected ids fit 110 + ((heading + 10) % 360) / 20, one image for every 20 degrees.
    // Heading 349 gives 359 / 20 = 17 and image 127, while 350 wraps to 0 and image 110.
    const int cases[][2] = {{355, 110}, {10, 111}, {0, 110}, {9, 110}, {349, 127}, {350, 110}, {190, 120}};
    for (const auto& c : cases) EXPECT_EQ(CDataDisp::PhoneImageId(c[0]), c[1]) << c[0];
}

// One feature in view pixels.
CGeoElement Feature(uint8_t drawType, int style, std::initializer_list<_VPoint> points, int angle = -1) {
    CGeoElement e;
    e.attr.drawType = drawType;
    e.attr.style = style;
    e.attr.angle = angle;
    CVArray<_VPoint, _VPoint> part;
    for (const _VPoint& p : points) part.SetAtGrow(part.GetSize(), p);
    e.geometry.AddPart(&part);
    return e;
}

class RendererTest : public DisplayTest {
protected:
    void SetUp() override {
        CVString d(kRes);
        ASSERT_EQ(disp.InitMapDisp(d), 1);
        ASSERT_EQ(images.LoadImgRes(d), 1);
        SetDispImgResMan(&images);
    }
    // Fixture members are destroyed only after TearDown, so the registered pointer is cleared
    // while images still exists and cannot dangle into the next test.
    void TearDown() override { SetDispImgResMan(nullptr); }
    CDataDisp disp;
    CDispImgResMan images;
};

TEST_F(RendererTest, LineOpacityAndColourFromItsStyle) {
    // Both opaque: (220, 40, 40) and grey (128, 128, 128).
    const struct {
        int style;
        uint16_t want;
    } cases[] = {{66, 0xD945}, {60, 0x8410}};
    // Each channel keeps its top five bits. For (220, 40, 40) these are 27, 5 and 5, and 27 << 11
    // | 5 << 6 | 5 is 0xD945; grey has 16 in each, giving 0x8410.
    for (const auto& c : cases) {
        Target t(40, 40);
        CGeoElement e = Feature(2, c.style, {{0, 20}, {40, 20}});
        disp.DrawGeoElement(&t.dc, &e);
        EXPECT_EQ(t.At(20, 20), c.want) << c.style;
        // 0x0001 is what a Target pixel reads as when nothing has been drawn on it.
        EXPECT_EQ(t.At(20, 5), 0x0001) << c.style;
    }
}

TEST_F(RendererTest, HalfOpaqueLineBlendsAtOneTwentySeven) {
    TempDir dir;
    WriteText(dir / "line.sty", R"([{"r":255,"g":255,"b":255,"weight":3,"opacity":0.5}])");
    CDataDisp half;
    CVString d(dir.path().c_str());
    ASSERT_EQ(half.InitMapDisp(d), 1);
    Target t(20, 20);
    CVRect all(0, 0, 20, 20);
    t.dc.EraseBackgrond(all, 0x0000);
    CGeoElement e = Feature(2, 60, {{0, 10}, {20, 10}});
    half.DrawGeoElement(&t.dc, &e);
    Target full(20, 20);
    full.dc.EraseBackgrond(all, 0x0000);
    CVPen white;
    white.CreatePen(0, 3, 0xFFDF);
    void* old = full.dc.SelectObject(&white);
    _VPoint line[2] = {{0, 10}, {20, 10}};
    // Opacity 0.5 scales to 127.5 and is cut to 127. The same line drawn directly with that alpha
    // is the reference, so the test need not repeat the blending arithmetic.
    full.dc.Polyline(line, 2, 127);
    // white is declared after full and dies first, so the old pen has to go back before that or
    // the device would still hold a destroyed one.
    GDISelectPen(full.dc.GetHandle(), old);
    EXPECT_NE(t.At(10, 10), 0x0000);
    EXPECT_NE(t.At(10, 10), 0xFFDF);
    EXPECT_EQ(t.At(10, 10), full.At(10, 10));
}

TEST_F(RendererTest, PinStandsOnItsPointAndOtherImagesAreCentred) {
    const struct {
        int style;
        int top, bottom;  // rows the image spans about the point at y 40
    } cases[] = {{1, 8, 40}, {11, 32, 48}};
    // Style 1 occupies the 32 rows that end at the point, 8 to 39, and style 11 the 16 rows around
    // it, 32 to 47. The scan follows the column through x 30.
    for (const auto& c : cases) {
        Target t(60, 60);
        CGeoElement e = Feature(1, c.style, {{30, 40}});
        disp.DrawGeoElement(&t.dc, &e);
        int first = -1, last = -1;
        for (int y = 0; y < 60; ++y)
            if (t.At(30, y) != 0x0001) {
                if (first < 0) first = y;
                last = y;
            }
        EXPECT_GE(first, c.top) << c.style;
        EXPECT_LT(last, c.bottom) << c.style;
        // The bounds alone would accept a single drawn pixel, so the first and last drawn rows
        // must also lie more than half the height apart: 16 rows for the pin, 8 for the other
        // image.
        EXPECT_GT(last - first, (c.bottom - c.top) / 2) << c.style;
    }
}

TEST_F(RendererTest, RoundMarkerAndUnknownTypesAndStyles) {
    Target t(40, 40);
    CGeoElement round = Feature(1, 20, {{20, 20}}, 90);
    disp.DrawGeoElement(&t.dc, &round);
    // Radius 8 of the style; the chevron's tip is 4 east of the centre.
    int east = 0, west = 0;
    // The scan stays within 6 of the centre, inside the radius of 8, so a pixel there that is not
    // white belongs to the chevron. At angle 90 it must show on the east side only.
    for (int y = 14; y <= 26; ++y)
        for (int x = 14; x <= 26; ++x)
            if (t.At(x, y) != 0xFFDF && (x - 20) * (x - 20) + (y - 20) * (y - 20) <= 36) {
                east += x > 21;
                west += x < 17;
            }
    EXPECT_GT(east, 3);
    EXPECT_EQ(west, 0);
    EXPECT_EQ(t.At(16, 20), 0xFFDF);
    EXPECT_EQ(t.At(20 + 10, 20), 0x0001);
    EXPECT_NE(t.At(20, 20 - 7), 0x0001);

    Target u(40, 40);
    CGeoElement other = Feature(5, 64, {{0, 20}, {40, 20}});
    CGeoElement noStyle = Feature(2, 90, {{0, 20}, {40, 20}});
    CGeoElement area = Feature(3, 60, {{0, 0}, {40, 0}, {40, 40}});
    CGeoElement text = Feature(4, 30, {{0, 0}});
    // None of these may leave a mark: draw type 5 is unknown and style 90 is absent from the line
    // table, while the area and the text draw nothing here either.
    for (CGeoElement* e : {&other, &noStyle, &area, &text}) disp.DrawGeoElement(&u.dc, e);
    disp.DrawGeoElement(nullptr, &other);
    // Sampling every fourth pixel is enough for the two lines, because row 20, where they would
    // run, is among the samples.
    for (int y = 0; y < 40; y += 4)
        for (int x = 0; x < 40; x += 4) ASSERT_EQ(u.At(x, y), 0x0001) << x << "," << y;
}

TEST_F(RendererTest, TrianglePhoneAndRotatedRectangle) {
    Target t(80, 80);
    disp.DrawTriangle(&t.dc, 40, 40, 6, 10, 90, 0xF800, 255);
    // The tip lies east: centre 10 right, tip 12 further.
    EXPECT_EQ(t.At(55, 40), 0xF800);
    EXPECT_EQ(t.At(25, 40), 0x0001);

    Target r(80, 80);
    CVBrush green;
    green.CreateSolidBrush(0x07C0);
    void* old = r.dc.SelectObject(&green);
    disp.DrawRotateRect(&r.dc, 40, 40, 4, 20, 20, 90, 255);
    GDISelectBrush(r.dc.GetHandle(), old);
    // Lifted 20 above the point, then turned to its east.
    EXPECT_EQ(r.At(60, 40), 0x07C0);
    EXPECT_EQ(r.At(40, 20), 0x0001);

    Target p(80, 80);
    disp.DrawPhone(&p.dc, 40, 40, 10, 90);
    // Heading 90 takes image 114 (80 degrees), put east of the point.
    int east = 0, west = 0;
    // Anything at x 45 or less counts as west, so the image must also stay clear of the point
    // itself.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            if (p.At(x, y) != 0x0001) (x > 45 ? east : west)++;
    EXPECT_GT(east, 10);
    EXPECT_EQ(west, 0);
}

}  // namespace
