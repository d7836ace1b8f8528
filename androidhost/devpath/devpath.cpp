/*
 * Prefixes a built-in path with the host root, which is read from the environment on each call.
 * The C entry point wraps the C++ mapping and adds the buffer checks.
 */
#include <androidhost/devpath.h>

#include <cstdlib>
#include <cstring>

namespace androidhost {

std::string devicePath(const std::string& path) {
    const char* root = std::getenv("ANDROIDHOST_ROOT");
    if (root == nullptr || *root == '\0') {
        return path;
    }
    std::string mapped(root);
    // Trailing slashes go, so "/tmp/h//" and "/dev/x" join as "/tmp/h/dev/x".
    while (mapped.size() > 1 && mapped.back() == '/') {
        mapped.pop_back();
    }
    if (path.empty() || path.front() != '/') {
        mapped.push_back('/');
    }
    mapped += path;
    return mapped;
}

}  // namespace androidhost

extern "C" int androidhost_device_path(const char* path, char* out, size_t out_size) {
    if (out != nullptr && out_size > 0) {
        out[0] = '\0';
    }
    if (path == nullptr || out == nullptr) {
        return -1;
    }
    std::string mapped = androidhost::devicePath(path);
    // The extra byte is the NUL: a 10-character result needs an out_size of 11.
    if (mapped.size() + 1 > out_size) {
        return -1;
    }
    std::memcpy(out, mapped.c_str(), mapped.size() + 1);
    return static_cast<int>(mapped.size());
}
