// The sync session on its own: message headers and numbering, the WBXML
// spool, replies parsed from a buffer or a file, the RespURI rule, the HMAC
// record (judged by Python's hmac-free hashlib formula) and URI resolution.
#include "DMClientAdaptor.h"
#include "command_util.hpp"
#include "PDS_ISyncSession.h"
#include "PSec_MsgDigest.h"
#include "syncml_dump.hpp"
#include "syncml_read_util.hpp"
#include "syncml_test_util.hpp"
#include "syncml_write_util.hpp"
#include "allocfail.h"

#include <androidhost/devpath.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

using syncml_test::command;
using syncml_test::str;
using syncml_test::u;

// The DM session as the sync session sees it.
namespace {
// Stands in for the DM session so that the sync session can be driven without a server. The
// PDS_ISession functions below are defined here over this double: they record dumps of handed-over
// messages and reported states, and answer with the auth, user name and flags a test has set. The
// SyncSession fixture passes the double's address as its PDS_ISession pointer and builds a fresh
// stack and sync session around it. Outgoing messages are checked through the spool file, since
// the send itself fails, and incoming ones are fed in by deliver. The last test needs no fixture
// and checks URI and number conversion alone.
struct SessionDouble {
    PDS_ISessionAuth auth = {};
    PLang_UChar *userName = nullptr;
    uint8_t aborted = 0;
    uint8_t authenticated = 0;
    std::vector<std::string> handled; // dumps of the messages handed over
    std::vector<std::pair<uint32_t, DM_Status>> states;
};
// Lets handleMessage reach the double without its session argument. SetUp sets it and TearDown
// clears it, so it is valid only while a fixture is up.
SessionDouble *g_session = nullptr;
} // namespace

DM_Status PDS_ISession_handleMessage(PDS_ISession *, PDS_ISyncMsg *msg)
{
    // The dump must come first: the message belongs to this function once handed over and is
    // destroyed on the next line. Tests therefore compare text, not message pointers.
    g_session->handled.push_back(syncml_test::dump(msg));
    PDS_ISyncMsg_destroyMsg(msg);
    return 0;
}
PDS_ISessionAuth *PDS_ISession_getAuth(PDS_ISession *s)
{
    // The cast undoes the one in SetUp. The sync session holds the double's address as a
    // PDS_ISession, and the accessors here turn it back.
    return &reinterpret_cast<SessionDouble *>(s)->auth;
}
const PLang_UChar *PDS_ISession_getClientUserName(PDS_ISession *s)
{
    return reinterpret_cast<SessionDouble *>(s)->userName;
}
uint8_t PDS_ISession_isUserAborted(PDS_ISession *s)
{
    return reinterpret_cast<SessionDouble *>(s)->aborted;
}
uint8_t PDS_ISession_isMessageAuthenticated(PDS_ISession *s)
{
    return reinterpret_cast<SessionDouble *>(s)->authenticated;
}
DM_Status PDS_ISession_setSessionState(PDS_ISession *s, uint32_t state, DM_Status detail)
{
    // Reports are kept in call order, so a test can match each entry to the call that caused it.
    reinterpret_cast<SessionDouble *>(s)->states.push_back({state, detail});
    return 0;
}

// The framework's stand-ins come in with the adaptor; the transport needs
// them linked even though no test here starts a DM thread.
extern DM_Status (*const g_keepFrameworkDoubles)(struct PPMS_ISvrMgr **);
// Taking the function's address makes this object refer to the adaptor, so the linker has to bring
// it in. The extern declaration before it matters: a const at namespace scope would otherwise have
// internal linkage, and an unused one could be dropped along with the reference.
DM_Status (*const g_keepFrameworkDoubles)(struct PPMS_ISvrMgr **) = DMClientAdaptor_getSvrMgr;

// The sync stack's notification path is tested on its own.
DM_Status PDS_ISessionMgr_handleSAN(PDS_ISessionMgr *, const PDS_ISyncSAN *)
{
    // Marks the running test as failed if the stack ever gets here, while still returning an error
    // to the caller.
    ADD_FAILURE() << "no notification is handed over here";
    return 1;
}

