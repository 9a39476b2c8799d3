/*
 * Tests zevadmin's parts apart from sockets: how command lines become the datagrams sent, how
 * options are read, how event datagrams become printed lines, and how a Request decides from the
 * replies it is offered whether its command succeeded. The helpers build datagrams as a head plus
 * text, split lines at spaces, and build a GamePicture by feeding join datagrams through
 * decodeAdminEvent and apply(). Requests are driven by offering replies in order, counting those
 * claimed and collecting what they ask to send again. Where a test feeds each datagram to the
 * picture after formatting it, later lines can name players that earlier ones brought in.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/AdminWire.h"
#include "client/GamePicture.h"
#include "net/Protocol.h"
#include "zevadmin/Command.h"
#include "zevadmin/Events.h"
#include "zevadmin/Options.h"
#include "zevadmin/Request.h"

using namespace zevadmin;

namespace {

// Appends the text after the head bytes and, unless nul is false, a terminating zero: withText({3,
// 0}, "hi") gives {3, 0, 'h', 'i', 0}. Join, ban-list and address datagrams in these tests are
// built without the zero.
Bytes withText(Bytes head, const std::string& text, bool nul = true) {
    head.insert(head.end(), text.begin(), text.end());
    if (nul) head.push_back(0);
    return head;
}

// Splits at every single space: "a  b" gives "a", "", "b", while a trailing space adds no word and
// an empty line gives no words at all, which is what the "" case of the refusal test hands to
// parseCommand.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t space = line.find(' ', start);
        if (space == std::string::npos) space = line.size();
        out.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    return out;
}

// Follows one datagram as the session's picture of the game does.
void feed(GamePicture& game, const Bytes& datagram) {
    game.apply(zevclient::decodeAdminEvent(datagram.data(), datagram.size()));
}

// A picture of the game that holds these players.
GamePicture gameWith(const std::vector<std::pair<int, std::string>>& players) {
    GamePicture game;
    for (const auto& [id, nick] : players) {
        // Each player arrives as a code-8 datagram of the id byte and the bare nick, without the
        // zero and address that the join case of the event test carries; the id is cast to one
        // byte, so ids above 255 wrap.
        feed(game, withText({8, static_cast<unsigned char>(id)}, nick, false));
    }
    return game;
}

// A refused line records a failed expectation naming the line and the error, but a default Command
// is still returned, so the calling test goes on.
Command parsed(const std::string& line) {
    Command command;
    std::string error;
    EXPECT_TRUE(parseCommand(words(line), &command, &error)) << line << ": " << error;
    return command;
}

// Feeds `replies` to a request for `line` in order; the datagrams it asked to send go to
// `resent`. Returns how many of the replies it claimed.
int feed(Request& request, const std::vector<Bytes>& replies, const GamePicture& game,
         std::vector<Bytes>* resent = nullptr) {
    int claimed = 0;
    for (const Bytes& reply : replies) {
        std::vector<Bytes> resend;
        // A reply counts as claimed only when offer() returns true; datagrams that offer() asks to
        // send are gathered whether or not it claimed the reply.
        if (request.offer(reply.data(), reply.size(), game, &resend)) ++claimed;
        if (resent != nullptr) resent->insert(resent->end(), resend.begin(), resend.end());
    }
    return claimed;
}

}  // namespace

TEST(ZevadminCommand, EachCommandSendsTheDatagramTheServerReads) {
    struct Case {
        const char* line;
        Bytes datagram;
    };
    // Amounts go out as 32-bit little-endian two's complement: 1000 is 0x000003E8, so E8 03 00 00,
    // and -2 is FE FF FF FF. Weather names are matched without regard to case (Sunny 0, rain 2,
    // FOG 3) and a bare digit is taken as it is; time takes "12 30" or "23:59". Chat goes out as
    // code 3, a zero, then the text, and msg puts "/msg " before it.
    const Case cases[] = {
        {"kick 3", {14, 3}},
        {"ban #5", {15, 5}},
        {"ip 0", {29, 0}},
        {"bans", {17}},
        {"ban-ip 1.2.3.4", withText({28}, "1.2.3.4")},
        {"unban 10.0.0.0", withText({16}, "10.0.0.0")},
        {"say hello there", withText({3, 0}, "hello there")},
        {"say /me waves", withText({3, 0}, "/me waves")},
        {"msg #3,bob see you", withText({3, 0}, "/msg #3,bob see you")},
        {"time 12 30", {31, 12, 30}},
        {"time 23:59", {31, 23, 59}},
        {"time 0 0", {31, 0, 0}},
        {"weather rain", {35, 2}},
        {"weather FOG", {35, 3}},
        {"weather Sunny", {35, 0}},
        {"weather 1", {35, 1}},
        {"password s3cret", withText({27}, "s3cret")},
        {"motd-reload", {26}},
        {"reset-scores", {30}},
        {"reset-money", {34}},
        {"add-money 1000", {38, 0xE8, 0x03, 0, 0}},
        {"add-money -2", {38, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"shutdown", {18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parsed(c.line).datagram, c.datagram);
    }
    // Asked for, or read from a file, before the login.
    EXPECT_TRUE(parsed("password").datagram.empty());
    EXPECT_TRUE(parsed("motd-save motd.txt").datagram.empty());
}

TEST(ZevadminCommand, RefusesWhatTheServerWouldIgnoreOrMangle) {
    // Every line here must be refused; among them are an id of 128 or below zero, hour 24, minute
    // 60, weather 4 or an unknown name, four msg targets, an empty target between commas, a
    // thirteen-character target, an amount one past the largest 32-bit signed value, a
    // 33-character password and an extra word after bans.
    const std::string lines[] = {
        "",
        "kick",
        "kick 3 4",
        "kick 128",
        "kick -1",
        "kick three",
        "time 24 0",
        "time 12 60",
        "time 12",
        "time 12:",
        "weather snow",
        "weather 4",
        "ban-ip 1.2.3.4x5",                // the server would ban 1.2.3.45
        "ban-ip 111.111.111.111.111.111",  // past the 20 bytes the server reads
        "unban 0123456789012345678901234567890123",
        "say /kick 3",  // the server drops it without a word
        "say /msg bob hi",
        "say " + std::string(127, 'x'),
        "msg a,b,c,d hi",
        "msg thirteen-long hi",
        "msg a,,b hi",
        "msg bob " + std::string(120, 'x'),
        "add-money 2147483648",
        "add-money 1e3",
        "password " + std::string(33, 'p'),
        "bans now",
        "frobnicate",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        Command command;
        std::string error;
        EXPECT_FALSE(parseCommand(words(line), &command, &error));
        // A refusal must also give a reason, since the caller prints error as the usage message.
        EXPECT_FALSE(error.empty());
    }
}

// A motd-save datagram is code 40, four zero bytes, the text with a newline added when it does not
// already end in one, then a zero: "Welcome" becomes "Welcome\n" while "Two\nlines\n" is kept as
// it is. 998 characters pass and 999 do not; an embedded zero is refused, as the text is sent
// zero-terminated.
TEST(ZevadminCommand, MotdSaveKeepsTheLastCharacterTheServerDrops) {
    Bytes datagram;
    std::string error;
    ASSERT_TRUE(encodeMotdSave("Welcome", &datagram, &error));
    EXPECT_EQ(datagram, withText({40, 0, 0, 0, 0}, "Welcome\n"));
    ASSERT_TRUE(encodeMotdSave("Two\nlines\n", &datagram, &error));
    EXPECT_EQ(datagram, withText({40, 0, 0, 0, 0}, "Two\nlines\n"));
    EXPECT_TRUE(encodeMotdSave(std::string(998, 'm'), &datagram, &error));
    EXPECT_FALSE(encodeMotdSave(std::string(999, 'm'), &datagram, &error));
    EXPECT_FALSE(encodeMotdSave(std::string("a\0b", 3), &datagram, &error));
}

// Short and long forms are mixed, one long option carries its value after '=', and "-t 0.5" is
// seconds, stored as 500 ms. Words from the first one that is not an option onward form the
// command, so "-5" after add-money stays an argument instead of being read as an option.
TEST(ZevadminOptions, ConnectionOptionsThenTheCommand) {
    const char* const argv[] = {"zevadmin",   "-H",     "server.example", "--port=4100", "-l",
                                "2",          "--nick", "Boss",           "-t",          "0.5",
                                "--password", "pw",     "add-money",      "-5"};
    Options options;
    std::string error;
    ASSERT_TRUE(parseOptions(14, argv, &options, &error)) << error;
    EXPECT_EQ(options.host, "server.example");
    EXPECT_EQ(options.port, 4100);
    EXPECT_EQ(options.level, 2);
    EXPECT_EQ(options.nick, "Boss");
    EXPECT_EQ(options.timeoutMs, 500);
    EXPECT_TRUE(options.havePassword);
    EXPECT_EQ(options.command, (std::vector<std::string>{"add-money", "-5"}));

    // Each is refused: level 3, port 0, a fourteen-character nick, a nick holding '|', a timeout
    // that is no number, --port with no value, and an unknown option.
    const std::vector<std::vector<const char*>> bad = {
        {"zevadmin", "--level", "3"},
        {"zevadmin", "--port", "0"},
        {"zevadmin", "--nick", "fourteen-long!"},
        {"zevadmin", "--nick", "a|b"},
        {"zevadmin", "--timeout", "soon"},
        {"zevadmin", "--port"},
        {"zevadmin", "--colour", "bans"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args[1]);
        Options rejected;
        EXPECT_FALSE(parseOptions(static_cast<int>(args.size()), args.data(), &rejected, &error));
    }
}

TEST(ZevadminEvents, NoticesBecomeLinesThatNameThePlayers) {
    GamePicture game = gameWith({{0, "Ann"}});
    EventOptions options;
    struct Case {
        Bytes datagram;
        const char* line;
    };
    // Byte layouts as the lines show them: a kill holds victim then killer, so {11, 0, 1, ...} is
    // Bob (#1) killing Ann (#0), a killer of 0xFF is unnamed and a killer equal to the victim is
    // themself; the score {0xFF, 0xFF} reads as signed 16-bit -1; money 0x10 0x27 is 10000 and FB
    // FF FF FF is -5; control characters print escaped. An empty line means the datagram shows
    // nothing.
    const Case cases[] = {
        {withText({8, 1, 'B', 'o', 'b', 0}, "127.0.0.11", false), "join: Bob (#1) from 127.0.0.11"},
        {withText({3, 1, 0}, "hello"), "chat Bob (#1): hello"},
        {withText({3, 0, 0}, "/msg bob,#2 psst"), "private Ann (#0) to bob,#2: psst"},
        {withText({3, 7, 0}, "/msgr psst"), "private message sent: psst"},
        {withText({3, 9, 0}, "bell\x07"), "chat #9: bell\\x07"},
        {{11, 0, 1, 16, 0, 0, 0}, "kill: Bob (#1) killed Ann (#0) (weapon 16)"},
        {{11, 0, 0xFF, 16, 0, 0, 0}, "death: Ann (#0) was killed (weapon 16)"},
        {{11, 1, 1, 4, 0, 0, 0}, "death: Bob (#1) killed themself (weapon 4)"},
        {{11, 0, 100}, "death: Ann (#0) died"},
        {{12, 1, 0xFF, 0xFF}, "score: Bob (#1) -1"},
        {{22, 0, 40, 0}, "ping: Ann (#0) 40 ms"},
        {{32, 7, 5, 0}, "time 7:05"},
        {{33, 3}, "weather Fog"},
        {{31, 23, 59}, "time set by an admin to 23:59"},
        {{35, 2}, "weather set by an admin to Rain"},
        {{30}, "scores reset by an admin"},
        {{34}, "money reset by an admin"},
        {{36, 0, 0x10, 0x27, 0, 0}, "money: Ann (#0) 10000"},
        {{38, 0xFB, 0xFF, 0xFF, 0xFF}, "money: an admin added -5 for every player"},
        {withText({17}, "1.2.3.4|10.0.0.0|", false), "bans: 1.2.3.4 10.0.0.0"},
        {{17}, "bans: none"},
        {withText({29, 1}, "127.0.0.11", false), "address of Bob (#1): 127.0.0.11"},
        {{18, 4}, "remote shutdown is disabled on the server (AdminAllowShutdown)"},
        {{9, 1, 1}, "quit: Bob (#1), kicked or banned by an admin"},
        {{9, 2, 1}, "quit: #1, timed out"},
        {{4}, ""},
        {{10, 0, 0, 0, 0, 0x80, 0x3F}, ""},
        {{200, 1, 2}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(formatEvent(c.datagram.data(), c.datagram.size(), game, options), c.line);
        // Formatting comes before feeding, so a line describes the picture as it stood before its
        // datagram: the first quit still names Bob (#1), and the next quit of id 1 finds him gone
        // and prints only "#1".
        feed(game, c.datagram);
    }
    // With pings hidden, a ping datagram formats to an empty line.
    options.showPings = false;
    const Bytes ping{22, 0, 40, 0};
    EXPECT_EQ(formatEvent(ping.data(), ping.size(), game, options), "");
}

TEST(ZevadminEvents, AnyDatagramIsReadWithinItsBytes) {
    // Every code with every length up to a full datagram of 0xFF bytes: short ones show
    // nothing, none reads past its end (the sanitizer build checks), and the picture stays sane.
    GamePicture game;
    EventOptions options;
    const Bytes fill(protocol::kMaxDatagram, 0xFF);
    for (int code = 0; code < 256; ++code) {
        Bytes datagram = fill;
        datagram[0] = static_cast<unsigned char>(code);
        // Sizes 0 to 3 cut a datagram before most fields, 6 falls inside the longer layouts, and
        // kMaxDatagram is a whole datagram of 0xFF bytes.
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                 std::size_t{6}, protocol::kMaxDatagram}) {
            formatEvent(datagram.data(), size, game, options);
            for (const char* line : {"kick 3", "bans", "motd-save f", "shutdown", "say hi"}) {
                // A fresh request for each of five command kinds, this admin's id being 0, so
                // every kind of reply matching runs on the same bytes.
                Request request(parsed(line), 0);
                std::vector<Bytes> resend;
                request.offer(datagram.data(), size, game, &resend);
            }
            // The picture is fed only the first size bytes, the same bytes the formatter and the
            // requests saw.
            feed(game, Bytes(datagram.begin(), datagram.begin() + size));
        }
    }
    // The picture must not hold more players than the 256 values a one-byte id can take.
    EXPECT_LE(game.players().size(), 256u);
}

TEST(ZevadminRequest, CommandsWithoutAReplyAreSettledByTheBanListBarrier) {
    GamePicture game = gameWith({{3, "Ann"}});
    const Bytes barrier{17};

    Request kick(parsed("kick 3"), 0);
    // start() sends the command followed by the ban-list request {17}; the ban list is answered
    // after the kick has been handled, so its reply settles a command that has no reply of its
    // own.
    EXPECT_EQ(kick.start(), (std::vector<Bytes>{{14, 3}, {17}}));
    const Bytes other{9, 1, 4};
    const Bytes ping{22, 3, 10, 0};
    // A quit of another id and a ping of Ann are not the kick's; only the quit of id 3 with reason
    // 1 is claimed.
    EXPECT_EQ(feed(kick, {other, ping}, game), 0);
    EXPECT_EQ(feed(kick, {{9, 1, 3}}, game), 1);
    EXPECT_FALSE(kick.done());  // its barrier's answer still belongs to it
    EXPECT_EQ(feed(kick, {barrier}, game), 1);
    EXPECT_EQ(kick.state(), RequestState::Succeeded);
    EXPECT_EQ(kick.message(), "kicked Ann (#3)");

    Request missing(parsed("ip 5"), 0);
    // No event about id 5 came before the barrier, and the picture holds no id 5, so the barrier
    // alone makes the request fail.
    EXPECT_EQ(feed(missing, {barrier}, game), 1);
    EXPECT_EQ(missing.state(), RequestState::Failed);
    EXPECT_EQ(missing.message(), "no player with id 5");

    Request ip(parsed("ip 3"), 0);
    feed(ip, {withText({29, 3}, "10.1.2.3", false), barrier}, game);
    EXPECT_EQ(ip.state(), RequestState::Succeeded);
    EXPECT_EQ(ip.message(), "10.1.2.3");

    // Random weather off: the server stores the weather without a word, which is success.
    Request quiet(parsed("weather rain"), 0);
    feed(quiet, {barrier}, game);
    EXPECT_EQ(quiet.state(), RequestState::Succeeded);
    Request announced(parsed("weather rain"), 0);
    feed(announced, {{35, 2}, barrier}, game);
    EXPECT_EQ(announced.message(), "weather set to Rain");

    // The chat echo is recognised by this admin's id and the text, not a player's line.
    Request say(parsed("say hi"), 2);
    // This admin's id is 2: a line from id 2 with other text and a line from id 1 with the same
    // text are both left unclaimed.
    EXPECT_EQ(feed(say, {withText({3, 2, 0}, "hello"), withText({3, 1, 0}, "hi")}, game), 0);
    feed(say, {withText({3, 2, 0}, "hi"), barrier}, game);
    EXPECT_EQ(say.state(), RequestState::Succeeded);
    Request msg(parsed("msg bob hi there"), 2);
    // The echo of a private message comes back from this admin's id as "/msgr" followed by the
    // text.
    feed(msg, {withText({3, 2, 0}, "/msgr hi there"), barrier}, game);
    EXPECT_EQ(msg.state(), RequestState::Succeeded);
}

TEST(ZevadminRequest, RepliesEndTheirCommands) {
    GamePicture game;
    struct Case {
        const char* line;
        std::vector<Bytes> replies;
        RequestState state;
        const char* message;
    };
    // Every reply listed must be claimed, and the expected message need only appear somewhere in
    // request.message().
    const Case cases[] = {
        {"ban-ip 1.2", {{28, 0}}, RequestState::Failed, "the server refused to ban '1.2'"},
        {"unban 1.2.3.4", {{16, 1}}, RequestState::Succeeded, "unbanned '1.2.3.4'"},
        {"unban 1.2.3.4", {{16, 0}}, RequestState::Failed, "no ban-list entry"},
        {"password pw", {{27, 0}}, RequestState::Failed, "kept its password"},
        {"motd-reload", {{26, 1}}, RequestState::Succeeded, "reloaded"},
        {"bans",
         {withText({17}, "1.2.3.4|10.0.0.0|", false)},
         RequestState::Succeeded,
         "1.2.3.4\n10.0.0.0"},
        {"shutdown", {{18, 1}, {18, 3}}, RequestState::Succeeded, "shutting down"},
        {"shutdown", {{18, 2}, {18, 3}}, RequestState::Succeeded, "shutting down"},
        {"shutdown", {{18, 4}}, RequestState::Failed, "disabled"},
        {"shutdown", {{18, 2}, {18, 2}, {18, 2}}, RequestState::Failed, "too late"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Request request(parsed(c.line), 0);
        std::vector<Bytes> resent;
        EXPECT_EQ(feed(request, c.replies, game, &resent), static_cast<int>(c.replies.size()));
        EXPECT_EQ(request.state(), c.state);
        EXPECT_NE(request.message().find(c.message), std::string::npos) << request.message();
        // A second shutdown request follows each "armed" answer, at most twice.
        if (std::string(c.line) == "shutdown") {
            // For example three "armed" answers {18, 2} lead to two resends and the request fails
            // as too late, while {18, 1} then {18, 3} lead to one resend and success; a lone {18,
            // 4} leads to none.
            EXPECT_EQ(resent.size(), std::min<std::size_t>(c.replies.size() - 1, 2));
        }
    }
}

TEST(ZevadminRequest, MotdSaveWaitsForBothAnswers) {
    GamePicture game;
    struct Case {
        Bytes saved;
        Bytes reloaded;
        RequestState state;
    };
    // Only a save answer of 1 followed by a reload answer of 1 succeeds; a 0 in either answer
    // fails the request.
    const Case cases[] = {
        {{40, 1}, {26, 1}, RequestState::Succeeded},
        {{40, 0}, {26, 1}, RequestState::Failed},
        {{40, 1}, {26, 0}, RequestState::Failed},
    };
    for (const Case& c : cases) {
        Command command = parsed("motd-save motd.txt");
        std::string error;
        // Parsing leaves the datagram empty, so the test fills it as completeCommand would before
        // the login.
        ASSERT_TRUE(encodeMotdSave("hi", &command.datagram, &error));
        Request request(command, 0);
        // A reload answer before the save's is another command's.
        EXPECT_EQ(feed(request, {{26, 1}}, game), 0);
        feed(request, {c.saved}, game);
        // The save answer alone does not end the request; it still waits for the reload answer.
        EXPECT_FALSE(request.done());
        feed(request, {c.reloaded}, game);
        EXPECT_EQ(request.state(), c.state);
    }
}

TEST(ZevadminRequest, ABanListNearTheReplyLimitMayBeCut) {
    GamePicture game;
    Request full(parsed("bans"), 0);
    // The reply is one code byte and 1009 text bytes; a list that long gets a note that it may
    // have been cut, while an empty list gives an empty message and no note.
    feed(full, {withText({17}, std::string(1008, '1') + "|", false)}, game);
    EXPECT_FALSE(full.note().empty());
    Request small(parsed("bans"), 0);
    feed(small, {{17}}, game);
    EXPECT_EQ(small.message(), "");
    EXPECT_TRUE(small.note().empty());
}
