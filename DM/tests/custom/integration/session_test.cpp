// The integration layer on a real DM thread, between "Java" (the recording
// core-event sink of integration_java.cpp, answered through the client-side
// senders from the test thread, as the Java application answers) and the
// whole engine: the DM app-tools agent, the DM server service, the session
// manager and the DM session against the test DM server on loopback. The
// retry configuration comes from the data directory's "Config.xml".
#include <gtest/gtest.h>

#include <android/log.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "DMClientAdaptorExt.h"
#include "DM_Signals.h"
#include "DM_Task.h"
#include "PDS_AppRequests.h"
#include "PDS_DMIVLayerQueue.h"
#include "PIO_File.h"
#include "command_util.hpp"
#include "dm_thread_util.hpp"
#include "integration_java.hpp"
#include "socket_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ivtest::CoreEvent;
using ivtest::waitEvent;

constexpr uint32_t kRetrySeconds = 2;

using dmtest_cmd::fromHex;
using dmtest_cmd::output;

class IVLayerSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        sigset_t set;
        DM_Signals_fillWaitSet(&set);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        char tmpl[] = "/tmp/dm_integration_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root_ = tmpl;
        setenv("ANDROIDHOST_ROOT", root_.c_str(), 1);
        ivtest::resetJava();
    }

    void TearDown() override
    {
        stopClient();
        server_.reset();
        nftw(
            root_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
        unsetenv("ANDROIDHOST_ROOT");
    }

    std::string dataPath(const char *name)
    {
        PLang_Char *p = nullptr;
        EXPECT_EQ(0u, PIO_DataDir_getPath(name, &p));
        std::string s = p != nullptr ? reinterpret_cast<char *>(p) : "";
        free(p);
        return s;
    }

    // The test DM server with the packages, the factory bootstrap naming
    // it, "Config.xml", then the DM thread and Java's device start-up,
    // which ends with the access point released.
    void start(const std::string &packages)
    {
        std::string script = root_ + "/script.json";
        std::ofstream(script) << "{\"server_id\": \"iv.srv\", \"server_name\": \"iv.srv\", \"server_password\": "
                                 "\"srv-secret-7\", \"server_nonce\": \"c3J2LW5vbmNlLTE=\", \"client_name\": "
                                 "\"iv-user\", \"client_password\": \"cli-secret-9\", \"client_nonce\": "
                                 "\"Y2xpLW5vbmNlLTE=\", \"client_auth\": \"basic\", \"server_auth\": \"basic\", "
                                 "\"announce_close\": true, \"reply_encoding\": \"\", \"packages\": "
                              << packages << "}";
        server_ = std::make_unique<socktest::Peer>(
            std::vector<std::string>{"/usr/bin/python3", DM_TEST_SERVER, "serve", script, "--wbxml-peer",
                                     DM_WBXML_PEER},
            "PORT ");
        ASSERT_NE(0, server_->port()) << "test DM server did not start";
        std::string dir = dataPath("");
        ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
        std::ofstream(dataPath("Config.xml"))
            << "<?xml version=\"1.0\"?>\n<Config><RetryCount>2</RetryCount><RetryTime>" << kRetrySeconds
            << "</RetryTime><SessionDefaultRetryTime>" << kRetrySeconds
            << "</SessionDefaultRetryTime><MaxUpdatePostpone>3</MaxUpdatePostpone></Config>\n";
        std::string address = "http://127.0.0.1:" + std::to_string(server_->port()) + "/dm";
        std::ofstream(dataPath("dmfactorybootstrap.xml"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DMFactorysetting>\n  <DMAcc count=\"1\">\n"
            << "    <Profile>\n      <Name>IV</Name>\n      <ServerID>iv.srv</ServerID>\n"
            << "      <ServerAddress>" << address << "</ServerAddress>\n      <Port>" << server_->port()
            << "</Port>\n      <ServerAuthName>iv.srv</ServerAuthName>\n      <ServerPassword>srv-secret-7"
            << "</ServerPassword>\n      <ServerAuthData>c3J2LW5vbmNlLTE=</ServerAuthData>\n"
            << "      <ServerAuthType>BASIC</ServerAuthType>\n      <UserName>iv-user</UserName>\n"
            << "      <UserPassword>cli-secret-9</UserPassword>\n      <ClientAuthData>Y2xpLW5vbmNlLTE="
            << "</ClientAuthData>\n      <ClientAuthType>BASIC</ClientAuthType>\n      <AuthPref>BASIC</AuthPref>\n"
            << "      <MasterProfile>YES</MasterProfile>\n      <AllowServerAlerts>YES</AllowServerAlerts>\n"
            << "      <AllowBackgroundUIMode>YES</AllowBackgroundUIMode>\n    </Profile>\n  </DMAcc>\n"
            << "</DMFactorysetting>\n";

        ASSERT_EQ(0, pthread_create(&thread_, nullptr, dm_task, nullptr));
        running_ = true;
        ASSERT_TRUE(dmtest::waitFor([] { return dm_task_isWaiting() == 1; }));
        ASSERT_EQ(0, pthread_kill(thread_, DM_SIG_INIT));
        ASSERT_TRUE(dmtest::waitFor([] { return dm_task_isInitialized() == 1; }));
        ASSERT_LE(0, waitEvent(900, 0, 10));

        size_t from = ivtest::coreEvents().size();
        ASSERT_EQ(0u, DMClientAdaptor_handleDeviceStartup());
        ASSERT_LE(0, waitEvent(1022, from, 20)) << describe();
        ASSERT_EQ(0u, DMClientAdaptor_UnsetAPNStatus(0));
        ASSERT_TRUE(waitState(DMIV_STATE_IDLE)) << describe();
    }

    void stopClient()
    {
        if (!running_)
            return;
        dm_task_requestStop();
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 10;
        if (pthread_timedjoin_np(thread_, nullptr, &deadline) != 0)
            std::_Exit(3);
        running_ = false;
    }

    // The layer's fields, read on the DM thread.
    PDS_DMIVLayer layer()
    {
        PDS_DMIVLayer copy{};
        EXPECT_TRUE(dmtest::onDmThread([&] {
            if (g_PDS_DMIVRef != nullptr)
                copy = *g_PDS_DMIVRef;
        }));
        return copy;
    }
    bool waitState(uint32_t state, double seconds = 10)
    {
        return dmtest::waitFor([&] { return layer().state == state; }, seconds);
    }

    // Java's side of a session that asks first: may it start (4, yes), the
    // access point is set; returns the index of the 1021 event.
    int allowAndSetApn(size_t from)
    {
        CoreEvent e;
        if (waitEvent(1014, from, 10, &e) < 0)
            return -1;
        EXPECT_EQ(4u, e.value);
        EXPECT_EQ(0u, DMClientAdaptor_handleDeviceReady(4, 1, 0));
        int at = waitEvent(1021, from, 10, &e);
        if (at < 0)
            return -1;
        EXPECT_EQ(4u, e.value);
        EXPECT_EQ(0u, DMClientAdaptor_SetAPNStatus(0));
        return at;
    }

    // Waits for the session's end as Java sees it: the access point to be
    // released (1022) and the closing session indication.
    CoreEvent waitSessionEnd(size_t from, double seconds = 60)
    {
        CoreEvent end{};
        int unset = waitEvent(1022, from, seconds);
        EXPECT_LE(0, unset) << describe() << server_->output();
        for (const CoreEvent &e : ivtest::coreEvents())
            if (e.id == 1000 && !e.words.empty() && (e.words[0] == 2 || e.words[0] == 3))
                end = e;
        EXPECT_EQ(0u, DMClientAdaptor_UnsetAPNStatus(0));
        EXPECT_TRUE(waitState(DMIV_STATE_IDLE)) << describe();
        return end;
    }

    // A generic alert as the native handleExecResponse hands it over.
    void sendGenericAlert()
    {
        PLang_UChar uri[] = {'.', '/', 'F', 'w', 0}, type[] = {'x', '-', 'a', 0}, code[] = {'2', '0', '0', 0};
        PDS_DM_PLUGIN_GENERICALERT_S ga = {uri, type, nullptr, code};
        ASSERT_EQ(0u, PDS_pluginAdaptor_writeGenericAlert(&ga));
    }

    std::string describe()
    {
        std::string out = "\nJava heard:";
        for (const CoreEvent &e : ivtest::coreEvents()) {
            out += " " + std::to_string(e.id);
            if (!e.words.empty()) {
                out += "{";
                for (uint32_t w : e.words)
                    out += std::to_string(w) + ",";
                out += "}";
            }
        }
        return out + "\n";
    }

    std::string root_;
    std::unique_ptr<socktest::Peer> server_;
    pthread_t thread_{};
    bool running_ = false;
};

// The user asks for a session: it runs at once on profile 1, and Java hears
// its progress, its end and the release of the access point. A second ask
// while it runs is refused with {3, 2} and changes nothing.
TEST_F(IVLayerSession, AUserSessionRunsAndASecondAskIsRefused)
{
    start(R"([{"hold": true, "commands": []}])");
    size_t from = ivtest::coreEvents().size();
    ASSERT_EQ(0u, DmUiInterface_StartSessionReq(3, nullptr, 7));
    ASSERT_TRUE(server_->waitOutput("HELD ", 30)) << server_->output() << describe();
    EXPECT_EQ(static_cast<uint32_t>(DMIV_STATE_DATA_SESSION), layer().state);

    size_t busy = ivtest::coreEvents().size();
    ASSERT_EQ(0u, DmUiInterface_StartSessionReq(1, nullptr, 0));
    CoreEvent refused;
    ASSERT_LE(0, waitEvent(1000, busy, 10, &refused)) << describe();
    EXPECT_EQ((std::vector<uint32_t>{3, 2, 0, 0, 0}), refused.words);
    EXPECT_EQ(static_cast<uint32_t>(DMIV_STATE_DATA_SESSION), layer().state);

    server_->say("");
    CoreEvent end = waitSessionEnd(from);
    EXPECT_EQ((std::vector<uint32_t>{2, 0, 5, 4, 0}), end.words) << describe();
    EXPECT_EQ(-1, waitEvent(1014, from, 0)) << "a user session asks nothing first";
    EXPECT_TRUE(server_->waitOutput("SEEN ", 5)) << server_->output();
}

// A generic alert from the application: Java is asked first (1014), says
// yes, sets the access point (1021), hears the start (1024 with 2); the
// session carries the alert to the server and ends with the access point
// released (1022).
TEST_F(IVLayerSession, AGenericAlertAsksJavaSetsTheApnAndRunsASession)
{
    start(R"([{"commands": []}, {"commands": []}])");
    size_t from = ivtest::coreEvents().size();
    sendGenericAlert();
    int apn = allowAndSetApn(from);
    ASSERT_LE(0, apn) << describe();
    CoreEvent started;
    ASSERT_LT(apn, waitEvent(1024, from, 10, &started)) << describe();
    EXPECT_EQ(2u, started.value);
    CoreEvent end = waitSessionEnd(from);
    EXPECT_EQ((std::vector<uint32_t>{2, 0, 2, 4, 0}), end.words) << describe();
    EXPECT_TRUE(server_->waitOutput("1226", 5)) << server_->output();
}

// The access point cannot be set: the generic alert is tried again after
// the "Config.xml" RetryTime, measured from the release of the access point
// that follows the failure.
TEST_F(IVLayerSession, AFailedConnectionIsRetriedAfterTheConfiguredGap)
{
    start(R"([{"commands": []}])");
    size_t from = ivtest::coreEvents().size();
    sendGenericAlert();
    ASSERT_LE(0, waitEvent(1014, from, 10)) << describe();
    ASSERT_EQ(0u, DMClientAdaptor_handleDeviceReady(4, 1, 0));
    ASSERT_LE(0, waitEvent(1021, from, 10)) << describe();
    size_t failed = ivtest::coreEvents().size();
    ASSERT_EQ(0u, DMClientAdaptor_SetAPNStatus(1));
    CoreEvent released;
    ASSERT_LE(0, waitEvent(1022, failed, 10, &released)) << describe();
    ASSERT_EQ(0u, DMClientAdaptor_UnsetAPNStatus(0));
    CoreEvent again;
    ASSERT_LE(0, waitEvent(1014, failed, kRetrySeconds + 5, &again)) << describe();
    double gap = again.at - released.at;
    EXPECT_GE(gap, kRetrySeconds - 0.1);
    EXPECT_LE(gap, kRetrySeconds + 1.5);
    EXPECT_EQ(4u, again.value);
}

// A generic alert written while Java is still being asked arms the 10 ms
// timer, which the timer service counts in whole seconds: it goes after one
// tick (queued behind the open question) and is not lost.
TEST_F(IVLayerSession, AGenericAlertWhileAskingGoesAfterOneTick)
{
    start(R"([{"commands": []}])");
    size_t from = ivtest::coreEvents().size();
    sendGenericAlert();
    ASSERT_LE(0, waitEvent(1014, from, 10)) << describe();
    auto t0 = Clock::now();
    sendGenericAlert();
    ASSERT_TRUE(dmtest::waitFor(
        [&] {
            PDS_DMIVLayer l = layer();
            return l.queueCount == 1 && l.queue[0] == DMIV_GA_SESSION;
        },
        5))
        << describe();
    EXPECT_LE(std::chrono::duration<double>(Clock::now() - t0).count(), 4.0) << "one tick, not a retry gap";
    size_t queued = ivtest::coreEvents().size();
    ASSERT_EQ(0u, DMClientAdaptor_handleDeviceReady(4, 1, 0));
    ASSERT_LE(0, waitEvent(1014, queued, 10)) << describe();
}

// A notification of 300 bytes from Java: stored, raised to the user (1009
// with the server id), accepted; then Java is asked, sets the access point,
// and the session the notification names runs.
TEST_F(IVLayerSession, ANotificationOf300BytesLeadsToAnAcceptedSession)
{
    start(R"([{"commands": []}])");
    std::string base = output("python3 " DM_TEST_SERVER " notify iv.srv srv-secret-7 c3J2LW5vbmNlLTE= 48879 1 1 12");
    ASSERT_GT(base.size(), 48u) << base;
    size_t pad = 300 - base.size() / 2;
    std::string hex = output("python3 " DM_TEST_SERVER " notify iv.srv srv-secret-7 c3J2LW5vbmNlLTE= 48879 1 1 12 " +
                             std::string(pad * 2, 'a'));
    std::string bytes = fromHex(hex);
    ASSERT_EQ(300u, bytes.size()) << hex;

    size_t from = ivtest::coreEvents().size();
    ASSERT_EQ(0u, DMClientAdaptor_processSAN(reinterpret_cast<const uint8_t *>(bytes.data()), 300));
    CoreEvent raised;
    ASSERT_LE(0, waitEvent(1009, from, 15, &raised)) << describe();
    EXPECT_EQ("iv.srv", raised.text);
    EXPECT_EQ(static_cast<uint32_t>(DMIV_STATE_USER_WAIT), layer().state);
    ASSERT_EQ(0u, DmUiInterface_HandleSANRes(1));
    ASSERT_LE(0, allowAndSetApn(from)) << describe();
    CoreEvent end = waitSessionEnd(from);
    EXPECT_EQ((std::vector<uint32_t>{2, 0, 1, 4, 0}), end.words) << describe();
    EXPECT_TRUE(server_->waitOutput("\"session\": \"BEEF\"", 5)) << server_->output();
}

} // namespace

namespace {

// The server cannot be reached: the generic-alert session fails on the
// network, Java hears {3, 3}, and the alert is tried again after the
// "Config.xml" RetryTime (Java is asked again).
TEST_F(IVLayerSession, ANetworkFailureIsRetriedAfterTheConfiguredGap)
{
    start(R"([{"commands": []}])");
    server_.reset(); // nothing listens on the profile's port any more
    size_t from = ivtest::coreEvents().size();
    sendGenericAlert();
    ASSERT_LE(0, allowAndSetApn(from)) << describe();
    CoreEvent end = waitSessionEnd(from, 30);
    EXPECT_EQ((std::vector<uint32_t>{3, 3, 2, 0, 0}), end.words) << describe();
    size_t failed = ivtest::coreEvents().size();
    CoreEvent again;
    ASSERT_LE(0, waitEvent(1014, failed, kRetrySeconds + 5, &again)) << describe();
    double gap = again.at - end.at;
    EXPECT_GE(gap, kRetrySeconds - 0.1);
    EXPECT_LE(gap, kRetrySeconds + 1.5);
    EXPECT_EQ(4u, again.value);
}

} // namespace
