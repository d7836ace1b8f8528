// Whole DM sessions whose replies do not fit one message, and server
// messages the client must not take, against the test DM server: a reply
// cut over messages the server asks for with Alert 1222, a value sent as a
// large object in MoreData chunks (the server replying in XML and in WBXML),
// Atomic and Sequence nested 400 deep, a message of another session, item
// data beyond the maximum object size and a message beyond the size bound.
#include "session_e2e_world.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

bool has(const std::string &record, const std::string &text) { return record.find(text) != std::string::npos; }

// The stored profile's last result and status.
std::string outcome(uint32_t result, uint32_t status)
{
    return "\nresultDetail=" + std::to_string(result) + "\nstatus=" + std::to_string(status) + "\n";
}

// A value of a SEEN record's command list: a text, a truth value or a list.
struct Json {
    std::string text;
    bool truth = false;
    std::vector<Json> list;
};

Json parse(const std::string &t, size_t &i)
{
    Json out;
    while (i < t.size() && t[i] == ' ')
        ++i;
    if (i >= t.size())
        return out;
    if (t[i] == '"') {
        for (++i; i < t.size() && t[i] != '"'; ++i) {
            if (t[i] == '\\' && i + 1 < t.size())
                ++i;
            out.text += t[i];
        }
        ++i;
    } else if (t[i] == '[') {
        ++i;
        while (i < t.size() && t[i] != ']') {
            out.list.push_back(parse(t, i));
            while (i < t.size() && (t[i] == ' ' || t[i] == ','))
                ++i;
        }
        ++i;
    } else {
        size_t end = t.find_first_of(",]}", i);
        out.text = t.substr(i, end - i);
        out.truth = out.text == "true";
        i = end;
    }
    return out;
}

// One command the client sent, as the server saw it.
struct Command {
    std::string name, cmd, data, ref;
    std::vector<std::string> datas, sizes;
    std::vector<bool> more;
};

std::vector<Command> commandsOf(const std::string &record)
{
    std::vector<Command> out;
    size_t at = record.find("\"commands\": ");
    if (at == std::string::npos)
        return out;
    at += 12;
    for (const Json &c : parse(record, at).list) {
        if (c.list.size() < 8)
            continue;
        Command cmd{c.list[0].text, c.list[1].text, c.list[2].text, c.list[3].text, {}, {}, {}};
        for (const Json &d : c.list[5].list)
            cmd.datas.push_back(d.text);
        for (const Json &m : c.list[6].list)
            cmd.more.push_back(m.truth);
        for (const Json &z : c.list[7].list)
            cmd.sizes.push_back(z.text);
        out.push_back(cmd);
    }
    return out;
}

size_t bytesOf(const std::string &record)
{
    size_t at = record.find("\"bytes\": ");
    return at == std::string::npos ? 0 : std::stoul(record.substr(at + 9));
}

// Sessions whose reply to the server's one package spans messages.
class Spanning : public e2e::World {
protected:
    // Runs the session to a normal end; the client's messages after
    // package 1, each within `limit` bytes, every one but the last without
    // Final.
    std::vector<std::string> replyParts(size_t limit)
    {
        EXPECT_EQ(0u, connect());
        uintptr_t last = 0;
        EXPECT_TRUE(waitEnd(60, &last)) << serverOutput() << describe();
        EXPECT_EQ(7u, last) << describe();
        // The server's lines may trail the session's end: read until the
        // last part.
        std::vector<std::string> r = seen(2);
        while (r.size() >= 2 && !has(r.back(), "\"final\": true") && r.size() < 1000) {
            size_t more = r.size() + 1;
            if ((r = seen(more)).size() < more)
                break;
        }
        std::vector<std::string> parts(r.size() > 1 ? r.begin() + 1 : r.end(), r.end());
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_LE(bytesOf(parts[i]), limit) << i;
            EXPECT_EQ(i + 1 == parts.size(), has(parts[i], "\"final\": true")) << i << ": " << parts[i].substr(0, 800);
            // Each part after the first acknowledges the server's 1222.
            bool ack = false;
            for (const Command &c : commandsOf(parts[i]))
                ack = ack || (c.name == "Status" && c.cmd == "Alert" && c.data == "200");
            EXPECT_EQ(i > 0, ack) << i << ": " << parts[i];
        }
        return parts;
    }
};

