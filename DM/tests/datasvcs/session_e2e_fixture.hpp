// Whole DM sessions on a real DM thread: the real framework, DM server
// service, session manager, DM session, sync session and stack, transport,
// engine, adapter, security manager and stores (registry in a temporary
// ANDROIDHOST_ROOT), a master profile from the factory bootstrap document,
// and a test plug-in on the plug-in base serving ./DevInfo from a DDF; the
// test DM server on loopback, plain or TLS.
//
// Use: serve(account, packagesJson[, tls]) starts the server and the client
// (the bootstrap document names the server's port); connect() starts a
// session for the master profile; waitEnd() waits for its end and closes
// it; seen() gives the server's SEEN records (JSON text); sql() runs the
// sqlite3 tool on reg.db; logText() is every log line captured so far.
#pragma once
#include <gtest/gtest.h>

#include <android/log.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string>
#include <vector>

#include "DM_Signals.h"
#include "DM_Task.h"
#include "PDS_DMSvrSvc.h"
#include "PDS_DMSanSettings.h"
#include "PDS_ISessionMgr.h"
#include "PIO_File.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"
#include "PPMS_ISvrContext.h"
#include "dm_doubles.hpp"
#include "dm_svrsvc_thread.hpp"
#include "http_fixture.hpp"

namespace e2e {

// Names and secrets shared by the server's script and the bootstrap
// document; nonces in Base64, as they travel.
struct Account {
    std::string clientAuth = "basic"; // basic | md5 | hmac
    std::string serverAuth = "basic";
    std::string serverId = "e2e.srv";
    std::string serverName = "e2e.srv";
    std::string serverPassword = "srv-secret-7";
    std::string clientName = "e2e-user";
    std::string clientPassword = "cli-secret-9";
    std::string clientNonce = "Y2xpLW5vbmNlLTE="; // "cli-nonce-1"
    std::string serverNonce = "c3J2LW5vbmNlLTE="; // "srv-nonce-1"
    bool announceClose = true; // the server's reply says "Connection: close"
    std::string replyEncoding; // "xml": the server replies in XML; else as the client wrote
};

// The bootstrap document's name for a scheme.
inline std::string bootstrapAuth(const std::string &kind)
{
    return kind == "basic" ? "BASIC" : kind == "hmac" ? "HMAC" : "DIGEST";
}

// The factory bootstrap document of a master profile for the account at
// this server address.
inline void writeFactoryBootstrap(const Account &a, const std::string &address, int port)
{
    PLang_Char *path = nullptr;
    ASSERT_EQ(0u, PIO_DataDir_getPath("dmfactorybootstrap.xml", &path));
    std::ofstream(reinterpret_cast<char *>(path))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DMFactorysetting>\n  <DMAcc count=\"1\">\n"
        << "    <Profile>\n      <Name>E2E</Name>\n      <ServerID>" << a.serverId << "</ServerID>\n"
        << "      <ServerAddress>" << address << "</ServerAddress>\n      <Port>" << port
        << "</Port>\n      <ServerAuthName>" << a.serverName << "</ServerAuthName>\n      <ServerPassword>"
        << a.serverPassword << "</ServerPassword>\n      <ServerAuthData>" << a.serverNonce
        << "</ServerAuthData>\n      <ServerAuthType>" << bootstrapAuth(a.serverAuth)
        << "</ServerAuthType>\n      <UserName>" << a.clientName << "</UserName>\n      <UserPassword>"
        << a.clientPassword << "</UserPassword>\n      <ClientAuthData>" << a.clientNonce
        << "</ClientAuthData>\n      <ClientAuthType>" << bootstrapAuth(a.clientAuth)
        << "</ClientAuthType>\n      <AuthPref>" << bootstrapAuth(a.clientAuth)
        << "</AuthPref>\n      <MasterProfile>YES</MasterProfile>\n      <AllowServerAlerts>YES</AllowServerAlerts>\n"
        << "      <AllowBackgroundUIMode>YES</AllowBackgroundUIMode>\n    </Profile>\n  </DMAcc>\n"
        << "</DMFactorysetting>\n";
    free(path);
}

// Every event the application's session heard: kind, id and seven words.
struct Heard {
    uint16_t type;
    uint32_t id;
    uintptr_t w[7];
};

// Log lines of every thread, captured through the log layer's hook.
class LogCapture {
public:
    void start() { androidhost_log_set_hook(add, this); }
    void stop() { androidhost_log_set_hook(nullptr, nullptr); }
    std::string text()
    {
        std::lock_guard<std::mutex> g(lock_);
        return text_;
    }

private:
    static void add(int, const char *tag, const char *line, void *self)
    {
        auto *c = static_cast<LogCapture *>(self);
        std::lock_guard<std::mutex> g(c->lock_);
        c->text_ += std::string(tag != nullptr ? tag : "") + ": " + line + "\n";
    }
    std::mutex lock_;
    std::string text_;
};

class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        sigset_t set;
        DM_Signals_fillWaitSet(&set);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        root_ = dmtest::makeRoot();
        dmtest::resetServices();
        dmtest::clearJournal();
        {
            std::lock_guard<std::mutex> g(heardLock());
            heard().clear();
        }
        log_.start();
    }
    void TearDown() override
    {
        stopClient();
        log_.stop();
        server_.reset();
        dmtest::resetServices();
        if (!certs_.empty())
            dmtest::removeTree(certs_);
        dmtest::removeTree(root_);
    }

    // Starts the test DM server with the account and the packages (a JSON
    // array), then the client with a master profile for it.
    void serve(const Account &a, const std::string &packagesJson, bool tls = false)
    {
        account_ = a;
        std::string script = root_ + "/script.json";
        std::ofstream(script) << "{\"server_id\": \"" << a.serverId << "\", \"server_name\": \"" << a.serverName
                              << "\", \"server_password\": \"" << a.serverPassword << "\", \"server_nonce\": \""
                              << a.serverNonce << "\", \"client_name\": \"" << a.clientName
                              << "\", \"client_password\": \"" << a.clientPassword << "\", \"client_nonce\": \""
                              << a.clientNonce << "\", \"client_auth\": \"" << a.clientAuth
                              << "\", \"server_auth\": \"" << a.serverAuth << "\", \"announce_close\": "
                              << (a.announceClose ? "true" : "false") << ", \"reply_encoding\": \"" << a.replyEncoding
                              << "\", \"packages\": " << packagesJson << "}";
        std::vector<std::string> argv = {"/usr/bin/python3", DM_TEST_SERVER, "serve", script};
        if (tls) {
            certs_ = httptest::makeCertificates();
            PLang_Char *ssl = nullptr;
            ASSERT_EQ(0u, PIO_DataDir_getPath("ssl", &ssl));
            httptest::installClientCertificates(certs_, reinterpret_cast<char *>(ssl));
            free(ssl);
            for (const char *f : {"--tls", "srv.pem", "srv.key", "ca.pem"})
                argv.push_back(f[0] == '-' ? std::string(f) : certs_ + "/" + f);
        }
        argv.insert(argv.end(), {"--wbxml-peer", DM_WBXML_PEER});
        server_ = std::make_unique<socktest::Peer>(argv, "PORT ");
        ASSERT_NE(0, server_->port()) << "test DM server did not start";
        address_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_->port()) + "/dm";
        writeBootstrap();
        startClient();
    }

    // Asks for a session of the master profile; the connect answer's result.
    uintptr_t connect()
    {
        size_t from = heardCount();
        post(PDS_DMSVRSVC_SESSIONCONNECT, {profileId_, 0, 0, 0});
        const Heard *h = nullptr;
        waitHeard([&](const Heard &e) { return e.id == PDS_DMSVRSVC_SESSIONCONNECT && e.type == PPMS_EVT_ANSWER; },
                  from, 10, &h);
        return h != nullptr ? h->w[1] : 0xDEAD;
    }

    // Waits for the session's last status (6 to 8) or an error event and
    // closes the session; the closing summary's words, or false on time-out.
    bool waitEnd(double seconds = 60, uintptr_t *lastStatus = nullptr)
    {
        const Heard *h = nullptr;
        bool ended = waitHeard(
            [](const Heard &e) {
                return (e.id == PDS_DMSVRSVC_SESSIONSTATUS && e.w[1] >= 6 && e.w[1] <= 8) ||
                       e.id == PDS_DMSVRSVC_ERR;
            },
            0, seconds, &h);
        if (ended && lastStatus != nullptr)
            *lastStatus = h->id == PDS_DMSVRSVC_ERR ? h->w[4] : h->w[1];
        if (!ended)
            return false;
        size_t from = heardCount();
        post(PDS_DMSVRSVC_CLOSEDMSESSION, {1});
        return waitHeard([](const Heard &e) { return e.id == PDS_DMSVRSVC_CLOSEDMSESSION_ACK; }, from, 10, nullptr);
    }

    // The server's SEEN records, one JSON object each, in order.
    std::vector<std::string> seen(size_t atLeast = 0, double seconds = 10)
    {
        std::vector<std::string> out;
        server_->waitUntil(
            [&] {
                out.clear();
                const std::string &o = server_->output();
                for (size_t at = 0; (at = o.find("SEEN ", at)) != std::string::npos;) {
                    size_t end = o.find('\n', at);
                    if (end == std::string::npos)
                        break;
                    out.push_back(o.substr(at + 5, end - at - 5));
                    at = end;
                }
                return out.size() >= atLeast;
            },
            seconds);
        return out;
    }
    std::string serverOutput() { return server_->output(); }
    bool serverWait(const std::string &text, double seconds = 10) { return server_->waitOutput(text, seconds); }
    // Lets the server's next held reply go.
    void releaseReply() { server_->say(""); }

    std::string sql(const std::string &query) { return dmtest::sqliteCli(db_, "\"" + query + "\""); }
    // The stored profile's two nonces (UTF-16 in the registry) as ASCII:
    // {server nonce, client nonce}.
    std::pair<std::string, std::string> storedNonces()
    {
        auto text = [this](int key) {
            std::string hex = sql("select hex(value) from registry_table where path like '%/DMSettings/" +
                                  std::to_string(profileId_) + "/" + std::to_string(profileId_) +
                                  "' and keyId=" + std::to_string(key) + ";");
            std::string out;
            for (size_t i = 0; i + 3 < hex.size() && hex[i] != '\n'; i += 4)
                out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            return out;
        };
        return {text(3), text(7)};
    }
    // The stored profile blob's fields, decoded by the Python tool.
    std::string storedProfile()
    {
        std::string hex = sql("select hex(value) from registry_table where path like '%/DMSettings/" +
                              std::to_string(profileId_) + "' and keyId=34;");
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
            hex.pop_back();
        return dmtest::commandOutput("echo " + hex + " | python3 " DM_PROFILE_DECODER);
    }
    std::string logText() { return log_.text(); }
    // Every secret of the account as it could travel or be stored: the
    // passwords, the given and the stored nonces, both sides' Basic
    // credentials, their MD5 digests and the MD5 credentials over the nonces.
    std::vector<std::string> secrets()
    {
        const Account &a = account_;
        std::pair<std::string, std::string> stored = storedNonces();
        std::vector<std::string> out = {a.clientPassword, a.serverPassword, a.clientNonce, a.serverNonce,
                                        stored.first, stored.second};
        std::string py = "import base64,hashlib,sys\n"
                         "b=lambda x: base64.b64encode(x)\n"
                         "m=lambda x: hashlib.md5(x).digest()\n"
                         "n,p,cn,sn=sys.argv[1:5]\n"
                         "for name,pw in ((n,p),(sys.argv[5],sys.argv[6])):\n"
                         "  d=b(m((name+':'+pw).encode()))\n"
                         "  print(b((name+':'+pw).encode()).decode()); print(d.decode())\n"
                         "  for nonce in (cn,sn):\n"
                         "    print(b(m(d+b':'+base64.b64decode(nonce))).decode())\n";
        std::string script = root_ + "/secrets.py";
        std::ofstream(script) << py;
        std::string lines = dmtest::commandOutput("python3 " + script + " '" + a.clientName + "' '" +
                                                  a.clientPassword + "' '" + a.clientNonce + "' '" + stored.first +
                                                  "' '" + a.serverName + "' '" + a.serverPassword + "'");
        std::istringstream in(lines);
        for (std::string l; std::getline(in, l);)
            if (!l.empty())
                out.push_back(l);
        return out;
    }
    // What the application heard and the stand-in services' journal, for
    // failure messages.
    std::string describe()
    {
        std::string out = "\nheard:";
        for (const Heard &h : heardCopy())
            out += " " + std::to_string(h.type) + "/" + std::to_string(h.id);
        out += "\njournal:";
        for (const std::string &l : dmtest::journal())
            out += " [" + l + "]";
        return out + "\n";
    }

    // Heard events.
    static std::mutex &heardLock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Heard> &heard()
    {
        static std::vector<Heard> h;
        return h;
    }
    size_t heardCount()
    {
        std::lock_guard<std::mutex> g(heardLock());
        return heard().size();
    }
    std::vector<Heard> heardCopy()
    {
        std::lock_guard<std::mutex> g(heardLock());
        return heard();
    }
    // Waits for an event from index `from` on that matches; *out points into
    // a copy kept in the fixture.
    bool waitHeard(std::function<bool(const Heard &)> match, size_t from, double seconds, const Heard **out)
    {
        bool ok = dmtest::waitFor(
            [&] {
                std::lock_guard<std::mutex> g(heardLock());
                for (size_t i = from; i < heard().size(); ++i)
                    if (match(heard()[i])) {
                        last_ = heard()[i];
                        return true;
                    }
                return false;
            },
            seconds);
        if (out != nullptr)
            *out = ok ? &last_ : nullptr;
        return ok;
    }

    void onDm(std::function<void()> fn) { ASSERT_TRUE(dmtest::onDmThread(std::move(fn))); }
    void post(uint32_t id, std::vector<uintptr_t> words)
    {
        onDm([&] {
            PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, id, static_cast<uint32_t>(words.size()));
            ASSERT_NE(ev, nullptr);
            for (size_t i = 0; i < words.size(); ++i)
                ev->payload[i] = words[i];
            PPMS_IAppSession_sendReq(app_, ev, nullptr, nullptr, nullptr);
        });
    }

    Account account_;
    uint16_t profileId_ = 1;
    std::string address_;

