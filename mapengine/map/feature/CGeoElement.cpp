/*
 * Gives map features value semantics: copying an element copies its attributes and then its
 * geometry, whose parts are cloned, so either copy can be changed or destroyed alone.
 */
#include "GeoElement.h"

#include <cstring>

namespace zmengine {

Attribute::Attribute() : index(0), angle(-1), kind(0), drawType(0), style(0) { std::memset(uid, 0, sizeof uid); }

// Starts from the defaults so that the assignment works on initialised members.
Attribute::Attribute(const Attribute& other) : Attribute() { *this = other; }

Attribute& Attribute::operator=(const Attribute& other) {
    if (this == &other) return *this;
    // Fields are copied one by one; a new one must be added here or copies will miss it.
    std::memcpy(uid, other.uid, sizeof uid);
    index = other.index;
    angle = other.angle;
    kind = other.kind;
    drawType = other.drawType;
    style = other.style;
    name = other.name;
    position = other.position;
    return *this;
}

Attribute::~Attribute() { name.Empty(); }

CGeoElement::CGeoElement() {}

CGeoElement::CGeoElement(const CGeoElement& other) : attr(other.attr), geometry(other.geometry) {}

CGeoElement& CGeoElement::operator=(const CGeoElement& other) {
    if (this == &other) return *this;
    attr = other.attr;
    geometry = other.geometry;
    return *this;
}

CGeoElement::~CGeoElement() { geometry.Clean(); }

}  // namespace zmengine
