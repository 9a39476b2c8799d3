#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ClientTestSupport.h"
#include "client/AdminConnection.h"
#include "support/UdpPeer.h"

using namespace zevclient;
using State = AdminConnection::State;
using Sources = AdminConnection::Sources;

namespace {

// The connection against a fake server on a loopback port. The tests pass their own clock.
class AdminConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As an event loop opens it: with an address resolved beforehand.
        sockaddr_in address{};
        std::string error;
        ASSERT_TRUE(resolveServer("127.0.0.1", m_server.port(), &address, &error)) << error;
        ASSERT_TRUE(m_connection.open(address, &error)) << error;
        EXPECT_EQ(m_connection.peer(), "127.0.0.1:" + std::to_string(m_server.port()));
    }

    // The next datagram the server got; empty when none came in time.
    Bytes serverGets(int timeoutMs = 2000) {
        std::vector<std::uint8_t> datagram;
        sockaddr_in from{};
        if (!m_server.receive(datagram, timeoutMs, &from)) return {};
        m_client = ntohs(from.sin_port);
        return datagram;
    }

    void serverSends(const Bytes& datagram) { ASSERT_TRUE(m_server.sendTo(m_client, datagram)); }

    // Waits for the connection's next datagram and hands it over at `now`. Datagrams that the
    // socket drops wake the wait too, so it goes on until one is taken.
    AdminEvent next(std::int64_t now) {
        AdminEvent event;
        ServerSocket::Result result = ServerSocket::Result::Nothing;
        for (int turn = 0; turn < 40 && result == ServerSocket::Result::Nothing; ++turn) {
            pollfd ready{m_connection.fd(), POLLIN, 0};
            poll(&ready, 1, 50);
            result = m_connection.receive(now, &event);
        }
        EXPECT_EQ(result, ServerSocket::Result::Datagram);
        return event;
    }

    void logIn(std::int64_t at) {
        ASSERT_TRUE(m_connection.login(1, "Boss", "pw", at, 5000));
        ASSERT_FALSE(serverGets().empty());
        serverSends(adminJoinReply(1, 3, {{0, 3, 250, "Ann"}}));
        EXPECT_EQ(next(at).kind, EventKind::JoinReply);
        ASSERT_EQ(m_connection.state(), State::LoggedIn);
    }

    UdpPeer m_server;
    AdminConnection m_connection;
    std::uint16_t m_client = 0;
};

const Bytes kLogin = withText({13, '0', 2}, "Boss|pw");

// A UDP socket bound to `address`:`port`, standing in for a host that sends from there.
class BoundSocket {
public:
    BoundSocket(const char* address, std::uint16_t port) {
        m_address.sin_family = AF_INET;
        m_address.sin_port = htons(port);
        inet_pton(AF_INET, address, &m_address.sin_addr);
        socklen_t size = sizeof(m_address);
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&m_address), size) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &size) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~BoundSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    std::uint16_t port() const { return ntohs(m_address.sin_port); }
    // Sends `datagram` to 127.0.0.1:`port`.
    bool sendTo(std::uint16_t port, const Bytes& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(m_fd, datagram.data(), datagram.size(), 0,
                      reinterpret_cast<const sockaddr*>(&to),
                      sizeof(to)) == static_cast<ssize_t>(datagram.size());
    }
    // The port of the next datagram that arrives within 2 s; 0 when none does.
    std::uint16_t senderPort() const {
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, 2000) != 1) return 0;
        unsigned char buffer[64];
        sockaddr_in from{};
        socklen_t size = sizeof(from);
        if (recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size) <
            0) {
            return 0;
        }
        return ntohs(from.sin_port);
    }

private:
    int m_fd = -1;
    sockaddr_in m_address{};
};

// The next datagram `socket` takes within 2 s; empty when none.
Bytes taken(ServerSocket& socket) {
    Bytes datagram;
    for (int turn = 0; turn < 40; ++turn) {
        pollfd ready{socket.handle(), POLLIN, 0};
        poll(&ready, 1, 50);
        if (socket.receive(&datagram, 1024) == ServerSocket::Result::Datagram) return datagram;
    }
    return {};
}

}  // namespace

TEST_F(AdminConnectionTest, LogsInSendingTheLoginAgainEachSecond) {
    ASSERT_TRUE(m_connection.login(2, "Boss", "pw", 1000, 5000));
    EXPECT_EQ(serverGets(), kLogin);
    EXPECT_EQ(m_connection.state(), State::LoggingIn);
    EXPECT_EQ(m_connection.nextTick(), 2000);
    m_connection.tick(1999);
    EXPECT_TRUE(serverGets(100).empty());
    m_connection.tick(2000);
    EXPECT_EQ(serverGets(), kLogin);

    serverSends(adminJoinReply(1, 3, {{0, 3, 250, "Ann"}}));
    EXPECT_EQ(next(2100).kind, EventKind::JoinReply);
    EXPECT_EQ(m_connection.state(), State::LoggedIn);
    EXPECT_EQ(m_connection.adminId(), 3);
    ASSERT_NE(m_connection.game().player(0), nullptr);
    EXPECT_EQ(m_connection.game().player(0)->nick, "Ann");
    // Next: a keep-alive 5 s after the last login went out.
    EXPECT_EQ(m_connection.nextTick(), 7000);
}

