// The download manager on the DM thread against nginx and a Python server
// that misbehaves on purpose: whole downloads checked by sha256, a resume
// after the process was killed (the Range nginx saw in its access log), the
// refused replies, validation, the resume record read by Python, the
// install notification as the server received it, abort and suspend.
#include "PDS_DMIVLayerDevInfo.h"
#include "PDS_DldMgr.h"
#include "PIO_File.h"
#include "dl_util.hpp"
#include "dl_fixture.hpp"

#include <fcntl.h>
#include <random>
#include <sys/stat.h>

// The adaptor's free space as the test sets it (0: the file system's); the
// test binary is linked with --wrap for it, as no machine here has less
// free space than a descriptor can announce.
std::atomic<uint64_t> gFreeSpace{0};
extern "C" uint64_t __real_PDS_FOTAAdaptor_getAvailableSize(void);
extern "C" uint64_t __wrap_PDS_FOTAAdaptor_getAvailableSize(void)
{
    return gFreeSpace != 0 ? gFreeSpace.load() : __real_PDS_FOTAAdaptor_getAvailableSize();
}

namespace {

using httptest::readFile;
using httptest::writeFile;
using socktest::Peer;
using socktest::waitFor;

struct Event {
    uint32_t type = 0, reason = 0, downloaded = 0, total = 0;
    std::string path, name;
};

std::mutex gLock;
std::vector<Event> gEvents;

std::string narrow(const PLang_UChar *u)
{
    std::string s;
    for (; u != nullptr && *u != 0; ++u)
        s.push_back(static_cast<char>(*u));
    return s;
}

std::vector<PLang_UChar> wide(const std::string &s)
{
    std::vector<PLang_UChar> u(s.begin(), s.end());
    u.push_back(0);
    return u;
}

DM_Status dlOwner(void *, uint32_t type, PDS_DldRespRecord *r)
{
    Event e;
    e.type = type;
    e.reason = r->failReason;
    e.downloaded = r->downloadedLength;
    e.total = r->totalLength;
    e.path = narrow(r->filePath);
    free(r->filePath);
    if (r->summary != nullptr) {
        e.name = r->summary->name != nullptr ? r->summary->name : "";
        free(r->summary);
    }
    std::lock_guard<std::mutex> g(gLock);
    gEvents.push_back(e);
    return 0;
}

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, 0);
    for (char &c : s)
        c = static_cast<char>(gen());
    return s;
}

std::string sha256(const std::string &path)
{
    std::string out = dmtest::commandOutput("sha256sum '" + path + "' 2>/dev/null");
    return out.substr(0, out.find(' '));
}

std::string descriptor(const std::string &objectUri, uint64_t size, const std::string &notify = "")
{
    return "<?xml version=\"1.0\"?>\n<media xmlns=\"http://www.openmobilealliance.org/xmlns/dd\">\n"
           "<type>application/octet-stream</type>\n<objectURI>" +
           objectUri + "</objectURI>\n<size>" + std::to_string(size) + "</size>\n<name>Firmware 7</name>\n" +
           (notify.empty() ? "" : "<installNotifyURI>" + notify + "</installNotifyURI>\n") + "</media>\n";
}

using dltest::DlNginx;

class DldMgr : public socktest::SocketWorld {
protected:
    void SetUp() override
    {
        SocketWorld::SetUp();
        saved_ = g_dmhttp_timings;
        savedExchange_ = g_dmhttp_exchangeMs;
        g_dmhttp_timings = {3000, 3000, 3000, 3000, 3000};
        // The device information behind the User-Agent line.
        onDm([] { ASSERT_EQ(0u, PDS_DMIVLayer_storeDevDetails()); });
        {
            std::lock_guard<std::mutex> g(gLock);
            gEvents.clear();
        }
        dir_ = root_ + "/peers";
        mkdir(dir_.c_str(), 0700);
        mkdir((dir_ + "/files").c_str(), 0700);
        PLang_Char *data = nullptr;
        ASSERT_EQ(0u, PIO_DataDir_getPath("", &data));
        dataDir_ = data;
        free(data);
        PIO_File_mkdir_Ex(dataDir_.c_str());
    }
    void TearDown() override
    {
        if (dm_ != nullptr)
            onDm([this] { PDS_DldMgr_destroyIns(dm_); });
        // Deferred calls of the destroyed manager drain before the thread stops.
        onDm([] {});
        g_dmhttp_timings = saved_;
        g_dmhttp_exchangeMs = savedExchange_;
        onDm([] { PDS_DMIVLayer_clearDevDetails(); });
        gFreeSpace = 0;
        SocketWorld::TearDown();
    }

