// The metrics text: what a Prometheus collector parses, so label escaping and the reason series
// matter more than the layout.
#include <gtest/gtest.h>

#include <string>

#include "server/Metrics.h"

namespace {

// Matches a whole line: either the line sits between two newlines, or it opens the text
// (`rfind(..., 0) == 0` is a starts-with test). So "zevserver_up 1" cannot match inside
// "zevserver_up 10" or inside a longer metric name.
bool hasLine(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

}  // namespace

// Each expected line is checked on its own, so the order of series in the output does not matter.
TEST(Metrics, RendersGaugesCountersAndEveryNamedReason) {
    MetricsSnapshot snapshot;
    snapshot.uptimeSeconds = 75;
    snapshot.maxPlayers = 32;
    // The third field is a ping in milliseconds. It renders in seconds with three decimals: 1000
    // becomes 1.000 here, and 5 becomes 0.005 in the next test.
    snapshot.players = {{0, "Ann", 40}, {3, "Bo", 1000}};
    PortTraffic game;
    game.port = "game";
    game.bytesRead = 1234;
    game.datagramsDropped = 2;
    snapshot.ports = {game};
    snapshot.session.joinsAccepted = 5;
    snapshot.session.joinsRefused[12] = 3;   // join flood
    snapshot.session.joinsRefused[99] = 2;   // a byte without a name
    snapshot.session.playersRemoved[2] = 1;  // timeout
    snapshot.bansAutomatic = 4;
    snapshot.queryRepliesSuppressed = 7;

    std::string text = renderMetrics(snapshot);
    // Named reasons that were never counted still appear with 0, as banned, quit and
    // wrong_password show. A refusal byte with no name becomes the label code_ followed by its
    // number, here code_99.
    for (const char* line : {
             "zevserver_up 1",
             "zevserver_uptime_seconds 75",
             "zevserver_players_connected 2",
             "zevserver_players_max 32",
             "zevserver_player_ping_seconds{id=\"3\",nick=\"Bo\"} 1.000",
             "zevserver_received_bytes_total{port=\"game\"} 1234",
             "zevserver_send_limit_dropped_datagrams_total{port=\"game\"} 2",
             "zevserver_joins_total 5",
             "zevserver_joins_refused_total{reason=\"join_flood\"} 3",
             "zevserver_joins_refused_total{reason=\"banned\"} 0",
             "zevserver_joins_refused_total{reason=\"code_99\"} 2",
             "zevserver_players_removed_total{reason=\"timeout\"} 1",
             "zevserver_players_removed_total{reason=\"quit\"} 0",
             "zevserver_admin_logins_refused_total{reason=\"wrong_password\"} 0",
             "zevserver_bans_added_total{by=\"automatic\"} 4",
             "zevserver_query_replies_total{result=\"suppressed\"} 7",
             "# TYPE zevserver_joins_refused_total counter",
             "# TYPE zevserver_players_connected gauge",
         }) {
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
    }
    // No code_0 series may appear, even though named reasons with zero counts do.
    EXPECT_EQ(text.find("code_0\""), std::string::npos);

    // The first check shows `up` renders as 1 when not set; clearing it must render 0.
    snapshot.up = false;
    EXPECT_TRUE(hasLine(renderMetrics(snapshot), "zevserver_up 0"));
}

TEST(Metrics, NicksAreEscapedIntoValidLabelValues) {
    MetricsSnapshot snapshot;
    snapshot.players = {{1, "a\"b\\c\nd\x01", 5}};
    std::string text = renderMetrics(snapshot);
    // Read as a Prometheus label, the value is a"b\c\x0Ad\x01. The quote and the backslash are
    // escaped so they keep their meaning. The newline and the 0x01 byte become the four-character
    // texts \x0A and \x01, and those backslashes are escaped again in the label.
    EXPECT_TRUE(hasLine(
        text, "zevserver_player_ping_seconds{id=\"1\",nick=\"a\\\"b\\\\c\\\\x0Ad\\\\x01\"} 0.005"))
        << text;
}
