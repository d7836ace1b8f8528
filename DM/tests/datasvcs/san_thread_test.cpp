// Server-alerted notifications end to end on a real DM thread: raw bytes
// signed by the test DM server go from the real DM service proxy into the
// real DM server service as 2101, pass the real sync stack's parser and
// digest check and the real session manager into the notification queue in
// reg.db (read back with sqlite3 and the queue decoder); the proxy's owner
// hears 2067, asks with 2062, gets the alert 2017 and rejects it through the
// proxy, which empties the queue again.
#include <gtest/gtest.h>

#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "PDS_DMProfile.h"
#include "PDS_DMSanSettings.h"
#include "PDS_DMSettingSvc.h"
#include "PDS_DMSvc.h"
#include "PDS_ISessionMgr.h"
#include "PPMS_IRegistrySvc.h"
#include "command_util.hpp"
#include "dm_doubles.hpp"
#include "dm_svrsvc_thread.hpp"
#include "dmsettings_fixture.hpp"

namespace {

using dmtest::waitFor;
using Lines = std::vector<std::string>;

const char kNonce[] = "bm9uY2UtMTIz"; // the accounts' server nonce, Base64
const char kPassword[] = "srv-secret-pw";
// The same password that SetUp stores for delta as UTF-16, here in the narrow form the signing
// tool gets. The digests agree only if the service turns the stored accent into the same bytes.
const char kAccentedPassword[] = "geh\u00e9im-pw";

// What reached the application's session (DM thread only while running).
struct AppEvent {
    uint16_t type;
    uint32_t id;
    // Copied from the payload: one word for a first-in-queue indication, six for an alert, none
    // for other ids. Check the id before indexing.
    std::vector<uintptr_t> words;
    std::u16string serverId; // word 3 of an alert
};

// Log lines of the whole run; the DM thread writes them.
std::mutex g_logMutex;
// Guarded by g_logMutex while the hook is set. TearDown reads it without the lock, after the DM
// thread has stopped and the hook is gone.
Lines g_log;
void logHook(int, const char *, const char *text, void *)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.push_back(text);
}

// A notification as the test DM server signs it.
std::string notification(const std::string &serverId, const std::string &password, const std::string &nonce,
                         unsigned session, unsigned ui, unsigned initiator, const std::string &vendorHex = "",
                         int extraL = 0)
{
    char cmd[1024];
    // The arguments stand in single quotes in a shell command, so none of them may contain a
    // single quote. The quotes also keep an empty serverId or vendorHex as an argument of its own.
    // extraL shifts the stated identifier length: 1 claims one byte more than is there, -1 one
    // fewer.
    snprintf(cmd, sizeof cmd, "python3 %s notify '%s' '%s' '%s' %u %u %u 12 '%s' %d", DM_TEST_SERVER,
             serverId.c_str(), password.c_str(), nonce.c_str(), session, ui, initiator, vendorHex.c_str(), extraL);
    // The tool prints hex because the notification is binary and may hold zero bytes or newlines.
    return dmtest_cmd::fromHex(dmtest_cmd::output(cmd));
}