// No transport is stood up here; the integration layer's header line is
// never asked for.
DM_Status PDS_DMIVLayer_GetUserAgent(char **out)
{
    *out = nullptr;
    return 1;
}

namespace {

void fill(PLang_UChar *dst, size_t room, const std::u16string &s)
{
    // Room counts characters including the terminator, so at most room - 1 are copied and longer
    // text is cut. With room 4, "1.2" fits exactly; "1A2B" would become "1A2". Room must be at
    // least 1, since 0 would wrap around in the subtraction.
    size_t n = s.size() < room - 1 ? s.size() : room - 1;
    for (size_t i = 0; i < n; ++i)
        dst[i] = s[i];
    dst[n] = 0;
}

// A dump of a read message without the reader's received marks.
std::string sent(std::string dump)
{
    // Each pass removes one mark of nine characters, the leading space included, and searches
    // again from the start until none is left. This lets a dump of a parsed message equal the dump
    // of the one that was built.
    for (size_t at; (at = dump.find(" received")) != std::string::npos;)
        dump.erase(at, 9);
    return dump;
}

std::string spoolPath()
{
    // Computed on each call, so it follows the device path mapping in force at that moment.
    return androidhost::devicePath(PDS_SYNCSESSION_SPOOL_FILE);
}

// Gives each test its own stack, sync session and double, while the temporary directory is shared
// by the whole suite. Files left by one test can therefore be seen by the next, which is why some
// tests remove or overwrite a file first.
class SyncSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char dir[] = "/tmp/syncsession.XXXXXX";
        // mkdtemp replaces the X characters in the array itself, so dir holds the real name from
        // here on.
        ASSERT_NE(nullptr, mkdtemp(dir));
        root = dir;
        // setenv copies the string, so the local array may go out of scope. The last argument
        // replaces a value already in the environment.
        setenv("ANDROIDHOST_ROOT", dir, 1);
        std::string data = root + "/data/data/com.quenor.android.dmclient";
        ASSERT_EQ(0, system(("mkdir -p " + data).c_str()));
    }
    static void TearDownTestSuite()
    {
        (void)system(("rm -rf " + root).c_str());
    }
    void SetUp() override
    {
        g_session = &session;
        ASSERT_EQ(0u, PDS_SyncStk_createSyncStk(nullptr, &stk));
        ASSERT_EQ(0u, PDS_ISyncStk_createSyncSession(stk, reinterpret_cast<PDS_ISession *>(&session), &ss));
        PDS_ISyncSessionParams p = {};
        // The size in bytes is halved to give the count of two-byte characters that fill expects.
        fill(p.VerDTD, sizeof p.VerDTD / 2, u"1.2");
        fill(p.VerProto, sizeof p.VerProto / 2, u"DM/1.2");
        fill(p.SessionID, sizeof p.SessionID / 2, u"1A2B");
        fill(p.serverURI, sizeof p.serverURI / 2, u"http://127.0.0.1:1/dm");
        p.serverPort = 80;
        PDS_ISyncSession_setSessionParams(ss, &p);
        // 2 is the value writeMessage pairs with the WBXML writer, so spools are binary here.
        ss->context.encoding = 2;
    }
    void TearDown() override
    {
        // The sync session goes before the stack it was created from, and both go before the data
        // of the double they point to.
        PDS_ISyncSession_destroySyncSession(ss);
        PDS_ISyncStk_destroySyncStack(stk);
        PDS_ISessionAuth_release(&session.auth);
        // Tests that set a user name must allocate it on the heap, because it is freed here.
        free(session.userName);
        g_session = nullptr;
    }
    // A server message as the reader gives it.
    static PDS_ISyncMsg *serverMessage(const char16_t *respURI)
    {
        PDS_ISyncMsg *m = nullptr;
        PDS_ISyncMsg_createMessage(&m);
        m->SyncHdr->VerDTD = u(u"1.2");
        m->SyncHdr->VerProto = u(u"DM/1.2");
        m->SyncHdr->SessionID = u(u"1A2B");
        m->SyncHdr->MsgID = u(u"1");
        // Seen from the server, the Target is the client and the Source is the server. A response
        // swaps this view, taking its own Source from this Target.
        PDS_ISyncHdr_setTarget(m->SyncHdr, syncml_test::location(u"IMEI:0042", u"phone"));
        PDS_ISyncHdr_setSource(m->SyncHdr, syncml_test::location(u"http://127.0.0.1:1/dm"));
        if (respURI != nullptr)
            PDS_ISyncHdr_setRespURI(m->SyncHdr, u(respURI));
        PDS_ICommand *get = command(PDS_CMD_GET, u"2");
        PDS_ISyncBody_addCommand(m->SyncBody, get);
        PDS_ISyncBody_setFinal(m->SyncBody, 1);
        return m;
    }
    // The bytes of a message, which is then freed.
    static syncml_test::Written bytesOf(PDS_ISyncMsg *m, bool xml)
    {
        syncml_test::Written w = syncml_test::writeMessage(m, xml);
        PDS_ISyncMsg_destroyMsg(m);
        return w;
    }
    // Delivers bytes as the transport does, from a buffer or a file.
    DM_Status deliver(const std::vector<uint8_t> &bytes, uint32_t type, bool asFile, PComm_HMACRecord *hmac = nullptr)
    {
        // The reply and the file name below are allocated on the heap and not freed in this
        // function; they pass to the sync session with the call.
        auto *reply = static_cast<PDS_ITransMsg *>(calloc(1, sizeof(PDS_ITransMsg)));
        reply->contentType = type;
        reply->hmac = hmac;
        // A copy, because content is a pointer to writable memory and callers deliver the same
        // bytes more than once. It lives until processResponse has returned.
        std::vector<uint8_t> buffer = bytes;
        if (asFile) {
            std::string path = root + "/reply.bin";
            // The temporary stream is closed when the statement ends, so the file is complete
            // before the sync session opens it.
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
            // Widens byte by byte, which is right for the plain ASCII paths made by mkdtemp.
            std::u16string wide(path.begin(), path.end());
            auto *name = static_cast<PLang_UChar *>(calloc(wide.size() + 1, sizeof(PLang_UChar)));
            fill(name, wide.size() + 1, wide);
            reply->content = name;
            reply->contentKind = PDS_TRANSMSG_FILE;
        } else {
            reply->content = buffer.data();
            reply->contentLength = static_cast<uint32_t>(buffer.size());
            reply->contentKind = PDS_TRANSMSG_BUFFER;
        }
        PDS_ITransportResult r = {PDS_TRANSPORT_SUCCESS, reply};
        return ISyncSession_processResponse(ss, &r);
    }
    // Sends through no transport: the spool is written, the send fails.
    // A request of the session holding one Alert 1201.
    PDS_ISyncMsg *alertRequest()
    {
        PDS_ISyncMsg *m = nullptr;
        EXPECT_EQ(0u, PDS_ISyncSession_createRequestMsg(ss, &m));
        // No id is given: sending numbers the commands.
        PDS_ICommand *alert = command(PDS_CMD_ALERT, nullptr);
        PDS_ICommand_setData(alert, u(u"1201"));
        PDS_ISyncBody_addCommand(m->SyncBody, alert);
        PDS_ISyncBody_setFinal(m->SyncBody, 1);
        return m;
    }
    std::vector<uint8_t> spoolOf(PDS_ISyncMsg *m)
    {
        // The failure is expected, since no transport is there to send with; the spool has been
        // written by then. The message stays with the caller, who may inspect it afterwards and
        // must destroy it.
        EXPECT_NE(0u, PDS_ISyncSession_sendMessage(ss, m, 0));
        return syncml_test::readFile(spoolPath());
    }

    static std::string root;
    // Declared as a member, so gtest's new fixture object per test also gives a new double with
    // empty records.
    SessionDouble session;
    PDS_ISyncStk *stk = nullptr;
    PDS_ISyncSession *ss = nullptr;
};
std::string SyncSession::root;

