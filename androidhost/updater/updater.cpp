// The host's side of a firmware update: the restart request is recorded in a
// file instead of rebooting this machine, and the updater's result is a small
// text file, written by whoever stands in for the updater.
#include "androidhost/updater.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "androidhost/devpath.h"

namespace {

// Makes every missing parent of path (0700), without following a symbolic
// link planted in between.
bool makeParents(const std::string& path)
{
    // The search starts at 1 to skip the leading slash, which would give an empty name. For
    // "/a/b/f" the loop makes "/a" and then "/a/b"; the last element is left to the caller.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string dir = path.substr(0, pos);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat st;
        // EEXIST also comes back for a plain file or a link of that name, so the type is checked
        // afterwards. lstat describes the link itself, which is then refused.
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

// write may take only part of the text, so done tracks the progress. A return of 0 counts as
// failure, or the loop could spin forever.
bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// flags selects how old content is treated: O_APPEND keeps it, O_TRUNC drops it. New files are
// readable by the owner only.
int writeFile(const char* devicePath, const std::string& text, int flags)
{
    std::string path = androidhost::devicePath(devicePath);
    if (!makeParents(path))
        return -1;
    int fd = open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    bool ok = writeAll(fd, text);
    // close comes first in the expression so that the descriptor is released even after a failed
    // write, and its own error also counts as failure.
    return close(fd) == 0 && ok ? 0 : -1;
}

} // namespace

extern "C" int androidhost_reboot_to_update(const char* package)
{
    // Requests are separated by line feeds, so one inside the path would split a request in two.
    if (package == nullptr || package[0] == '\0' || strchr(package, '\n') != nullptr)
        return -1;
    return writeFile(ANDROIDHOST_REBOOT_REQUESTS, std::string("update ") + package + "\n", O_APPEND);
}

extern "C" int androidhost_write_update_result(const char* result)
{
    if (result == nullptr)
        return -1;
    return writeFile(ANDROIDHOST_UPDATE_RESULT, std::string(result) + "\n", O_TRUNC);
}

extern "C" int androidhost_update_result(char* out, size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return -1;
    std::string path = androidhost::devicePath(ANDROIDHOST_UPDATE_RESULT);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    char buf[64];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0)
        return -1;
    size_t len = static_cast<size_t>(n);
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r'))
        --len;
    // The terminator needs a byte too: "200" fits only if out_size is at least 4. On failure out
    // stays untouched.
    if (len + 1 > out_size)
        return -1;
    memcpy(out, buf, len);
    out[len] = '\0';
    return static_cast<int>(len);
}

extern "C" int androidhost_clear_update_result(void)
{
    std::string path = androidhost::devicePath(ANDROIDHOST_UPDATE_RESULT);
    return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
}
