// The WBXML writer's bytes for the writer benchmark's documents, written
// from the events of our XML parser: a DM message whose elements all have
// tokens, and one whose vendor elements have none and go out as literal
// names, their texts split around the string table's names. Each is held
// against the size and hash of the bytes that the writer gave before its
// buffers and text paths were reworked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "PLang_Charset.h"
#include "PXML_WBStreamWriter.h"
#include "xml_events.hpp"

namespace {

// The benchmark's message of about size bytes; with vendor set, each
// command carries elements that no code page knows, whose texts hold the
// names of the others.
std::string message(size_t size, bool vendor)
{
    std::string s =
        "<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>"
        "<SessionID>7</SessionID><MsgID>2</MsgID><Target><LocURI>http://dm.example.com/dm</LocURI></Target>"
        "<Source><LocURI>IMEI:004401123456789</LocURI></Source></SyncHdr><SyncBody>";
    for (int id = 1; s.size() + 300 < size; ++id) {
        std::string n = std::to_string(id);
        s += "<Results><CmdID>" + n + "</CmdID><MsgRef>1</MsgRef><CmdRef>" + n +
             "</CmdRef><Item><Source><LocURI>./Vendor/Conf/Node" + n +
             "</LocURI></Source><Meta><Format xmlns=\"syncml:metinf\">chr</Format></Meta><Data>";
        s += vendor ? "<VendorRecord><VendorKey>key " + n + " of VendorValue</VendorKey><VendorValue>value of record " +
                          n + " \xC3\xA9</VendorValue></VendorRecord>"
                    : "value of node " + n;
        s += "</Data></Item></Results>";
    }
    return s + "<Final/></SyncBody></SyncML>";
}

const PLang_UChar kPublicId[] = {'-', '/', '/', 'S', 'Y', 'N', 'C', 'M', 'L', '/', '/', 'D', 'T', 'D', ' ', 'S', 'y',
                                 'n', 'c', 'M', 'L', ' ', '1', '.', '2', '/', '/', 'E', 'N', 0};
const PLang_UChar kRoot[] = {'S', 'y', 'n', 'c', 'M', 'L', 0};

std::string write(const std::vector<xmlevents::Event> &events)
{
    PXML_StreamWriter *w = nullptr;
    if (PXML_WBStreamWriter_createWBStreamWriter(&w) != 0)
        return "";
    uint8_t *bytes = nullptr;
    uint32_t n = 0;
    w->ops->setOutputSourceBuffer(w, &bytes, &n);
    void *prm = nullptr;
    w->ops->getParameter(w, &prm);
    static_cast<PXML_WBStreamWriter_Params *>(prm)->version = 1;
    static_cast<PXML_WBStreamWriter_Params *>(prm)->languageTableSet = PXML_wbxmlTablesGetDMSyncML12();
    std::string out;
    if (w->ops->writeDTD(w, kRoot, nullptr, kPublicId, nullptr) == 0 && xmlevents::replay(events, w) == 0 &&
        w->ops->writeEndDocument(w) == 0)
        out.assign(reinterpret_cast<const char *>(bytes), n);
    w->ops->destroy(w);
    free(bytes);
    return out;
}

struct Golden {
    const char *name;
    size_t xmlSize;
    bool vendor;
    size_t size;
    uint64_t hash;
};

class WbxmlWriterGolden : public ::testing::TestWithParam<Golden> {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }
};

TEST_P(WbxmlWriterGolden, BytesAreThoseOfTheFormerWriter)
{
    const Golden &g = GetParam();
    std::vector<xmlevents::Event> events;
    ASSERT_EQ(0u, xmlevents::readEvents(message(g.xmlSize, g.vendor), events));
    const std::string doc = write(events);
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : doc)
        h = (h ^ c) * 1099511628211ull;
    char got[64], want[64];
    std::snprintf(got, sizeof got, "%zu, 0x%016llxull", doc.size(), static_cast<unsigned long long>(h));
    std::snprintf(want, sizeof want, "%zu, 0x%016llxull", g.size, static_cast<unsigned long long>(g.hash));
    EXPECT_STREQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(Documents, WbxmlWriterGolden,
                         ::testing::Values(Golden{"DmMessage", 20 * 1024, false, 7259, 0x298cd4755c96ce87ull},
                                           Golden{"LiteralNames", 64 * 1024, true, 21860, 0x49173ce7f1dab3b5ull}),
                         [](const ::testing::TestParamInfo<Golden> &i) { return std::string(i.param.name); });

} // namespace