// First in the file: the spool's name is made once for the process, and
// this must meet it not made yet. Sends with every allocation from the k-th
// on failing, for each k in turn, meet the making of the name failing at
// one k; a send after them must still spool.
TEST_F(SyncSession, ASpoolNameThatCouldNotBeMadeIsMadeForALaterMessage)
{
    auto request = [this]() { return alertRequest(); };
    long made = 0;
    // The bound follows the allocation count of the previous send. If that count settles at 12,
    // the last round is k = 13, where no allocation is left to fail. The fixed limit stops the
    // loop should the count keep growing.
    for (long k = 1; k <= made + 1 && k < 100000; ++k) {
        PDS_ISyncMsg *m = request();
        // Armed after the request is built and disarmed before it is destroyed, so failures hit
        // the send alone.
        allocfail_arm(k, 1);
        EXPECT_NE(0u, PDS_ISyncSession_sendMessage(ss, m, 0)); // no transport here
        made = allocfail_disarm();
        PDS_ISyncMsg_destroyMsg(m);
    }
    // Removes what an earlier round may have written, so the bytes read next can only come from
    // the last send.
    remove(spoolPath().c_str());
    PDS_ISyncMsg *again = request();
    EXPECT_GT(spoolOf(again).size(), 4u);
    PDS_ISyncMsg_destroyMsg(again);
}

