// The fixture of the management objects' sessions: a whole DM session
// (session_e2e_fixture.hpp) with the objects' own DDF files in the data
// directory and the device-information cache filled from "Java"; run()
// serves packages and decodes the server's records one line per command,
// has() and codes() read them.
#pragma once
#include "session_e2e_fixture.hpp"

#include <sstream>

#include "PDS_DMIVLayerDevInfo.h"

namespace mostest {

class MOSession : public e2e::Session {
protected:
    void SetUp() override
    {
        e2e::Session::SetUp();
        // What Java gives at start-up, before the DM thread runs.
        ASSERT_EQ(0u, PDS_DMIVLayer_storeDevDetails());
        PLang_Char *dir = nullptr;
        ASSERT_EQ(0u, PIO_DataDir_getPath("ddf/", &dir));
        dmtest::commandOutput(std::string("mkdir -p '") + reinterpret_cast<char *>(dir) + "' && cp " DM_MOS_DDF
                                                                                           "/*.ddf '" +
                              reinterpret_cast<char *>(dir) + "'");
        free(dir);
    }

    void TearDown() override
    {
        e2e::Session::TearDown();
        PDS_DMIVLayer_clearDevDetails();
    }

    // One session of the master profile through the packages; the server's
    // records decoded one line per command. `prepare` runs once the client
    // is up, before it connects (the DM thread takes work then).
    std::vector<std::string> run(const std::string &packages, size_t records,
                                 const std::function<void()> &prepare = nullptr)
    {
        e2e::Account a;
        serve(a, packages);
        if (prepare)
            prepare();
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

inline bool has(const std::string &text, const std::string &line) { return text.find(line + "\n") != std::string::npos; }

// The distinct status codes the client gave the command `ref`, in order.
inline std::string codes(const std::string &text, const std::string &cmd, int ref)
{
    std::istringstream in(text);
    const std::string head = "Status " + cmd + " " + std::to_string(ref) + " ";
    std::string out;
    for (std::string l; std::getline(in, l);)
        if (l.rfind(head, 0) == 0 && (" " + out + " ").find(" " + l.substr(head.size()) + " ") == std::string::npos)
            out += (out.empty() ? "" : " ") + l.substr(head.size());
    return out;
}

} // namespace mostest
