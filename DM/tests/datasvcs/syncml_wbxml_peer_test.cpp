// The reader over WBXML: the peer encodes the XML server messages and the
// WBXML twins must give the same message dumps as the XML.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "syncml_read_util.hpp"

using namespace syncml_test;

namespace {

// Encodes both server messages in one peer run, then reads each XML file and its WBXML twin
// through the same reader and compares the two dumps.
TEST(SyncReaderWbxml, PeerTwinsGiveTheXmlDumps)
{
    char dirTemplate[] = "/tmp/syncml_twinsXXXXXX";
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // is copied to dir only afterwards.
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    // Removed on every way out, also when the peer or an assertion fails.
    struct RemoveDir {
        std::string path;
        ~RemoveDir()
        {
            // The error_code overload reports failure without throwing a filesystem error out of
            // the destructor.
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } removeDir{dir};
    const char *files[] = {"server1", "server2"};
    std::string cmd = std::string(DM_WBXML_PEER) + " encode dm";
    // Each file adds an input and output pair to the one command, such as '<data>/server1.xml'
    // '<dir>/server1.wbxml'.
    for (const char *f : files)
        cmd += " '" + dataPath(std::string(f) + ".xml") + "' '" + dir + "/" + f + ".wbxml'";
    ASSERT_EQ(0, system((cmd + " >/dev/null 2>&1").c_str())) << cmd;
    for (const char *f : files) {
        Parsed fromXml = readMessage(readFile(dataPath(std::string(f) + ".xml")), false);
        std::vector<uint8_t> twin = readFile(dir + "/" + f + ".wbxml");
        // A twin the peer did not write reads as empty, so it is reported here instead of as a
        // parse failure.
        ASSERT_FALSE(twin.empty()) << f;
        Parsed fromWbxml = readMessage(twin, true);
        EXPECT_EQ(0u, fromWbxml.status) << f;
        EXPECT_EQ(fromXml.dump, fromWbxml.dump) << f;
    }
}

} // namespace

#include <algorithm>

#include "syncml_write_util.hpp"

namespace {

// "S name", "E name" and "T text" lines of a compact XML document, the form
// in which the peer lists the events of a WBXML document.
std::vector<std::string> xmlEvents(const std::string &xml)
{
    std::vector<std::string> out;
    size_t i = xml.find("?>") + 2;
    while (i < xml.size()) {
        // This test must come before the one for '<', since a CDATA section starts with that
        // character too.
        if (xml.compare(i, 9, "<![CDATA[") == 0) {
            // CDATA becomes opaque data, which the peer does not list.
            i = xml.find("]]>", i) + 3;
        } else if (xml[i] == '<') {
            size_t end = xml.find('>', i);
            std::string tag = xml.substr(i + 1, end - i - 1);
            bool closing = tag[0] == '/';
            bool empty = tag.back() == '/';
            std::string name = tag.substr(closing ? 1 : 0);
            // The leading slash of a closing tag is already gone, so the cut falls on an attribute
            // or the slash of an empty element. "Final/" becomes "Final" and gives both "S Final"
            // and "E Final", while "/Meta" gives just "E Meta".
            name = name.substr(0, name.find_first_of(" /"));
            out.push_back((closing ? "E " : "S ") + name);
            if (empty)
                out.push_back("E " + name);
            i = end + 1;
        } else {
            size_t end = xml.find('<', i);
            std::string t = xml.substr(i, end - i);
            // Text made up of line breaks and spaces alone gives no event.
            if (t.find_first_not_of("\r\n ") != std::string::npos) {
                for (auto [from, to] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}})
                    for (size_t at; (at = t.find(from)) != std::string::npos;)
                        t.replace(at, from.size(), to);
                out.push_back("T " + t);
            }
            // With no further '<' this is npos, which ends the loop after the remaining text was
            // taken.
            i = end;
        }
    }
    return out;
}

// A line is added when its newline is reached, so "a\nb\n" gives "a" and "b", and an empty file
// gives no lines.
std::vector<std::string> lines(const std::vector<uint8_t> &bytes)
{
    std::vector<std::string> out;
    std::string cur;
    for (uint8_t b : bytes) {
        if (b == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(b);
        }
    }
    return out;
}

// Writes the same reply as XML and WBXML for both marker values, then lets the peer list the
// events of the WBXML files in a single run. The events expected are derived from the XML form, so
// the two writers are checked against each other through an independent decoder.
TEST(SyncWriterWbxml, PeerDecodesTheXmlFormsEvents)
{
    char dirTemplate[] = "/tmp/syncml_wbxmlXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    std::string cmd = std::string(DM_WBXML_PEER) + " events dm";
    for (uint8_t marker : {0, 1}) {
        PDS_ISyncMsg *m = clientReply();
        Written x = writeMessage(m, true, marker);
        Written w = writeMessage(m, false, marker);
        PDS_ISyncMsg_destroyMsg(m);
        ASSERT_EQ(0u, x.status);
        ASSERT_EQ(0u, w.status);
        ASSERT_GT(w.bytes.size(), 4u);
        // The version takes byte 0 and the public identifier bytes 1 and 2, which puts the charset
        // at byte 3; 0x6a is 106, the registered number of UTF-8. The size assertion above keeps
        // the index valid.
        EXPECT_EQ(0x6a, w.bytes[3]) << "UTF-8 after the public identifier";
        // The WBXML opaque token, a length of 3 and the raw bytes. The peer's event list leaves
        // opaque data out, so it is checked here and by reading the message back.
        const uint8_t opaque[] = {0xC3, 0x03, 'a', 'b', 'c'};
        EXPECT_NE(w.bytes.end(), std::search(w.bytes.begin(), w.bytes.end(), opaque, opaque + sizeof opaque));
        Parsed back = readMessage(w.bytes, true);
        EXPECT_EQ(0u, back.status);
        EXPECT_NE(std::string::npos, back.dump.find("Bytes=abc")) << back.dump;
        std::string in = dir + "/reply" + std::to_string(marker);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the peer opens it.
        std::ofstream(in + ".wbxml", std::ios::binary).write(reinterpret_cast<const char *>(w.bytes.data()), w.bytes.size());
        std::ofstream(in + ".xml", std::ios::binary).write(reinterpret_cast<const char *>(x.bytes.data()), x.bytes.size());
        cmd += " '" + in + ".wbxml' '" + in + ".events'";
    }
    ASSERT_EQ(0, system((cmd + " >/dev/null 2>&1").c_str())) << cmd;
    for (int marker : {0, 1}) {
        std::string in = dir + "/reply" + std::to_string(marker);
        std::vector<uint8_t> xml = readFile(in + ".xml");
        std::vector<std::string> want = xmlEvents(std::string(xml.begin(), xml.end()));
        std::vector<std::string> got = lines(readFile(in + ".events"));
        // Stops at the first difference, as later events would probably be out of step too. The
        // loop covers just the common length, and the size check after it catches missing or extra
        // events at the end.
        for (size_t k = 0; k < want.size() && k < got.size(); ++k)
            ASSERT_EQ(want[k], got[k]) << "event " << k << " marker " << marker;
        EXPECT_EQ(want.size(), got.size());
        for (const char *ext : {".xml", ".wbxml", ".events"})
            unlink((in + ext).c_str());
    }
    // rmdir removes only an empty directory, hence the unlinking of each file first.
    rmdir(dir.c_str());
}

} // namespace
