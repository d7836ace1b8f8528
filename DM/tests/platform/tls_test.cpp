// TLS on the DM thread against openssl s_server asking for the client
// certificate, with certificates made for the run by the openssl program:
// handshakes on TLS 1.2 and 1.3, and the server certificates and versions
// that must end a handshake.
#include "socket_fixture.hpp"

#include "IDMHTTP.h"
#include "PIO_File.h"
#include "PLang_Status.h"

#include <fstream>
#include <sys/stat.h>

namespace {

using socktest::Peer;
using socktest::SocketWorld;
using socktest::waitFor;

// TlsTest, TlsRounds and TlsEngine are separate suites to googletest, so the inherited
// SetUpTestSuite runs again for each and puts a fresh folder here; TearDownTestSuite removes it.
std::string gCerts; // folder of the run's certificates

// Gives back system()'s raw status, where 0 means the command ran and exited with 0. Its output is
// thrown away, so a failing step shows up as a non-zero status and nothing more.
int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// CA, a second CA, servers for localhost (also signed by the second CA),
// for another name and an expired one, and the client pair.
void makeCertificates()
{
    char tmpl[] = "/tmp/dmtlsXXXXXX";
    gCerts = mkdtemp(tmpl);
    const std::string d = gCerts;
    // copy_extensions=copy carries the subjectAltName from the request into the signed
    // certificate; without it the leaves would have no names to check. unique_subject=no lets srv,
    // srv2 and expired share CN=localhost in one index.
    std::ofstream(d + "/ca.cnf") << "[ca]\ndefault_ca=d\n[d]\ndatabase=" << d << "/index.txt\nnew_certs_dir=" << d
                                 << "\nserial=" << d << "/serial\ndefault_md=sha256\npolicy=p\ncopy_extensions=copy\nunique_subject=no\n"
                                 << "[p]\ncommonName=supplied\n";
    std::ofstream(d + "/index.txt");
    std::ofstream(d + "/serial") << "01\n";
    for (const char *ca : {"ca", "ca2"})
        ASSERT_EQ(0, sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + std::string(ca) +
                        " -keyout " + d + "/" + ca + ".key -out " + d + "/" + ca + ".pem"));
    // The subjectAltName carries the name a case tests. In partial, l*host would fit localhost if
    // a star could stand for part of a label (l, ocal, host), so a refusal shows that such a match
    // is not accepted.
    struct Leaf {
        const char *name, *cn, *san, *ca;
        bool expired;
    } leaves[] = {
        {"srv", "localhost", "DNS:localhost,IP:127.0.0.1", "ca", false},
        {"srv2", "localhost", "DNS:localhost", "ca2", false},
        {"other", "other.example", "DNS:other.example", "ca", false},
        {"partial", "w.example", "DNS:l*host", "ca", false},
        {"expired", "localhost", "DNS:localhost", "ca", true},
        {"client", "dmclient", "DNS:dmclient", "ca", false},
    };
    for (const Leaf &l : leaves) {
        std::string base = d + "/" + l.name;
        ASSERT_EQ(0, sh("openssl req -newkey rsa:2048 -nodes -subj /CN=" + std::string(l.cn) + " -addext subjectAltName=" +
                        l.san + " -keyout " + base + ".key -out " + base + ".csr"));
        // openssl ca takes explicit start and end dates, which gives the expired leaf a one-day
        // window in the past; the others run for two days from now.
        std::string sign = "openssl ca -batch -notext -config " + d + "/ca.cnf -cert " + d + "/" + l.ca +
                           ".pem -keyfile " + d + "/" + l.ca + ".key -in " + base + ".csr -out " + base + ".pem ";
        sign += l.expired ? "-startdate 20200101000000Z -enddate 20200102000000Z" : "-days 2";
        ASSERT_EQ(0, sh(sign));
    }
}

