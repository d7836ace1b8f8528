// A DM server message of 100 Gets (about 20 KB of WBXML) read, run through
// the message adapter and the management engine with a test plug-in that
// answers at once, and the reply written as WBXML (it needs more than one
// message of 20000 bytes, so the server's Alert 1222 asks for each further
// part); against kXML2 in a JVM decoding the same WBXML messages and
// encoding the reply parts' events. The two run
// alternately, batch by batch, after the JVM has warmed up; reported: each
// side's time per round and speedup = peer time / our time.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PDS_IRMAdapter.h"
#include "PDS_ISyncReader.h"
#include "PDS_ISyncWriter.h"
#include "PLang_Charset.h"
#include "PXML_WBStreamWriter.h"
#include "PXML_WBXML_PullParser.h"
#include "dm_doubles.hpp"
#include "jvm_peer.hpp"
#include "me_doubles.hpp"

namespace {

// Together 300 leaves are asked for, the number of results Peer checks the reply against.
const int kGets = 100, kLeaves = 3;

// Names of 31 units (the longest segment taken) whose letters differ from
// name to name: the encoder's string table cannot share them, so the message
// is about 20 KB of WBXML.
std::string name(const char *prefix, uint32_t seed)
{
    // Pads the prefix to 31 letters from a generator seeded by the number, wrapping modulo 2^32.
    // The letter is taken from the upper half of x because the low bits of such a generator repeat
    // quickly. The same seed always gives the same name, which lets the message and the tree be
    // built separately and still match.
    std::string s = prefix;
    uint32_t x = seed * 2654435761u;
    while (s.size() < 31) {
        s += static_cast<char>('a' + (x >> 16) % 26);
        x = x * 1103515245u + 12345u;
    }
    return s;
}

std::string node(int i) { return name("Node", static_cast<uint32_t>(i)); }
// Leaf seeds run from 1000 to 1299 and node seeds from 0 to 99, so no two names share a seed. Leaf
// 1 of node 2 has seed 1007.
std::string leaf(int i, int k) { return name("Parameter", static_cast<uint32_t>(1000 + i * kLeaves + k)); }

std::string serverMessage()
{
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD>"
        "<VerProto>DM/1.2</VerProto><SessionID>1A</SessionID><MsgID>2</MsgID><Target><LocURI>IMEI:004401123456789"
        "</LocURI></Target><Source><LocURI>http://dm.example.com/dm</LocURI></Source></SyncHdr><SyncBody>";
    // Each Get carries three Items, and the command numbers run from 2 to 101.
    for (int i = 0; i < kGets; ++i) {
        s += "<Get><CmdID>" + std::to_string(i + 2) + "</CmdID>";
        for (int k = 0; k < kLeaves; ++k)
            s += "<Item><Target><LocURI>./DevInfo/" + node(i) + "/" + leaf(i, k) + "</LocURI></Target></Item>";
        s += "</Get>";
    }
    return s + "<Final/></SyncBody></SyncML>";
}

// The same bytes ask for every further part, so the message number stays 3 however many parts
// follow.
std::string nextMessageAlert()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2"
           "</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1A</SessionID><MsgID>3</MsgID><Target><LocURI>"
           "IMEI:004401123456789</LocURI></Target><Source><LocURI>http://dm.example.com/dm</LocURI></Source>"
           "</SyncHdr><SyncBody><Alert><CmdID>1</CmdID><Data>1222</Data></Alert><Final/></SyncBody></SyncML>";
}

// A reply part without the Final flag means that more parts are to be fetched with the alert.
bool isFinal(PDS_ISyncMsg *m)
{
    uint8_t f = 0;
    PDS_ISyncBody_getFinal(m->SyncBody, &f);
    return f != 0;
}

// Builds the tree the server message asks about: DevInfo, 100 nodes below it and three leaves
// under each. The names come from node() and leaf() as in serverMessage(); if the two loops
// differed, the Gets would address nodes the plug-in does not describe.
void describeTree()
{
    std::vector<PDS_VP_DMDFNode *> nodes;
    for (int i = 0; i < kGets; ++i) {
        std::vector<PDS_VP_DMDFNode *> leaves;
        for (int k = 0; k < kLeaves; ++k)
            leaves.push_back(metest::desc(leaf(i, k).c_str(), PDS_ME_CMD_GET, 3));
        nodes.push_back(metest::desc(node(i).c_str(), PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE, leaves, 0, nullptr));
    }
    metest::PluginScript s;
    s.root = metest::desc("DevInfo", PDS_ME_CMD_GET, PDS_ME_FORMAT_NODE, nodes, 0, nullptr);
    s.quiet = true;
    metest::sec().quiet = true;
    metest::setPlugin(0x5010001, s);
}