TEST_F(AdminConnectionTest, ALoginThatGotInWithItsAnswerLostComesInAgain) {
    ASSERT_TRUE(m_connection.login(2, "Boss", "pw", 0, 5000));
    serverGets();
    m_connection.tick(1000);
    serverGets();
    // The first attempt got in, so the second is told that this port is already logged in.
    serverSends({6, 2});
    next(1100);
    EXPECT_EQ(serverGets(), (Bytes{2}));
    EXPECT_EQ(serverGets(), kLogin);
    EXPECT_EQ(m_connection.state(), State::LoggingIn);
    serverSends(adminJoinReply(2, 0, {}));
    next(1200);
    EXPECT_EQ(m_connection.state(), State::LoggedIn);
}

TEST_F(AdminConnectionTest, AnEntryLeftByTheLastHolderOfThisPortIsEndedOnTheFirstAttempt) {
    // A program killed without logging out held this port before; the kernel gave it to us.
    ASSERT_TRUE(m_connection.login(2, "Boss", "pw", 0, 5000));
    EXPECT_EQ(serverGets(), kLogin);
    serverSends({6, 2});
    next(10);
    EXPECT_EQ(serverGets(), (Bytes{2}));
    EXPECT_EQ(serverGets(), kLogin);
    serverSends(adminJoinReply(2, 0, {}));
    next(20);
    EXPECT_EQ(m_connection.state(), State::LoggedIn);

    // A server that keeps saying so is a refusal after a few tries, not a loop.
    m_connection.quit(30);
    EXPECT_EQ(serverGets(), (Bytes{2}));
    ASSERT_TRUE(m_connection.login(2, "Boss", "pw", 100, 5000));
    serverGets();
    for (int i = 0; i <= AdminConnection::kMaxRejoins; ++i) {
        serverSends({6, 2});
        next(110 + i);
        if (i < AdminConnection::kMaxRejoins) {
            EXPECT_EQ(serverGets(), (Bytes{2}));
            EXPECT_EQ(serverGets(), kLogin);
        }
    }
    EXPECT_EQ(m_connection.state(), State::Refused);
    EXPECT_EQ(m_connection.refusal(), 2);
    EXPECT_TRUE(serverGets(100).empty());
}

TEST_F(AdminConnectionTest, RefusedAndUnansweredLoginsEnd) {
    struct Case {
        Bytes answer;
        int refusal;
    };
    const Case cases[] = {{{6, 4}, 4}, {{6, 0}, 0}, {{6}, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        ASSERT_TRUE(m_connection.login(1, "Boss", "pw", 0, 5000));
        serverGets();
        serverSends(c.answer);
        EXPECT_EQ(next(10).kind, EventKind::Refused);
        EXPECT_EQ(m_connection.state(), State::Refused);
        EXPECT_EQ(m_connection.refusal(), c.refusal);
        EXPECT_EQ(m_connection.nextTick(), -1);
    }

    ASSERT_TRUE(m_connection.login(1, "Boss", "pw", 0, 5000));
    serverGets();
    for (std::int64_t now = 1000; now < 5000; now += 1000) m_connection.tick(now);
    EXPECT_EQ(m_connection.state(), State::LoggingIn);
    m_connection.tick(5000);
    EXPECT_EQ(m_connection.state(), State::TimedOut);
    // The unanswered login may have got in: quitting still says goodbye.
    for (int i = 0; i < 4; ++i) serverGets();
    m_connection.quit(5000);
    EXPECT_EQ(serverGets(), (Bytes{2}));
    EXPECT_EQ(m_connection.state(), State::Closed);
    EXPECT_FALSE(m_connection.login(1, "A", std::string(1019, 'p'), 0, 5000));
}

TEST_F(AdminConnectionTest, AnswersPingsKeepsAliveAndNoticesSilence) {
    logIn(0);
    serverSends({4});
    EXPECT_EQ(next(200).kind, EventKind::Ping);
    EXPECT_EQ(serverGets(), (Bytes{5}));
    m_connection.tick(5199);
    EXPECT_TRUE(serverGets(100).empty());
    m_connection.tick(5200);
    EXPECT_EQ(serverGets(), (Bytes{5}));

    // Twenty seconds without a word from the server: lost, but still saying it is alive.
    m_connection.tick(20199);
    EXPECT_EQ(m_connection.state(), State::LoggedIn);
    serverGets();
    m_connection.tick(20200);
    EXPECT_EQ(m_connection.state(), State::Lost);
    EXPECT_EQ(m_connection.nextTick(), 20199 + AdminConnection::kKeepAliveMs);
    serverSends({32, 7, 5});
    EXPECT_EQ(next(20300).kind, EventKind::Time);
    EXPECT_EQ(m_connection.state(), State::LoggedIn);
    EXPECT_EQ(m_connection.game().hour(), 7);
}

TEST_F(AdminConnectionTest, AnEndedConnectionAnswersNoPing) {
    ASSERT_TRUE(m_connection.login(1, "Boss", "pw", 0, 5000));
    serverGets();
    serverSends({6, 4});
    next(10);
    ASSERT_EQ(m_connection.state(), State::Refused);
    serverSends({4});
    EXPECT_EQ(next(20).kind, EventKind::Ping);
    EXPECT_TRUE(serverGets(100).empty());

    logIn(1000);
    m_connection.quit(1100);
    EXPECT_EQ(serverGets(), (Bytes{2}));
    serverSends({4});
    EXPECT_EQ(next(1200).kind, EventKind::Ping);
    EXPECT_TRUE(serverGets(100).empty());
}

TEST(AdminConnection, NothingListeningMakesItUnreachable) {
    std::uint16_t port = 0;
    {
        UdpPeer gone;
        port = gone.port();
    }
    AdminConnection connection;
    std::string error;
    ASSERT_TRUE(connection.open("127.0.0.1", port, &error)) << error;
    ASSERT_TRUE(connection.login(1, "Boss", "pw", 0, 5000));
    pollfd ready{connection.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 2000), 1);
    AdminEvent event;
    EXPECT_EQ(connection.receive(0, &event), ServerSocket::Result::Refused);
    EXPECT_EQ(connection.state(), State::Unreachable);
    EXPECT_FALSE(connection.open("no-such-host.invalid", port, &error));
    EXPECT_NE(error.find("cannot find the IPv4 address of 'no-such-host.invalid'"),
              std::string::npos)
        << error;
}

