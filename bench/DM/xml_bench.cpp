// The XML pull parser against expat (XML_Parse with counting handlers) and
// libxml2's xmlTextReaderRead, in the same run, on a 20 KB SyncML message
// and a 20 MB document. Reported: each side's time and ours/<peer>.
// Hostile tags (many attributes in one tag; many namespace declarations
// with as many prefixed children) run ours and expat in the same iteration
// and report ours/expat, expat's time over ours. The reader variant fetches
// every event's name or text, as the client's readers do, from ours,
// libxml2's reader and expat, taking turns at going first, and reports
// ours/<peer> the same way. Every ratio is above 1 where ours is faster.
#include <benchmark/benchmark.h>

#include <expat.h>
#include <libxml/xmlreader.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../peer_ratio.h"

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
    static const std::string s = syncMl(20 * 1024 * 1024);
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

bool charsetReady(benchmark::State &state)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started)
        state.SkipWithError("charset layer");
    return started;
}

// Events only, the three parsers in one run: ours/<peer> is the peer's time
// over ours (above 1 ours is faster).
template <const std::string &(*Doc)()>
void events(benchmark::State &state)
{
    if (!charsetReady(state))
        return;
    const std::string &doc = Doc();
    benchpeer::Compare(state, [&] { benchmark::DoNotOptimize(ours(doc)); },
                       {{"expat", [&] { benchmark::DoNotOptimize(expat(doc)); }},
                        {"libxml2_reader", [&] { benchmark::DoNotOptimize(libxml2(doc)); }}});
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
    if (!charsetReady(state))
        return;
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
    state.counters["ours/expat"] = oursSeconds > 0 ? expatSeconds / oursSeconds : 0;   // above 1 ours is faster
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

// Every start and end tag's name and every text, fetched as UTF-8 bytes the
// way the client's readers take them; the sum of their lengths is returned
// (or -1 on a refusal) so that nothing of the fetching is optimised away.
long oursFetching(const std::string &doc)
{
    PXML_PullParser *p = nullptr;
    if (PXML_XML_PullParser_createPullParser(0, nullptr, &p) != 0)
        return -1;
    p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(doc.data()), static_cast<uint32_t>(doc.size()),
                                 0);
    long bytes = 0;
    uint32_t ev = 0;
    DM_Status st = 0;
    while ((st = p->ops->next(p, &ev)) == 0 && ev != PXML_END_DOCUMENT) {
        PLang_Char *out = nullptr;
        uint32_t len = 0;
        if (ev == PXML_START_TAG || ev == PXML_END_TAG)
            st = p->ops->getNameBytes(p, &out, &len);
        else if (ev == PXML_TEXT)
            st = p->ops->getTextBytes(p, &out, &len);
        if (st != 0)
            break;
        bytes += len;
        free(out);
    }
    p->ops->destroyPullParser(p);
    return st == 0 ? bytes : -1;
}

// libxml2's reader at its cheapest: names and values it keeps itself.
long libxml2Fetching(const std::string &doc)
{
    xmlTextReaderPtr r = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, 0);
    long bytes = 0;
    int ok = 0;
    while ((ok = xmlTextReaderRead(r)) == 1) {
        const int type = xmlTextReaderNodeType(r);
        const xmlChar *s = nullptr;
        if (type == XML_READER_TYPE_ELEMENT || type == XML_READER_TYPE_END_ELEMENT)
            s = xmlTextReaderConstName(r);
        else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE)
            s = xmlTextReaderConstValue(r);
        if (s != nullptr)
            bytes += static_cast<long>(strlen(reinterpret_cast<const char *>(s)));
        // An empty element is one event in the reader and two in the others.
        if (type == XML_READER_TYPE_ELEMENT && xmlTextReaderIsEmptyElement(r) == 1)
            bytes += static_cast<long>(strlen(reinterpret_cast<const char *>(s)));
    }
    xmlFreeTextReader(r);
    return ok == 0 ? bytes : -1;
}

void XMLCALL onStartName(void *u, const XML_Char *name, const XML_Char **)
{
    *static_cast<long *>(u) += static_cast<long>(strlen(name));
}
void XMLCALL onEndName(void *u, const XML_Char *name) { *static_cast<long *>(u) += static_cast<long>(strlen(name)); }
void XMLCALL onTextBytes(void *u, const XML_Char *, int len) { *static_cast<long *>(u) += len; }

long expatFetching(const std::string &doc)
{
    XML_Parser x = XML_ParserCreate(nullptr);
    long bytes = 0;
    XML_SetUserData(x, &bytes);
    XML_SetElementHandler(x, onStartName, onEndName);
    XML_SetCharacterDataHandler(x, onTextBytes);
    bool ok = XML_Parse(x, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(x);
    return ok ? bytes : -1;
}

// The three in one run, taking turns at going first (on the large document
// the first to read it pays for bringing it into the caches); a side that
// refuses the document stops the benchmark.
template <const std::string &(*Doc)()>
void fetching(benchmark::State &state)
{
    if (!charsetReady(state))
        return;
    const std::string &doc = Doc();
    // A side that refuses the document reports a negative cost.
    auto timed = [](long (*parse)(const std::string &), const std::string &d) {
        return [parse, &d] {
            long got = 0;
            const double us = benchpeer::TimedUs([&] { got = parse(d); });
            benchmark::DoNotOptimize(got);
            return got < 0 ? -1.0 : us;
        };
    };
    benchpeer::CompareMeasured(state, timed(oursFetching, doc),
                               {{"libxml2_reader", timed(libxml2Fetching, doc)}, {"expat", timed(expatFetching, doc)}});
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
BENCHMARK(events<small>)->Name("Syncml20K/events")->UseRealTime();
BENCHMARK(events<large>)->Name("Doc20M/events")->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(fetching<small>)->Name("Syncml20K/reader_fetching")->UseRealTime();
BENCHMARK(fetching<large>)->Name("Doc20M/reader_fetching")->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