// Decodes one WBXML message with the DM SyncML 1.2 token tables. The parser and the stack live
// only for this call, while the message is handed to the caller.
PDS_ISyncMsg *readMessage(const std::string &doc)
{
    PXML_PullParser *p = nullptr;
    PXML_WBXML_PullParser_createPullParser(0, nullptr, PXML_wbxmlTablesGetDMSyncML12(), &p);
    p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()), static_cast<uint32_t>(doc.size()), 0);
    PDS_ISyncReaderContext ctx = {};
    ctx.parser = p;
    PUtil_LLStack_createLLStack(nullptr, nullptr, &ctx.stack);
    PDS_ISyncReader_parseMessage(&ctx);
    PUtil_LLStack_destroyLLStack(ctx.stack);
    p->ops->destroyPullParser(p);
    return ctx.message;
}

// Encodes a message as XML or WBXML. The message stays the caller's: the same reply is written
// more than once and destroyed afterwards.
std::string write(PDS_ISyncMsg *m, bool xml)
{
    PXML_StreamWriter *w = nullptr;
    if (xml)
        PXML_StreamWriter_createStreamWriter(&w);
    else
        PXML_WBStreamWriter_createWBStreamWriter(&w);
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    // The writer is given the addresses of these two variables, not a buffer. They are read after
    // it is destroyed, and the bytes are freed here.
    w->ops->setOutputSourceBuffer(w, &bytes, &length);
    PDS_ISyncWriterContext ctx = {xml ? PDS_SYNCML_ENCODING_XML : 2u, 0, w, m};
    PDS_ISyncWriter_writeMessage(&ctx);
    w->ops->destroy(w);
    std::string out(reinterpret_cast<char *>(bytes), length);
    free(bytes);
    return out;
}

struct Session {
    // Only the addresses of these two are used, as the service and session arguments below.
    int service = 0, session = 0;
    PDS_IME *me = nullptr;
    PDS_IRMAdapter *rma = nullptr;
    Session()
    {
        PDS_ME_createMEInstance(&service, reinterpret_cast<const PLang_UChar *>(u"srv"), &me);
        PDS_RMAdapter_createRMA(reinterpret_cast<PDS_ISession *>(&session), me, nullptr, &rma);
    }
    ~Session()
    {
        // Reverse order of creation, since the adapter was given the engine.
        PDS_IRMAdapter_destroyRMA(rma);
        PDS_IME_destroyMEInstance(me);
    }
    // The reply to the message, or null.
    PDS_ISyncMsg *answer(const std::string &wbxml)
    {
        PDS_ISyncMsg *in = readMessage(wbxml), *out = nullptr;
        PDS_ISyncMsg_createMessage(&out);
        // This can return with the engine still running. The loop below then sends continue
        // events, at most eight, so an engine that never leaves that state cannot hang the
        // benchmark.
        PDS_IRMAdapter_processMessage(rma, in, out);
        // The plug-in has answered inside handleRequest; its continuation.
        for (int i = 0; i < 8 && PDS_IRMAdapter_getState(rma) == PDS_RMA_ENGINE_RUNNING; ++i)
            PDS_IME_handleEvent(me, PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, PDS_ME_EVT_CONTINUE, 0));
        // Emptied on every call, so that nothing recorded in one round carries over into the
        // thousands that follow.
        metest::journal().clear();
        metest::requests().clear();
        return metest::takeReply();
    }
};

