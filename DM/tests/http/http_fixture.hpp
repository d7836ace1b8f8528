// What the HTTP tests share: files, certificates made for the run, free
// loopback ports, and the nginx and tinyproxy peers with generated
// configurations in a temporary folder.
#ifndef DM_TESTS_HTTP_FIXTURE_HPP
#define DM_TESTS_HTTP_FIXTURE_HPP

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "socket_fixture.hpp"

namespace httptest {

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// A CA and certificates for 127.0.0.1 and localhost signed by it: srv for
// servers, client for the client; in a new folder.
inline std::string makeCertificates()
{
    char tmpl[] = "/tmp/dmhttpXXXXXX";
    std::string d = mkdtemp(tmpl);
    EXPECT_EQ(0, sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=ca -keyout " + d + "/ca.key -out " +
                    d + "/ca.pem"));
    for (const char *leaf : {"srv", "client"}) {
        std::string base = d + "/" + leaf;
        EXPECT_EQ(0, sh("openssl req -newkey rsa:2048 -nodes -subj /CN=" + std::string(leaf) + " -keyout " + base +
                        ".key -out " + base + ".csr"));
        std::ofstream(base + ".ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        EXPECT_EQ(0, sh("openssl x509 -req -days 2 -in " + base + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                        "/ca.key -CAcreateserial -extfile " + base + ".ext -out " + base + ".pem"));
    }
    return d;
}

// The client's CA and certificate pair where the socket looks for them.
inline void installClientCertificates(const std::string &certs, const std::string &sslDir)
{
    mkdir(sslDir.c_str(), 0700);
    EXPECT_EQ(0, sh("cp " + certs + "/ca.pem " + sslDir + "/ca-cert.pem"));
    EXPECT_EQ(0, sh("cp " + certs + "/client.pem " + sslDir + "/client-cert.pem"));
    EXPECT_EQ(0, sh("cp " + certs + "/client.key " + sslDir + "/client-key.pem"));
}

// A loopback port that was free a moment ago (for peers that cannot report
// the port they took).
inline uint16_t freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

inline bool accepts(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A daemon run in the foreground; stopped with SIGTERM.
class Daemon {
public:
    Daemon(const std::string &cmd, uint16_t port)
    {
        pid_ = fork();
        if (pid_ == 0) {
            // The daemon does not outlive a test that dies.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
            execl("/bin/sh", "sh", "-c", ("exec " + cmd + " >/dev/null 2>&1").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        ready_ = socktest::waitFor([port] { return accepts(port); }, 10);
    }
    ~Daemon()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// nginx serving `www` on a plain port and on a TLS port that requires a
// client certificate of the run's CA; /post answers with the request's
// length and x-syncml-hmac.
class Nginx {
public:
    Nginx(const std::string &dir, const std::string &certs) : dir_(dir), port_(freePort()), tlsPort_(freePort())
    {
        mkdir((dir + "/tmp").c_str(), 0700);
        mkdir((dir + "/www").c_str(), 0700);
        std::string p = std::to_string(port_), t = std::to_string(tlsPort_);
        std::string locations = "root " + dir + "/www;\n"
                                "location = /post { return 200 \"len=$content_length hmac=$http_x_syncml_hmac\"; }\n";
        std::ofstream(dir + "/nginx.conf")
            << "daemon off; master_process off; pid " << dir << "/nginx.pid; error_log " << dir << "/error.log;\n"
            << "events { worker_connections 64; }\nhttp {\naccess_log off; keepalive_requests 100000;\n"
            << "client_body_temp_path " << dir << "/tmp; proxy_temp_path " << dir << "/tmp; fastcgi_temp_path "
            << dir << "/tmp; uwsgi_temp_path " << dir << "/tmp; scgi_temp_path " << dir << "/tmp;\n"
            << "server { listen 127.0.0.1:" << p << ";\n" << locations << "}\n"
            << "server { listen 127.0.0.1:" << t << " ssl; ssl_certificate " << certs << "/srv.pem; ssl_certificate_key "
            << certs << "/srv.key; ssl_client_certificate " << certs << "/ca.pem; ssl_verify_client on;\n"
            << locations << "}\n}\n";
        daemon_ = std::make_unique<Daemon>("nginx -p " + dir + " -c " + dir + "/nginx.conf -e " + dir + "/error.log",
                                           port_);
        ready_ = daemon_->ready() && socktest::waitFor([this] { return accepts(tlsPort_); }, 10);
    }
    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }
    uint16_t tlsPort() const { return tlsPort_; }
    std::string www() const { return dir_ + "/www"; }

private:
    std::string dir_;
    uint16_t port_, tlsPort_;
    std::unique_ptr<Daemon> daemon_;
    bool ready_ = false;
};

// tinyproxy asking for Basic credentials.
class TinyProxy {
public:
    TinyProxy(const std::string &dir, const std::string &user, const std::string &password) : port_(freePort())
    {
        std::ofstream(dir + "/tinyproxy.conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 16\n"
                                               << "BasicAuth " << user << " " << password << "\nLogLevel Error\n";
        daemon_ = std::make_unique<Daemon>("tinyproxy -d -c " + dir + "/tinyproxy.conf", port_);
    }
    bool ready() const { return daemon_->ready(); }
    uint16_t port() const { return port_; }

private:
    uint16_t port_;
    std::unique_ptr<Daemon> daemon_;
};

} // namespace httptest

#endif
