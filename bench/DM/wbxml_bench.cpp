// The WBXML pull parser against kXML2's WbxmlParser in a JVM, on the same
// bytes: the WBXML form (made by the peer) of a 20 KB DM message and of a
// document of about 2 MB. Each side pulls every event with the getters a
// SyncML reader uses (names of tags, text). The two run alternately, batch
// by batch, after the JVM has warmed up; reported: each side's time per
// document and speedup = peer time / our time. The LentNames runs take
// names as the SyncML reader does: lent where they can be, not copied.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "PLang_Charset.h"
#include "PXML_WBXML_PullParser.h"
#include "jvm_peer.hpp"

namespace {

std::string dmMessage(size_t target)
{
    std::string s =
        "<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>"
        "<SessionID>1A</SessionID><MsgID>1</MsgID><Target><LocURI>IMEI:004401123456789</LocURI></Target>"
        "<Source><LocURI>http://dm.example.com/dm</LocURI></Source><Cred><Meta><Format xmlns=\"syncml:metinf\">"
        "b64</Format><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type></Meta><Data>Zm9vYmFyYmF6cXV4</Data>"
        "</Cred></SyncHdr><SyncBody>";
    for (int id = 1; s.size() < target - 200; ++id)
        s += "<Replace><CmdID>" + std::to_string(id) + "</CmdID><Item><Target><LocURI>./DevDetail/Ext/Conf/Node" +
             std::to_string(id) + "</LocURI></Target><Meta><Format xmlns='syncml:metinf'>chr</Format>"
             "<Type xmlns='syncml:metinf'>text/plain</Type></Meta><Data>value for node " + std::to_string(id) +
             "</Data></Item></Replace>";
    s += "<Final/></SyncBody></SyncML>";
    return s;
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The peer: one JVM answering "FILE COUNT" with the nanoseconds it took.
struct Peer {
    JvmPeer jvm;
    std::string dir;
    std::string small, large;   // WBXML bytes
    std::string smallPath, largePath;
    bool ok = false;

    Peer()
    {
        char tmpl[] = "/tmp/wbxmlbench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        std::ofstream(dir + "/small.xml") << dmMessage(20 * 1024);
        std::ofstream(dir + "/large.xml") << dmMessage(6 * 1024 * 1024);
        smallPath = dir + "/small.wbxml";
        largePath = dir + "/large.wbxml";
        std::string encode = std::string(DM_WBXML_PEER) + " encode dm " + dir + "/small.xml " + smallPath + " " +
                             dir + "/large.xml " + largePath;
        if (system(encode.c_str()) != 0)
            return;
        small = readAll(smallPath);
        large = readAll(largePath);
        ok = jvm.start(std::string(DM_WBXML_PEER) + " bench dm");
        // Warm-up: let the JIT compile the parser on both documents.
        ok = ok && run(smallPath, 20000) > 0 && run(largePath, 20) > 0;
    }
    ~Peer()
    {
        if (!dir.empty())
            system(("rm -rf " + dir).c_str());
    }
    // Nanoseconds for count parses, or -1.
    double run(const std::string &path, long count) { return jvm.run(path, count); }
};

Peer &peer()
{
    static Peer p;
    return p;
}

// With lentNames, names are taken as the SyncML reader takes them: lent
// without a copy where the parser can (getName otherwise).
long drain(const std::string &doc, bool lentNames)
{
    PXML_PullParser *p = nullptr;
    PXML_WBXML_PullParser_createPullParser(0, nullptr, PXML_wbxmlTablesGetDMSyncML12(), &p);
    p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()), static_cast<uint32_t>(doc.size()),
                                 0);
    long sum = 0;
    uint32_t ev = 0;
    while (p->ops->next(p, &ev) == 0 && ev != PXML_END_DOCUMENT) {
        if ((ev == PXML_START_TAG || ev == PXML_END_TAG) && lentNames) {
            const PLang_Char *lent = nullptr;
            uint32_t n = 0;
            // The peer adds getName().length(), a field of the name it holds;
            // the lent length is the same figure without touching the name.
            if (PXML_WBXML_PullParser_peekASCIIName(p, &lent, &n) == 0 && lent != nullptr) {
                sum += n;
                continue;
            }
        }
        if (ev == PXML_START_TAG || ev == PXML_END_TAG) {
            PLang_UChar *name = nullptr;
            p->ops->getName(p, &name);
            sum += name != nullptr ? name[0] : 0;
            free(name);
        } else if (ev == PXML_TEXT) {
            PLang_Char *text = nullptr;
            uint32_t n = 0;
            p->ops->getTextBytes(p, &text, &n);
            sum += n;
            free(text);
        }
    }
    p->ops->destroyPullParser(p);
    return sum;
}

void alternate(benchmark::State &state, bool isLarge, bool lentNames)
{
    static bool started = PLang_Charset_initCharset() == 0;
    Peer &pr = peer();
    if (!started || !pr.ok) {
        state.SkipWithError("the kXML2 peer did not start");
        return;
    }
    const std::string &doc = isLarge ? pr.large : pr.small;
    const std::string &path = isLarge ? pr.largePath : pr.smallPath;
    const long batch = isLarge ? 10 : 2000;
    double oursNs = 0, peerNs = 0;
    long docs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(drain(doc, lentNames));
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(ns / 1e9);
        oursNs += ns;
        peerNs += pr.run(path, batch);
        docs += batch;
    }
    state.counters["wbxml_bytes"] = static_cast<double>(doc.size());
    state.counters["ours_us_per_doc"] = oursNs / docs / 1e3;
    state.counters["peer_us_per_doc"] = peerNs / docs / 1e3;
    state.counters["speedup"] = peerNs / oursNs;
    state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * docs);
}

void BM_WbxmlDmMessage(benchmark::State &state) { alternate(state, false, false); }
void BM_WbxmlLargeDocument(benchmark::State &state) { alternate(state, true, false); }
void BM_WbxmlDmMessageLentNames(benchmark::State &state) { alternate(state, false, true); }
void BM_WbxmlLargeDocumentLentNames(benchmark::State &state) { alternate(state, true, true); }

BENCHMARK(BM_WbxmlDmMessage)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_WbxmlLargeDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WbxmlDmMessageLentNames)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_WbxmlLargeDocumentLentNames)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

