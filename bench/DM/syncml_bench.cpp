// A DM server message of 20 KB read from WBXML into message objects, and an
// 8 KB client reply written as WBXML, against kXML2 in a JVM reading the
// same WBXML (every event with its name and text) and writing the reply's
// events with its WbxmlSerializer. The two run alternately, batch by batch,
// after the JVM has warmed up; reported: each side's time per round and
// speedup = peer time / our time.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PDS_ISyncReader.h"
#include "PDS_ISyncWriter.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "PXML_WBStreamWriter.h"
#include "PXML_WBXML_PullParser.h"
#include "jvm_peer.hpp"

namespace {

// Grows the body with Replace commands until it is within 200 bytes of target, so the result can
// end slightly above or below it. The subtraction is unsigned, so target must not be under 200.
std::string serverMessage(size_t target)
{
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD>"
        "<VerProto>DM/1.2</VerProto><SessionID>1A</SessionID><MsgID>1</MsgID><Target><LocURI>IMEI:004401123456789"
        "</LocURI></Target><Source><LocURI>http://dm.example.com/dm</LocURI></Source><Cred><Meta><Format "
        "xmlns=\"syncml:metinf\">b64</Format><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type></Meta><Data>"
        "Zm9vYmFyYmF6cXV4</Data></Cred></SyncHdr><SyncBody><Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0"
        "</CmdRef><Cmd>SyncHdr</Cmd><Data>212</Data></Status>";
    // Ids start at 2 because the Status above already uses CmdID 1.
    for (int id = 2; s.size() < target - 200; ++id)
        s += "<Replace><CmdID>" + std::to_string(id) + "</CmdID><Item><Target><LocURI>./DevDetail/Ext/Conf/Node" +
             std::to_string(id) + "</LocURI></Target><Meta><Format xmlns='syncml:metinf'>chr</Format>"
             "<Type xmlns='syncml:metinf'>text/plain</Type></Meta><Data>value for node " + std::to_string(id) +
             "</Data></Item></Replace>";
    s += "<Final/></SyncBody></SyncML>";
    return s;
}

// Widens each byte to one UTF-16 unit without decoding UTF-8, so only ASCII input gives the right
// text.
PLang_UString text(const std::string &s)
{
    std::u16string w(s.begin(), s.end());
    PLang_UString out = nullptr;
    PLang_UString_copy(reinterpret_cast<const PLang_UChar *>(w.c_str()), PLANG_TO_END, &out);
    return out;
}

PDS_ICommand *status(int id, int ref)
{
    PDS_ICommand *c = nullptr;
    PDS_ISyncMsg_createCommand(PDS_CMD_STATUS, &c);
    PDS_ICommand_setCmdID(c, text(std::to_string(id)));
    PDS_ICommand_setMsgRef(c, text("1"));
    PDS_ICommand_setCmdRef(c, text(std::to_string(ref)));
    PDS_ICommand_setCmd(c, text("Replace"));
    PDS_ICommand_setData(c, text("200"));
    return c;
}

// A reply of Status commands, about 8 KB as indented XML.
PDS_ISyncMsg *reply()
{
    PDS_ISyncMsg *m = nullptr;
    PDS_ISyncMsg_createMessage(&m);
    m->SyncHdr->VerDTD = text("1.2");
    m->SyncHdr->VerProto = text("DM/1.2");
    m->SyncHdr->SessionID = text("1A");
    m->SyncHdr->MsgID = text("2");
    // CmdRef runs one ahead of CmdID: the server's Replace commands begin at CmdID 2, so status 1
    // answers command 2 and status 40 answers command 41.
    for (int i = 1; i <= 40; ++i)
        PDS_ISyncBody_addCommand(m->SyncBody, status(i, i + 1));
    PDS_ISyncBody_setFinal(m->SyncBody, 1);
    return m;
}

// Serialises m in either form and leaves it alive; destroying it remains the caller's job.
std::string write(PDS_ISyncMsg *m, bool xml)
{
    PXML_StreamWriter *w = nullptr;
    if (xml)
        PXML_StreamWriter_createStreamWriter(&w);
    else
        PXML_WBStreamWriter_createWBStreamWriter(&w);
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    // The writer is given the addresses of these two locals, so they must stay in scope until it
    // is destroyed.
    w->ops->setOutputSourceBuffer(w, &bytes, &length);
    // The encoding and the writer object are both picked by xml and have to agree.
    PDS_ISyncWriterContext ctx = {xml ? PDS_SYNCML_ENCODING_XML : 2u, 0, w, m};
    PDS_ISyncWriter_writeMessage(&ctx);
    w->ops->destroy(w);
    // Copied by length, since WBXML may contain zero bytes; the buffer itself is released with
    // free().
    std::string out(reinterpret_cast<char *>(bytes), length);
    free(bytes);
    return out;
}

size_t readMessage(const std::string &doc)
{
    PXML_PullParser *p = nullptr;
    PXML_WBXML_PullParser_createPullParser(0, nullptr, PXML_wbxmlTablesGetDMSyncML12(), &p);
    p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()), static_cast<uint32_t>(doc.size()), 0);
    // Zeroed so that message is null unless the parse sets it, which the test below relies on.
    PDS_ISyncReaderContext ctx = {};
    ctx.parser = p;
    PUtil_LLStack_createLLStack(nullptr, nullptr, &ctx.stack);
    PDS_ISyncReader_parseMessage(&ctx);
    // Yields 0 when there is no message or no list.
    size_t n = ctx.message != nullptr && ctx.message->SyncBody->statusList != nullptr
                   ? ctx.message->SyncBody->statusList->size
                   : 0;
    PDS_ISyncMsg_destroyMsg(ctx.message);
    PUtil_LLStack_destroyLLStack(ctx.stack);
    p->ops->destroyPullParser(p);
    return n;
}

