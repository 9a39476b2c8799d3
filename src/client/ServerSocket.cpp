/*
 * Implements a UDP socket that talks to one server port. Either open() sets m_server and m_peer,
 * then openSocket() makes a non-blocking socket with IP_RECVERR, so that ICMP errors caused by its
 * datagrams queue on the socket. receive() first empties that queue through takeErrors(), and only
 * then reads datagrams, dropping any that fromServer() rejects. The accepted sender is m_source,
 * or any address while m_anyAddress holds, until lockSource() copies m_lastSource into m_source.
 * These fields are set only by open, so send, receive and lockSource act on a closed socket until
 * it succeeds.
 */
#include "client/ServerSocket.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zevclient {

namespace {

// Room for any reply: an admin datagram is at most 1024 bytes, a listing reply fragment 1364.
constexpr std::size_t kLargestDatagram = 2048;

}  // namespace

ServerSocket::~ServerSocket() { close(); }

// The destructor and both open() overloads come through here, so reopening releases the old
// descriptor first, and a failed open leaves m_socket at -1.
void ServerSocket::close() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
}

bool resolveServer(const std::string& host, int port, sockaddr_in* address, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    // A dotted address first, which never reaches the resolver.
    hints.ai_flags = AI_NUMERICHOST;
    std::string service = std::to_string(port);
    addrinfo* found = nullptr;
    int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // Only a host that is not a dotted address gets the second lookup; other errors, such as a
    // resolver failure, are reported at once.
    if (status == EAI_NONAME) {
        hints.ai_flags = 0;
        status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    }
    if (status != 0 || found == nullptr) {
        *error = "cannot find the IPv4 address of '" + host + "': " + gai_strerror(status);
        return false;
    }
    // Only the first result is kept. With AF_INET it is a sockaddr_in whose port already came from
    // `service` in network order.
    std::memcpy(address, found->ai_addr, sizeof(*address));
    freeaddrinfo(found);
    return true;
}

bool ServerSocket::open(const std::string& host, int port, std::string* error, Sources sources) {
    close();
    // The host stays as typed, e.g. "localhost:7777", though the socket holds the resolved
    // address.
    m_peer = host + ":" + std::to_string(port);
    return resolveServer(host, port, &m_server, error) && openSocket(sources, error);
}

bool ServerSocket::open(const sockaddr_in& server, std::string* error, Sources sources) {
    close();
    m_server = server;
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &server.sin_addr, dotted, sizeof(dotted));
    // ntohs turns the stored network-order port back into the number shown, e.g. 7777.
    m_peer = std::string(dotted) + ":" + std::to_string(ntohs(server.sin_port));
    return openSocket(sources, error);
}

bool ServerSocket::openSocket(Sources sources, std::string* error) {
    // In AnyAddressUntilLocked mode fromServer ignores this until lockSource replaces it.
    // m_lastSource is zeroed, so a lock before any datagram does nothing.
    m_source = m_server.sin_addr;
    m_anyAddress = sources == Sources::AnyAddressUntilLocked;
    m_lastSource = in_addr{};
    // An unconnected socket hears of a closed port only through its error queue.
    int on = 1;
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0 || setsockopt(m_socket, IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) != 0) {
        *error = "cannot open a UDP socket to " + m_peer;
        close();
        return false;
    }
    return true;
}

bool ServerSocket::send(const Bytes& datagram) {
    // An empty datagram is never sent, and a partial send counts as a failure.
    if (m_socket < 0 || datagram.empty()) return false;
    return sendto(m_socket, datagram.data(), datagram.size(), 0,
                  reinterpret_cast<const sockaddr*>(&m_server),
                  sizeof(m_server)) == static_cast<ssize_t>(datagram.size());
}

ServerSocket::Result ServerSocket::receive(Bytes* datagram, std::size_t limit) {
    if (m_socket < 0) return Result::Failed;
    // Queued ICMP errors are reported before any waiting datagram. takeErrors has emptied the
    // queue by then, so the next call reads the datagrams.
    Result queued = takeErrors();
    if (queued != Result::Nothing) return queued;
    unsigned char buffer[kLargestDatagram];
    // recvfrom keeps at most `limit` bytes and discards the rest of a longer datagram, so n never
    // exceeds `limit`.
    limit = std::min(limit, sizeof(buffer));
    while (true) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof(from);
        ssize_t n =
            recvfrom(m_socket, buffer, limit, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n >= 0) {
            // A foreign datagram is consumed and the loop reads on, so one call may drain several
            // of them.
            if (!fromServer(from)) continue;
            m_lastSource = from.sin_addr;
            datagram->assign(buffer, buffer + n);
            return Result::Datagram;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Result::Nothing;
        // An ICMP error that came in since the queue was read.
        return errno == ECONNREFUSED ? Result::Refused : Result::Failed;
    }
}

void ServerSocket::lockSource() {
    if (!m_anyAddress || m_lastSource.s_addr == 0) return;
    m_source = m_lastSource;
    m_anyAddress = false;
}

bool ServerSocket::fromServer(const sockaddr_in& from) const {
    // Both ports are in network order, so they compare without conversion.
    if (from.sin_port != m_server.sin_port) return false;
    return m_anyAddress || from.sin_addr.s_addr == m_source.s_addr;
}

ServerSocket::Result ServerSocket::takeErrors() {
    Result worst = Result::Nothing;
    // Reads the queue until recvmsg fails (it is non-blocking, so an empty queue ends it). Refused
    // outranks Failed: a host-unreachable report followed by a port-unreachable one gives Refused.
    while (true) {
        unsigned char control[512];
        msghdr message{};
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        if (recvmsg(m_socket, &message, MSG_ERRQUEUE) < 0) {
            if (errno == EINTR) continue;
            return worst;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
            sock_extended_err report;
            // The report is copied out because CMSG_DATA need not be aligned for the struct.
            std::memcpy(&report, CMSG_DATA(c), sizeof(report));
            // Only datagrams to the server leave this socket, so every ICMP error is about it;
            // errors of local origin (a datagram too long) say nothing of the server.
            if (report.ee_origin != SO_EE_ORIGIN_ICMP) continue;
            if (report.ee_errno == ECONNREFUSED) {
                worst = Result::Refused;
            } else if (worst == Result::Nothing) {
                worst = Result::Failed;
            }
        }
    }
}

}  // namespace zevclient