// Two threads share this fixture. The test thread signs, delivers and checks; the services, the
// proxy and appSeen_ are touched on the DM thread, through onDm. Results come back by two routes:
// events that fromService records, and the queue blob read straight from the database file.
class SanThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = dmtest::makeRoot();
        dmtest::resetServices();
        dmtest::clearJournal();
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            g_log.clear();
        }
        androidhost_log_set_hook(logHook, nullptr);
        // The handler gets the address of svc_, not its value: svc_ is still null here and is
        // filled by startDmSvrSvc on the DM thread below.
        dmtest::setHandler(PPMS_PLUGIN_DMSVRSVC, dmtest::toDmSvrSvc(&svc_));
        dmtest::startDmTask(&thread_, &running_);
        // A fatal assertion in a helper ends only that helper, so SetUp has to stop here itself
        // when the task did not start.
        ASSERT_FALSE(HasFatalFailure());
        onDm([this] {
            dmtest::startDmSvrSvc(&svc_);
            ASSERT_EQ(PDS_DMSvc_createIns(&proxy_, fromService, this), 0u);
            char *path = nullptr;
            // The path comes back as a heap string that the caller frees. On failure db_ stays
            // empty.
            PPMS_IRegistrySvc_getDbPath(&path);
            db_ = path != nullptr ? path : "";
            free(path);
            // The order matters: the expected queue lines spell out the profile ids as alpha 1,
            // beta 2, accented 3, delta 4 and longest 5. A further account belongs after these.
            alpha_ = account(u"srv.alpha", "alpha");
            beta_ = account(u"srv.beta", "beta");
            accented_ = account(u"srv.\u00e9t\u00e9", "accented");
            delta_ = account(u"srv.delta", "delta", u"geh\u00e9im-pw");
            longest_ = account(u"srv.thirty-one.units.identifier", "longest");
        });
        // account() returns 0 when the store fails. The check sits out here because an assertion
        // inside the lambda would leave only the lambda.
        ASSERT_NE(alpha_, 0);
        ASSERT_NE(beta_, 0);
        ASSERT_NE(accented_, 0);
        ASSERT_NE(delta_, 0);
        ASSERT_NE(longest_, 0);
    }
    void TearDown() override
    {
        // Without a running DM task there is nothing to run the lambda on, and neither proxy nor
        // service was created.
        if (running_) {
            onDm([this] {
                // The proxy goes before the service it talks to, both on the DM thread, and the
                // thread is stopped last.
                PDS_DMSvc_destroy(proxy_);
                proxy_ = nullptr;
                dmtest::stopDmSvrSvc(&svc_);
            });
            dmtest::stopDmTask(thread_);
        }
        androidhost_log_set_hook(nullptr, nullptr);
        // No secret of the accounts reached a log line.
        for (const std::string &line : g_log)
            for (const char *secret : {kPassword, kAccentedPassword, kNonce})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        dmtest::resetServices();
        dmtest::removeTree(root_);
    }

    // Callers capture locals by reference and read the results on the next line, so fn must have
    // finished when onDmThread returns. A failure here ends just this helper and the caller
    // carries on.
    void onDm(std::function<void()> fn) { ASSERT_TRUE(dmtest::onDmThread(std::move(fn))); }

    static PLang_UChar *utf16(const std::u16string &text)
    {
        // calloc supplies the terminating zero unit. The buffer comes from the malloc family
        // because the profile's strings are released with free.
        auto *out = static_cast<PLang_UChar *>(calloc(text.size() + 1, sizeof(PLang_UChar)));
        for (size_t i = 0; i < text.size(); ++i)
            out[i] = text[i];
        return out;
    }
    // Stores an account that allows every kind of notification.
    static uint16_t account(const std::u16string &serverId, const std::string &name,
                            const std::u16string &password = u"srv-secret-pw",
                            const std::function<void(PDS_DMProfile &)> &tweak = nullptr)
    {
        PDS_DMProfile p;
        dmset::fill(p, name, name);
        // The profile owns its strings, so the one that fill put there is released before its
        // replacement goes in.
        free(p.pwcServerID);
        p.pwcServerID = utf16(serverId);
        free(p.pwcServerAuthSecret);
        p.pwcServerAuthSecret = utf16(password);
        free(p.pwcServerNonce);
        p.pwcServerNonce = dmset::ustr(kNonce);
        // Runs last so that it can override what was set above, for instance profileId, which
        // turns the store into a replacement of an existing account.
        if (tweak)
            tweak(p);
        int32_t isNew = -1;
        DM_Status st = PDS_DMSettingSvrSvc_setProfile(&p, &isNew);
        // The id is read back from p after the store, so it has to be taken before the profile is
        // cleared.
        uint16_t id = st == 0 ? p.profileId : 0;
        PDS_DMProfile_clear(&p);
        return id;
    }

    // The integration layer asks for the first queued notification's alert.
    void startFirst()
    {
        // Nothing comes back from this call. The alert arrives later as an event in fromService,
        // so callers follow up with waitForEvent.
        onDm([&] {
            PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, PDS_DMSVRSVC_START_FIRST_SAN_EVT, 1);
            ASSERT_NE(ev, nullptr);
            PPMS_IAppSession_sendReq(proxy_->session, ev, nullptr, nullptr, nullptr);
        });
    }
    // The user's answer to an alert, through the DM service proxy.
    void reject()
    {
        onDm([&] {
            PPMS_SvrSvcEvent *ev = PPMS_SvrSvcEvent_create(PPMS_EVT_REQUEST, 0, 8);
            ASSERT_NE(ev, nullptr);
            // The value 2 in word 5 is the answer that makes the head leave the queue, which the
            // tests check afterwards.
            ev->payload[5] = 2;
            EXPECT_EQ(PDS_DMSvc_HandleSANRes(proxy_, ev), 0u);
        });
    }
    // The raw notification as the Android side hands it to the proxy.
    void deliver(const std::string &bytes)
    {
        onDm([&] {
            // The holder and its bytes are heap blocks that are handed over to the proxy and not
            // freed here.
            auto *holder = static_cast<PDS_DMSvc_SANHolder *>(calloc(1, sizeof(PDS_DMSvc_SANHolder)));
            // One byte extra keeps the size above zero even for an empty notification; length
            // below does not count it.
            holder->bytes = static_cast<uint8_t *>(malloc(bytes.size() + 1));
            memcpy(holder->bytes, bytes.data(), bytes.size());
            holder->length = static_cast<uint32_t>(bytes.size());
            // A result of 0 only says that the proxy took the bytes. Notifications refused later
            // give 0 here too, so a refusal shows in the queue and the events, not in this value.
            EXPECT_EQ(PDS_DMSvc_HandleSANFromAndroid(proxy_, holder), 0u);
        });
    }

    // Runs on the DM thread as the proxy's owner and owns the event: whatever a test wants to see
    // is copied before the event is destroyed.
    static DM_Status fromService(void *context, PPMS_SvrSvcEvent *ev)
    {
        auto *self = static_cast<SanThread *>(context);
        // Events carry no word count: only the two looked at are copied.
        size_t words = ev->eventId == PDS_SAN_IND_FIRST ? 1 : ev->eventId == PDS_DMSVRSVC_SANALERT ? 6 : 0;
        AppEvent seen{ev->type, ev->eventId, std::vector<uintptr_t>(ev->payload, ev->payload + words), u""};
        if (ev->eventId == PDS_DMSVRSVC_SANALERT) {
            // Word 3 of an alert is a pointer to a zero-terminated UTF-16 string, and null counts
            // as empty.
            for (auto *u = reinterpret_cast<const PLang_UChar *>(ev->payload[3]); u != nullptr && *u != 0; ++u)
                seen.serverId.push_back(static_cast<char16_t>(*u));
            // The string belongs to the receiver. The address copied into words[3] is stale from
            // here on, so tests read serverId instead.
            free(reinterpret_cast<void *>(ev->payload[3]));
        }
        PPMS_SvrSvcEvent_destroy(ev);
        self->appSeen_.push_back(seen);
        return 0;
    }
    // The copy is made on the DM thread, which is why appSeen_ needs no lock.
    std::vector<AppEvent> appSeen(uint32_t id)
    {
        std::vector<AppEvent> out;
        onDm([&] {
            for (const AppEvent &e : appSeen_)
                if (e.id == id)
                    out.push_back(e);
        });
        return out;
    }
    // count is the total since SetUp, not the number of new events. When the wait runs out the
    // shorter list is returned, so callers assert on its size before using back() or an index.
    std::vector<AppEvent> waitForEvent(uint32_t id, size_t count)
    {
        std::vector<AppEvent> got;
        waitFor([&] {
            got = appSeen(id);
            return got.size() >= count;
        });
        return got;
    }

    // The slots in use as the decoder reads them; none without a stored queue.
    Lines queue()
    {
        // The DM thread may be writing: the tool waits for its lock.
        std::string hex = dmtest::sqliteCli(db_, "-cmd '.timeout 5000' \"select hex(value) from registry_table where "
                                                 "path='./16777216/16908288/DM/SESSIONMGR' and keyId=2 and keyType=9;\"");
        // Keeps the first line of the tool's output without its newline. No stored row leaves an
        // empty string, which reads as an empty queue.
        hex = hex.substr(0, hex.find('\n'));
        Lines out;
        if (hex.empty())
            return out;
        // Other output, such as an error text, becomes a line that matches no expected queue. That
        // keeps it out of the shell command below and shows it in the failure message.
        if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos)
            return Lines{"unreadable: " + hex};
        std::string lines = dmtest_cmd::output("echo '" + hex + "' | PYTHONIOENCODING=utf-8 python3 " DM_SAN_DECODER);
        size_t start = 0;
        // Splits at newlines and leaves out the decoder's size line, so a stored blob with no slot
        // in use gives the same empty list as no blob at all.
        for (size_t nl; (nl = lines.find('\n', start)) != std::string::npos; start = nl + 1)
            if (lines.compare(start, 5, "size=") != 0)
                out.push_back(lines.substr(start, nl - start));
        return out;
    }

    std::string root_;
    std::string db_;
    pthread_t thread_{};
    // Set by startDmTask; TearDown uses it to tell whether there is a thread and a proxy to take
    // down.
    bool running_ = false;
    void *svc_ = nullptr;
    // Created, used and destroyed on the DM thread.
    PDS_DMSvc *proxy_ = nullptr;
    uint16_t alpha_ = 0, beta_ = 0, accented_ = 0, delta_ = 0, longest_ = 0;
    std::vector<AppEvent> appSeen_; // DM thread only
};

