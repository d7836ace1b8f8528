/*
 * Checks that a map feature, made of an attribute record and a geometry, behaves as a plain value.
 * Marker builds a filled sample and ExpectMarker compares an element with it; the tests copy,
 * assign or store that sample and then alter one side to see that the other keeps its contents. A
 * default element is checked on its own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "EngineEnv.h"
#include "GeoElement.h"

using namespace zmengine;

namespace {

class Feature : public ::testing::Test {
protected:
    zmtest::EngineEnv env;

    static CGeoElement Marker() {
        CGeoElement e;
        std::strcpy(e.attr.uid, "a1b2c3");
        e.attr.index = 4;
        e.attr.angle = 270;
        e.attr.kind = 3;
        e.attr.drawType = 1;
        e.attr.style = 12;
        e.attr.name = "Zhongguancun";
        e.attr.position = CVPoint(10, 20);
        e.geometry = CComplexPt(_VPoint{1295816235, 483025012});
        return e;
    }
    // A failed ASSERT_EQ returns from this helper only, not from the calling test; it keeps the
    // point lookup after it from running on a geometry without its part.
    static void ExpectMarker(const CGeoElement& e) {
        EXPECT_STREQ(e.attr.uid, "a1b2c3");
        EXPECT_EQ(e.attr.index, 4);
        EXPECT_EQ(e.attr.angle, 270);
        EXPECT_EQ(e.attr.kind, 3);
        EXPECT_EQ(e.attr.drawType, 1);
        EXPECT_EQ(e.attr.style, 12);
        EXPECT_EQ(e.attr.name.Compare("Zhongguancun"), 0);
        EXPECT_EQ(e.attr.position.y, 20);
        ASSERT_EQ(e.geometry.GetPartSize(), 1);
        EXPECT_EQ(e.geometry.GetPartPt(0, 0).x, 1295816235);
    }
};

}  // namespace

TEST_F(Feature, DefaultIsEmpty) {
    CGeoElement e;
    EXPECT_EQ(e.attr.angle, -1);
    EXPECT_STREQ(e.attr.uid, "");
    EXPECT_TRUE(e.attr.name.IsEmpty());
    EXPECT_EQ(e.attr.position.x, 0);
    EXPECT_EQ(e.geometry.GetType(), VECTOR_NONE);
    EXPECT_EQ(e.geometry.GetPartSize(), 0);
}

TEST_F(Feature, SelfAssignmentKeepsEverything) {
    CGeoElement e = Marker();
    CGeoElement& same = e;
    e = same;
    ExpectMarker(e);
    Attribute& a = e.attr;
    e.attr = a;
    ExpectMarker(e);
}

TEST_F(Feature, CopiesOwnTheirGeometryAndName) {
    CGeoElement src = Marker();
    CGeoElement copy(src);
    CGeoElement assigned;
    assigned = src;
    ExpectMarker(copy);
    ExpectMarker(assigned);
    EXPECT_NE(copy.geometry.GetPart(0), src.geometry.GetPart(0));
    EXPECT_NE(static_cast<const unsigned short*>(copy.attr.name), static_cast<const unsigned short*>(src.attr.name));
    // The two copies are altered in different ways, one emptied and one extended, and src must
    // still hold its single point.
    copy.geometry.Clean();
    copy.attr.name.Empty();
    assigned.geometry.AddPartPt(0, _VPoint{1, 1});
    ExpectMarker(src);
    EXPECT_EQ(src.geometry.GetPartContentSize(0), 1);
}

TEST_F(Feature, ArraysCopyElementByElement) {
    CVArray<CGeoElement, CGeoElement&> list;
    for (int i = 0; i < 20; ++i) {
        CGeoElement e = Marker();
        e.attr.index = i;
        list.SetAtGrow(i, e);
    }
    CVArray<CGeoElement, CGeoElement&> other;
    other.Copy(list);
    // The source is shortened from the front and then emptied before other is read, so elements
    // that shared storage with it would show up here.
    list.RemoveAt(0, 10);
    list.SetSize(0);
    ASSERT_EQ(other.GetSize(), 20);
    EXPECT_EQ(other[19].attr.index, 19);
    EXPECT_EQ(other[19].geometry.GetPartPt(0, 0).y, 483025012);
    EXPECT_EQ(other[5].attr.name.Compare("Zhongguancun"), 0);
}