class Replies : public Spanning, public ::testing::WithParamInterface<const char *> {
protected:
    // Serves the packages with the server replying in the case's encoding.
    void serveIn(const std::string &packages)
    {
        e2e::Account a;
        a.replyEncoding = GetParam();
        serve(a, packages);
    }
};

// Twelve Gets under a MaxMsgSize of 2500: the answers go out over at least
// three messages, each Get answered by one Status and one Results, none
// twice and none lost.
TEST_P(Replies, AReplyCutOverMessagesAnswersEachCommandOnce)
{
    const char *leaves[] = {"DevId", "Man", "Mod", "Lang"};
    std::string gets;
    for (int i = 0; i < 12; ++i)
        gets += std::string(i != 0 ? ", " : "") + "[\"Get\", \"./DevInfo/" + leaves[i % 4] + "\"]";
    serveIn("[{\"max_msg_size\": 2500, \"commands\": [" + gets + "]}]");
    std::vector<std::string> parts = replyParts(2500);
    EXPECT_GE(parts.size(), 3u);
    std::map<std::string, int> statuses, results;
    for (const std::string &p : parts)
        for (const Command &c : commandsOf(p)) {
            if (c.name == "Status" && c.cmd == "Get") {
                statuses[c.ref]++;
                EXPECT_EQ("200", c.data) << c.ref;
            }
            if (c.name == "Results")
                results[c.ref]++;
        }
    EXPECT_EQ(12u, statuses.size());
    EXPECT_EQ(12u, results.size());
    for (const auto &s : statuses) {
        EXPECT_EQ(1, s.second) << s.first;
        EXPECT_EQ(1, results[s.first]) << s.first;
    }
}