TEST_F(SanThread, AcceptedNotificationsAreQueuedIndicatedAlertedAndRejected)
{
    struct Case {
        const char *name;
        std::string bytes;
        std::u16string serverId;
        // Fields in order: server identifier, session id in decimal, profile id, UI mode, retry
        // count, then a flag that is 1 when the notification was signed with initiator 0. So
        // session 0x1234 of alpha starts "srv.alpha/4660/1/0x10/0".
        const char *queued; // the decoder's line
        uint16_t profile, session;
        uintptr_t ui;
    } cases[] = {
        {"the identifier runs to the end", notification("srv.alpha", kPassword, kNonce, 0x1234, 1, 1), u"srv.alpha",
         "srv.alpha/4660/1/0x10/0/0/1", alpha_, 0x1234, PDS_SAN_UI_BACKGROUND},
        {"a vendor body after the identifier, user initiated",
         notification("srv.beta", kPassword, kNonce, 0xBEEF, 3, 0, "cafe00"), u"srv.beta",
         "srv.beta/48879/2/0x30/0/1/1", beta_, 0xBEEF, PDS_SAN_UI_INTERACTION},
        {"informative", notification("srv.alpha", kPassword, kNonce, 7, 2, 1), u"srv.alpha",
         "srv.alpha/7/1/0x20/0/0/1", alpha_, 7, PDS_SAN_UI_INFORMATIVE},
        {"no UI mode given: background", notification("srv.alpha", kPassword, kNonce, 12, 0, 1), u"srv.alpha",
         "srv.alpha/12/1/0x10/0/0/1", alpha_, 12, PDS_SAN_UI_BACKGROUND},
        {"an identifier in UTF-8", notification("srv.\u00e9t\u00e9", kPassword, kNonce, 9, 1, 1),
         u"srv.\u00e9t\u00e9", "srv.\u00e9t\u00e9/9/3/0x10/0/0/1", accented_, 9, PDS_SAN_UI_BACKGROUND},
        {"a password in UTF-8", notification("srv.delta", kAccentedPassword, kNonce, 10, 1, 1), u"srv.delta",
         "srv.delta/10/4/0x10/0/0/1", delta_, 10, PDS_SAN_UI_BACKGROUND},
        {"the longest identifier an entry holds",
         notification("srv.thirty-one.units.identifier", kPassword, kNonce, 11, 1, 1),
         u"srv.thirty-one.units.identifier", "srv.thirty-one.units.identifier/11/5/0x10/0/0/1", longest_, 11,
         PDS_SAN_UI_BACKGROUND},
    };
    // Events pile up over the cases, so case n waits for n events in total and looks at the last
    // one.
    size_t n = 0;
    for (const Case &c : cases) {
        ++n;
        // Taken before delivery as the lower bound for the queueing time that the alert reports.
        time_t before = time(nullptr);
        deliver(c.bytes);
        std::vector<AppEvent> first = waitForEvent(PDS_SAN_IND_FIRST, n);
        // Fatal, because a missing event would throw off the totals of the cases that follow.
        ASSERT_EQ(first.size(), n) << c.name;
        EXPECT_EQ(first.back().type, PDS_SAN_KIND_INDICATION) << c.name;
        // The session id is in the low 16 bits and the profile id above it: session 0x1234 of
        // profile 1 gives 0x00011234.
        EXPECT_EQ(first.back().words[0], c.session | (static_cast<uintptr_t>(c.profile) << 16)) << c.name;
        EXPECT_EQ(queue(), Lines{c.queued}) << c.name;

        startFirst();
        std::vector<AppEvent> alert = waitForEvent(PDS_DMSVRSVC_SANALERT, n);
        ASSERT_EQ(alert.size(), n) << c.name;
        const AppEvent &a = alert.back();
        EXPECT_EQ(a.type, PPMS_EVT_REQUEST) << c.name;
        EXPECT_EQ(a.words[2], c.ui) << c.name;
        EXPECT_EQ(a.serverId, c.serverId) << c.name;
        // The time comes as two 32-bit halves, the low one first.
        uint64_t queued = a.words[0] | (static_cast<uint64_t>(a.words[1]) << 32);
        EXPECT_GE(queued, static_cast<uint64_t>(before)) << c.name << ": the time it was queued";
        EXPECT_LE(queued, static_cast<uint64_t>(time(nullptr))) << c.name;
        // Packed the other way round from the indication: profile low, session high, so the same
        // notification gives 0x12340001 here.
        EXPECT_EQ(a.words[4], c.profile | (static_cast<uintptr_t>(c.session) << 16)) << c.name;
        EXPECT_EQ(a.words[5], 0u) << c.name << ": retry count";

        reject();
        // The queue has to be empty before the next case, whose notification must again be the
        // first in order to be indicated.
        EXPECT_TRUE(waitFor([&] { return queue().empty(); })) << c.name << ": the reject drops it";
    }
    EXPECT_EQ(appSeen(PDS_DMSVRSVC_SANALERT).size(), n) << "a reject with nothing queued brings no alert";
}

