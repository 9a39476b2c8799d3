/*
 * Checks that a GamePicture fed with decoded admin datagrams keeps an accurate view of the game.
 * The join reply fills it, later notices update players, money, time, weather and bans, and a
 * second join reply starts it over. Each datagram is written by hand and passed through feed,
 * which decodes it and applies it in turn.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientTestSupport.h"
#include "client/GamePicture.h"

using namespace zevclient;

namespace {

void feed(GamePicture& game, const Bytes& datagram) {
    game.apply(decodeAdminEvent(datagram.data(), datagram.size()));
}

}  // namespace

TEST(GamePicture, FollowsTheGameFromTheJoinReplyOn) {
    GamePicture game;
    EXPECT_FALSE(game.known());
    feed(game, adminJoinReply(1, 4, {{0, 3, 250, "Ann"}, {2, -1, -7, "Bob"}}));
    ASSERT_TRUE(game.known());
    EXPECT_EQ(game.server().adminId, 4);
    EXPECT_EQ(game.server().serverName, "Test Server");
    ASSERT_EQ(game.players().size(), 2u);
    EXPECT_EQ(game.player(2)->money, -7);
    EXPECT_EQ(game.player(1), nullptr);

    feed(game, withText({8, 1, 'C', 'y', 0}, "10.0.0.9", false));
    feed(game, withText({29, 0}, "10.0.0.7", false));
    feed(game, {22, 0, 40, 0});
    feed(game, {12, 2, 5, 0});
    feed(game, {36, 1, 0x10, 0x27, 0, 0});
    // {9, 1, 2} is a leave notice for id 2. Bob is gone, Cy's arrival keeps the count at two, and
    // the score of 5 just set for Bob is lost with him.
    feed(game, {9, 1, 2});
    // Notices about ids the picture does not hold change nothing.
    feed(game, {12, 9, 5, 0});
    feed(game, {22, 9, 40, 0});
    ASSERT_EQ(game.players().size(), 2u);
    const PlayerRecord& ann = *game.player(0);
    EXPECT_EQ(ann.address, "10.0.0.7");
    EXPECT_EQ(ann.ping, 40);
    EXPECT_EQ(ann.score, 3);
    const PlayerRecord& cy = *game.player(1);
    EXPECT_EQ(cy.nick, "Cy");
    EXPECT_EQ(cy.address, "10.0.0.9");
    EXPECT_EQ(cy.money, 10000);
    EXPECT_TRUE(cy.hasMoney);
    // No ping report was sent for Cy, so his ping stays -1.
    EXPECT_EQ(cy.ping, -1);

    feed(game, {30});
    EXPECT_EQ(game.player(0)->score, 0);
    // Added money wraps at 32 bits as the clients' does.
    feed(game, {38, 0xFF, 0xFF, 0xFF, 0x7F});
    // Ann's 250 plus 0x7FFFFFFF passes the signed 32-bit maximum and wraps to a negative value.
    EXPECT_EQ(game.player(0)->money, static_cast<std::int32_t>(0x7FFFFFFFu + 250u));
    feed(game, {34});
    EXPECT_EQ(game.player(1)->money, 0);

    feed(game, {32, 7, 5});
    feed(game, {35, 1});
    // 7 * 100 + 5 = 705 checks the hour and the minute together.
    EXPECT_EQ(game.hour() * 100 + game.minute(), 705);
    EXPECT_EQ(game.weather(), 1);

    EXPECT_FALSE(game.bansKnown());
    feed(game, withText({17}, "1.2.3.4|", false));
    EXPECT_TRUE(game.bansKnown());
    EXPECT_EQ(game.bans(), std::vector<std::string>{"1.2.3.4"});
    // A ban list datagram with no text still counts as known, and it clears the earlier entry.
    feed(game, {17});
    EXPECT_TRUE(game.bans().empty());

    // A new join reply starts the picture again.
    feed(game, adminJoinReply(2, 1, {}));
    EXPECT_TRUE(game.players().empty());
    EXPECT_EQ(game.hour(), 23);
}
