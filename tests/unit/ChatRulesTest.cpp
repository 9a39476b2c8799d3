/*
 * Checks the chat rules: cleaning the text of a chat datagram read through a ByteReader, splitting
 * a "/msg" line into at most three recipients and a message, and turning a "#n" token into a
 * player number within a limit.
 */
#include <gtest/gtest.h>

#include "game/ChatRules.h"
#include "net/ByteReader.h"

namespace {

// The text after a chat datagram's type byte, `payload` being the bytes after the code.
std::string cleanPayload(const std::string& payload) {
    ByteReader reader(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    // The chat type byte is skipped so that cleaning starts at the text.
    reader.u8();
    return cleanChatText(reader);
}

// A chat datagram's payload: the type byte, the text and the NUL the client ends it with.
std::string clean(const std::string& text) {
    return cleanPayload(std::string(1, '\0') + text + std::string(1, '\0'));
}

}  // namespace

TEST(ChatRules, CleansText) {
    struct Case {
        const char* name;
        std::string text;
        std::string cleaned;
    };
    // Per the cases, only printable ASCII survives, so tab, 0x01 and every byte from 0x7F up are
    // dropped; a 0x02 byte drops itself and the next five bytes, so "\x02RRGGBB" leaves the last
    // "B", and near the end it drops only what is there. The result is cut to 126 characters.
    const Case cases[] = {
        {"printable kept", "Hello there!", "Hello there!"},
        {"control and high bytes dropped",
         "a\x01"
         "b\x7F\xC3\xA9"
         "c\td",
         "abcd"},
        {"colour run of six dropped", "red:\x02RRGGBBtext", "red:Btext"},
        {"colour run at the end cannot jump past it",
         "ab\x02"
         "xy",
         "ab"},
        {"long line cut to 126 characters", std::string(300, 'x'), std::string(126, 'x')},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean(c.text), c.cleaned);
    }
    // Without the client's NUL the last text byte is still never read.
    EXPECT_EQ(cleanPayload(std::string("\0ab", 3)), "a");
    // An empty payload has no type byte to skip and cleans to empty.
    EXPECT_EQ(cleanPayload(""), "");
}

TEST(ChatRules, ReadsPrivateMessageRecipients) {
    struct Case {
        const char* line;
        std::vector<std::string> recipients;
        std::string text;
        bool lastEndsList;  // the last recipient is not followed by a comma
    };
    // Per the cases, recipients are split at commas up to the first space and at most three are
    // read; lastEndsList is false when a comma follows the third or when no name is read. Names
    // are cut to 12 characters, and an over-long name ends the list, so "ABCDEFGHIJKLMNOP,x"
    // yields one recipient. Empty names between commas are kept.
    const Case cases[] = {
        {"/msg Ann hello there", {"Ann"}, "hello there", true},
        {"/msg Ann,#2,Cy hi", {"Ann", "#2", "Cy"}, "hi", true},
        {"/msg a,b,c,d hi", {"a", "b", "c"}, "hi", false},
        {"/msg a,b,c, hi", {"a", "b", "c"}, "hi", false},
        {"/msg a,b, hi", {"a", "b", ""}, "hi", true},
        {"/msg a,,b hi", {"a", "", "b"}, "hi", true},
        {"/msg ABCDEFGHIJKLMNOP,x hi", {"ABCDEFGHIJKL"}, "hi", true},
        {"/msg a,b,CDEFGHIJKLMNOP hi", {"a", "b", "CDEFGHIJKLMN"}, "hi", true},
        {"/msg Ann", {"Ann"}, "", true},
        {"/msg Ann ", {"Ann"}, "", true},
        {"/msg  hi", {}, "hi", false},
        {"/msg ", {}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        PrivateMessage message = parsePrivateMessage(c.line);
        EXPECT_EQ(message.recipients, c.recipients);
        EXPECT_EQ(message.text, c.text);
        EXPECT_EQ(message.lastEndsList, c.lastEndsList);
    }
}

TEST(ChatRules, RecipientNumbers) {
    struct Case {
        const char* token;
        int id;
    };
    // A token must be '#' and decimal digits only, with a value from 0 to the given limit (32
    // here); leading zeros are allowed, and a number too large to hold gives -1 instead of
    // wrapping.
    const Case cases[] = {
        {"#2", 2},    {"#0", 0}, {"#32", 32}, {"#33", -1}, {"#a2", -1},
        {"#2a", -1},  {"#", -1}, {"2", -1},   {"#-1", -1}, {"#99999999999999999999", -1},
        {"#0002", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(parseRecipientNumber(c.token, 32), c.id);
    }
}