// A 25000-byte leaf with no MaxMsgSize from the server: its Results goes out
// in MoreData chunks, the first declaring the whole size, that add up to
// the value.
TEST_P(Replies, ALongValueGoesOutInMoreDataChunks)
{
    std::string value;
    for (int i = 0; value.size() < 25000; ++i)
        value += std::to_string(i % 10);
    e2e::setLeaf("Mod", value);
    serveIn(R"([{"commands": [["Get", "./DevInfo/Mod"]]}])");
    std::vector<std::string> parts = replyParts(20000);
    std::string got;
    std::vector<bool> more;
    std::vector<std::string> sizes;
    for (const std::string &p : parts)
        for (const Command &c : commandsOf(p))
            if (c.name == "Results" && !c.datas.empty()) {
                got += c.datas[0];
                more.push_back(!c.more.empty() && c.more[0]);
                sizes.push_back(c.sizes.empty() ? "" : c.sizes[0]);
            }
    ASSERT_GE(more.size(), 2u);
    EXPECT_TRUE(got == value) << got.size();
    for (size_t i = 0; i < more.size(); ++i) {
        EXPECT_EQ(i + 1 < more.size(), more[i]) << i;
        EXPECT_EQ(i == 0 ? "25000" : "", sizes[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(ServerEncodings, Replies, ::testing::Values("xml", "wbxml"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

// Atomic and Sequence nested 400 deep around a Get (a message of about
// 16 KB): each container and the Get is answered once, over the messages
// the replies need. NoResp on every container changes nothing: the client
// keeps no NoResp of a command and answers every one.
class Nested : public Spanning, public ::testing::WithParamInterface<bool> {};

TEST_P(Nested, EveryContainerIsAnsweredOnce)
{
    e2e::Account a;
    serve(a, std::string("[{\"commands\": [[\"Nest\", 400, ") + (GetParam() ? "true" : "false") +
                 ", [\"Get\", \"./DevInfo/DevId\"]]]}]");
    std::vector<std::string> parts = replyParts(20000);
    EXPECT_GE(parts.size(), 2u) << "the answers fit one message";
    std::map<std::string, int> answered;
    int containers = 0, gets = 0;
    for (const std::string &p : parts) {
        for (const Command &c : commandsOf(p))
            if (c.name == "Status" && (c.cmd == "Atomic" || c.cmd == "Sequence" || c.cmd == "Get")) {
                answered[c.ref]++;
                (c.cmd == "Get" ? gets : containers)++;
                EXPECT_TRUE(c.data == "500" || c.data == "507" || c.data == "215") << c.cmd << " " << c.data;
            }
    }
    EXPECT_EQ(400, containers);
    EXPECT_EQ(1, gets);
    EXPECT_EQ(401u, answered.size());
    for (const auto &e : answered)
        EXPECT_EQ(1, e.second) << e.first;
}

INSTANTIATE_TEST_SUITE_P(NoResp, Nested, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return std::string(i.param ? "On" : "Off"); });

// Server messages the client must not take: each case's Replace of
// ./DevInfo/Lang must (or must not) reach the plug-in, and the session ends
// as the case says.
struct Refusal {
    const char *name;
    std::string packages;
    uintptr_t last; // the error code, or the last status
    uint32_t result, status;
    size_t records;
    std::string lang;   // the leaf's value afterwards
    std::string answer; // in the client's second message, when there is one
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class Refused : public e2e::World, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, TheMessageIsNotTaken)
{
    const Refusal &c = GetParam();
    e2e::Account a;
    serve(a, c.packages);
    EXPECT_EQ(0u, connect());
    uintptr_t last = 0;
    ASSERT_TRUE(waitEnd(60, &last)) << serverOutput() << describe();
    EXPECT_EQ(c.last, last) << std::hex << last << describe();
    std::vector<std::string> r = seen(c.records);
    ASSERT_EQ(c.records, r.size()) << serverOutput();
    if (!c.answer.empty()) {
        EXPECT_TRUE(has(r[1], c.answer)) << r[1];
    }
    EXPECT_EQ(c.lang, e2e::leaf("Lang").substr(0, 8));
    std::string profile;
    EXPECT_TRUE(dmtest::waitFor([&] { return has(profile = storedProfile(), outcome(c.result, c.status)); }))
        << profile;
}

const char kReplaceLang[] = R"(["Replace", ["./DevInfo/Lang", "xx"]])";

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        // The same Replace in a message of this session is taken.
        Refusal{"OwnSessionReplace", std::string("[{\"commands\": [") + kReplaceLang + "]}]", 7, 3, 1, 2, "xx",
                "[\"Status\", \"Replace\", \"200\""},
        // A message whose SessionID is another session's is corrupted: not
        // answered, its Replace not run.
        Refusal{"OtherSessionId",
                std::string(R"([{"commands": [["Get", "./DevInfo/DevId"]]}, {"session_id": "77", "commands": [)") +
                    kReplaceLang + "]}]",
                0x401003B, 6, 2, 2, "", "[\"Results\""},
        // Data beyond the declared maximum object size (40000) is answered 413.
        Refusal{"DataBeyondMaxObjSize", R"([{"commands": [["Fill", "./DevInfo/Lang", 40001]]}])", 7, 3, 1, 2, "",
                "[\"Status\", \"Replace\", \"413\""},
        // A message beyond 4 times the declared MaxMsgSize is not parsed: the
        // session ends with the transport's error, as a network failure.
        Refusal{"MessageBeyondTheBound", R"([{"commands": [["Fill", "./DevInfo/Lang", 100000]]}])", 0x401003C, 2,
                2, 1, "", ""}),
    [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

} // namespace
