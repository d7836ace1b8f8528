#ifndef MISCAGENT_RECOVERYBOOTMESSAGE_H
#define MISCAGENT_RECOVERYBOOTMESSAGE_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace miscagent {

// The bootloader message at offset 0 of the misc partition. The bootloader
// and recovery read it byte for byte, so it is laid out field by field here
// rather than through a struct whose padding the compiler chooses.
class RecoveryBootMessage {
public:
    static constexpr size_t kCommandOffset = 0;
    static constexpr size_t kCommandSize = 32;
    static constexpr size_t kStatusOffset = 32;
    static constexpr size_t kStatusSize = 32;
    static constexpr size_t kRecoveryOffset = 64;
    static constexpr size_t kRecoverySize = 1024;
    static constexpr size_t kSize = kRecoveryOffset + kRecoverySize;  // 1088

    RecoveryBootMessage();

    // Each text is cut to leave its field's terminating zero.
    void setCommand(const char* text);
    void setRecovery(const char* text);
    void appendRecovery(const char* text);

    std::array<uint8_t, kSize> bytes() const;

private:
    char mCommand[kCommandSize];
    char mStatus[kStatusSize];
    char mRecovery[kRecoverySize];
};

static_assert(RecoveryBootMessage::kSize == 1088, "the bootloader reads 1088 bytes");

// The longest recovery argument the agent passes on; longer ones are cut.
constexpr size_t kMaxRecoveryArgument = 49;

// Writes the message that starts recovery with the argument to "/dev/misc"
// and makes it durable: 1 when all of it was written and synced, 0 otherwise
// (null argument, no device, a link or anything but a device or plain file
// at the name, a failed or short write, a failed fsync).
int32_t WriteRecoveryCommand(const char* argument);

}  // namespace miscagent

#endif
