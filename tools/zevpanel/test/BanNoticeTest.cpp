/*
 * Checks readBanNotice, which reads a server's BANNED log line into the banned address or player
 * number, a plain-words reason and who banned.
 */
#include <gtest/gtest.h>

#include "zevpanel/BanNotice.h"

namespace zevpanel {
namespace {

TEST(PanelBanNotice, ReadsWhoBannedWhomAndWhy) {
    const struct {
        const char* line;
        const char* address;
        int player;
        const char* reason;
        const char* by;
    } cases[] = {
        {"(12:00:01) BANNED: '10.0.0.9' for Join Flood.", "10.0.0.9", -1, "join flood",
         "the server"},
        {"BANNED: '10.0.0.8', Too many bad admin password attempts.", "10.0.0.8", -1,
         "too many wrong admin passwords", "the server"},
        {"BANNED: 'Sp'am', PlayerID = 4 ... banned due to chat flood.", "", 4, "chat flood",
         "the server"},
        {"BANNED: 'Tommy', PlayerID = 12 by Admin Boss", "", 12, "", "Boss"},
        {"BANNED: '10.1.0.0', by Admin Boss", "10.1.0.0", -1, "", "Boss"},
        // A nick that imitates the address form still names a player.
        {"BANNED: 'x', by Admin y', PlayerID = 3 by Admin Boss", "", 3, "", "Boss"},
    };
    // Address bans give player -1 and player bans give an empty address. A line without a by Admin
    // part is credited to the server, and the last case shows the final PlayerID and by Admin part
    // deciding.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        const auto notice = readBanNotice(test.line);
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->address, test.address);
        EXPECT_EQ(notice->player, test.player);
        EXPECT_EQ(notice->reason, test.reason);
        EXPECT_EQ(notice->bannedBy, test.by);
    }
    // Unbans, kicks, a player number that is not digits and a line cut off after its first quote
    // all give no notice.
    for (const char* other : {"UNBANNED: '10.0.0.9', by Admin Boss", "KICKED: 'Tommy'",
                              "BANNED: 'x', PlayerID = many by Admin Boss", "BANNED: '"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(readBanNotice(other).has_value());
    }
}

}  // namespace
}  // namespace zevpanel
