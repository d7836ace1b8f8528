// The bootloader message and its write to the misc partition, in this
// process: the layout, the bounds of its fields, and every way the write can
// fail.
#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MiscPartition.h"
#include "RecoveryBootMessage.h"

using miscagent::RecoveryBootMessage;
using miscagent::WriteRecoveryCommand;

namespace {

TEST(RecoveryBootMessage, FieldsAreCutToLeaveTheirTerminator) {
    RecoveryBootMessage m;
    m.setCommand(std::string(40, 'c').c_str());
    m.setRecovery("recovery\n");
    m.appendRecovery(std::string(2000, 'r').c_str());
    const auto b = m.bytes();
    ASSERT_EQ(b.size(), 1088u);
    for (size_t i = 0; i < 31; ++i) ASSERT_EQ(b[i], 'c') << i;
    EXPECT_EQ(b[31], 0);
    for (size_t i = 32; i < 64; ++i) ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[64]), 9), "recovery\n");
    for (size_t i = 73; i < 1087; ++i) ASSERT_EQ(b[i], 'r') << i;
    EXPECT_EQ(b[1087], 0);
}

class WriteRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        root.create();
        root.fill();
    }
    void TearDown() override { root.remove(); }
    misc_test::ScratchRoot root;
};

TEST_F(WriteRecovery, WritesTheMessageAtTheStartOfThePartition) {
    EXPECT_EQ(WriteRecoveryCommand("--wipe_data_factory\n"), 1);
    misc_test::expectWipeMessage(root.read());
    // Again on a partition that already holds it: the same bytes, 1 again.
    EXPECT_EQ(WriteRecoveryCommand("--wipe_data_factory\n"), 1);
    misc_test::expectWipeMessage(root.read());
}

TEST_F(WriteRecovery, ArgumentIsCutAt49Characters) {
    const std::string arg = std::string(49, 'a') + "bcdef";
    EXPECT_EQ(WriteRecoveryCommand(arg.c_str()), 1);
    const auto got = root.read();
    const std::string text(reinterpret_cast<const char*>(&got[RecoveryBootMessage::kRecoveryOffset]));
    EXPECT_EQ(text, "recovery\n" + std::string(49, 'a'));
}

TEST_F(WriteRecovery, NullArgumentWritesNothing) {
    EXPECT_EQ(WriteRecoveryCommand(nullptr), 0);
    EXPECT_EQ(root.read(), misc_test::untouched());
}

// Runs fn in a forked child, so that limits and signal settings stay there;
// answers its result, or -1.
int inChild(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct FailureCase {
    const char* name;
    // Puts something at "/dev/misc" that cannot take the message.
    std::function<void(const misc_test::ScratchRoot&)> arrange;
    // Applied in the writing process only.
    std::function<void()> limit;
};

TEST_F(WriteRecovery, EveryFailureAnswersZero) {
    const FailureCase cases[] = {
        {"no device", [](const misc_test::ScratchRoot& r) { r.clear(); }, [] {}},
        {"a directory", [](const misc_test::ScratchRoot& r) { r.clear(); mkdir(r.misc.c_str(), 0755); }, [] {}},
        // A file-size limit of 0 makes the write itself fail.
        {"write error", [](const misc_test::ScratchRoot& r) { r.fill(); },
         [] {
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit lim{0, 0};
             setrlimit(RLIMIT_FSIZE, &lim);
         }},
        // A pipe would take the bytes but is no partition.
        {"a pipe", [](const misc_test::ScratchRoot& r) { r.clear(); ASSERT_EQ(mkfifo(r.misc.c_str(), 0600), 0); },
         [] {}},
        // The file-size limit cuts the write short at 512 bytes.
        {"short write", [](const misc_test::ScratchRoot& r) { r.fill(); },
         [] {
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit lim{512, 512};
             setrlimit(RLIMIT_FSIZE, &lim);
         }},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(root);
        EXPECT_EQ(inChild([&] {
                      c.limit();
                      return WriteRecoveryCommand("--wipe_data_factory\n");
                  }),
                  0);
    }
}

TEST_F(WriteRecovery, ALinkAtThePartitionsNameIsNotWrittenThrough) {
    // Whatever the link names (here a file of the same size) stays as it was.
    const std::string target = root.root + "/elsewhere";
    {
        misc_test::ScratchRoot other = root;
        other.misc = target;
        other.fill();
    }
    root.clear();
    ASSERT_EQ(symlink(target.c_str(), root.misc.c_str()), 0);
    EXPECT_EQ(WriteRecoveryCommand("--wipe_data_factory\n"), 0);
    misc_test::ScratchRoot readBack = root;
    readBack.misc = target;
    EXPECT_EQ(readBack.read(), misc_test::untouched());
}

}  // namespace
