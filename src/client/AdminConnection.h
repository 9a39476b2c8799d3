// One admin connection to a server's admin port, driven by its owner's event loop: the owner
// waits on fd() for reading and until nextTick(), then calls receive() (or read() and
// handleDatagram()) and tick() with its own clock in milliseconds. Nothing here sleeps, starts
// a thread or reads a clock, and nothing blocks but open() with a host name, which asks the
// system's resolver: an event loop opens with an address (resolveServer() elsewhere, or a
// dotted address, which open() reads without the resolver).
//
// The connection logs in (sending the request again each second until it is answered or the
// login's time is up), answers the server's pings with keep-alives while it is logging in,
// logged in or lost (never once closed, refused, timed out or unreachable), sends a keep-alive
// of its own when it has been silent for a while, notices when the server has gone quiet, and keeps
// a GamePicture up to date from every datagram it handles.
#pragma once

#include <cstdint>
#include <string>

#include "client/AdminWire.h"
#include "client/GamePicture.h"
#include "client/ServerSocket.h"

namespace zevclient {

class AdminConnection {
public:
    enum class State {
        Closed,     // not logging in: before login(), or after quit()
        LoggingIn,  // the login is out and unanswered
        LoggedIn,
        Refused,      // the server refused the login: refusal() tells why
        TimedOut,     // no answer to the login in its time
        Unreachable,  // nothing listens on the port, or the server cannot be reached
        // Logged in, but the server has sent nothing for kSilenceMs. Keep-alives go on, and the
        // next datagram from the server makes it LoggedIn again.
        Lost,
    };

    // The server pings every second and drops an admin after 16 silent seconds; a keep-alive of
    // our own after this long covers pings that get lost.
    static constexpr std::int64_t kKeepAliveMs = 5000;
    // The server pings every second, so this long without a datagram while logged in means the
    // server or the way to it is gone.
    static constexpr std::int64_t kSilenceMs = 20000;
    // An unanswered login is sent again after this long: the server leaves a login unanswered
    // when it has checked too many passwords in the last second, and UDP may lose either way.
    static constexpr std::int64_t kLoginRetryMs = 1000;
    // Times a login answered "already logged in" leaves and comes in again before it counts
    // as refused.
    static constexpr int kMaxRejoins = 3;

    // Opens the socket to `server`, forgetting any earlier connection. Never blocks. False with
    // a one-line reason in `error`. The connection hears only `sources` (see ServerSocket); with
    // AnyAddressUntilLocked, the join reply locks it on the address it came from.
    using Sources = ServerSocket::Sources;
    bool open(const sockaddr_in& server, std::string* error, Sources sources = Sources::Dialled);
    // The same for `host`:`port`; blocks while a host name is looked up (see ServerSocket).
    bool open(const std::string& host, int port, std::string* error,
              Sources sources = Sources::Dialled);

    // Sends the login at `now` and waits for its answer until `now` + `timeoutMs`. False (and
    // nothing sent) when the request would not fit one datagram.
    bool login(int level, const std::string& nick, const std::string& password, std::int64_t now,
               std::int64_t timeoutMs);

    // Reads one datagram waiting on the socket into `datagram` without handling it, for an owner
    // that looks at the picture as it was before the datagram. A socket error (Refused, Failed)
    // moves a connection that is logging in or logged in to Unreachable.
    ServerSocket::Result read(Bytes* datagram);
    // Handles one datagram from the server at `now`: answers a ping, settles the login, updates
    // the picture. Returns what the datagram meant. It must be the datagram read() took last,
    // whose source a join reply locks the socket on.
    AdminEvent handleDatagram(const unsigned char* data, std::size_t size, std::int64_t now);
    // read() and handleDatagram() together; `event` is set when a datagram arrived.
    ServerSocket::Result receive(std::int64_t now, AdminEvent* event);

    // The work that falls due with time: the login again, a keep-alive, the end of the login's
    // time, the server's silence.
    void tick(std::int64_t now);
    // When tick() next has work, for the owner's wait; -1 when it has none.
    std::int64_t nextTick() const;

    // Sends one datagram (a command of AdminCommands.h). False when it could not be sent.
    bool send(const Bytes& datagram, std::int64_t now);
    // Logs out, if a login was sent: also after one that got no answer, since it may have got
    // in with its answer lost. The connection is Closed afterwards.
    void quit(std::int64_t now);

    State state() const { return m_state; }
    bool loggedIn() const { return m_state == State::LoggedIn; }
    // The reason byte of a refused login (-1 for the bare refusal).
    int refusal() const { return m_refusal; }
    // This admin's id on the server, from the join reply; -1 before it.
    int adminId() const { return m_picture.known() ? m_picture.server().adminId : -1; }
    const GamePicture& game() const { return m_picture; }
    // When a datagram last came from the server; 0 before the first.
    std::int64_t lastHeard() const { return m_lastHeard; }

    int fd() const { return m_socket.handle(); }
    const std::string& peer() const { return m_socket.peer(); }

private:
    void forget();
    void sendLogin(std::int64_t now);
    void onRefused(int reason, std::int64_t now);

    ServerSocket m_socket;
    State m_state = State::Closed;
    Bytes m_loginRequest;
    int m_refusal = -1;
    int m_loginAttempts = 0;
    int m_rejoins = 0;
    bool m_loginSent = false;
    std::int64_t m_loginDeadline = 0;
    std::int64_t m_nextLogin = 0;
    std::int64_t m_lastSent = 0;
    std::int64_t m_lastHeard = 0;
    GamePicture m_picture;
    Bytes m_received;
};

}  // namespace zevclient
