#ifndef MISCAGENT_TESTS_MISCPARTITION_H
#define MISCAGENT_TESTS_MISCPARTITION_H

// A scratch ANDROIDHOST_ROOT whose "/dev/misc" the tests fill, replace and
// read back.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "RecoveryBootMessage.h"

namespace misc_test {

// A partition larger than the message, so that bytes past it can be checked.
constexpr size_t kPartitionSize = 4096;
constexpr uint8_t kFill = 0xFF;

struct ScratchRoot {
    std::string root;
    std::string dev;
    std::string misc;

    // Sets ANDROIDHOST_ROOT; call before starting anything that maps paths.
    void create() {
        char tmpl[] = "/tmp/miscagentXXXXXX";
        const char* d = mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        root = d;
        dev = root + "/dev";
        misc = dev + "/misc";
        ASSERT_EQ(mkdir(dev.c_str(), 0755), 0);
        setenv("ANDROIDHOST_ROOT", root.c_str(), 1);
    }

    void remove() const {
        if (root.empty()) return;
        const std::string cmd = "rm -rf '" + root + "'";
        if (std::system(cmd.c_str()) != 0) {
            // left for the system's temp cleaning
        }
    }

    // Puts back a plain partition file of kPartitionSize bytes of kFill.
    void fill() const {
        clear();
        std::ofstream out(misc, std::ios::binary);
        const std::vector<char> bytes(kPartitionSize, static_cast<char>(kFill));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Whatever stands at "/dev/misc" goes.
    void clear() const {
        const std::string cmd = "rm -rf '" + misc + "'";
        if (std::system(cmd.c_str()) != 0) {
            // an absent path is fine
        }
    }

    std::vector<uint8_t> read() const {
        std::ifstream in(misc, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

inline std::vector<uint8_t> untouched() { return std::vector<uint8_t>(kPartitionSize, kFill); }

// What the agent's own request leaves: every field from its first byte to its
// last, and the partition past the message as it was.
inline void expectWipeMessage(const std::vector<uint8_t>& got) {
    using M = miscagent::RecoveryBootMessage;
    ASSERT_EQ(got.size(), kPartitionSize);
    const std::string command = "boot-recovery";
    const std::string recovery = "recovery\n--wipe_data_factory\n";
    ASSERT_EQ(recovery.size(), 29u);
    for (size_t i = 0; i < kPartitionSize; ++i) {
        uint8_t want = 0;
        if (i < M::kCommandOffset + command.size()) {
            want = static_cast<uint8_t>(command[i - M::kCommandOffset]);
        } else if (i >= M::kRecoveryOffset && i < M::kRecoveryOffset + recovery.size()) {
            want = static_cast<uint8_t>(recovery[i - M::kRecoveryOffset]);
        } else if (i >= M::kSize) {
            want = kFill;
        }
        ASSERT_EQ(got[i], want) << "at offset " << i;
    }
}

}  // namespace misc_test

#endif
