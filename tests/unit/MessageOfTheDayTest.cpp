/*
 * Tests a holder that loads a message-of-the-day text from a file, keeps it across failed reloads,
 * saves replacement text, and writes the text into a packet. The helper below unwraps that packet,
 * so each test compares only the text. The packet is a type byte 21, then the text, then a closing
 * NUL. The load test primes each case with a longer file, so a shorter text must replace the
 * earlier one completely rather than overwrite its start.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "game/MessageOfTheDay.h"
#include "support/TempDir.h"

namespace {

// The text of the message-of-the-day packet.
std::string sent(const MessageOfTheDay& motd) {
    // 1000 bytes holds the longest expected text, 998 characters, plus the type byte and the
    // closing NUL.
    unsigned char packet[1000];
    std::size_t length = motd.writePacket(packet, sizeof(packet));
    // The length check comes first, so `packet[length - 1]` is never read when writePacket returns
    // 0. A badly framed packet gives a string that no case expects, so it fails as a mismatch.
    if (length < 2 || packet[0] != 21 || packet[length - 1] != 0) return "(malformed)";
    // This skips the type byte and the trailing NUL. For "\x15Hi\0", the length is 4 and the text
    // is the 2 characters "Hi".
    return std::string(reinterpret_cast<char*>(packet) + 1, length - 2);
}

}  // namespace

// The expectations are as follows. Only one trailing "\n" or "\r\n" is removed, and a lone "\r"
// stays. The text stops at an embedded NUL. A 3000-character file is cut to 998 characters, so the
// packet still fits 1000 bytes with its framing.
TEST(MessageOfTheDay, LoadDropsOneFinalLineEnd) {
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"newline dropped", "Welcome\n", "Welcome"},
        {"carriage return and newline dropped", "Welcome\r\n", "Welcome"},
        {"nothing dropped without a newline", "Welcome", "Welcome"},
        {"only one newline dropped", "Welcome\n\n", "Welcome\n"},
        {"a lone carriage return stays", "Welcome\r", "Welcome\r"},
        {"empty file", "", ""},
        {"lines kept", "Line one\nLine two\n", "Line one\nLine two"},
        {"the text ends at a NUL", std::string("Hi\0there\n", 9), "Hi"},
        {"a long text is cut to keep its NUL", std::string(3000, 'm'), std::string(998, 'm')},
    };
    TempDir dir;
    // One object serves every case, so each case tests a reload over earlier state rather than a
    // first load.
    MessageOfTheDay motd(dir.file("motd.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A long message first, so that a shorter one must not show its leftovers.
        dir.write("motd.txt", std::string(2100, 'z'));
        // If this priming load failed, the later check would compare against stale text, so it
        // stops the case.
        ASSERT_TRUE(motd.load());
        dir.write("motd.txt", c.file);
        EXPECT_TRUE(motd.load());
        EXPECT_TRUE(motd.isLoaded());
        EXPECT_EQ(sent(motd), c.message);
    }
}

TEST(MessageOfTheDay, AFileThatCannotBeReadKeepsWhatWasLoaded) {
    TempDir dir;
    MessageOfTheDay motd(dir.file("motd.txt"));
    // With no file yet, the load fails and nothing counts as loaded.
    EXPECT_FALSE(motd.load());
    EXPECT_FALSE(motd.isLoaded());

    dir.write("motd.txt", "Hello\n");
    ASSERT_TRUE(motd.load());
    std::remove(dir.file("motd.txt").c_str());
    EXPECT_FALSE(motd.load());
    // A directory now sits at the file's path. This covers a second kind of failure, where the
    // open succeeds but the read does not.
    ASSERT_EQ(mkdir(dir.file("motd.txt").c_str(), 0755), 0);
    EXPECT_FALSE(motd.load()) << "a folder opens but cannot be read";
    // After both failures, the earlier "Hello\n" is still held, with its newline dropped.
    EXPECT_TRUE(motd.isLoaded());
    EXPECT_EQ(sent(motd), "Hello");
}

TEST(MessageOfTheDay, SaveReplacesTheFileAndPacketsNeedTheirRoom) {
    TempDir dir;
    MessageOfTheDay motd(dir.file("motd.txt"));
    unsigned char packet[1000];
    // An empty holder still writes a packet, 2 bytes long: the type byte and the NUL.
    EXPECT_EQ(motd.writePacket(packet, sizeof(packet)), 2u) << "nothing loaded: an empty text";
    ASSERT_TRUE(motd.save("Hi\r\n"));
    // save writes its argument byte for byte, "\r\n" included. The line end is only dropped when
    // the file is loaded back.
    EXPECT_EQ(dir.read("motd.txt"), "Hi\r\n");
    ASSERT_TRUE(motd.load());
    ASSERT_EQ(motd.writePacket(packet, sizeof(packet)), 4u);
    // 0x15 is 21, the type byte the helper checks. It is followed by "Hi" and the NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet), 4), std::string("\x15Hi\0", 4));
    // This packet needs 4 bytes, so a 3-byte buffer is one short, and writePacket returns 0.
    EXPECT_EQ(motd.writePacket(packet, 3), 0u) << "too small a buffer gets nothing";
}