TEST_F(SyncSession, RequestsCountMsgIdAndCarryTheHeaderOfTheParameterBlock)
{
    PDS_ISyncMsg *a = nullptr, *b = nullptr;
    ASSERT_EQ(0u, PDS_ISyncSession_createRequestMsg(ss, &a));
    ASSERT_EQ(0u, PDS_ISyncSession_createRequestMsg(ss, &b));
    // The number is taken when a message is created, not when it is sent: neither message goes
    // out, yet the second has 2.
    EXPECT_EQ(u"1", str(a->SyncHdr->MsgID));
    EXPECT_EQ(u"2", str(b->SyncHdr->MsgID));
    EXPECT_EQ(u"1.2", str(a->SyncHdr->VerDTD));
    EXPECT_EQ(u"DM/1.2", str(a->SyncHdr->VerProto));
    EXPECT_EQ(u"1A2B", str(a->SyncHdr->SessionID));
    ASSERT_NE(nullptr, a->SyncHdr->Target);
    EXPECT_EQ(u"http://127.0.0.1:1/dm", str(a->SyncHdr->Target->LocURI));
    PDS_ISyncMsg_destroyMsg(a);
    PDS_ISyncMsg_destroyMsg(b);

    // An empty server URI gives a header without a Target instead of failing, and the message
    // count still moves on to 3.
    ss->params.serverURI[0] = 0;
    ASSERT_EQ(0u, PDS_ISyncSession_createRequestMsg(ss, &a));
    EXPECT_EQ(nullptr, a->SyncHdr->Target);
    EXPECT_EQ(u"3", str(a->SyncHdr->MsgID));
    PDS_ISyncMsg_destroyMsg(a);
}

TEST_F(SyncSession, ResponsesTakeTheServerTargetAsSource)
{
    PDS_ISyncMsg *server = serverMessage(nullptr), *r = nullptr;
    ASSERT_EQ(0u, PDS_ISyncSession_createResponseMsg(ss, server, &r));
    ASSERT_NE(nullptr, r->SyncHdr->Source);
    EXPECT_EQ(u"IMEI:0042", str(r->SyncHdr->Source->LocURI));
    EXPECT_EQ(u"phone", str(r->SyncHdr->Source->LocName));
    EXPECT_EQ(u"1", str(r->SyncHdr->MsgID));
    PDS_ISyncMsg_destroyMsg(r);

    PDS_ITarget_destroyTarget(server->SyncHdr->Target);
    // The pointer must be cleared after the Target is destroyed, or destroying the message would
    // free it again.
    server->SyncHdr->Target = nullptr;
    // A non-null preset shows that the failing call itself writes null to the output. The value is
    // not a usable pointer and must not be dereferenced.
    r = reinterpret_cast<PDS_ISyncMsg *>(1);
    EXPECT_EQ(1u, PDS_ISyncSession_createResponseMsg(ss, server, &r));
    EXPECT_EQ(nullptr, r);
    PDS_ISyncMsg_destroyMsg(server);
}

