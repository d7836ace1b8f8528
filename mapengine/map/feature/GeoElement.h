#ifndef ZMENGINE_GEOELEMENT_H
#define ZMENGINE_GEOELEMENT_H

#include <cstdint>

#include "ComplexPt.h"
#include "VString.h"

namespace zmengine {

// What a map feature is and how it is drawn.
class Attribute {
public:
    Attribute();
    Attribute(const Attribute& other);
    Attribute& operator=(const Attribute& other);
    virtual ~Attribute();

    char uid[32];
    int32_t index;
    int32_t angle;      // degrees of the arrow in a round marker; -1 none
    uint8_t kind;       // 1 start, 2 end, 3 place, 8 route key point
    uint8_t drawType;   // 1 point, 2 line, 3 area, 4 text
    int32_t style;
    CVString name;
    CVPoint position;   // the hit point in map units, set by the hit test
};

// One drawable, clickable object of a vector layer; owns its geometry.
class CGeoElement {
public:
    CGeoElement();
    CGeoElement(const CGeoElement& other);
    CGeoElement& operator=(const CGeoElement& other);
    virtual ~CGeoElement();

    Attribute attr;
    CComplexPt geometry;
};

}  // namespace zmengine

#endif
