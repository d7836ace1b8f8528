// Writes one log line: androidhost_log PRIORITY-LETTER TAG MESSAGE
#include <android/log.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s V|D|I|W|E|F TAG MESSAGE\n", argv[0]);
        return 2;
    }
    static const char letters[] = "VDIWEF";
    const char* p = std::strchr(letters, argv[1][0]);
    // strchr also finds the terminator, so an empty argument needs its own test to get INFO. 'W'
    // is at offset 3, giving VERBOSE + 3, which is WARN.
    int prio = p && argv[1][0] ? ANDROID_LOG_VERBOSE + static_cast<int>(p - letters) : ANDROID_LOG_INFO;
    return __android_log_write(prio, argv[2], argv[3]) < 0 ? 1 : 0;
}
