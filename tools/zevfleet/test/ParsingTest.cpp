/*
 * Tests the pure parsing and formatting helpers of zevfleet, each case table checked one entry at
 * a time under a trace so a failure names its input. They cover the command line (with its
 * pass-through of server arguments), minute values turned into milliseconds, server and map names
 * turned into label values, the game port picked from a GameServer document, the values of a list
 * document, the liveness test of the probe, and the value a player is listed under. No fixture or
 * shared state joins the tests.
 */
#include <gtest/gtest.h>

#include "zevfleet/GameServer.h"
#include "zevfleet/Options.h"
#include "zevfleet/Probe.h"

namespace zevfleet {
namespace {

// parseOptions takes argc and argv, so the program name is put in front as argv[0]; words is a
// copy, so the caller's vector is untouched.
bool parse(std::vector<const char*> words, FleetOptions* options, std::string* error) {
    words.insert(words.begin(), "zevfleet");
    return parseOptions(static_cast<int>(words.size()), words.data(), options, error);
}

TEST(Options, ReadsEveryFormAndPassesServerArgumentsUnchanged) {
    FleetOptions options;
    std::string error;
    // Everything after the first "--" is passed on as it stands, a second "--" and "-h" included,
    // so that "-h" does not set help.
    ASSERT_TRUE(parse({"--server", "/opt/zevserver", "--match-end=ready", "--empty-minutes", "0.05",
                       "--game-port", "config", "--", "-c", "/etc/z.conf", "--", "-h"},
                      &options, &error))
        << error;
    EXPECT_EQ(options.server, "/opt/zevserver");
    EXPECT_EQ(options.matchEnd, MatchEnd::Ready);
    // 0.05 minutes × 60000 = 3000 ms.
    EXPECT_EQ(options.emptyMs, 3000);
    EXPECT_FALSE(options.help);
    EXPECT_TRUE(options.portFromConfig);
    EXPECT_EQ(options.serverArguments, (std::vector<std::string>{"-c", "/etc/z.conf", "--", "-h"}));

    FleetOptions defaults;
    ASSERT_TRUE(parse({}, &defaults, &error));
    EXPECT_EQ(defaults.matchEnd, MatchEnd::Shutdown);
    // The default of 5 minutes is 300000 ms.
    EXPECT_EQ(defaults.emptyMs, 5 * 60 * 1000);
    EXPECT_TRUE(defaults.server.empty());
    // The same options object is reused; "-h" alone sets help.
    ASSERT_TRUE(parse({"-h"}, &defaults, &error));
    EXPECT_TRUE(defaults.help);
}

TEST(Options, RefusesWhatIsNotAnOption) {
    // Each case must fail and leave a message: values outside the allowed words, zero or negative
    // minutes, a missing value, an empty --server=, an unknown option, a stray word, and number
    // forms other than plain decimals.
    const std::vector<std::vector<const char*>> cases = {
        {"--match-end", "later"},
        {"--game-port", "node"},
        {"--empty-minutes", "0"},
        {"--empty-minutes", "-1"},
        {"--empty-minutes"},
        {"--server"},
        {"--server="},
        {"-c", "zevserver.conf"},
        {"--empty-minutes=1e3"},
        {"extra"},
        {"--empty-minutes", "nan"},
        {"--empty-minutes", "0x10"},
        {"--empty-minutes", "1.2.3"},
    };
    for (const auto& words : cases) {
        SCOPED_TRACE(words.empty() ? "" : words[0]);
        FleetOptions options;
        std::string error;
        EXPECT_FALSE(parse(words, &options, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(Options, MinutesAreDecimalNumbersAboveZero) {
    // Worked values: ".5" gives 0.5 × 60000 = 30000 and "2." gives 120000; "0.000001" is above
    // zero but is still refused, being 0.06 ms; "600000" shows an upper bound; a leading space is
    // refused.
    const struct {
        const char* text;
        bool ok;
        std::int64_t ms;
    } cases[] = {{"5", true, 300000},  {"0.05", true, 3000}, {".5", true, 30000},
                 {"2.", true, 120000}, {"0.0", false, 0},    {".", false, 0},
                 {"", false, 0},       {"1e2", false, 0},    {"0.000001", false, 0},
                 {"600000", false, 0}, {" 5", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from -1 means a success that never wrote the result fails the comparison.
        std::int64_t ms = -1;
        EXPECT_EQ(parseMinutes(c.text, &ms), c.ok);
        if (c.ok) {
            EXPECT_EQ(ms, c.ms);
        }
    }
}

TEST(Labels, ServerNameBecomesAValidLabelValue) {
    // Traced: each run of characters other than letters, digits, '_', '.' and '-' becomes one '-',
    // and the ends are trimmed down to letters or digits, so "-._x_.-" gives "x"; each byte of "é"
    // counts as foreign, so "caf\xC3\xA9 ol\xC3\xA9" gives "caf-ol"; 62 a's and " b" become
    // "a…a-b", cut to 63 characters, and the trailing '-' is then dropped, leaving 62 a's.
    const struct {
        std::string name;
        std::string label;
    } cases[] = {
        {"Liberty City DM", "Liberty-City-DM"},
        {"  **My server!!  ", "My-server"},
        {"a__b..c--d", "a__b..c--d"},
        {"-._x_.-", "x"},
        {"!!!", ""},
        {"", ""},
        {"caf\xC3\xA9 ol\xC3\xA9", "caf-ol"},
        {std::string(70, 'a'), std::string(63, 'a')},
        {std::string(62, 'a') + " b", std::string(62, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(labelValue(c.name), c.label);
    }
}

TEST(Labels, EveryMapHasItsLabel) {
    EXPECT_EQ(mapLabel(1), "gtavc-deathmatch");
    EXPECT_EQ(mapLabel(2), "gtavc-stunt");
    EXPECT_EQ(mapLabel(3), "gta3-portland");
    EXPECT_EQ(mapLabel(4), "gta3-shore-side-vale");
    EXPECT_EQ(mapLabel(5), "gta3-staunton-island");
    // Outside 1 to 5 the result tests false.
    EXPECT_FALSE(mapLabel(0));
    EXPECT_FALSE(mapLabel(6));
}

TEST(GameServerDocument, TheGamePortByPolicy) {
    using Kind = PortChoice::Kind;
    // The port name "game" decides: Passthrough takes the status port and waits while there is
    // none; Dynamic and Static take container_port, even when it is written as a string; no "game"
    // port is Missing; a document with ports only in the status takes the status port; a port
    // above 65535 is Waiting.
    const struct {
        const char* name;
        std::string body;
        Kind kind;
        int port;
    } cases[] = {
        {"passthrough from the status",
         R"({"spec":{"ports":[{"name":"game","port_policy":"Passthrough","container_port":7000}]},
             "status":{"state":"Scheduled","ports":[{"name":"game","port":7311}]}})",
         Kind::Found, 7311},
        {"passthrough not chosen yet",
         R"({"spec":{"ports":[{"name":"game","port_policy":"Passthrough","container_port":0}]},
             "status":{"state":"Creating"}})",
         Kind::Waiting, 0},
        {"passthrough with another port's status",
         R"({"spec":{"ports":[{"name":"game","port_policy":"Passthrough"}]},
             "status":{"ports":[{"name":"query","port":7400}]}})",
         Kind::Waiting, 0},
        {"dynamic: the container port",
         R"({"spec":{"ports":[{"name":"game","port_policy":"Dynamic","container_port":4000,
             "host_port":7100}]},"status":{"ports":[{"name":"game","port":7100}]}})",
         Kind::Found, 4000},
        {"static, int as a string",
         R"({"spec":{"ports":[{"name":"game","port_policy":"Static","container_port":"4100"}]}})",
         Kind::Found, 4100},
        {"no port named game",
         R"({"spec":{"ports":[{"name":"default","port_policy":"Dynamic","container_port":7654}]},
             "status":{"ports":[{"name":"default","port":7000}]}})",
         Kind::Missing, 0},
        {"no ports at all", R"({"spec":{},"status":{"state":"Ready"}})", Kind::Missing, 0},
        {"the SDK server's document: ports in the status only",
         R"({"spec":{"health":{}},"status":{"state":"Scheduled",
             "ports":[{"name":"game","port":7222}]}})",
         Kind::Found, 7222},
        {"port out of range",
         R"({"spec":{"ports":[{"name":"game","port_policy":"Dynamic","container_port":70000}]}})",
         Kind::Waiting, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameServerInfo info;
        ASSERT_TRUE(parseGameServer(c.body, &info));
        EXPECT_EQ(info.port.kind, c.kind);
        EXPECT_EQ(info.port.port, c.port);
    }
    GameServerInfo info;
    // Text that is not JSON and JSON that is not an object fail; an object with only a status
    // still parses, and its state is read.
    EXPECT_FALSE(parseGameServer("not json", &info));
    EXPECT_FALSE(parseGameServer("[1,2]", &info));
    ASSERT_TRUE(parseGameServer(R"({"status":{"state":"Allocated"}})", &info));
    EXPECT_EQ(info.state, "Allocated");
}

