/*
 * Builds the module directory text from a replaceable, atomically held callback, and answers the
 * last-error calls with fixed or echoed values, keeping no error state.
 */
#include "VUtil.h"

#include <atomic>

namespace zmengine {

namespace {
std::atomic<CVUtil::ModuleDirSource> g_moduleDirSource{nullptr};
}

unsigned long CVUtil::GetLastErrorNumber() { return 0; }

unsigned long CVUtil::SetLastErrorNumber(unsigned long n) { return n; }

CVString CVUtil::GetLastErrorInfo() { return CVString(); }

void CVUtil::SetModuleDirSource(ModuleDirSource source) { g_moduleDirSource.store(source); }

unsigned long CVUtil::GetModuleFileName(unsigned short* buffer, unsigned long size) {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // replaces it.
    ModuleDirSource source = g_moduleDirSource.load();
    CVString dir = source ? source() : CVString();
    static const unsigned short kSlash[] = {'/', 0};
    dir += kSlash;
    const unsigned long n = static_cast<unsigned long>(dir.GetLength());
    if (buffer && size > 0) {
        // One unit is reserved for the terminator. For "/ab/" and size 3 the buffer gets "/a", yet
        // the full length 4 is returned, so callers can detect truncation.
        const unsigned long copy = n < size - 1 ? n : size - 1;
        for (unsigned long i = 0; i < copy; ++i) buffer[i] = dir[static_cast<int>(i)];
        buffer[copy] = 0;
    }
    return n;
}

}  // namespace zmengine