TEST_F(SyncSession, CommandIdsRunOverStatusesThenTopLevelCommands)
{
    PDS_ISyncMsg *m = nullptr;
    ASSERT_EQ(0u, PDS_ISyncSession_createRequestMsg(ss, &m));
    // The preset ids 9, 7 and 5 and the missing one are all to be replaced. The command inside the
    // Atomic is on neither of the body's lists, so it keeps 55.
    PDS_ISyncBody_addSyncHdrStatus(m->SyncBody, command(PDS_CMD_STATUS, u"9"));
    PDS_ISyncBody_addCommand(m->SyncBody, command(PDS_CMD_STATUS, u"7"));
    PDS_ICommand *atomic = command(PDS_CMD_ATOMIC, u"5");
    PDS_ICommand *inner = command(PDS_CMD_REPLACE, u"55");
    PDS_ICommand_addCommand(atomic, inner);
    PDS_ISyncBody_addCommand(m->SyncBody, command(PDS_CMD_ALERT, nullptr));
    PDS_ISyncBody_addCommand(m->SyncBody, atomic);
    ASSERT_EQ(0u, ISyncSession_resolveCommandID(m));
    std::vector<std::u16string> ids;
    // Visits the status list before the command list, the order in which ids are handed out: two
    // statuses get 1 and 2, then Alert 3 and Atomic 4.
    for (PUtil_LinkList *l : {m->SyncBody->statusList, m->SyncBody->commandList}) {
        uint32_t n = 0;
        PUtil_LinkList_getSize(l, &n);
        for (uint32_t i = 0; i < n; ++i) {
            void *c = nullptr;
            PUtil_LinkList_get(l, i, &c);
            ids.push_back(str(static_cast<PDS_ICommand *>(c)->CmdID));
        }
    }
    std::vector<std::u16string> want = {u"1", u"2", u"3", u"4"};
    EXPECT_EQ(want, ids);
    EXPECT_EQ(u"55", str(inner->CmdID));
    PDS_ISyncMsg_destroyMsg(m);
}

TEST_F(SyncSession, TheSpoolIsWbxmlWithVersionByteOneAndReadsBack)
{
    PDS_ISyncMsg *m = nullptr;
    ASSERT_EQ(0u, PDS_ISyncSession_createRequestMsg(ss, &m));
    PDS_ISyncBody_addSyncHdrStatus(m->SyncBody, command(PDS_CMD_STATUS, nullptr));
    PDS_ICommand *alert = command(PDS_CMD_ALERT, nullptr);
    PDS_ICommand_setData(alert, u(u"1201"));
    PDS_ISyncBody_addCommand(m->SyncBody, alert);
    PDS_ISyncBody_setFinal(m->SyncBody, 1);
    // a longer file from before must not leave a tail
    std::ofstream(spoolPath(), std::ios::binary) << std::string(5000, 'x');
    std::vector<uint8_t> bytes = spoolOf(m);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(0x01, bytes[0]);
    // Written after the send, because sending fills in the command ids that were left null.
    // Comparing lengths shows that nothing of the 5000 old bytes remains; the content is checked
    // by reading the spool back.
    auto expected = syncml_test::writeMessage(m, false);
    ASSERT_EQ(0u, expected.status);
    EXPECT_EQ(expected.bytes.size(), bytes.size());
    syncml_test::Parsed back = syncml_test::readMessage(bytes, true);
    EXPECT_EQ(0u, back.status);
    EXPECT_EQ(syncml_test::dump(m), sent(back.dump));
    EXPECT_NE(std::string::npos, back.dump.find("1201"));
    PDS_ISyncMsg_destroyMsg(m);
}

// The spool holds the session's last message, credential and nonces
// included: it goes with the session.
TEST_F(SyncSession, TheSpoolGoesWithItsSession)
{
    PDS_ISyncMsg *m = alertRequest();
    EXPECT_GT(spoolOf(m).size(), 4u);
    PDS_ISyncMsg_destroyMsg(m);
    PDS_ISyncSession_destroySyncSession(ss);
    // Cleared because TearDown destroys ss as well and must not be given the freed pointer.
    ss = nullptr;
    EXPECT_FALSE(std::ifstream(spoolPath()).good()) << "the spool is left";
}

