#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Guards the hook, its context and the log file's path, and keeps lines of
// different threads whole. Any thread logs; the hook runs under it, so a
// hook must not log itself.
std::mutex g_lock;
androidhost_log_hook g_hook = nullptr;
void* g_hookCtx = nullptr;
std::string g_filePath;
FILE* g_file = nullptr;

char priorityLetter(int prio) {
    switch (prio) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    case ANDROID_LOG_SILENT: return 'S';
    default: return 'D';  // unknown and default priorities print as debug
    }
}

// Opens (or reuses) the file named by ANDROIDHOST_LOG; stderr when unset.
FILE* sinkLocked() {
    const char* path = std::getenv("ANDROIDHOST_LOG");
    if (path == nullptr || *path == '\0') {
        return stderr;
    }
    if (g_file == nullptr || g_filePath != path) {
        if (g_file != nullptr) {
            std::fclose(g_file);
        }
        g_file = std::fopen(path, "a");
        g_filePath = path;
    }
    return g_file != nullptr ? g_file : stderr;
}

}  // namespace

extern "C" {

void androidhost_log_set_hook(androidhost_log_hook hook, void* ctx) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_hook = hook;
    g_hookCtx = ctx;
}

int __android_log_write(int prio, const char* tag, const char* text) {
    if (tag == nullptr) {
        tag = "";
    }
    if (text == nullptr) {
        text = "";
    }
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_hook != nullptr) {
        g_hook(prio, tag, text, g_hookCtx);
        return 1;
    }
    FILE* out = sinkLocked();
    // "<letter>/<tag>: <text>\n" put together here and written at once, as
    // the formatted print would, without parsing a format for every line.
    const size_t tagLength = std::strlen(tag);
    const size_t textLength = std::strlen(text);
    const size_t length = 2 + tagLength + 2 + textLength + 1;
    char small[1100];
    std::unique_ptr<char[]> large;
    char* line = small;
    if (length > sizeof small) {
        large.reset(new (std::nothrow) char[length]);
        if (large == nullptr) {
            return -1;
        }
        line = large.get();
    }
    line[0] = priorityLetter(prio);
    line[1] = '/';
    std::memcpy(line + 2, tag, tagLength);
    std::memcpy(line + 2 + tagLength, ": ", 2);
    std::memcpy(line + 4 + tagLength, text, textLength);
    line[length - 1] = '\n';
    size_t written = std::fwrite(line, 1, length, out);
    std::fflush(out);
    return written == length ? static_cast<int>(length) : -1;
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    // The platform truncates a record at 1023 bytes of text.
    char buf[1024];
    if (fmt == nullptr) {
        return __android_log_write(prio, tag, "");
    }
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    return __android_log_write(prio, tag, buf);
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}

}  // extern "C"