TEST_F(SanThread, RefusedNotificationsQueueNothing)
{
    // The base for the changed and the shortened case, and delivered untouched at the end to show
    // that the setup does accept a good notification.
    std::string valid = notification("srv.alpha", kPassword, kNonce, 0x4242, 1, 1);
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"another password", notification("srv.alpha", "srv-secret-pW", kNonce, 1, 1, 1)},
        {"another nonce", notification("srv.alpha", kPassword, "b3ReERNzbi6tN6F=", 2, 1, 1)},
        {"an unknown server", notification("srv.gamma", kPassword, kNonce, 3, 1, 1)},
        {"a changed session id", [&] {
             std::string b = valid;
             // Turns one 0x42 byte of the session id into 0x43 after signing, so the digest no
             // longer fits the content.
             b[22] = static_cast<char>(b[22] ^ 1);
             return b;
         }()},
        {"23 bytes", valid.substr(0, 23)},
        {"24 bytes, an empty identifier", notification("", kPassword, kNonce, 4, 1, 1)},
        {"L one past the end", notification("srv.alpha", kPassword, kNonce, 5, 1, 1, "", 1)},
        {"L one short of the end", notification("srv.alpha", kPassword, kNonce, 6, 1, 1, "", -1)},
        {"L past a vendor body", notification("srv.alpha", kPassword, kNonce, 8, 1, 1, "cafe", 3)},
    };
    // The cases rest on a 24-byte header followed by the identifier: 24 + 9 = 33 bytes here.
    ASSERT_EQ(valid.size(), 24u + strlen("srv.alpha"));
    // The indexes follow the order of the table, counted from 0. A case inserted above these two
    // shifts them.
    ASSERT_EQ(cases[4].bytes.size(), 23u);
    ASSERT_EQ(cases[5].bytes.size(), 24u);
    for (const Case &c : cases) {
        deliver(c.bytes);
        // The refusal comes before any settings call, so the next event on
        // the queue runs after it.
        onDm([] {});
        EXPECT_TRUE(queue().empty()) << c.name;
        EXPECT_TRUE(appSeen(PDS_SAN_IND_FIRST).empty()) << c.name;
    }
    // Only a notification in an empty queue is indicated.
    deliver(valid);
    std::vector<AppEvent> first = waitForEvent(PDS_SAN_IND_FIRST, 1);
    ASSERT_EQ(first.size(), 1u);
    // 0x4242 is 16962 in the queue line below; with profile 1 the word is 0x00014242.
    EXPECT_EQ(first[0].words[0], 0x4242u | (static_cast<uintptr_t>(alpha_) << 16));
    EXPECT_EQ(queue(), Lines{"srv.alpha/16962/1/0x10/0/0/1"});
}

