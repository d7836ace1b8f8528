// Hand-made WBXML documents shared by the unit tests and the peer tests.
#ifndef DM_TESTS_XML_WBXML_FIXTURES_HPP
#define DM_TESTS_XML_WBXML_FIXTURES_HPP

#include "wbxml_test_util.hpp"

namespace wbxmltest {

// SyncML 1.2 tag tokens (page 0) and MetInf (page 1) used below.
enum : int {
    kSyncML = 0x2D, kSyncHdr = 0x2C, kSyncBody = 0x2B, kVerDTD = 0x31, kData = 0x0F, kFinal = 0x12,
    kMeta = 0x1A, kItem = 0x14, kMetType = 0x13, kMetFormat = 0x07,
};
constexpr int C = 0x40;   // content follows

struct Fixture {
    const char *name;
    std::string bytes;
};

// SyncML 1.2 documents that kXML2's DM tables also read; each one shows a
// rule of the decoder.
inline std::vector<Fixture> syncMLFixtures()
{
    std::vector<Fixture> out;
    {
        // Public identifier given by a string-table entry.
        const std::string table = std::string("-//SYNCML//DTD SyncML 1.2//EN") + '\0';
        Bytes b;
        b.u8({0x03, 0x00, 0x00, 0x6A}).mb(static_cast<uint32_t>(table.size()));
        b.b += table;
        b.u8({kSyncML | C, kSyncHdr | C, kVerDTD | C, 0x03}).str("1.2").u8({0x01, 0x01, kFinal, 0x01});
        out.push_back({"strtab_public_id", b.b});
    }
    {
        // STR_I then STR_T join into one text; the offset is a padded five-byte integer.
        Bytes b;
        b.header(0x1201, std::string("b") + '\0');
        b.u8({kSyncML | C, kSyncBody | C, kData | C, 0x03}).str("a");
        b.u8({0x83, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01, 0x01, 0x01});
        out.push_back({"str_i_str_t_five_byte_offset", b.b});
    }
    {
        // Switching to the MetInf page and back.
        Bytes b;
        b.header(0x1201);
        b.u8({kSyncML | C, kSyncBody | C, kItem | C, kMeta | C, 0x00, 0x01, kMetType | C, 0x03})
            .str("text/plain")
            .u8({0x01, kMetFormat | C, 0x03})
            .str("chr")
            .u8({0x01, 0x00, 0x00, 0x01, kData | C, 0x03})
            .str("x")
            .u8({0x01, 0x01, 0x01, 0x01});
        out.push_back({"metinf_page", b.b});
    }
    return out;
}

} // namespace wbxmltest

#endif