    std::string data(const char *name) const { return dataDir_ + name; }
    // One case of a table: no events seen, no download files.
    void freshCase()
    {
        {
            std::lock_guard<std::mutex> g(gLock);
            gEvents.clear();
            seen_ = 0;
        }
        PDS_DldMgr_deleteFile();
    }
    bool present(const char *name) const { return access(data(name).c_str(), F_OK) == 0; }

    Peer startPeer() { return Peer({"python3", DM_DL_PEER, dir_ + "/files"}, "PORT "); }
    std::string peerUrl(const Peer &p, const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(p.port()) + path;
    }

    DM_Status start(const std::string &url)
    {
        DM_Status st = 1;
        auto u = wide(url);
        onDm([&] {
            if (dm_ == nullptr) {
                ASSERT_EQ(0u, PDS_DldMgr_createIns(dlOwner, this, &dm_));
                auto *options = static_cast<PDS_DldOptions *>(calloc(1, sizeof(PDS_DldOptions)));
                ASSERT_EQ(0u, PDS_DldMgr_setDownloadOptions(dm_, options));
            }
            st = PDS_DldMgr_startDownload(dm_, u.data());
        });
        return st;
    }
    void answer(uint32_t a)
    {
        onDm([&] { PDS_DldMgr_HandleUserResponse(dm_, a); });
    }
    void destroy()
    {
        onDm([this] { PDS_DldMgr_destroyIns(dm_); });
        dm_ = nullptr;
    }
    // The next event that is not progress.
    Event waitEvent(double seconds = 20)
    {
        Event out;
        bool got = waitFor(
            [&] {
                std::lock_guard<std::mutex> g(gLock);
                while (seen_ < gEvents.size()) {
                    const Event &e = gEvents[seen_++];
                    if (e.type != PDS_DLD_RESP_TYPE_DLD_INPROGRESS) {
                        out = e;
                        return true;
                    }
                }
                return false;
            },
            seconds);
        EXPECT_TRUE(got) << "no event";
        return out;
    }
    size_t progressCount()
    {
        std::lock_guard<std::mutex> g(gLock);
        size_t n = 0;
        for (const Event &e : gEvents)
            n += e.type == PDS_DLD_RESP_TYPE_DLD_INPROGRESS;
        return n;
    }
    // Runs one download to its end: the prompt, the user's yes, the outcome.
    Event promptAndAccept(const std::string &url)
    {
        EXPECT_EQ(0u, start(url));
        Event prompt = waitEvent();
        if (prompt.type != PDS_DLD_RESP_TYPE_USER_PROMPT)
            return prompt;
        EXPECT_EQ("Firmware 7", prompt.name);
        answer(PDS_DLD_USER_ACCEPT);
        return waitEvent(30);
    }
    // The resume state a download leaves when it stops part-way.
    void leaveResumeState(const std::string &ddUrl, const std::string &dd, uint64_t size, const std::string &partial)
    {
        writeFile(data("omabackupdd.dd"), dd);
        writeFile(data("package_temp.app"), partial);
        std::string text = "url=" + ddUrl + "$size=" + std::to_string(size) + "$", utf16;
        for (char c : text) {
            utf16.push_back(c);
            utf16.push_back(0);
        }
        writeFile(data("dlmgrurl.txt"), utf16);
    }
    std::string pythonDecodeUrlFile()
    {
        std::string out = dmtest::commandOutput("python3 -c \"import sys; sys.stdout.write(open('" +
                                                data("dlmgrurl.txt") + "','rb').read().decode('utf-16-le'))\"");
        return out;
    }

