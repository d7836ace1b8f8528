#ifndef ZMENGINE_OLVERSIONRECORD_H
#define ZMENGINE_OLVERSIONRECORD_H

// The versions of the offline data the service last announced: written by
// the reply parser, kept and saved by the offline engine.
#include "VString.h"

namespace zmengine {

struct COLVersionRecord {
    CVString cityVersion;
    CVString picVersion;
    CVString taskVersion;

    void Release() {
        cityVersion.Empty();
        picVersion.Empty();
        taskVersion.Empty();
    }
    bool operator==(const COLVersionRecord& o) const {
        return cityVersion.Compare(static_cast<const unsigned short*>(o.cityVersion)) == 0 &&
               picVersion.Compare(static_cast<const unsigned short*>(o.picVersion)) == 0 &&
               taskVersion.Compare(static_cast<const unsigned short*>(o.taskVersion)) == 0;
    }
};

}  // namespace zmengine

#endif
