/*
 * Checks the join handshake of a session fed decrypted datagrams: the layout of the reply that
 * lists the players already in, a too-short request, join-flood counting per host that ends in a
 * ban, and the log line for a wrong password.
 */
#include <cstring>

#include "admin/Ban.h"
#include "support/SessionTest.h"

// A session fed decrypted datagrams the way the main loop feeds them.
using GameSessionJoinTest = SessionTest;

TEST_F(GameSessionJoinTest, ReplyListsOtherPlayersWithScoreAndMoney) {
    sockaddr_in ann = loopbackAddress(10, 5000);
    deliver(ann, TestClient::joinRequest("Ann"));
    m_players.setPlayerScore(0, 3);

    sockaddr_in bob = loopbackAddress(11, 5000);
    deliver(bob, TestClient::joinRequest("Bob"));
    Packets replies = receivedUnderGeneralKey(bob);
    ASSERT_EQ(replies.size(), 1u);
    const Bytes& reply = replies[0];
    // The reply has a fixed part of 342 bytes plus an 11-byte entry for each listed player, here
    // Ann's: her id, the byte pair 03 00 holding the score 3 set above, four zero bytes, her name
    // and a final byte the test pins as 0x07.
    ASSERT_EQ(reply.size(), 342u + 11u);
    EXPECT_EQ(reply[4], 1);
    EXPECT_EQ(Bytes(reply.end() - 11, reply.end()),
              (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 'A', 'n', 'n', 0x07}));
    char key[20] = {};
    m_players.getPlainKey(1, key);
    // Bytes 21 to 36 of the reply carry Bob's own 16-byte plain key.
    EXPECT_EQ(0, std::memcmp(reply.data() + 21, key, 16));
    EXPECT_EQ(console(),
              "JOIN: 'Ann', PlayerID = 0 (127.0.0.10)\nJOIN: 'Bob', PlayerID = 1 (127.0.0.11)\n");
}

TEST_F(GameSessionJoinTest, ShortRequestGetsNoAnswerAndCountsForNoJoinFlood) {
    sockaddr_in from = loopbackAddress(10, 5000);
    // Six bytes are too short for a join request: nothing is answered and, as the next join shows,
    // the attempt is not held against the host.
    deliver(from, Bytes{1, '2', 0, 0xE9, 0xC3, 0x17});
    EXPECT_TRUE(m_game.sent.empty());
    deliver(from, TestClient::joinRequest("Ann"));
    EXPECT_TRUE(m_players.doesPlayerExist(0));
}

TEST_F(GameSessionJoinTest, JoinFloodCountsAttemptsPerAddress) {
    sockaddr_in first = loopbackAddress(10, 5000);
    deliver(first, TestClient::joinRequest("Ann"));
    deliver(first, Bytes{2});
    sockaddr_in otherPort = loopbackAddress(10, 5001);
    // Attempts are counted per host, not per port, so a second port of the same host is refused
    // with 6, 12.
    deliver(otherPort, TestClient::joinRequest("Ann"));
    Packets answers = receivedUnderGeneralKey(otherPort);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (Bytes{6, 12}));
    // The join and two refused requests: the third attempt bans the address once the entry
    // has aged (two would not).
    for (int second = 1; second <= 6; ++second) m_session->handleJoinFloodingPlayers();
    EXPECT_FALSE(Ban::getInstance()->isBanned("127.0.0.10"));
    deliver(first, TestClient::joinRequest("Ann"));
    deliver(otherPort, TestClient::joinRequest("Bob"));
    deliver(otherPort, TestClient::joinRequest("Bob"));
    for (int second = 1; second <= 6; ++second) m_session->handleJoinFloodingPlayers();
    EXPECT_TRUE(Ban::getInstance()->isBanned("127.0.0.10"));
}

TEST_F(GameSessionJoinTest, WrongPasswordIsLoggedWithControlBytesEscaped) {
    m_settings.serverPassword = textSetting("right");
    startSession();
    m_session->setPasswordRequired(true);
    sockaddr_in from = loopbackAddress(10, 5000);
    deliver(from, TestClient::joinRequest("Ann", "wr\nong"));
    EXPECT_EQ(receivedUnderGeneralKey(from), (Packets{{6, 4}}));
    // The wrong password is logged after the message with its newline written as \x0A, so it
    // cannot add lines of its own to the log.
    EXPECT_EQ(console(),
              "ERROR: Unable to add 'Ann' from '127.0.0.10,' password is incorrect.\nwr\\x0Aong\n");
}