struct Peer {
    JvmPeer reader, writer;
    std::string dir, message, messagePath, replyXmlPath;
    size_t replyXmlBytes = 0;
    bool ok = false;

    Peer()
    {
        // mkdtemp fills in the name in place, so this has to be a writable array.
        char tmpl[] = "/tmp/syncmlbench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the peer process opens it.
        std::ofstream(dir + "/server.xml") << serverMessage(20 * 1024);
        messagePath = dir + "/server.wbxml";
        if (system((std::string(DM_WBXML_PEER) + " encode dm " + dir + "/server.xml " + messagePath).c_str()) != 0)
            return;
        std::ifstream in(messagePath, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        message = ss.str();
        PDS_ISyncMsg *m = reply();
        // The same reply as XML, from which the peer's writer takes its events, so both sides
        // write the same content.
        std::string xml = write(m, true);
        PDS_ISyncMsg_destroyMsg(m);
        replyXmlBytes = xml.size();
        replyXmlPath = dir + "/reply.xml";
        std::ofstream(replyXmlPath) << xml;
        ok = reader.start(std::string(DM_WBXML_PEER) + " bench dm") &&
             writer.start(std::string(DM_WBXML_PEER) + " wbench dm");
        // Our reader is checked first, so a bad parse skips the long warm-up. Each warm-up run
        // must also report a positive time, or ok ends up false.
        ok = ok && readMessage(message) > 50 && reader.run(messagePath, 20000) > 0 && writer.run(replyXmlPath, 20000) > 0;
    }
    ~Peer()
    {
        // dir stays empty if mkdtemp failed, and then nothing is removed.
        if (!dir.empty())
            system(("rm -rf " + dir).c_str());
    }
};

void BM_SyncMLReadAndReply(benchmark::State &state)
{
    // Must come before pr, whose constructor already builds, writes and parses messages. Both are
    // static, so repeated calls by the library reuse the same warmed-up JVMs.
    static bool started = PLang_Charset_initCharset() == 0;
    static Peer pr;
    if (!started || !pr.ok) {
        state.SkipWithError("the kXML2 peer did not start");
        return;
    }
    const long batch = 1000;
    double oursNs = 0, peerNs = 0;
    long rounds = 0;
    size_t replyBytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < batch; ++i) {
            benchmark::DoNotOptimize(readMessage(pr.message));
            // Building and destroying the reply count towards our time, along with the writing.
            PDS_ISyncMsg *m = reply();
            replyBytes = write(m, false).size();
            PDS_ISyncMsg_destroyMsg(m);
        }
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        // Only our share is handed to the library, in seconds; the peer's run below stays outside
        // it. One iteration is a whole batch, so the library's own time column covers 1000 rounds.
        state.SetIterationTime(ns / 1e9);
        oursNs += ns;
        peerNs += pr.reader.run(pr.messagePath, batch) + pr.writer.run(pr.replyXmlPath, batch);
        rounds += batch;
    }
    state.counters["server_wbxml_bytes"] = static_cast<double>(pr.message.size());
    state.counters["reply_xml_bytes"] = static_cast<double>(pr.replyXmlBytes);
    state.counters["reply_wbxml_bytes"] = static_cast<double>(replyBytes);
    // Nanoseconds to microseconds per round: one batch taking 50 ms gives 5e7 / 1000 / 1e3 = 50.
    state.counters["ours_us_per_round"] = oursNs / rounds / 1e3;
    state.counters["peer_us_per_round"] = peerNs / rounds / 1e3;
    state.counters["speedup"] = peerNs / oursNs;
}

BENCHMARK(BM_SyncMLReadAndReply)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
