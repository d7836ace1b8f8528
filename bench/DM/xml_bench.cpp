// The XML pull parser against expat (XML_Parse with counting handlers) and
// libxml2's xmlTextReaderRead, in the same run, on a 20 KB SyncML message
// and a 10 MB document. Reported: bytes per second and events per second.
#include <benchmark/benchmark.h>

#include <expat.h>
#include <libxml/xmlreader.h>

#include <string>

#include "PLang_Charset.h"
#include "PXML_PullParser.h"

namespace {

std::string syncMl(size_t target)
{
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SyncML xmlns=\"SYNCML:SYNCML1.2\">\r\n<SyncHdr>"
        "<VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1A</SessionID><MsgID>1</MsgID>"
        "<Target><LocURI>IMEI:004401123456789</LocURI></Target><Source><LocURI>http://dm.example.com/dm"
        "</LocURI></Source><Cred><Meta><Format xmlns=\"syncml:metinf\">b64</Format><Type xmlns=\"syncml:metinf\">"
        "syncml:auth-md5</Type></Meta><Data>Zm9vYmFyYmF6cXV4</Data></Cred></SyncHdr>\r\n<SyncBody>\r\n";
    for (int id = 1; s.size() < target - 200; ++id)
        s += "<Replace><CmdID>" + std::to_string(id) +
             "</CmdID><Item><Target><LocURI>./DevDetail/Ext/Conf/Node" + std::to_string(id) +
             "</LocURI></Target><Meta><Format xmlns='syncml:metinf'>chr</Format><Type xmlns='syncml:metinf'>"
             "text/plain</Type></Meta><Data>value &amp; more text for node " + std::to_string(id) +
             "</Data></Item></Replace>\r\n";
    s += "<Final/></SyncBody></SyncML>\r\n";
    return s;
}

const std::string &small()
{
    static const std::string s = syncMl(20 * 1024);
    return s;
}

const std::string &large()
{
    static const std::string s = syncMl(10 * 1024 * 1024);
    return s;
}

long ours(const std::string &doc)
{
    PXML_PullParser *p = nullptr;
    PXML_XML_PullParser_createPullParser(0, nullptr, &p);
    p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()), static_cast<uint32_t>(doc.size()),
                                 0);
    long events = 0;
    uint32_t ev = 0;
    while (p->ops->next(p, &ev) == 0 && ev != PXML_END_DOCUMENT)
        ++events;
    p->ops->destroyPullParser(p);
    return events;
}

void XMLCALL onStart(void *u, const XML_Char *, const XML_Char **) { ++*static_cast<long *>(u); }
void XMLCALL onEnd(void *u, const XML_Char *) { ++*static_cast<long *>(u); }
void XMLCALL onText(void *u, const XML_Char *, int) { ++*static_cast<long *>(u); }

long expat(const std::string &doc)
{
    XML_Parser x = XML_ParserCreate(nullptr);
    long events = 0;
    XML_SetUserData(x, &events);
    XML_SetElementHandler(x, onStart, onEnd);
    XML_SetCharacterDataHandler(x, onText);
    XML_Parse(x, doc.data(), static_cast<int>(doc.size()), 1);
    XML_ParserFree(x);
    return events;
}

long libxml2(const std::string &doc)
{
    xmlTextReaderPtr r = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, 0);
    long events = 0;
    while (xmlTextReaderRead(r) == 1)
        ++events;
    xmlFreeTextReader(r);
    return events;
}

template <long (*Parse)(const std::string &), const std::string &(*Doc)()>
void run(benchmark::State &state)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started) {
        state.SkipWithError("charset layer");
        return;
    }
    const std::string &doc = Doc();
    long events = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(events = Parse(doc));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(run<ours, small>)->Name("Syncml20K/PXML_PullParser");
BENCHMARK(run<expat, small>)->Name("Syncml20K/expat");
BENCHMARK(run<libxml2, small>)->Name("Syncml20K/libxml2_reader");
BENCHMARK(run<ours, large>)->Name("Doc10M/PXML_PullParser")->Unit(benchmark::kMillisecond);
BENCHMARK(run<expat, large>)->Name("Doc10M/expat")->Unit(benchmark::kMillisecond);
BENCHMARK(run<libxml2, large>)->Name("Doc10M/libxml2_reader")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
