// What the download manager's tests and benchmark share: nginx on loopback
// with an access log that shows each request's Range and User-Agent.
#ifndef DM_TESTS_DL_FIXTURE_HPP
#define DM_TESTS_DL_FIXTURE_HPP

#include "http_fixture.hpp"

namespace dltest {

// nginx with an access log of scheme, method, path, Range, status and User-Agent;
// /slow/ is the same folder, fast for its first MiB and slow after. With
// certificates (httptest::makeCertificates) the folder is served over TLS
// too, on its own port.
class DlNginx {
public:
    explicit DlNginx(const std::string &dir, const std::string &certs = "")
        : dir_(dir), port_(httptest::freePort()), tlsPort_(certs.empty() ? 0 : httptest::freePort())
    {
        std::string tls;
        if (!certs.empty())
            tls = "server { listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl; ssl_certificate " + certs +
                  "/srv.pem; ssl_certificate_key " + certs + "/srv.key; root " + dir + "/www; }\n";
        mkdir((dir + "/tmp").c_str(), 0700);
        mkdir((dir + "/www").c_str(), 0700);
        std::ofstream(dir + "/nginx.conf")
            << "daemon off; master_process off; pid " << dir << "/nginx.pid; error_log " << dir << "/error.log;\n"
            << "events { worker_connections 64; }\nhttp {\n"
            << "types { application/vnd.oma.dd+xml dd; application/octet-stream bin; }\n"
            << "log_format dl '$scheme $request_method $uri $http_range $status \"$http_user_agent\"';\n"
            << "access_log " << dir << "/access.log dl;\n"
            << "client_body_temp_path " << dir << "/tmp; proxy_temp_path " << dir << "/tmp; fastcgi_temp_path "
            << dir << "/tmp; uwsgi_temp_path " << dir << "/tmp; scgi_temp_path " << dir << "/tmp;\n"
            << "server { listen 127.0.0.1:" << port_ << "; root " << dir << "/www;\n"
            << "location /slow/ { alias " << dir << "/www/; limit_rate_after 1m; limit_rate 256k; }\n}\n"
            << tls << "}\n";
        daemon_ = std::make_unique<httptest::Daemon>(
            "nginx -p " + dir + " -c " + dir + "/nginx.conf -e " + dir + "/error.log", port_);
        ready_ = daemon_->ready() && (tlsPort_ == 0 || socktest::waitFor([this] { return httptest::accepts(tlsPort_); }, 10));
    }
    bool ready() const { return ready_; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string tlsUrl(const std::string &path) const
    {
        return "https://127.0.0.1:" + std::to_string(tlsPort_) + path;
    }
    std::string www() const { return dir_ + "/www"; }
    std::string log() const { return httptest::readFile(dir_ + "/access.log"); }

private:
    std::string dir_;
    uint16_t port_, tlsPort_;
    std::unique_ptr<httptest::Daemon> daemon_;
    bool ready_ = false;
};

} // namespace dltest

#endif