TEST(GameServerDocument, ListValues) {
    std::vector<std::string> values;
    ASSERT_TRUE(
        parseListValues(R"({"name":"players","capacity":"32","values":["a","b"]})", &values));
    EXPECT_EQ(values, (std::vector<std::string>{"a", "b"}));
    // values still held "a" and "b", so the empty result shows the output is replaced, not
    // appended to.
    ASSERT_TRUE(parseListValues(R"({"name":"players","capacity":"32"})", &values));
    EXPECT_TRUE(values.empty());
    // Non-string values and empty text fail.
    EXPECT_FALSE(parseListValues(R"({"values":[1]})", &values));
    EXPECT_FALSE(parseListValues("", &values));
}

TEST(Probe, AnsweringNeedsRecentPingsAndStatusReplies) {
    // The last argument of isAnswering is now = 10000: a ping heard at 7000 passes and one at 6999
    // fails, a 3000 ms window that includes its edge; with the fourth flag set, status replies
    // must fall in the same window too, and none at all (0) fails.
    const struct {
        bool loggedIn;
        std::int64_t lastHeard;
        bool ase;
        std::int64_t lastStatus;
        bool answering;
    } cases[] = {
        {true, 10000, false, 0, true},    {true, 7000, false, 0, true},
        {true, 6999, false, 0, false},    {false, 10000, false, 0, false},
        {true, 10000, true, 0, false},    {true, 10000, true, 9000, true},
        {true, 10000, true, 6999, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAnswering(c.loggedIn, c.lastHeard, c.ase, c.lastStatus, 10000), c.answering)
            << c.loggedIn << " " << c.lastHeard << " " << c.ase << " " << c.lastStatus;
    }
}

TEST(Probe, PlayerValues) {
    // A player with a name is listed by it, one without by "#" and the index; the invalid byte
    // 0xFF becomes U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(playerValue(3, "Tommy"), "Tommy");
    EXPECT_EQ(playerValue(3, ""), "#3");
    EXPECT_EQ(playerValue(1, "x\xFFy"), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace zevfleet
