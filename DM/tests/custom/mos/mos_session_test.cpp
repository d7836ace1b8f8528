// The client's management objects served to the test DM server in whole
// sessions on a real DM thread: the real static tree and factory, DevInfo
// and DevDetail from the device-information cache, DMAcc on the real
// profile store in reg.db (read back with sqlite3 and a Python decoder),
// with the objects' own DDF files in the data directory.
#include "session_e2e_fixture.hpp"

#include <sstream>

#include "PDS_CustomPluginModule.h"

namespace {

class MOSession : public e2e::Session {
protected:
    void SetUp() override
    {
        e2e::Session::SetUp();
        PLang_Char *dir = nullptr;
        ASSERT_EQ(0u, PIO_DataDir_getPath("ddf/", &dir));
        dmtest::commandOutput(std::string("mkdir -p '") + reinterpret_cast<char *>(dir) + "' && cp " DM_MOS_DDF
                                                                                           "/*.ddf '" +
                              reinterpret_cast<char *>(dir) + "'");
        free(dir);
    }

    // One session of the master profile through the packages; the server's
    // records decoded one line per command.
    std::vector<std::string> run(const std::string &packages, size_t records)
    {
        e2e::Account a;
        serve(a, packages);
        EXPECT_EQ(0u, connect());
        EXPECT_TRUE(waitEnd(60)) << serverOutput();
        std::vector<std::string> out;
        for (const std::string &r : seen(records))
            out.push_back(decode(r));
        EXPECT_EQ(records, out.size()) << serverOutput();
        return out;
    }

    static std::string decode(const std::string &record)
    {
        const char *root = getenv("ANDROIDHOST_ROOT");
        std::string file = std::string(root != nullptr ? root : "/tmp") + "/record.json";
        std::ofstream(file) << record;
        return dmtest::commandOutput("python3 " DM_RECORD_DECODER " < '" + file + "'");
    }

    // The decoded fields of the stored profile `id`.
    std::string profile(uint16_t id)
    {
        profileId_ = id;
        std::string text = storedProfile();
        profileId_ = 1;
        return text;
    }
};

bool has(const std::string &text, const std::string &line) { return text.find(line + "\n") != std::string::npos; }

TEST_F(MOSession, DevInfoAndDevDetailAreServedFromTheCache)
{
    std::vector<std::string> r = run(R"([{"commands": [
        ["Get", "./DevInfo/DevId", "./DevInfo/Man", "./DevInfo/Mod", "./DevInfo/DmV", "./DevInfo/Lang"],
        ["Get", "./DevInfo"],
        ["Get", "./DevDetail/URI/MaxDepth", "./DevDetail/URI/MaxTotLen", "./DevDetail/URI/MaxSegLen",
                "./DevDetail/DevTyp", "./DevDetail/OEM", "./DevDetail/FwV", "./DevDetail/SwV", "./DevDetail/HwV",
                "./DevDetail/LrgObj"],
        ["Get", "./DevDetail/URI"],
        ["Get", "./FwUpdate"],
        ["Get", "./LAWMO/State"]]}])",
                                     2);
    ASSERT_EQ(2u, r.size());
    const std::string &a = r[1];
    for (const char *line :
         {"Results 4 ./DevInfo/DevId=" "IMEI:004999010640000", "Results 4 ./DevInfo/Man=Quenor", "Results 4 ./DevInfo/Mod=Q7",
          "Results 4 ./DevInfo/DmV=1.2", "Results 4 ./DevInfo/Lang=en-US", "Results 5 ./DevInfo=DevId/Man/Mod/DmV/Lang",
          "Results 6 ./DevDetail/URI/MaxDepth=16", "Results 6 ./DevDetail/URI/MaxTotLen=255",
          "Results 6 ./DevDetail/URI/MaxSegLen=31", "Results 6 ./DevDetail/DevTyp=phone", "Results 6 ./DevDetail/OEM=Quenor",
          "Results 6 ./DevDetail/FwV=fw-1.0.7", "Results 6 ./DevDetail/SwV=sw-2.3.4", "Results 6 ./DevDetail/HwV=hw-B",
          "Results 6 ./DevDetail/LrgObj=TRUE", "Results 7 ./DevDetail/URI=MaxDepth/MaxTotLen/MaxSegLen",
          "Status Get 4 200", "Status Get 6 200", "Status Get 8 404", "Status Get 9 404"})
        EXPECT_TRUE(has(a, line)) << line << "\n" << a;
}

} // namespace