TEST_F(AdminConnectionTest, DatagramsFromAnotherAddressAreIgnored) {
    // Someone at 127.0.0.2 sends from the server's port: a refusal while the login is out,
    // a notice once logged in. Each is followed by the server's own datagram.
    BoundSocket forger("127.0.0.2", m_server.port());
    ASSERT_TRUE(forger.ok());
    for (Sources sources : {Sources::Dialled, Sources::AnyAddressUntilLocked}) {
        SCOPED_TRACE(static_cast<int>(sources));
        std::string error;
        ASSERT_TRUE(m_connection.open("127.0.0.1", m_server.port(), &error, sources)) << error;
        ASSERT_TRUE(m_connection.login(1, "Boss", "pw", 0, 5000));
        ASSERT_FALSE(serverGets().empty());
        // Until the join reply, a socket for any address takes the forged refusal too.
        if (sources == Sources::Dialled) {
            ASSERT_TRUE(forger.sendTo(m_client, {6, 4}));
        }
        serverSends(adminJoinReply(1, 3, {}));
        EXPECT_EQ(next(10).kind, EventKind::JoinReply);
        ASSERT_TRUE(forger.sendTo(m_client, {32, 7, 5}));
        serverSends({32, 9, 5});
        EXPECT_EQ(next(20).kind, EventKind::Time);
        EXPECT_EQ(m_connection.game().hour(), 9);
        m_connection.quit(30);
        serverGets();
    }
}

TEST(ServerSocket, TakesTheServerFromTheDialledAddressOrTheOneThatAnswered) {
    // The server's port at 127.0.0.1 and 127.0.0.2; 127.0.0.2 is dialled. A server bound to all
    // interfaces would answer from 127.0.0.1.
    BoundSocket primary("127.0.0.1", 0);
    ASSERT_TRUE(primary.ok());
    BoundSocket dialled("127.0.0.2", primary.port());
    ASSERT_TRUE(dialled.ok());
    UdpPeer otherPort("127.0.0.2");
    for (ServerSocket::Sources sources :
         {ServerSocket::Sources::Dialled, ServerSocket::Sources::AnyAddressUntilLocked}) {
        bool dialledOnly = sources == ServerSocket::Sources::Dialled;
        SCOPED_TRACE(dialledOnly);
        ServerSocket socket;
        std::string error;
        ASSERT_TRUE(socket.open("127.0.0.2", primary.port(), &error, sources)) << error;
        ASSERT_TRUE(socket.send(Bytes{5}));
        std::uint16_t client = dialled.senderPort();
        ASSERT_NE(client, 0);
        // Another port is never the server, even at the dialled address.
        ASSERT_TRUE(otherPort.sendTo(client, {9}, "127.0.0.1"));
        ASSERT_TRUE(primary.sendTo(client, {1}));
        ASSERT_TRUE(dialled.sendTo(client, {2}));
        EXPECT_EQ(taken(socket), (Bytes{static_cast<unsigned char>(dialledOnly ? 2 : 1)}));
        if (dialledOnly) continue;
        // Locked on 127.0.0.1, which answered: the dialled address is another host now.
        socket.lockSource();
        ASSERT_TRUE(dialled.sendTo(client, {3}));
        ASSERT_TRUE(primary.sendTo(client, {4}));
        EXPECT_EQ(taken(socket), (Bytes{4}));
    }
}