TEST_F(SanThread, LaterNotificationsWaitBehindTheFirstAndFollowItsReject)
{
    std::string first = notification("srv.alpha", kPassword, kNonce, 0x11, 1, 1);
    deliver(first);
    // Waits until the first one is stored, so that the second surely finds a queue that is not
    // empty.
    ASSERT_EQ(waitForEvent(PDS_SAN_IND_FIRST, 1).size(), 1u);
    deliver(notification("srv.beta", kPassword, kNonce, 0x22, 1, 1));
    ASSERT_TRUE(waitFor([&] { return queue().size() == 2; }));
    EXPECT_EQ(appSeen(PDS_SAN_IND_FIRST).size(), 1u) << "the second is not the first";

    // The same notification again replaces its entry, which is then last;
    // the repeat was found in slot 0, so the new head is indicated.
    deliver(first);
    // Session ids are decimal here: 0x22 is 34 and 0x11 is 17.
    Lines expected = {"srv.beta/34/2/0x10/0/0/1", "srv.alpha/17/1/0x10/0/0/1"};
    EXPECT_TRUE(waitFor([&] { return queue() == expected; }));
    std::vector<AppEvent> indicated = waitForEvent(PDS_SAN_IND_FIRST, 2);
    ASSERT_EQ(indicated.size(), 2u);
    EXPECT_EQ(indicated[1].words[0], 0x22u | (static_cast<uintptr_t>(beta_) << 16));

    startFirst();
    std::vector<AppEvent> alerts = waitForEvent(PDS_DMSVRSVC_SANALERT, 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].serverId, u"srv.beta");
    reject();
    // No startFirst this time: dropping the head by the reject is enough to bring the alert for
    // the next entry.
    alerts = waitForEvent(PDS_DMSVRSVC_SANALERT, 2);
    ASSERT_EQ(alerts.size(), 2u) << "the next alert at once";
    EXPECT_EQ(alerts[1].serverId, u"srv.alpha");
    EXPECT_EQ(alerts[1].words[4], alpha_ | (0x11u << 16));
    EXPECT_EQ(alerts[1].words[5], 1u) << "moved up with retry count 1";
    reject();
    EXPECT_TRUE(waitFor([&] { return queue().empty(); }));
    // The total stays at 2, so rejecting the last entry brings no further alert.
    EXPECT_EQ(appSeen(PDS_DMSVRSVC_SANALERT).size(), 2u);
}

