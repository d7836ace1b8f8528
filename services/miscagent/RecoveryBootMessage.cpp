#include "RecoveryBootMessage.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include <androidhost/devpath.h>

namespace miscagent {

namespace {

// Appends src to the zero-terminated text in field, keeping the terminator
// inside the field.
void appendBounded(char* field, size_t fieldSize, const char* src) {
    size_t len = strnlen(field, fieldSize - 1);
    while (*src != '\0' && len + 1 < fieldSize) field[len++] = *src++;
    field[len] = '\0';
}

}  // namespace

RecoveryBootMessage::RecoveryBootMessage() {
    std::memset(mCommand, 0, sizeof mCommand);
    std::memset(mStatus, 0, sizeof mStatus);
    std::memset(mRecovery, 0, sizeof mRecovery);
}

void RecoveryBootMessage::setCommand(const char* text) {
    std::memset(mCommand, 0, sizeof mCommand);
    appendBounded(mCommand, sizeof mCommand, text);
}

void RecoveryBootMessage::setRecovery(const char* text) {
    std::memset(mRecovery, 0, sizeof mRecovery);
    appendBounded(mRecovery, sizeof mRecovery, text);
}

void RecoveryBootMessage::appendRecovery(const char* text) { appendBounded(mRecovery, sizeof mRecovery, text); }

std::array<uint8_t, RecoveryBootMessage::kSize> RecoveryBootMessage::bytes() const {
    std::array<uint8_t, kSize> out{};
    std::memcpy(out.data() + kCommandOffset, mCommand, kCommandSize);
    std::memcpy(out.data() + kStatusOffset, mStatus, kStatusSize);
    std::memcpy(out.data() + kRecoveryOffset, mRecovery, kRecoverySize);
    return out;
}

int32_t WriteRecoveryCommand(const char* argument) {
    if (argument == nullptr) return 0;

    const std::string path = androidhost::devicePath("/dev/misc");
    // The partition is a device or, on a host, a plain file; a link or
    // anything else standing at its name is not written through.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) {
        ::close(fd);
        return 0;
    }

    char work[kMaxRecoveryArgument + 1] = {};
    appendBounded(work, sizeof work, argument);

    RecoveryBootMessage message;
    message.setCommand("boot-recovery");
    message.setRecovery("recovery\n");
    message.appendRecovery(work);
    const std::array<uint8_t, RecoveryBootMessage::kSize> data = message.bytes();

    // Half a message on the partition, or one still in the page cache, would
    // send the phone to a recovery that never reads its orders: only a whole
    // write that reached the device counts.
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written != static_cast<ssize_t>(data.size()) || ::fsync(fd) != 0) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    ::sync();
    return 1;
}

}  // namespace miscagent