    DMHTTP_Timings saved_{};
    uint32_t savedExchange_ = 0;
    std::string dir_, dataDir_;
    PDS_DldMgr *dm_ = nullptr;
    size_t seen_ = 0;
};

TEST_F(DldMgr, WholeDownloadFromNginxMatchesTheSourceAndIsReported)
{
    DlNginx nginx(dir_);
    ASSERT_TRUE(nginx.ready());
    Peer notify = startPeer();
    ASSERT_NE(0, notify.port());
    const std::string pkg = randomBytes(3 << 20, 1);
    writeFile(nginx.www() + "/pkg.bin", pkg);
    writeFile(nginx.www() + "/pkg.dd", descriptor(nginx.url("/pkg.bin"), pkg.size(), peerUrl(notify, "/notify")));

    Event end = promptAndAccept(nginx.url("/pkg.dd"));
    ASSERT_EQ(PDS_DLD_RESP_TYPE_DLD_COMPLETE, end.type) << end.reason;
    EXPECT_EQ(0u, end.reason);
    EXPECT_EQ(data("package_temp.app"), end.path);
    EXPECT_EQ(pkg.size(), end.total);
    EXPECT_EQ(sha256(nginx.www() + "/pkg.bin"), sha256(data("package_temp.app")));
    EXPECT_GT(progressCount(), 10u);
    // The resume record as another program reads it.
    EXPECT_EQ("url=" + nginx.url("/pkg.dd") + "$size=" + std::to_string(pkg.size()) + "$", pythonDecodeUrlFile());
    EXPECT_TRUE(present("omabackupdd.dd"));
    EXPECT_FALSE(present("package.app"));

    // Descriptor and package without a Range; no device id to their host.
    std::string log = nginx.log();
    EXPECT_NE(std::string::npos, log.find("GET /pkg.dd - 200 \"ACME/X1 ACME/1.2\"")) << log;
    EXPECT_NE(std::string::npos, log.find("GET /pkg.bin - 200")) << log;
    EXPECT_EQ(std::string::npos, log.find("IMEI")) << log;

    // The install notifications as the server received them.
    const struct {
        uint32_t reason;
        const char *text;
    } reports[] = {{0, "900 Success"}, {7, "953 Non-Acceptable Content"}};
    for (const auto &r : reports) {
        SCOPED_TRACE(r.text);
        onDm([&] { PDS_DldMgr_sendUpdateStatustoSvr(dm_, r.reason); });
        Event e = waitEvent();
        EXPECT_EQ(PDS_DLD_RESP_TYPE_DLD_COMPLETE, e.type);
        EXPECT_EQ(r.reason, e.reason);
        std::string hex;
        for (unsigned char c : std::string(r.text)) {
            char b[3];
            snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        EXPECT_TRUE(notify.waitOutput("NOTIFY " + hex + "\n"));
    }
    EXPECT_TRUE(notify.waitOutput("REQ POST /notify - 41434d452f58312041434d452f312e32\n"));
}

// Run only as the child of KilledMidDownloadResumesWithRange: it downloads
// into the parent's data directory until the parent kills it.
TEST_F(DldMgr, DISABLED_ChildDownloadsUntilKilled)
{
    const char *root = getenv("DLMGR_CHILD_ROOT");
    const char *url = getenv("DLMGR_CHILD_URL");
    ASSERT_TRUE(root != nullptr && url != nullptr);
    // Nothing of this process may outlive the kill outside the parent's root.
    dmtest::removeTree(root_);
    setenv("ANDROIDHOST_ROOT", root, 1);
    ASSERT_EQ(0u, start(url));
    ASSERT_EQ(PDS_DLD_RESP_TYPE_USER_PROMPT, waitEvent().type);
    answer(PDS_DLD_USER_ACCEPT);
    for (;;)
        pause();
}

TEST_F(DldMgr, KilledMidDownloadResumesWithRange)
{
    DlNginx nginx(dir_);
    ASSERT_TRUE(nginx.ready());
    const std::string pkg = randomBytes((2 << 20) + 12345, 2);
    writeFile(nginx.www() + "/pkg.bin", pkg);
    writeFile(nginx.www() + "/pkg.dd", descriptor(nginx.url("/slow/pkg.bin"), pkg.size()));
    const std::string ddUrl = nginx.url("/pkg.dd");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        setenv("DLMGR_CHILD_ROOT", root_.c_str(), 1);
        setenv("DLMGR_CHILD_URL", ddUrl.c_str(), 1);
        execl("/proc/self/exe", "dm_dldmgr_test", "--gtest_also_run_disabled_tests",
              "--gtest_filter=DldMgr.DISABLED_ChildDownloadsUntilKilled", static_cast<char *>(nullptr));
        _exit(127);
    }
    struct stat st{};
    bool partway = waitFor(
        [&] { return stat(data("package_temp.app").c_str(), &st) == 0 && st.st_size > (1 << 20); }, 20);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(partway);
    ASSERT_EQ(0, stat(data("package_temp.app").c_str(), &st));
    const uint64_t partial = static_cast<uint64_t>(st.st_size);
    ASSERT_LT(partial, pkg.size());

    // The same descriptor URL again: the prompt comes from the kept
    // descriptor, and the package continues from the bytes present.
    Event end = promptAndAccept(ddUrl);
    ASSERT_EQ(PDS_DLD_RESP_TYPE_DLD_COMPLETE, end.type) << end.reason;
    EXPECT_EQ(sha256(nginx.www() + "/pkg.bin"), sha256(data("package_temp.app")));
    std::string log = nginx.log();
    EXPECT_NE(std::string::npos, log.find("GET /slow/pkg.bin bytes=" + std::to_string(partial) + "- 206")) << log;
    size_t descriptorGets = 0;
    for (size_t at = 0; (at = log.find("GET /pkg.dd ", at)) != std::string::npos; ++at)
        ++descriptorGets;
    EXPECT_EQ(1u, descriptorGets) << log;
}

