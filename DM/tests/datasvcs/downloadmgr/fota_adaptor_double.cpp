// Test double of the FOTA porting adaptor's package-file work and of the
// integration layer's User-Agent, in the data directory of the test's root.
#include "fota_adaptor_double.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "PDS_DMIVLayer.h"
#include "PDS_PortingAdaptor.h"
#include "PIO_File.h"
#include "PLang_String.h"

namespace dltest {

// Zero stands for "not set", so a test that wants a nearly full disk has to store a small non-zero
// number.
std::atomic<uint64_t> gAvailable{0};
std::atomic<bool> gKeepOpen{false};
std::atomic<int> gCompleteCalls{0};

std::string dataFile(const char *name)
{
    PLang_Char *p = nullptr;
    if (PIO_DataDir_getPath(name, &p) != 0 || p == nullptr)
        return std::string();
    std::string out(p);
    PLang_String_destoryString(p);
    return out;
}

} // namespace dltest

using dltest::dataFile;

namespace {

// With gKeepOpen the append keeps its descriptor between blocks, as long as
// the file it names is still linked; the adaptor's own truncate and clear
// drop it.
int gFd = -1;

// Resetting gFd to -1 makes a second call harmless and makes the next kept append open the file
// again.
void dropKept()
{
    if (gFd >= 0)
        close(gFd);
    gFd = -1;
}

} // namespace

extern "C" {

// Empties a package left from an earlier download but creates none; the first append does that
// through O_CREAT. The result is 1 on either path, and a failed truncate shows only on stderr.
uint32_t PDS_FOTAAdaptor_initDownload(void)
{
    dropKept();
    std::string path = dataFile("package_temp.app");
    if (access(path.c_str(), F_OK) == 0 && truncate(path.c_str(), 0) != 0)
        perror("truncate");
    return 1;
}

// Answers 0 when the whole block was written, 1 when the file could not be opened and 2 when the
// write fell short; without gKeepOpen a failing close also gives 2.
uint32_t PDS_FOTAAdaptor_writeDownloadedContent(const uint8_t *bytes, uint32_t length)
{
    if (dltest::gKeepOpen) {
        struct stat st{};
        // A descriptor outlives the unlinking of its file, so without the link count check later
        // blocks would go into a file that no longer has a name.
        if (gFd >= 0 && (fstat(gFd, &st) != 0 || st.st_nlink == 0))
            dropKept();
        if (gFd < 0)
            gFd = open(dataFile("package_temp.app").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (gFd < 0)
            return 1;
        return write(gFd, bytes, length) == static_cast<ssize_t>(length) ? 0 : 2;
    }
    int fd = open(dataFile("package_temp.app").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    bool ok = write(fd, bytes, length) == static_cast<ssize_t>(length);
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    return close(fd) == 0 && ok ? 0 : 2;
}

uint32_t PDS_FOTAAdaptor_getDownloadedPkgsize(uint64_t *out)
{
    struct stat st{};
    if (out == nullptr || stat(dataFile("package_temp.app").c_str(), &st) != 0)
        return 1;
    *out = static_cast<uint64_t>(st.st_size);
    return 0;
}

uint64_t PDS_FOTAAdaptor_getAvailableSize(void)
{
    if (dltest::gAvailable.load() != 0)
        return dltest::gAvailable.load();
    struct statvfs fs{};
    if (statvfs(dataFile("").c_str(), &fs) != 0)
        return 0;
    // Widened before the multiplication so that the product is 64 bits: 2097152 free blocks of
    // 4096 bytes give 8589934592.
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// The answer concerns the temporary file alone: 1 when there was none, even if a staged package
// was just removed, otherwise what unlink returned.
int32_t PDS_FOTAAdaptor_clearDownloadContent(void)
{
    dropKept();
    std::string staged = dataFile("package.app"), temp = dataFile("package_temp.app");
    if (access(staged.c_str(), F_OK) == 0)
        unlink(staged.c_str());
    if (access(temp.c_str(), F_OK) != 0)
        return 1;
    return unlink(temp.c_str());
}

void PDS_FOTAAdaptor_downloadComplete(uint32_t) { dltest::gCompleteCalls.fetch_add(1); }

// The line is a fresh strdup copy on each call, so it belongs to the caller, who releases it with
// free.
DM_Status PDS_DMIVLayer_GetUserAgent(char **out)
{
    if (out == nullptr)
        return 1;
    *out = strdup("User-Agent: ACME/X1 IMEI:490154203237518 ACME/1.2\n");
    return *out != nullptr ? 0 : 1;
}

} // extern "C"
