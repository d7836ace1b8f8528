// The WBXML writer against kXML2's WbxmlSerializer in a JVM, each writing
// the same document from events read beforehand (ours by our XML pull
// parser, the peer's by kXML2's XML parser): a 20 KB DM message and a
// document of about 2 MB whose vendor elements have no token and go out as
// literal names through the string table. The two sides run alternately,
// batch by batch, after the JVM has warmed up; reported: each side's time
// per document and speedup = peer time / our time.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "../../DM/tests/xml/xml_events.hpp"
#include "jvm_peer.hpp"
#include "PLang_Charset.h"
#include "PXML_WBStreamWriter.h"

namespace {

// A DM message of about size bytes; with vendor set, each command carries
// elements that no code page knows.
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
        s += vendor ? "<VendorRecord><VendorKey>key " + n + "</VendorKey><VendorValue>value of record " + n +
                          "</VendorValue></VendorRecord>"
                    : "value of node " + n;
        s += "</Data></Item></Results>";
    }
    return s + "<Final/></SyncBody></SyncML>";
}

struct Peer {
    JvmPeer jvm;
    std::string dir, paths[2];
    std::vector<xmlevents::Event> events[2];
    bool ok = false;

    Peer()
    {
        char tmpl[] = "/tmp/wbxmlwbench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        const std::string docs[2] = {message(20 * 1024, false), message(2 * 1024 * 1024, true)};
        for (int i = 0; i < 2; ++i) {
            paths[i] = dir + (i == 0 ? "/small.xml" : "/large.xml");
            std::ofstream(paths[i]) << docs[i];
            if (xmlevents::readEvents(docs[i], events[i]) != 0)
                return;
        }
        ok = jvm.start(std::string(DM_WBXML_PEER) + " wbench dm");
        ok = ok && run(0, 20000) > 0 && run(1, 20) > 0; // warm-up for the JIT
    }
    ~Peer()
    {
        for (const std::string &p : paths)
            if (!p.empty())
                unlink(p.c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }
    double run(int doc, long count) { return jvm.run(paths[doc], count); }
};

Peer &peer()
{
    static Peer p;
    return p;
}

const PLang_UChar kPublicId[] = {'-', '/', '/', 'S', 'Y', 'N', 'C', 'M', 'L', '/', '/', 'D', 'T', 'D', ' ', 'S', 'y',
                                 'n', 'c', 'M', 'L', ' ', '1', '.', '2', '/', '/', 'E', 'N', 0};
const PLang_UChar kRoot[] = {'S', 'y', 'n', 'c', 'M', 'L', 0};

uint32_t writeOnce(const std::vector<xmlevents::Event> &events)
{
    PXML_StreamWriter *w = nullptr;
    PXML_WBStreamWriter_createWBStreamWriter(&w);
    uint8_t *bytes = nullptr;
    uint32_t n = 0;
    w->ops->setOutputSourceBuffer(w, &bytes, &n);
    void *prm = nullptr;
    w->ops->getParameter(w, &prm);
    static_cast<PXML_WBStreamWriter_Params *>(prm)->version = 1;
    static_cast<PXML_WBStreamWriter_Params *>(prm)->languageTableSet = PXML_wbxmlTablesGetDMSyncML12();
    w->ops->writeDTD(w, kRoot, nullptr, kPublicId, nullptr);
    xmlevents::replay(events, w);
    w->ops->writeEndDocument(w);
    w->ops->destroy(w);
    free(bytes);
    return n;
}

void alternate(benchmark::State &state, int doc)
{
    static bool started = PLang_Charset_initCharset() == 0;
    Peer &pr = peer();
    if (!started || !pr.ok) {
        state.SkipWithError("the kXML2 peer did not start");
        return;
    }
    const long batch = doc == 1 ? 10 : 2000;
    double oursNs = 0, peerNs = 0;
    long docs = 0;
    uint32_t size = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(size = writeOnce(pr.events[doc]));
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(ns / 1e9);
        oursNs += ns;
        peerNs += pr.run(doc, batch);
        docs += batch;
    }
    state.counters["wbxml_bytes"] = size;
    state.counters["ours_us_per_doc"] = oursNs / docs / 1e3;
    state.counters["peer_us_per_doc"] = peerNs / docs / 1e3;
    state.counters["speedup"] = peerNs / oursNs;
}

void BM_WbxmlWriteDmMessage(benchmark::State &state) { alternate(state, 0); }
void BM_WbxmlWriteLargeLiteralDocument(benchmark::State &state) { alternate(state, 1); }

BENCHMARK(BM_WbxmlWriteDmMessage)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_WbxmlWriteLargeLiteralDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
