#ifndef ZMENGINE_VUTIL_H
#define ZMENGINE_VUTIL_H

#include "VString.h"

namespace zmengine {

class CVUtil {
public:
    CVUtil() {}
    virtual ~CVUtil() {}

    static unsigned long GetLastErrorNumber();
    static unsigned long SetLastErrorNumber(unsigned long n);
    static CVString GetLastErrorInfo();
    // Copies the module directory the Java side reports, with "/" appended,
    // into buffer (at most size - 1 units and a zero unit); returns the
    // directory's length with the slash.
    static unsigned long GetModuleFileName(unsigned short* buffer, unsigned long size);

    // Where the module directory comes from: the Java bridge installs its
    // source when it loads; without one the directory is empty.
    typedef CVString (*ModuleDirSource)();
    static void SetModuleDirSource(ModuleDirSource source);
};

}  // namespace zmengine

#endif