// One round of ours: the message and the follow-up alerts read, run and
// every reply part written; the reply's WBXML bytes.
size_t round(Session &s, const std::string &wbxml, const std::string &alert)
{
    size_t n = 0;
    PDS_ISyncMsg *reply = s.answer(wbxml);
    // Sixteen parts is the upper limit, so a reply that never becomes final still ends the round.
    for (int part = 0; reply != nullptr && part < 16; ++part) {
        n += write(reply, false).size();
        // Read before the part is destroyed. A final part ends the loop through a null reply, any
        // other is followed by the alert.
        bool done = isFinal(reply);
        PDS_ISyncMsg_destroyMsg(reply);
        reply = done ? nullptr : s.answer(alert);
    }
    // Still set only when the loop stopped at the limit of sixteen parts.
    PDS_ISyncMsg_destroyMsg(reply);
    return n;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Holds the input files and two JVM processes, one decoding and one encoding. The constructor runs
// our engine once to get the reply parts the encoder works on. Until everything has succeeded ok
// stays false, also on the early returns.
struct Peer {
    JvmPeer reader, writer;
    std::string dir, message, messagePath, alert, alertPath;
    std::vector<std::string> partPaths;
    size_t replyXmlBytes = 0, results = 0;
    bool ok = false;

    Peer()
    {
        char tmpl[] = "/tmp/mebench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        // Each temporary stream is closed at the end of its statement, so the files are complete
        // before the command below reads them.
        std::ofstream(dir + "/server.xml") << serverMessage();
        std::ofstream(dir + "/alert.xml") << nextMessageAlert();
        messagePath = dir + "/server.wbxml";
        alertPath = dir + "/alert.wbxml";
        if (system((std::string(DM_WBXML_PEER) + " encode dm " + dir + "/server.xml " + messagePath + " " + dir +
                    "/alert.xml " + alertPath)
                       .c_str()) != 0)
            return;
        message = slurp(messagePath);
        alert = slurp(alertPath);
        Session s;
        PDS_ISyncMsg *reply = s.answer(message);
        for (int part = 0; reply != nullptr && part < 16; ++part) {
            // Commands are summed over all parts and must come to 300, one for each leaf asked
            // for. Otherwise the two sides would not be handling the full reply.
            results += reply->SyncBody->commandList != nullptr ? reply->SyncBody->commandList->size : 0;
            std::string xml = write(reply, true);
            replyXmlBytes += xml.size();
            partPaths.push_back(dir + "/reply" + std::to_string(part) + ".xml");
            std::ofstream(partPaths.back()) << xml;
            // A copy of each reply part in both encodings, for comparing the
            // replies of two builds byte for byte.
            if (const char *dump = getenv("ME_BENCH_DUMP")) {
                std::string base = std::string(dump) + "/reply" + std::to_string(part);
                std::ofstream(base + ".xml", std::ios::binary) << xml;
                std::ofstream(base + ".wbxml", std::ios::binary) << write(reply, false);
            }
            bool done = isFinal(reply);
            PDS_ISyncMsg_destroyMsg(reply);
            reply = done ? nullptr : s.answer(alert);
        }
        PDS_ISyncMsg_destroyMsg(reply);
        ok = results == kGets * kLeaves && reader.start(std::string(DM_WBXML_PEER) + " bench dm") &&
             writer.start(std::string(DM_WBXML_PEER) + " wbench dm");
        // Warms up the JVMs with 20000 runs on every file. A process that fails to answer gives -1
        // and clears ok.
        ok = ok && reader.run(messagePath, 20000) > 0 && reader.run(alertPath, 20000) > 0;
        for (const std::string &p : partPaths)
            ok = ok && writer.run(p, 20000) > 0;
    }
    ~Peer()
    {
        if (!dir.empty())
            system(("rm -rf " + dir).c_str());
    }
    // Nanoseconds of the peer for count rounds.
    double run(long count)
    {
        // Matches the work of round(): the server message once, the alert once for each part after
        // the first, and every part written once. With three parts and count 200 that is 200, 400
        // and three times 200 runs.
        double ns = reader.run(messagePath, count) + reader.run(alertPath, count * (partPaths.size() - 1));
        for (const std::string &p : partPaths)
            ns += writer.run(p, count);
        return ns;
    }
};

void BM_ManagementEngineGets(benchmark::State &state)
{
    // The order of these statics matters: the charset and the tree must be ready before Peer,
    // whose constructor already runs a session. Being static, they are set up once even when the
    // framework calls this function again to settle the iteration count, so the JVMs are started
    // and warmed only once.
    static bool started = PLang_Charset_initCharset() == 0;
    static std::string root = dmtest::makeRoot();
    static bool described = (metest::reset(), describeTree(), true);
    static Peer pr;
    if (!started || !described || !pr.ok) {
        state.SkipWithError("the kXML2 peer did not start or the engine gave no reply");
        return;
    }
    Session s;
    const long batch = 200;
    double oursNs = 0, peerNs = 0;
    long rounds = 0;
    size_t replyBytes = 0;
    for (auto _ : state) {
        // The clock covers our batch alone. The peer runs the same number of rounds right after
        // it, so changes in machine load reach both sides.
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < batch; ++i)
            replyBytes = round(s, pr.message, pr.alert);
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        // Passed in seconds. One iteration is a batch of 200 rounds, so the time the framework
        // prints is 200 times ours_us_per_round.
        state.SetIterationTime(ns / 1e9);
        oursNs += ns;
        peerNs += pr.run(batch);
        rounds += batch;
    }
    state.counters["server_wbxml_bytes"] = static_cast<double>(pr.message.size());
    state.counters["reply_xml_bytes"] = static_cast<double>(pr.replyXmlBytes);
    state.counters["reply_wbxml_bytes"] = static_cast<double>(replyBytes);
    state.counters["reply_parts"] = static_cast<double>(pr.partPaths.size());
    // Nanoseconds to microseconds per round: a batch of 200 that takes 100 ms gives 1e8 / 200 /
    // 1e3 = 500.
    state.counters["ours_us_per_round"] = oursNs / rounds / 1e3;
    state.counters["peer_us_per_round"] = peerNs / rounds / 1e3;
    state.counters["speedup"] = peerNs / oursNs;
}

// The minimum of two seconds counts only the manual time, that is our side; the peer's batches
// lengthen the run beyond it.
BENCHMARK(BM_ManagementEngineGets)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
