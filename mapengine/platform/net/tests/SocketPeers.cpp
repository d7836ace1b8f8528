/*
 * Gives the socket tests real TCP peers on loopback: a server that behaves in one chosen way, and
 * a port that refuses connections. The server's thread is a poll loop that owns the map of
 * clients, so the map needs no lock. The owning test talks to that thread through atomic flags and
 * counters only. Partial input is kept per connection until a full line has arrived.
 */
#include "SocketPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zmtest {

namespace {

// Binding to port 0 lets the kernel pick a free port, and getsockname then reads back which one it
// was. The port is written in host byte order.
int ListenOnLoopback(int backlog, uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    listen(fd, backlog);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

}  // namespace

uint16_t ClosedPort() {
    // A port given back at once could be taken by another test's server
    // before the connect; a socket bound to it without listening (and
    // without SO_REUSEADDR) keeps it, and still answers a connect with a
    // reset. It is held until the process ends.
    static std::vector<int> held;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    held.push_back(fd);
    return ntohs(sa.sin_port);
}

LoopbackServer::LoopbackServer(Mode mode) : m_mode(mode), m_listen(-1), m_port(0) {
    // Backlog mode asks for the shortest queue and starts no thread, so nothing ever takes a
    // connection out of it.
    m_listen = ListenOnLoopback(mode == Backlog ? 0 : 16, &m_port);
    if (mode != Backlog) m_thread = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
    // The thread polls m_listen, so it must have ended before the descriptor is closed. Backlog
    // mode has no thread to join.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    close(m_listen);
}

void LoopbackServer::Run() {
    std::map<int, std::string> clients;
    while (!m_stop) {
        // The exchange clears the request as it reads it, so one call drops the connections once.
        // These closes do not count in m_clientCloses, which is for ends seen from the client.
        if (m_drop.exchange(false)) {
            for (auto& c : clients) close(c.first);
            clients.clear();
        }
        std::vector<struct pollfd> fds;
        fds.push_back({m_listen, POLLIN, 0});
        for (auto& c : clients) fds.push_back({c.first, POLLIN, 0});
        // The 10 ms limit bounds how long a stop or drop request goes unnoticed while no socket is
        // active.
        if (poll(fds.data(), fds.size(), 10) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const int c = accept(m_listen, nullptr, nullptr);
            if (c >= 0) {
                m_accepts++;
                if (m_mode == CloseAtOnce)
                    close(c);
                else
                    clients[c] = std::string();
            }
        }
        // The loop walks the list built before poll, so a client accepted just above waits for the
        // next pass, and erasing from the map cannot disturb the iteration.
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int fd = fds[i].fd;
            char b[256];
            const ssize_t n = recv(fd, b, sizeof b, 0);
            if (n <= 0) {
                m_clientCloses++;
                close(fd);
                clients.erase(fd);
                continue;
            }
            if (m_mode == Silent) continue;  // reads, never answers
            std::string& in = clients[fd];
            in.append(b, static_cast<size_t>(n));
            size_t nl;
            // One read may hold several lines or part of one: "ping\npi" gives one pong and leaves
            // "pi" for the next read.
            while ((nl = in.find('\n')) != std::string::npos) {
                if (in.compare(0, nl, "ping") == 0) {
                    m_requests++;
                    send(fd, "pong\n", 5, MSG_NOSIGNAL);
                }
                in.erase(0, nl + 1);
            }
        }
    }
    for (auto& c : clients) close(c.first);
}

}  // namespace zmtest
