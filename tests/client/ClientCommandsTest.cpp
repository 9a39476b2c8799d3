/*
 * Tests that the admin command builders produce exact datagram bytes and return an empty datagram
 * for arguments outside their limits. It also checks that login refusal and leave reason numbers
 * become readable text for the operator. The table tests build every value up front, then check
 * each one in a loop under SCOPED_TRACE so that a failure names its case.
 */
#include <gtest/gtest.h>

#include <string>

#include "ClientTestSupport.h"
#include "client/AdminCommands.h"
#include "client/Sentences.h"

using namespace zevclient;

// Each case pairs a builder's output with the bytes expected. The first byte is the command
// number, followed by any fixed-width arguments, and withText adds a text field after the given
// prefix. addMoney writes a 32-bit little-endian two's-complement amount: 1000 is 0x03E8, so E8 03
// 00 00, and -2 is FE FF FF FF. Private messages go out as chat carrying a /msg line.
TEST(AdminCommands, EachCommandIsTheDatagramTheServerReads) {
    struct Case {
        const char* what;
        Bytes built;
        Bytes expected;
    };
    const Case cases[] = {
        {"quit", command::quit(), {2}},
        {"keep-alive", command::keepAlive(), {5}},
        {"kick", command::kick(3), {14, 3}},
        {"ban", command::ban(127), {15, 127}},
        {"address", command::playerAddress(0), {29, 0}},
        {"unban", command::unban("10.0.0.0"), withText({16}, "10.0.0.0")},
        {"ban list", command::banList(), {17}},
        {"shutdown", command::shutdown(), {18}},
        {"motd reload", command::motdReload(), {26}},
        {"password", command::password("s3cret"), withText({27}, "s3cret")},
        {"ban address", command::banAddress("1.2.3.4"), withText({28}, "1.2.3.4")},
        {"reset scores", command::resetScores(), {30}},
        {"time", command::setTime(23, 59), {31, 23, 59}},
        {"midnight", command::setTime(0, 0), {31, 0, 0}},
        {"reset money", command::resetMoney(), {34}},
        {"weather", command::setWeather(3), {35, 3}},
        {"add money", command::addMoney(1000), {38, 0xE8, 0x03, 0, 0}},
        {"take money", command::addMoney(-2), {38, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"motd save", command::motdSave("Two\nlines\n"),
         withText({40, 0, 0, 0, 0}, "Two\nlines\n")},
        {"chat", command::chat("hello there"), withText({3, 0}, "hello there")},
        {"me", command::chat("/me waves"), withText({3, 0}, "/me waves")},
        {"private", command::privateMessage("#3,bob", "see you"),
         withText({3, 0}, "/msg #3,bob see you")},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE labels any failure in this iteration with the case name, because the loop
        // alone would not say which entry broke.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.built, c.expected);
    }
}

// An empty datagram is how a builder rejects its arguments. The cases cover ranges, lengths,
// forbidden bytes, and chat lines that start with a command the server would act on or drop.
TEST(AdminCommands, ArgumentsTheServerWouldIgnoreOrMangleGiveNoDatagram) {
    struct Case {
        const char* what;
        Bytes built;
    };
    const Case cases[] = {
        {"negative id", command::kick(-1)},
        {"id past a signed byte", command::ban(128)},
        {"unban past 31", command::unban(std::string(32, '1'))},
        {"unban with NUL", command::unban(std::string("1.2\0", 4))},
        {"empty password", command::password("")},
        {"password past 32", command::password(std::string(33, 'p'))},
        // The server keeps only digits and dots: 1.2.3.4x5 would ban 1.2.3.45.
        {"ban address with a letter", command::banAddress("1.2.3.4x5")},
        {"ban address past 20", command::banAddress("111.111.111.111.11111")},
        {"hour 24", command::setTime(24, 0)},
        {"minute 60", command::setTime(12, 60)},
        {"weather 4", command::setWeather(4)},
        {"motd past 998", command::motdSave(std::string(999, 'm'))},
        {"motd with NUL", command::motdSave(std::string("a\0b", 3))},
        {"empty chat", command::chat("")},
        {"chat past 126", command::chat(std::string(127, 'x'))},
        {"chat with a bell", command::chat("bell\x07")},
        {"chat the server drops", command::chat("/kick 3")},
        {"private message as chat", command::chat("/msg bob hi")},
        {"four recipients", command::privateMessage("a,b,c,d", "hi")},
        {"recipient past 12", command::privateMessage("thirteen-long", "hi")},
        {"empty recipient", command::privateMessage("a,,b", "hi")},
        {"recipient with a space", command::privateMessage("a b", "hi")},
        {"empty private message", command::privateMessage("bob", "")},
        {"private line past 126", command::privateMessage("bob", std::string(118, 'x'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Printing the bytes shows what a builder wrongly produced instead of rejecting.
        EXPECT_TRUE(c.built.empty()) << ::testing::PrintToString(c.built);
    }
    // The limits themselves pass.
    EXPECT_FALSE(command::unban(std::string(31, '1')).empty());
    EXPECT_FALSE(command::password(std::string(32, 'p')).empty());
    // Twenty characters pass: four groups of three digits, four dots and four final digits. One
    // more digit gives the rejected twenty-one-character case above.
    EXPECT_FALSE(command::banAddress("111.111.111.111.1111").empty());
    EXPECT_FALSE(command::chat(std::string(126, 'x')).empty());
    // The sent line is "/msg bob " followed by the text, so 9 plus 117 is 126, the chat limit,
    // while 118 would make 127.
    EXPECT_FALSE(command::privateMessage("bob", std::string(117, 'x')).empty());
    // "twelve-long!" is exactly twelve characters, and three recipients are accepted. Thirteen
    // characters or a fourth recipient are refused above.
    EXPECT_FALSE(command::privateMessage("twelve-long!,b,c", "hi").empty());
}

TEST(AdminCommands, MotdSaveEndsTheTextWithTheLineEndTheServerDrops) {
    // The builder appends a newline to the text it is given.
    EXPECT_EQ(command::motdSave("Welcome"), withText({40, 0, 0, 0, 0}, "Welcome\n"));
    // Even an empty text gets the newline, so the datagram is never without one.
    EXPECT_EQ(command::motdSave(""), withText({40, 0, 0, 0, 0}, "\n"));
    // The length is one command byte, four zero bytes, the 998 characters, the appended newline
    // and one more byte, matching the withText layout above. This makes 998 the longest text
    // accepted.
    EXPECT_EQ(command::motdSave(std::string(998, 'm')).size(), 1u + 4 + 998 + 1 + 1);
}

TEST(Sentences, EveryLoginRefusalIsASentence) {
    struct Case {
        int reason;
        const char* words;
    };
    const Case cases[] = {
        {0, "the nick 'Boss' is already used by a logged-in admin"},
        {1, "this address is banned on the server"},
        {2, "an admin is already logged in from this address and port"},
        {4, "wrong password (the tenth wrong password from one address bans it)"},
        {6, "the server did not understand the login request (malformed)"},
        {11, "admin level 2 (admin+) is not enabled on the server"},
        {-1, "the server refused the login without giving a reason"},
        {99, "the server refused the login (reason 99)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // rfind with position 0 can only match at the start, so this checks that each sentence
        // begins with the expected words. Reason -1 has its own wording, and an unknown number
        // such as 99 is named in the sentence.
        EXPECT_EQ(refusalSentence(c.reason, "Boss").rfind(c.words, 0), 0u)
            << refusalSentence(c.reason, "Boss");
    }
    // A nick cannot write to the operator's terminal through the sentence.
    EXPECT_EQ(refusalSentence(0, "a\x1b[2J").find('\x1b'), std::string::npos);
}

TEST(Sentences, EveryLeaveReasonHasWords) {
    const char* const expected[] = {"quit",
                                    "kicked or banned by an admin",
                                    "timed out",
                                    "chat flood",
                                    "trainer detected",
                                    "failed the ping or client check",
                                    "did not answer the client checks"};
    // Reasons 0 to 6 map in order onto the table. Any other number falls back to its value in
    // words, as 9 shows.
    for (int reason = 0; reason < 7; ++reason) EXPECT_EQ(leaveReason(reason), expected[reason]);
    EXPECT_EQ(leaveReason(9), "reason 9");
}