TEST_F(SyncSession, LargeRequestsNumberAndWriteInTheContextEncoding)
{
    PDS_ISyncMsg *m = nullptr;
    ASSERT_EQ(0u, PDS_ISyncSession_createRequestMsg(ss, &m));
    PDS_ISyncBody_addCommand(m->SyncBody, command(PDS_CMD_ALERT, u"8"));
    PDS_ISyncMLContext ctx = {};
    ctx.message = m;
    // Selects XML although the fixture's session uses 2, which shows that this context decides the
    // format and not the session.
    ctx.encoding = 1;
    std::string file = root + "/LargeObject.xml";
    // Takes away a file from an earlier run of the test, since the next check relies on its
    // absence.
    unlink(file.c_str());
    // With 0 as the last argument the commands are numbered, 8 becoming 1, but no file is made.
    // The call with 1 further down writes it.
    ASSERT_EQ(0u, PDS_ISyncSession_processLargeRequest(&ctx, file.c_str(), 0));
    EXPECT_NE(0, access(file.c_str(), F_OK));
    void *c = nullptr;
    PUtil_LinkList_get(m->SyncBody->commandList, 0, &c);
    EXPECT_EQ(u"1", str(static_cast<PDS_ICommand *>(c)->CmdID));
    ASSERT_EQ(0u, PDS_ISyncSession_processLargeRequest(&ctx, file.c_str(), 1));
    std::vector<uint8_t> xml = syncml_test::readFile(file);
    std::string text(xml.begin(), xml.end());
    EXPECT_NE(std::string::npos, text.find("<CmdID>1</CmdID>")) << text;
    PDS_ISyncMsg_destroyMsg(m);
}

TEST_F(SyncSession, RepliesFromBufferOrFileInXmlOrWbxmlParseAlike)
{
    PDS_ISyncMsg *m = serverMessage(nullptr);
    PDS_ICommand *get = nullptr;
    PUtil_LinkList_get(m->SyncBody->commandList, 0, reinterpret_cast<void **>(&get));
    PDS_IItem *item = nullptr;
    PDS_ISyncMsg_createItem(&item);
    // Holds characters that XML must escape, so equal dumps also prove that the reader turns the
    // entities back into text.
    PDS_IItem_setData(item, u(u"a&b<c"));
    PDS_ICommand_addItem(get, item);
    std::string want = syncml_test::dump(m);
    auto xml = syncml_test::writeMessage(m, true), wbxml = syncml_test::writeMessage(m, false);
    ASSERT_EQ(0u, xml.status);
    ASSERT_EQ(0u, wbxml.status);
    ASSERT_NE(std::string::npos, std::string(xml.bytes.begin(), xml.bytes.end()).find("&amp;"));
    for (bool asFile : {false, true}) {
        EXPECT_EQ(0u, deliver(xml.bytes, PDS_TRANSMSG_XML, asFile));
        EXPECT_EQ(0u, deliver(wbxml.bytes, PDS_TRANSMSG_WBXML, asFile));
    }
    // Two encodings times two kinds of delivery. An empty state list below means that none of the
    // four was reported as an error.
    ASSERT_EQ(4u, session.handled.size());
    for (const std::string &d : session.handled)
        EXPECT_EQ(want, sent(d));
    EXPECT_TRUE(session.states.empty());
    PDS_ISyncMsg_destroyMsg(m);
}

TEST_F(SyncSession, BadRepliesAreCorruptedMessagesAndTransportCodesNetworkErrors)
{
    auto xml = bytesOf(serverMessage(nullptr), true);
    // 7 is a content type the session does not accept. The XML itself is well formed, so the
    // report comes from the type alone.
    deliver(xml.bytes, 7, false);
    // Ends in the middle of a tag, so the parser fails. The test asks for some non-zero detail,
    // not for a particular parser code.
    std::vector<uint8_t> junk = {'<', 'S', 'y', 'n'};
    deliver(junk, PDS_TRANSMSG_XML, false);
    PDS_ITransportResult connected = {PDS_TRANSPORT_SUCCESS, nullptr};
    PDS_ITransportResult ended = {PDS_TRANSPORT_ENDED, nullptr};
    PDS_ITransportResult failed = {PDS_TRANSPORT_HTTP_ERROR, nullptr};
    ISyncSession_processResponse(ss, &connected);
    // Adds no state while aborted is 0. Six calls therefore leave five entries, and the same
    // result sent again after the flag is set becomes entry 3, with success as its detail.
    ISyncSession_processResponse(ss, &ended);
    session.aborted = 1;
    ISyncSession_processResponse(ss, &ended);
    ISyncSession_processResponse(ss, &failed);
    ASSERT_EQ(5u, session.states.size());
    EXPECT_EQ(std::make_pair(PDS_SM_SYNCML_CORRUPTEDMSG, PDS_SYNCSESSION_E_CONTENT_TYPE), session.states[0]);
    EXPECT_EQ(PDS_SM_SYNCML_CORRUPTEDMSG, session.states[1].first);
    EXPECT_NE(0u, session.states[1].second);
    EXPECT_EQ(std::make_pair(PDS_SM_DM_NETWORK_ERROR, PDS_TRANSPORT_SUCCESS), session.states[2]);
    // only the aborted session ends when the transport stops without a reply
    EXPECT_EQ(std::make_pair(PDS_SM_DM_NETWORK_ERROR, PDS_TRANSPORT_SUCCESS), session.states[3]);
    EXPECT_EQ(std::make_pair(PDS_SM_DM_NETWORK_ERROR, PDS_TRANSPORT_HTTP_ERROR), session.states[4]);
    EXPECT_TRUE(session.handled.empty());
}