private:
    void writeBootstrap() { writeFactoryBootstrap(account_, address_, server_->port()); }

    // The words the events read here carry; others are read for their id.
    static uint32_t wordsOf(uint32_t id)
    {
        switch (id) {
        case PDS_DMSVRSVC_SESSIONSTATUS:
        case PDS_DMSVRSVC_ERR:
            return 7;
        case PDS_DMSVRSVC_SESSIONCONNECT:
            return 5;
        case PDS_DMSVRSVC_REGTOACTSESSION:
            return 4;
        case PDS_DMSVRSVC_CLOSEDMSESSION_ACK:
            return 3;
        case PDS_DMSVRSVC_SANALERT:
            return 6;
        case PDS_DMSVRSVC_BOOTSTRAP_DONE:
        case PDS_SAN_IND_FIRST:
            return 1;
        default:
            return 0;
        }
    }
    static DM_Status fromService(void *, PPMS_SvrSvcEvent *ev)
    {
        Heard h{ev->type, ev->eventId, {}};
        for (uint32_t i = 0; i < wordsOf(ev->eventId); ++i)
            h.w[i] = ev->payload[i];
        // Texts handed to the application with the answer.
        if (ev->eventId == PDS_DMSVRSVC_REGTOACTSESSION)
            free(reinterpret_cast<void *>(ev->payload[1]));
        if (ev->eventId == PDS_DMSVRSVC_SANALERT)
            free(reinterpret_cast<void *>(ev->payload[3]));
        if (ev->eventId == PDS_DMSVRSVC_SESSIONSTATUS)
            free(reinterpret_cast<void *>(ev->payload[0]));
        {
            std::lock_guard<std::mutex> g(heardLock());
            heard().push_back(h);
        }
        PPMS_SvrSvcEvent_destroy(ev);
        return 0;
    }

    void startClient()
    {
        dmtest::startDmTask(&thread_, &running_);
        onDm([this] {
            PPMS_ISvrMgr *mgr = nullptr;
            PPMS_ISvrContext *server = nullptr;
            PPMS_ISvrMgr_getSvrMgr(&mgr);
            PPMS_ISvrMgr_getSvr(mgr, PPMS_PLUGIN_DMSVR, &server);
            ASSERT_NE(server, nullptr);
            ASSERT_EQ(PPMS_ISvrSvcMgr_createSession(server->pluginContext->svcMgr, PPMS_PLUGIN_DMSVR,
                                                    PPMS_PLUGIN_DMSVRSVC, fromService, this, &app_),
                      0u);
            char *path = nullptr;
            PPMS_IRegistrySvc_getDbPath(&path);
            db_ = path != nullptr ? path : "";
            free(path);
        });
        post(PDS_DMSVRSVC_REGTOACTSESSION, {});
        size_t from = heardCount();
        post(PDS_DMSVRSVC_FACTORY_BOOTSTRAP, {});
        ASSERT_TRUE(waitHeard([](const Heard &e) { return e.id == PDS_DMSVRSVC_BOOTSTRAP_DONE; }, from, 10, nullptr))
            << "no bootstrap answer" << describe();
    }

    void stopClient()
    {
        if (!running_)
            return;
        onDm([this] {
            if (app_ != nullptr)
                PPMS_IAppSession_close(app_);
            app_ = nullptr;
        });
        dmtest::stopDmTask(thread_, 10);
        running_ = false;
    }

    std::string root_, certs_, db_;
    std::unique_ptr<socktest::Peer> server_;
    pthread_t thread_{};
    bool running_ = false;
    PPMS_IAppSession *app_ = nullptr;
    LogCapture log_;
    Heard last_{};
};

} // namespace e2e
