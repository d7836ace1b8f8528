// The XML pull parser against expat (XML_Parse with counting handlers) and
// libxml2's xmlTextReaderRead, in the same run, on a 20 KB SyncML message
// and a 10 MB document. Reported: bytes per second and events per second.
// Hostile tags (many attributes in one tag; many namespace declarations
// with as many prefixed children) run ours and expat in the same iteration
// and report the ratio ours/expat.
#include <benchmark/benchmark.h>

#include <expat.h>
#include <libxml/xmlreader.h>

#include <chrono>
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

// One tag with n attributes.
std::string manyAttributes(int n)
{
    std::string s = "<r";
    for (int i = 0; i < n; ++i)
        s += " a" + std::to_string(i) + "=\"v\"";
    return s + "/>";
}

// n namespace declarations on the root, then n children each using one of
// the prefixes (the oldest first, the worst case of a search from the newest).
std::string manyNamespaces(int n)
{
    std::string s = "<r";
    for (int i = 0; i < n; ++i)
        s += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    s += ">";
    for (int i = 0; i < n; ++i)
        s += "<p" + std::to_string(i) + ":c/>";
    return s + "</r>";
}

// Ours with namespaces as asked and the attribute cap raised to let the
// whole tag through; the status is checked so that a refusal is not timed
// as a fast parse.
long oursHostile(const std::string &doc, bool namespaces)
{
    PXML_PullParser *p = nullptr;
    PXML_XML_PullParser_createPullParser(0, nullptr, &p);
    PXML_PullParserParameter *prm = nullptr;
    p->ops->getParameter(p, &prm);
    prm->namespaces = namespaces ? 1 : 0;
    prm->maxAttributes = 1u << 20;
    p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()), static_cast<uint32_t>(doc.size()),
                                 0);
    long events = 0;
    uint32_t ev = 0;
    DM_Status st = 0;
    while ((st = p->ops->next(p, &ev)) == 0 && ev != PXML_END_DOCUMENT)
        ++events;
    p->ops->destroyPullParser(p);
    return st == 0 ? events : -1;
}

long expatHostile(const std::string &doc, bool namespaces)
{
    XML_Parser x = namespaces ? XML_ParserCreateNS(nullptr, ' ') : XML_ParserCreate(nullptr);
    long events = 0;
    XML_SetUserData(x, &events);
    XML_SetElementHandler(x, onStart, onEnd);
    XML_SetCharacterDataHandler(x, onText);
    bool ok = XML_Parse(x, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(x);
    return ok ? events : -1;
}

template <std::string (*Make)(int), bool Namespaces>
void hostile(benchmark::State &state)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started) {
        state.SkipWithError("charset layer");
        return;
    }
    const std::string doc = Make(static_cast<int>(state.range(0)));
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, expatSeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        long a = oursHostile(doc, Namespaces);
        auto t1 = Clock::now();
        long b = expatHostile(doc, Namespaces);
        auto t2 = Clock::now();
        if (a < 0 || b < 0) {
            state.SkipWithError(a < 0 ? "ours refused the document" : "expat refused the document");
            return;
        }
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        expatSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursSeconds / n * 1e3;
    state.counters["expat_ms"] = expatSeconds / n * 1e3;
    state.counters["ours/expat"] = expatSeconds > 0 ? oursSeconds / expatSeconds : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

} // namespace

BENCHMARK(hostile<manyAttributes, false>)
    ->Name("HostileTag/attributes")
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(hostile<manyNamespaces, true>)
    ->Name("HostileTag/namespaces")
    ->Arg(7500)
    ->Arg(15000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(run<ours, small>)->Name("Syncml20K/PXML_PullParser");
BENCHMARK(run<expat, small>)->Name("Syncml20K/expat");
BENCHMARK(run<libxml2, small>)->Name("Syncml20K/libxml2_reader");
BENCHMARK(run<ours, large>)->Name("Doc10M/PXML_PullParser")->Unit(benchmark::kMillisecond);
BENCHMARK(run<expat, large>)->Name("Doc10M/expat")->Unit(benchmark::kMillisecond);
BENCHMARK(run<libxml2, large>)->Name("Doc10M/libxml2_reader")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