// A descriptor fetched over https names only https URIs: an http objectURI
// or installNotifyURI makes it invalid, an https one is followed.
TEST_F(DldMgr, HttpsDescriptorNeverLeadsToHttp)
{
    std::string certs = httptest::makeCertificates();
    PLang_Char *ssl = nullptr;
    ASSERT_EQ(0u, PIO_DataDir_getPath("ssl", &ssl));
    httptest::installClientCertificates(certs, ssl);
    free(ssl);
    DlNginx nginx(dir_, certs);
    ASSERT_TRUE(nginx.ready());
    const std::string pkg = randomBytes(200000, 7);
    writeFile(nginx.www() + "/pkg.bin", pkg);
    const struct {
        const char *what;
        std::string object, notify;
        uint32_t type, reason;
    } cases[] = {
        {"http objectURI", nginx.url("/pkg.bin"), "", 4, 11},
        {"http installNotifyURI", nginx.tlsUrl("/pkg.bin"), nginx.url("/notify"), 4, 11},
        {"https throughout", nginx.tlsUrl("/pkg.bin"), nginx.tlsUrl("/notify"), 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        freshCase();
        writeFile(nginx.www() + "/pkg.dd", descriptor(c.object, pkg.size(), c.notify));
        Event end = promptAndAccept(nginx.tlsUrl("/pkg.dd"));
        EXPECT_EQ(c.type, end.type);
        EXPECT_EQ(c.reason, end.reason);
        destroy();
    }
    EXPECT_EQ(sha256(nginx.www() + "/pkg.bin"), sha256(data("package_temp.app")));
    EXPECT_EQ(std::string::npos, nginx.log().find("http GET")) << nginx.log();
    dmtest::removeTree(certs);
}

TEST_F(DldMgr, RefusedRepliesLeaveNoCorruptPackage)
{
    Peer peer = startPeer();
    ASSERT_NE(0, peer.port());
    const std::string pkg = randomBytes(300000, 3);
    writeFile(dir_ + "/files/pkg.bin", pkg);
    const struct {
        const char *what;
        std::string ddPath;          // where the descriptor is fetched
        std::string objectPath;      // the descriptor's objectURI
        int64_t sizeDelta;           // descriptor size minus the real one
        size_t partial;              // bytes already present (a resume)
        bool beyondFreeSpace;        // the adaptor finds 100000 bytes free
        uint32_t type, reason;
        bool whole;                  // package_temp.app ends equal to the source
    } cases[] = {
        {"200 to a Range request", "/ok/d.dd", "/full200/pkg.bin", 0, 1000, 0, 3, 0, true},
        {"206 from another offset", "/ok/d.dd", "/badrange/pkg.bin", 0, 1000, 0, 4, 10, false},
        {"206 at the offset", "/ok/d.dd", "/ok/pkg.bin", 0, 123456, 0, 3, 0, true},
        {"reply cut mid-body", "/ok/d.dd", "/cut/pkg.bin", 0, 0, 0, 4, 12, false},
        {"no length and cut", "/ok/d.dd", "/nolength/pkg.bin", 0, 0, 0, 4, 10, false},
        {"descriptor of another type", "/type/d.dd", "/ok/pkg.bin", 0, 0, 0, 4, 9, false},
        {"descriptor size 0", "/ok/d.dd", "/ok/pkg.bin", -300000, 0, 0, 4, 11, false},
        {"size above the free space", "/ok/d.dd", "/ok/pkg.bin", 0, 0, true, 4, 4, false},
        {"final length differs", "/ok/d.dd", "/ok/pkg.bin", 10, 0, 0, 4, 10, false},
        {"objectURI of another scheme", "/ok/d.dd", "", 0, 0, 0, 4, 11, false},
        {"missing descriptor", "/ok/none.dd", "/ok/pkg.bin", 0, 0, 0, 4, 6, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        freshCase();
        gFreeSpace = c.beyondFreeSpace ? 100000 : 0;
        std::string object = c.objectPath.empty() ? "file:///etc/passwd" : peerUrl(peer, c.objectPath);
        std::string dd = descriptor(object, static_cast<uint64_t>(static_cast<int64_t>(pkg.size()) + c.sizeDelta));
        writeFile(dir_ + "/files/d.dd", dd);
        std::string ddUrl = peerUrl(peer, c.ddPath);
        if (c.partial != 0)
            leaveResumeState(ddUrl, dd, pkg.size(), pkg.substr(0, c.partial));
        Event end = promptAndAccept(ddUrl);
        EXPECT_EQ(c.type, end.type);
        EXPECT_EQ(c.reason, end.reason);
        EXPECT_FALSE(present("package.app"));
        if (c.whole) {
            EXPECT_EQ(sha256(dir_ + "/files/pkg.bin"), sha256(data("package_temp.app")));
        } else if (present("package_temp.app")) {
            // Whatever is kept for a later resume is a true prefix of the source.
            std::string kept = readFile(data("package_temp.app"));
            EXPECT_LT(kept.size(), pkg.size());
            EXPECT_EQ(pkg.substr(0, kept.size()), kept);
        }
        if (c.partial != 0) {
            EXPECT_TRUE(peer.waitOutput("REQ GET " + c.objectPath + " bytes=" + std::to_string(c.partial) + "- "));
        }
        destroy();
    }
}

TEST_F(DldMgr, SlowTrickleEndsAsLossOfService)
{
    Peer peer = startPeer();
    ASSERT_NE(0, peer.port());
    writeFile(dir_ + "/files/pkg.bin", randomBytes(5000, 4));
    writeFile(dir_ + "/files/d.dd", descriptor(peerUrl(peer, "/trickle/pkg.bin"), 5000));
    g_dmhttp_exchangeMs = 2000;
    Event end = promptAndAccept(peerUrl(peer, "/ok/d.dd"));
    EXPECT_EQ(PDS_DLD_RESP_TYPE_DLD_FAIL, end.type);
    EXPECT_EQ(PDS_DLD_FAIL_LOSS_OF_SERVICE, end.reason);
    EXPECT_FALSE(present("package.app"));
}

// Resume records the manager cannot trust are no resume information: a
// URL that would not fit is refused before anything is fetched, and a
// record longer than the bytes read starts the download afresh.
TEST_F(DldMgr, ResumeRecordBounds)
{
    Peer peer = startPeer();
    ASSERT_NE(0, peer.port());
    writeFile(dir_ + "/files/pkg.bin", randomBytes(1000, 5));
    writeFile(dir_ + "/files/d.dd", descriptor(peerUrl(peer, "/ok/pkg.bin"), 1000));

    std::string longUrl = peerUrl(peer, "/ok/d.dd?") + std::string(300, 'q');
    EXPECT_EQ(0u, start(longUrl));
    Event refused = waitEvent();
    EXPECT_EQ(PDS_DLD_RESP_TYPE_DLD_FAIL, refused.type);
    EXPECT_EQ(PDS_DLD_FAIL_INVALID_DD, refused.reason);
    EXPECT_FALSE(peer.waitOutput("REQ GET", 0.5));
    destroy();

    std::string ddUrl = peerUrl(peer, "/ok/d.dd");
    leaveResumeState(ddUrl, readFile(dir_ + "/files/d.dd"), 1000, "x");
    writeFile(data("dlmgrurl.txt"), readFile(data("dlmgrurl.txt")) + std::string(600, 'z'));
    Event end = promptAndAccept(ddUrl);
    EXPECT_EQ(PDS_DLD_RESP_TYPE_DLD_COMPLETE, end.type);
    EXPECT_TRUE(peer.waitOutput("REQ GET /ok/d.dd - "));
    EXPECT_EQ(sha256(dir_ + "/files/pkg.bin"), sha256(data("package_temp.app")));
}

TEST_F(DldMgr, AbortAndSuspendMidDownload)
{
    DlNginx nginx(dir_);
    ASSERT_TRUE(nginx.ready());
    // Each request is fast for its first MiB: the resumed one must still
    // be running when it is aborted.
    const std::string pkg = randomBytes((2 << 20) + 600000, 6);
    writeFile(nginx.www() + "/pkg.bin", pkg);
    writeFile(nginx.www() + "/pkg.dd", descriptor(nginx.url("/slow/pkg.bin"), pkg.size()));
    const std::string ddUrl = nginx.url("/pkg.dd");
    struct stat st{};
    auto midway = [&] {
        return waitFor(
            [&] { return stat(data("package_temp.app").c_str(), &st) == 0 && st.st_size > (1 << 20); }, 20);
    };

    // Suspended: the partial package and the resume record stay, and the
    // next start prompts from them at once.
    ASSERT_EQ(0u, start(ddUrl));
    ASSERT_EQ(PDS_DLD_RESP_TYPE_USER_PROMPT, waitEvent().type);
    answer(PDS_DLD_USER_ACCEPT);
    ASSERT_TRUE(midway());
    // The close waits (as a socket may): the suspension is heard once the
    // connection has closed.
    blockNextCloses(1);
    uint32_t state = 0;
    onDm([&] {
        PDS_DldMgr_suspendDownload(dm_);
        state = dm_->state;
    });
    EXPECT_EQ(static_cast<uint32_t>(PDS_DLD_STATE_CLOSE_WAIT), state);
    Event suspended = waitEvent();
    EXPECT_EQ(PDS_DLD_RESP_TYPE_DLD_SUSPEND, suspended.type);
    EXPECT_TRUE(present("package_temp.app") && present("dlmgrurl.txt") && present("omabackupdd.dd"));
    destroy();

    // Aborted: everything goes.
    ASSERT_EQ(0u, start(ddUrl));
    ASSERT_EQ(PDS_DLD_RESP_TYPE_USER_PROMPT, waitEvent().type);
    answer(PDS_DLD_USER_ACCEPT);
    ASSERT_TRUE(waitFor([&] { return progressCount() > 0; }, 10));
    onDm([this] { PDS_DldMgr_abortDownload(dm_); });
    Event aborted = waitEvent();
    EXPECT_EQ(PDS_DLD_RESP_TYPE_DLD_FAIL, aborted.type);
    EXPECT_EQ(PDS_DLD_FAIL_USER_CANCEL, aborted.reason);
    EXPECT_FALSE(present("package_temp.app") || present("dlmgrurl.txt") || present("omabackupdd.dd"));
    // The suspended download went on from the kept descriptor.
    std::string log = nginx.log();
    size_t descriptorGets = 0;
    for (size_t at = 0; (at = log.find("GET /pkg.dd ", at)) != std::string::npos; ++at)
        ++descriptorGets;
    EXPECT_EQ(1u, descriptorGets) << log;
}

// The application's downloader reports its outcome: each status and error
// type reaches the owner as the package manager expects it.
TEST_F(DldMgr, DownloaderStatusMapsToTheOwner)
{
    const struct {
        uint32_t status, errorType, type, reason;
    } cases[] = {
        {0, 0, 3, 0},  {2, 0, 4, 8},  {3, 1, 4, 4},  {3, 3, 4, 12}, {3, 4, 4, 10},
        {3, 5, 4, 11}, {3, 6, 4, 11}, {3, 9, 4, 11}, {3, 2, 4, 7},  {7, 0, 0, 0},
    };
    auto path = wide("/sdcard/pkg.bin");
    onDm([this] {
        ASSERT_EQ(0u, PDS_DldMgr_createIns(dlOwner, this, &dm_));
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.errorType));
        freshCase();
        DM_Status st = 1;
        onDm([&] { st = PDS_DldMgr_mapOMADLDownloadStatus(dm_, c.status, c.errorType, path.data()); });
        EXPECT_EQ(0u, st);
        std::lock_guard<std::mutex> g(gLock);
        ASSERT_EQ(1u, gEvents.size());
        EXPECT_EQ(c.type, gEvents[0].type);
        EXPECT_EQ(c.reason, gEvents[0].reason);
        EXPECT_EQ(c.type == 3 ? "/sdcard/pkg.bin" : "", gEvents[0].path);
    }
    DM_Status st = 0;
    onDm([&] { st = PDS_DldMgr_mapOMADLDownloadStatus(dm_, 0, 0, nullptr); });
    EXPECT_EQ(1u, st);
}

TEST(DldMgrStatusText, MapsTypeAndReason)
{
    const struct {
        uint32_t type, reason;
        const char *text;
    } cases[] = {
        {3, 0, "900 Success"},           {3, 7, "953 Non-Acceptable Content"}, {4, 1, "903 Loss of Service"},
        {4, 3, "906 Invalid descriptor"}, {4, 4, "901 Insufficient memory"},    {4, 7, "954 Loader Error"},
        {4, 8, "902 User Cancelled"},    {4, 9, "954 Loader Error"},           {4, 10, "905 Attribute mismatch"},
        {4, 11, "906 Invalid descriptor"}, {4, 12, "903 Loss of Service"},     {4, 14, "954 Loader Error"},
        {4, 15, "902 User Cancelled"},   {9, 99, "954 Loader Error"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.text, PDS_DldMgr_mapstatus(c.type, c.reason)) << c.type << "/" << c.reason;
}

} // namespace