TEST_F(SanThread, TheAccountsPermissionsRefuseOrRaiseTheUiMode)
{
    // Three of the accounts stored again with other permissions.
    onDm([&] {
        // Getting the old id back shows that the account was replaced and not stored a second time
        // under a new id.
        EXPECT_EQ(alpha_, account(u"srv.alpha", "alpha", u"srv-secret-pw", [&](PDS_DMProfile &p) {
                      p.profileId = alpha_;
                      // Refuses the account's notifications whatever UI mode they ask for.
                      p.allowServerAlerts = 0;
                  }));
        EXPECT_EQ(beta_, account(u"srv.beta", "beta", u"srv-secret-pw", [&](PDS_DMProfile &p) {
                      p.profileId = beta_;
                      // 0 refuses background notifications, while the 2 given to the third account
                      // lets them in but raises them to user interaction, 0x10 becoming 0x30.
                      p.allowBackgroundUIMode = 0;
                  }));
        EXPECT_EQ(accented_, account(u"srv.\u00e9t\u00e9", "accented", u"srv-secret-pw", [&](PDS_DMProfile &p) {
                      p.profileId = accented_;
                      p.allowBackgroundUIMode = 2;
                  }));
    });
    deliver(notification("srv.alpha", kPassword, kNonce, 1, 1, 1));
    deliver(notification("srv.beta", kPassword, kNonce, 2, 1, 1));
    deliver(notification("srv.\u00e9t\u00e9", kPassword, kNonce, 3, 1, 1));
    // Only the last one is stored, so it alone finds the queue empty.
    std::vector<AppEvent> first = waitForEvent(PDS_SAN_IND_FIRST, 1);
    ASSERT_EQ(first.size(), 1u);
    // Session 3 of profile 3 gives 0x00030003. The two refused ones left no indication of their
    // own.
    EXPECT_EQ(first[0].words[0], 3u | (static_cast<uintptr_t>(accented_) << 16));
    EXPECT_EQ(queue(), Lines{"srv.\u00e9t\u00e9/3/3/0x30/0/0/1"}) << "a background notification the user is asked about";

    startFirst();
    std::vector<AppEvent> alert = waitForEvent(PDS_DMSVRSVC_SANALERT, 1);
    ASSERT_EQ(alert.size(), 1u);
    EXPECT_EQ(alert[0].words[2], PDS_SAN_UI_INTERACTION);
    EXPECT_EQ(appSeen(PDS_SAN_IND_FIRST).size(), 1u);
}

