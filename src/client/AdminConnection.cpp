#include "client/AdminConnection.h"

#include <algorithm>

#include "client/AdminCommands.h"
#include "net/Protocol.h"

namespace zevclient {

bool AdminConnection::open(const sockaddr_in& server, std::string* error, Sources sources) {
    forget();
    return m_socket.open(server, error, sources);
}

bool AdminConnection::open(const std::string& host, int port, std::string* error, Sources sources) {
    forget();
    return m_socket.open(host, port, error, sources);
}

void AdminConnection::forget() {
    m_state = State::Closed;
    m_loginSent = false;
    m_picture = GamePicture{};
}

bool AdminConnection::login(int level, const std::string& nick, const std::string& password,
                            std::int64_t now, std::int64_t timeoutMs) {
    m_loginRequest = encodeLogin(level, nick, password);
    if (m_loginRequest.empty()) return false;
    m_state = State::LoggingIn;
    m_refusal = -1;
    m_loginAttempts = 0;
    m_rejoins = 0;
    m_loginDeadline = now + timeoutMs;
    sendLogin(now);
    return true;
}

void AdminConnection::sendLogin(std::int64_t now) {
    send(m_loginRequest, now);
    m_loginSent = true;
    ++m_loginAttempts;
    m_nextLogin = now + kLoginRetryMs;
}

ServerSocket::Result AdminConnection::read(Bytes* datagram) {
    ServerSocket::Result result = m_socket.receive(datagram, protocol::kMaxDatagram);
    bool broken = result == ServerSocket::Result::Refused || result == ServerSocket::Result::Failed;
    if (broken && (m_state == State::LoggingIn || m_state == State::LoggedIn)) {
        m_state = State::Unreachable;
    }
    return result;
}

AdminEvent AdminConnection::handleDatagram(const unsigned char* data, std::size_t size,
                                           std::int64_t now) {
    m_lastHeard = now;
    AdminEvent event = decodeAdminEvent(data, size);
    // A connection that is not (or no longer) logging in or logged in says nothing at all.
    bool talking =
        m_state == State::LoggingIn || m_state == State::LoggedIn || m_state == State::Lost;
    if (event.kind == EventKind::Ping && talking) send(command::keepAlive(), now);
    if (m_state == State::LoggingIn) {
        if (event.kind == EventKind::Refused) onRefused(event.value, now);
        if (event.kind == EventKind::JoinReply) {
            // The server answers from one address; no other is heard from now on.
            m_socket.lockSource();
            m_state = State::LoggedIn;
        }
    }
    if (m_state == State::Lost) m_state = State::LoggedIn;
    if (m_state == State::LoggedIn) m_picture.apply(event);
    return event;
}

void AdminConnection::onRefused(int reason, std::int64_t now) {
    // "Already logged in" speaks of this very address and port, which no one else can use
    // while this socket holds it: an earlier attempt got in and its answer was lost, or a
    // program that had the port before (killed without logging out; the kernel hands the same
    // port out again) is still in the server's table until it times out. Either way the entry
    // is this connection's to end: leave, and come in again for the answer that tells this
    // admin its id and the game.
    if (reason == protocol::Refusal::kAlreadyJoined && m_rejoins < kMaxRejoins) {
        ++m_rejoins;
        send(command::quit(), now);
        sendLogin(now);
        return;
    }
    m_refusal = reason;
    m_state = State::Refused;
}

ServerSocket::Result AdminConnection::receive(std::int64_t now, AdminEvent* event) {
    ServerSocket::Result result = read(&m_received);
    if (result == ServerSocket::Result::Datagram) {
        *event = handleDatagram(m_received.data(), m_received.size(), now);
    }
    return result;
}

void AdminConnection::tick(std::int64_t now) {
    if (m_state == State::LoggingIn) {
        if (now >= m_loginDeadline) {
            m_state = State::TimedOut;
        } else if (now >= m_nextLogin) {
            sendLogin(now);
        }
        return;
    }
    if (m_state != State::LoggedIn && m_state != State::Lost) return;
    if (now - m_lastHeard >= kSilenceMs) m_state = State::Lost;
    if (now - m_lastSent >= kKeepAliveMs) send(command::keepAlive(), now);
}

std::int64_t AdminConnection::nextTick() const {
    switch (m_state) {
        case State::LoggingIn:
            return std::min(m_loginDeadline, m_nextLogin);
        case State::LoggedIn:
            return std::min(m_lastHeard + kSilenceMs, m_lastSent + kKeepAliveMs);
        case State::Lost:
            return m_lastSent + kKeepAliveMs;
        default:
            return -1;
    }
}

bool AdminConnection::send(const Bytes& datagram, std::int64_t now) {
    m_lastSent = now;
    return m_socket.send(datagram);
}

void AdminConnection::quit(std::int64_t now) {
    if (m_loginSent) send(command::quit(), now);
    m_loginSent = false;
    m_state = State::Closed;
}

}  // namespace zevclient