TEST_F(SyncSession, RespUriIsTakenOnlyFromAnAuthenticatedReplyOfTheSameScheme)
{
    // The authenticated case has to stay last: the check after the loop goes on with the session
    // it leaves behind.
    struct Case {
        const char *name;
        const char16_t *respURI;
        uint8_t authenticated;
        const char16_t *target; // of the next message
    } cases[] = {
        {"unauthenticated", u"http://127.0.0.1:2/moved", 0, u"http://127.0.0.1:1/dm"},
        {"another scheme", u"ftp://127.0.0.1:2/moved", 1, u"http://127.0.0.1:1/dm"},
        {"authenticated", u"http://127.0.0.1:2/moved", 1, u"http://127.0.0.1:2/moved"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted RespURI sticks to its session, so each case needs a new one. The double is
        // reused, which is why its authenticated flag is set again every time.
        TearDown();
        SetUp();
        session.authenticated = c.authenticated;
        auto reply = bytesOf(serverMessage(c.respURI), false);
        ASSERT_EQ(0u, deliver(reply.bytes, PDS_TRANSMSG_WBXML, false));
        PDS_ISyncMsg *m = nullptr;
        ASSERT_EQ(0u, PDS_ISyncSession_createRequestMsg(ss, &m));
        spoolOf(m);
        EXPECT_EQ(std::u16string(c.target), str(m->SyncHdr->Target->LocURI));
        PDS_ISyncMsg_destroyMsg(m);
    }
    // a later RespURI does not replace the first
    auto later = bytesOf(serverMessage(u"http://127.0.0.1:3/again"), false);
    ASSERT_EQ(0u, deliver(later.bytes, PDS_TRANSMSG_WBXML, false));
    PDS_ISyncMsg *m = nullptr;
    ASSERT_EQ(0u, PDS_ISyncSession_createRequestMsg(ss, &m));
    spoolOf(m);
    EXPECT_EQ(u"http://127.0.0.1:2/moved", str(m->SyncHdr->Target->LocURI));
    PDS_ISyncMsg_destroyMsg(m);
}

std::string hashlibMac(const std::string &digest, const std::string &nonceB64, const std::string &body)
{
    // Computes Base64(MD5(digest ":" nonce ":" Base64(MD5(body)))) independently of the code under
    // test. The digest goes in as its Base64 text while the nonce is decoded to bytes first.
    // Arguments are put between single quotes for the shell, so none may contain one; the quotes
    // also keep the angle brackets of the body from being read as redirections.
    std::string cmd = std::string("python3 -c 'import sys, hashlib, base64\n"
                      "d, n, body = sys.argv[1].encode(), base64.b64decode(sys.argv[2]), sys.argv[3].encode()\n"
                      "bd = base64.b64encode(hashlib.md5(body).digest())\n"
                      "sys.stdout.write(base64.b64encode(hashlib.md5(d + b\":\" + n + b\":\" + bd).digest()).decode())' ") +
                      "'" + digest + "' '" + nonceB64 + "' '" + body + "'";
    return dmtest_cmd::output(cmd);
}

TEST_F(SyncSession, TheHmacRecordKeepsTheWholeNonce)
{
    // a 75-byte nonce is 100 characters of Base64, far past the 67 once kept
    const std::string nonce = "AQgPFh0kKzI5QEdOVVxjanF4f4aNlJuiqbC3vsXM09rh6O/2/QQLEhkgJy41PENKUVhfZm10e4KJkJeepayzusHIz9bd5Ovy+QAH";
    ASSERT_EQ(100u, nonce.size());
    std::u16string wide(nonce.begin(), nonce.end());
    // The nonce, digest and user name are heap copies because TearDown releases them.
    session.auth.clientNonce = u(wide.c_str());
    session.auth.clientDigest = strdup("bXktZGlnZXN0");
    session.userName = u(u"a-client-name-longer-than-thirty-one-bytes");
    session.auth.clientAuthType = PDS_AUTH_HMAC;
    PComm_HMACRecord *h = nullptr;
    ASSERT_EQ(0u, ISyncSession_createHMACRecord(ss, &h));
    EXPECT_EQ(nonce, h->nonce);
    // The name has 42 characters and is cut to 31. The nonce and credential are separate
    // allocations and are kept whole.
    EXPECT_STREQ("a-client-name-longer-than-thirt", h->userName);
    EXPECT_STREQ("bXktZGlnZXN0", h->userCredential);
    char *bodyCred = nullptr, *mac = nullptr;
    const std::string body = "<SyncML/>";
    ASSERT_EQ(0u, PDS_ISession_createCredFromMsgBody(reinterpret_cast<const uint8_t *>(body.data()),
                                                     static_cast<uint32_t>(body.size()), &bodyCred));
    // The nonce is passed as Base64 text, as the record holds it, and the result must equal the
    // value from Python.
    ASSERT_EQ(0u, ISession_createHMACDigest(h->userCredential, h->nonce, bodyCred, &mac));
    EXPECT_EQ(hashlibMac("bXktZGlnZXN0", nonce, body), mac);
    free(bodyCred);
    free(mac);
    // The record owns its nonce and credential, so both are freed before it. The user name is
    // stored inside the record and needs no free of its own.
    free(h->nonce);
    free(h->userCredential);
    free(h);
}

// The port goes in front of the first slash after the host. Port 0 leaves the URI as it is, and a
// URI with no slash after the host gives status 1 and no output.
TEST(SyncSessionUri, ResolveUriInsertsThePortBeforeThePath)
{
    struct Case {
        const char16_t *uri;
        uint32_t port;
        DM_Status status;
        const char16_t *out; // null: no output
    } cases[] = {
        {u"http://dm.test/a/b", 8080, 0, u"http://dm.test:8080/a/b"},
        {u"http://dm.test/", 443, 0, u"http://dm.test:443/"},
        {u"http://dm.test/a", 0, 0, u"http://dm.test/a"},
        {u"http://dm.test", 80, 1, nullptr},
    };
    for (const Case &c : cases) {
        PLang_UString out = nullptr;
        // Starting from null makes the check for a missing output meaningful, and free accepts the
        // null that remains.
        EXPECT_EQ(c.status, ISession_ResolveURI(reinterpret_cast<const PLang_UChar *>(c.uri), c.port, &out));
        if (c.out == nullptr)
            EXPECT_EQ(nullptr, out);
        else
            EXPECT_EQ(std::u16string(c.out), str(out));
        free(out);
    }
    // 15 characters plus 240 make 255, and ":80" would bring it to 258. The call returns 0 but
    // leaves the output null, so a zero status does not by itself mean there is a string.
    std::u16string longUri = u"http://dm.test/" + std::u16string(240, u'p');
    PLang_UString out = nullptr;
    EXPECT_EQ(0u, ISession_ResolveURI(reinterpret_cast<const PLang_UChar *>(longUri.c_str()), 80, &out));
    EXPECT_EQ(nullptr, out);
    char *text = nullptr;
    // The largest 32-bit value has ten digits, the longest text this conversion can produce; a
    // signed conversion would give -1.
    ASSERT_EQ(0u, PDS_UTIL_convertUIntToChar(4294967295u, &text));
    EXPECT_STREQ("4294967295", text);
    free(text);
}

} // namespace