TEST_F(SanThread, DeletingAnAccountDropsItsQueuedNotifications)
{
    deliver(notification("srv.alpha", kPassword, kNonce, 0x31, 1, 1));
    deliver(notification("srv.beta", kPassword, kNonce, 0x32, 1, 1));
    deliver(notification("srv.alpha", kPassword, kNonce, 0x33, 1, 1));
    // All three must be stored before the delete, or a late one could arrive after its account is
    // gone.
    ASSERT_TRUE(waitFor([&] { return queue().size() == 3; }));
    onDm([&] {
        PDS_DMSettingSvc *settings = nullptr;
        ASSERT_EQ(PDS_DMSettingSvc_createIns(&settings), 0u);
        // Removes sessions 0x31 and 0x33 of alpha, on both sides of beta's entry, so the head goes
        // as well.
        EXPECT_EQ(PDS_DMSettingSvc_deleteProfilebyID(settings, alpha_), 0u);
        PDS_DMSettingSvc_destroy(settings);
    });
    // Read without waiting, because the delete has done its work on the queue by the time onDm
    // returns. Session 0x32 is 50.
    EXPECT_EQ(queue(), Lines{"srv.beta/50/2/0x10/0/0/1"});
    startFirst();
    std::vector<AppEvent> alert = waitForEvent(PDS_DMSVRSVC_SANALERT, 1);
    ASSERT_EQ(alert.size(), 1u);
    EXPECT_EQ(alert[0].serverId, u"srv.beta");
}

} // namespace