// Installs the CA, client certificate and client key in the ssl folder of the data directory
// before each test, and adds a TLS server and a complete client handshake to what SocketWorld
// offers.
class TlsTest : public SocketWorld {
protected:
    static void SetUpTestSuite() { makeCertificates(); }
    static void TearDownTestSuite() { dmtest::removeTree(gCerts); }
    void SetUp() override
    {
        SocketWorld::SetUp();
        PLang_Char *dir = nullptr;
        ASSERT_EQ(0u, PIO_DataDir_getPath("ssl", &dir));
        ssl_ = dir;
        free(dir);
        mkdir(ssl_.c_str(), 0700);
        ASSERT_EQ(0, sh("cp " + gCerts + "/ca.pem " + ssl_ + "/ca-cert.pem"));
        ASSERT_EQ(0, sh("cp " + gCerts + "/client.pem " + ssl_ + "/client-cert.pem"));
        ASSERT_EQ(0, sh("cp " + gCerts + "/client.key " + ssl_ + "/client-key.pem"));
    }
    // Port 0 lets the system pick a free port, and Peer gets the text that stands before that
    // number in the server's output. -Verify makes the server demand a client certificate, so a
    // handshake also covers the client's own pair.
    Peer server(const std::string &cert, const std::string &version)
    {
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                         gCerts + "/" + cert + ".pem", "-key", gCerts + "/" + cert + ".key",
                                         "-CAfile", gCerts + "/ca.pem", "-Verify", "1", "-" + version};
        // At OpenSSL's usual security level the server itself may refuse TLS 1.1. Level 0 leaves
        // it willing, so that the refusal comes from the client under test.
        if (version == "tls1_1")
            argv.insert(argv.end(), {"-cipher", "DEFAULT@SECLEVEL=0"});
        return Peer(argv, "ACCEPT 127.0.0.1:");
    }
    // Connects to the server, names the host and shakes hands; true when
    // the handshake finished, false once it ended without.
    bool handshake(uint16_t port, const char *host)
    {
        PComm_ISocket *s = create();
        onDm([&] { PComm_ISocket_setTlsHost(s, host); });
        connect(s, "127.0.0.1", port);
        EXPECT_TRUE(waitCode(PCOMM_ISOCKET_CONNECT_EVENT));
        onDm([&] { PComm_ISocket_doHandShake(s, 1); });
        // Two ends are possible: the event was posted, or the socket is still in the handshake
        // state but waits for no event, which means it gave up. The wait's own result is not used,
        // as a timeout also fails the check below.
        waitFor([&] {
            return count(PCOMM_ISOCKET_HANDSHAKED_EVENT) > 0 ||
                   (view(s).state == PCOMM_ISOCKET_STATE_SSLHANDSHAKE && view(s).waitingEvent == DM_SOCKET_EVENT_NONE);
        }, 10);
        // Exactly one event is required, so a caller that shakes hands more than once in a test
        // must call clearPosted first; a leftover event would make the count 2.
        return count(PCOMM_ISOCKET_HANDSHAKED_EVENT) == 1 && view(s).state == PCOMM_ISOCKET_STATE_CONNECTED &&
               view(s).handshakeDone;
    }
    std::string ssl_;
};

TEST_F(TlsTest, HandshakesOnTls12AndTls13AndCarriesData)
{
    for (const char *version : {"tls1_2", "tls1_3"}) {
        SCOPED_TRACE(version);
        Peer peer = server("srv", version);
        ASSERT_NE(0, peer.port());
        clearPosted();
        ASSERT_TRUE(handshake(peer.port(), "localhost"));
        // The server prints what arrives through the tunnel.
        DM_Status st = 1;
        int32_t n = 0;
        onDm([&] { st = PComm_ISocket_writeReqImpl(held_, const_cast<char *>("hello\n"), 6, &n); });
        EXPECT_EQ(0u, st);
        EXPECT_EQ(6, n);
        onDm([&] {
            PComm_ISocket_closeReqImpl(held_);
            PComm_ISocket_destoryIns(held_);
        });
    }
}

TEST_F(TlsTest, AddressLiteralIsCheckedAsAnAddress)
{
    Peer peer = server("srv", "tls1_3");
    EXPECT_TRUE(handshake(peer.port(), "127.0.0.1"));
}

TEST_F(TlsTest, UntrustedExpiredMisnamedAndOldServersEndTheHandshake)
{
    struct Case {
        const char *cert, *version, *host;
    } cases[] = {
        {"srv2", "tls1_3", "localhost"},    // signed by a CA we do not trust
        {"expired", "tls1_2", "localhost"}, // expired
        {"other", "tls1_3", "localhost"},   // names another host
        {"partial", "tls1_2", "localhost"}, // partial-label wildcard
        {"srv", "tls1_1", "localhost"},     // TLS 1.1 only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cert + std::string(" ") + c.version);
        Peer peer = server(c.cert, c.version);
        ASSERT_NE(0, peer.port());
        clearPosted();
        EXPECT_FALSE(handshake(peer.port(), c.host));
        // handshake also gives false for a duplicate event or a wrong state, so the zero count is
        // what shows that no success was reported.
        EXPECT_EQ(0u, count(PCOMM_ISOCKET_HANDSHAKED_EVENT));
        onDm([&] {
            PComm_ISocket_closeReqImpl(held_);
            PComm_ISocket_destoryIns(held_);
        });
    }
}

