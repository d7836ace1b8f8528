/*
 * Loads the library from SVK_LIBRARY_PATH at run time and drives it only through the svk_main
 * symbol. It checks that three internal names cannot be looked up, then that the effect passes or
 * changes noise as switched.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using MainFn = void (*)(int32_t, int32_t, int16_t*, int32_t, int32_t);

struct Library {
    // RTLD_NOW makes an unresolved symbol fail here, not at a later call.
    void* handle = dlopen(SVK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // Runs on a failed ASSERT too; svkMain must not be called afterwards.
    ~Library()
    {
        if (handle) {
            dlclose(handle);
        }
    }
};

TEST(SharedLibrary, LoadsAndProcessesThroughSvkMain)
{
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto svkMain = reinterpret_cast<MainFn>(dlsym(lib.handle, "svk_main"));
    ASSERT_NE(svkMain, nullptr);
    EXPECT_EQ(dlsym(lib.handle, "myInstance"), nullptr) << "the process state stays inside";
    EXPECT_EQ(dlsym(lib.handle, "SVKIOBufferRun"), nullptr);
    EXPECT_EQ(dlsym(lib.handle, "__android_log_print"), nullptr);

    std::vector<int16_t> in(2 * 4800);
    uint32_t seed = 9;
    for (auto& s : in) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(seed) >> 18);
    }
    std::vector<int16_t> buf = in;
    svkMain(3, 5, buf.data(), static_cast<int32_t>(buf.size() * 2), 4);
    EXPECT_EQ(buf, in) << "all off passes the buffer";
    for (int i = 0; i < 3; ++i) {
        buf = in;
        svkMain(1, 4, buf.data(), static_cast<int32_t>(buf.size() * 2), 4);
    }
    EXPECT_NE(buf, in) << "speaker and boost change the sound";
    // Switching all off destroys the pipeline before the library is unloaded.
    svkMain(3, 5, buf.data(), static_cast<int32_t>(buf.size() * 2), 4);
}

}  // namespace
