// The reader over WBXML: the peer encodes the XML server messages and the
// WBXML twins must give the same message dumps as the XML.
#include <gtest/gtest.h>

#include <unistd.h>

#include "syncml_read_util.hpp"

using namespace syncml_test;

namespace {

TEST(SyncReaderWbxml, PeerTwinsGiveTheXmlDumps)
{
    char dirTemplate[] = "/tmp/syncml_twinsXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    const char *files[] = {"server1", "server2"};
    std::string cmd = std::string(DM_WBXML_PEER) + " encode dm";
    for (const char *f : files)
        cmd += " '" + dataPath(std::string(f) + ".xml") + "' '" + dir + "/" + f + ".wbxml'";
    ASSERT_EQ(0, system((cmd + " >/dev/null 2>&1").c_str())) << cmd;
    for (const char *f : files) {
        Parsed fromXml = readMessage(readFile(dataPath(std::string(f) + ".xml")), false);
        std::vector<uint8_t> twin = readFile(dir + "/" + f + ".wbxml");
        ASSERT_FALSE(twin.empty()) << f;
        Parsed fromWbxml = readMessage(twin, true);
        EXPECT_EQ(0u, fromWbxml.status) << f;
        EXPECT_EQ(fromXml.dump, fromWbxml.dump) << f;
        unlink((dir + "/" + f + ".wbxml").c_str());
    }
    rmdir(dir.c_str());
}

} // namespace