TEST_F(TlsTest, MissingClientCertificateFailsTheContextAndPostsNothing)
{
    ASSERT_EQ(0, remove((ssl_ + "/client-cert.pem").c_str()));
    Peer peer = server("srv", "tls1_2");
    PComm_ISocket *s = create();
    connect(s, "127.0.0.1", peer.port());
    ASSERT_TRUE(waitCode(PCOMM_ISOCKET_CONNECT_EVENT));
    clearPosted();
    onDm([&] { PComm_ISocket_doHandShake(s, 1); });
    onDm([] {});
    EXPECT_FALSE(view(s).tlsContext);
    EXPECT_FALSE(view(s).tls);
    EXPECT_EQ(0u, postedCount());
}

} // namespace

namespace {

class TlsRounds : public TlsTest {};

// A handshake that needs many readiness rounds keeps going: only the
// engine's handshake timer limits it, not a count of rounds.
TEST_F(TlsRounds, HandshakeContinuesOnEveryReadinessEvent)
{
    // This peer does not complete the handshake, so the socket stays in it for as many rounds as
    // the test drives.
    Peer silent(socktest::pythonPeer("silent"), "PORT ");
    PComm_ISocket *s = create();
    onDm([&] { PComm_ISocket_setTlsHost(s, "localhost"); });
    connect(s, "127.0.0.1", silent.port());
    ASSERT_TRUE(waitCode(PCOMM_ISOCKET_CONNECT_EVENT));
    onDm([&] { PComm_ISocket_doHandShake(s, 1); });
    for (int i = 0; i < 5; ++i)
        onDm([&] { PComm_ISocket_handleEvent(s, DM_SOCKET_EVENT_SSLHANDSHAKE); });
    // One attempt by doHandShake plus five readiness events gives 6. The TLS object is still there
    // and the socket still waits, so no round count ended it.
    EXPECT_EQ(6u, view(s).handshakeCount);
    EXPECT_TRUE(view(s).tls);
    EXPECT_EQ(static_cast<uint32_t>(DM_SOCKET_EVENT_SSLHANDSHAKE), view(s).waitingEvent);
}

} // namespace

namespace {

DM_Status quietCallback(void *, uint32_t, void *) { return 0; }

class TlsEngine : public TlsTest {};

// The engine's own HTTPS path: connect, a handshake checked against the
// URL's host, and the request written inside the TLS connection.
TEST_F(TlsEngine, EngineSendsItsRequestOverAHostCheckedConnection)
{
    SKIP_UNLESS_LOCALHOST_RESOLVES();
    Peer peer = server("srv", "tls1_3");
    ASSERT_NE(0, peer.port());
    std::string url = "https://localhost:" + std::to_string(peer.port()) + "/dm";
    IDMHTTP_Engine *e = nullptr;
    DM_Status st = 1;
    onDm([&] {
        IDMHTTP_CreateInstance(&e);
        IDMHTTP_Init(e, 1, 3, nullptr, 0, nullptr, nullptr, 0, "User-Agent: T", quietCallback, nullptr);
        st = IDMHTTP_SendRequest(e, url.c_str(), IDMHTTP_GET, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(0u, st);
    // s_server prints the text after decryption, so finding the request line here shows that it
    // travelled inside TLS.
    EXPECT_TRUE(peer.waitOutput("GET /dm HTTP/1.1")) << peer.output();
    EXPECT_TRUE(peer.waitOutput("Host: localhost:" + std::to_string(peer.port()))) << peer.output();
    bool checked = false;
    // The socket is reached through the engine, so its fields are read before the release, and on
    // the DM thread that drives it.
    onDm([&] {
        checked = e->socket != nullptr && e->socket->handshakeDone == 1 &&
                  strcmp(e->socket->tlsHost, "localhost") == 0;
        IDMHTTP_Release(e);
    });
    EXPECT_TRUE(checked);
}

} // namespace
