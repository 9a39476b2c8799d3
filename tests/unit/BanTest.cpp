/*
 * Checks the process-wide ban list: which addresses its entries match, in dotted text and
 * socket-address form, how adding and removing change the list and its file, how the list is
 * packed into a caller's buffer, and how loading and rewriting treat missing, unreadable, special
 * and linked files. Each test has its own temporary folder. loadedFrom deletes any current list
 * first, since destruction writes the list out, then writes the file and loads it into a fresh
 * list. Whether a write happened is read from the file's text, its inode and the folder's names.
 */
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "UnitSupport.h"
#include "admin/Ban.h"

namespace {

// Builds an IPv4 address with the port in network order; the inet_pton result is not checked, so
// callers pass only valid dotted text.
sockaddr_in addressOf(const char* dotted, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, dotted, &address.sin_addr);
    return address;
}

// The names are sorted because directory_iterator gives no fixed order; it never yields "." or
// "..".
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every test starts and ends without a Ban, so each one loads its own file.
class BanTest : public CoreTest {
protected:
    std::string path() const { return m_dir.file("banned.txt"); }
    std::string content() const { return m_dir.read("banned.txt"); }

    // A fresh list loaded from a ban file that holds `fileContent`.
    Ban* loadedFrom(const std::string& fileContent) {
        // The old list writes itself on destruction, so it goes before the file is made.
        delete Ban::getInstance();
        m_dir.write("banned.txt", fileContent);
        Ban* ban = Ban::getInstance();
        // EXPECT rather than ASSERT lets a failed load still return the list, so the case also
        // reports its later mismatches.
        EXPECT_EQ(ban->load(path().c_str()), Ban::LoadResult::Loaded);
        return ban;
    }

    TempDir m_dir;
};

using Entries = std::vector<std::string>;

}  // namespace

TEST_F(BanTest, MatchesExactTextThenOctetsWithZeroAsWildcard) {
    struct Case {
        const char* entry;
        const char* text;
        bool banned;
    };
    const Case cases[] = {
        {"0.0.0.0", "1.2.3.4", true},
        {"0.0.0.0", "255.255.255.255", true},
        {"10.0.0.0", "10.200.3.4", true},
        {"10.0.0.0", "11.0.0.0", false},
        {"10.0.0.0", "1.10.0.0", false},
        {"192.168.1.0", "192.168.1.7", true},
        {"192.168.1.0", "192.168.1.0", true},
        {"192.168.1.0", "192.168.2.7", false},
        {"192.168.1.7", "192.168.1.7", true},
        {"192.168.1.7", "192.168.1.8", false},
        {"0.168.0.7", "1.168.99.7", true},
        {"0.168.0.7", "1.169.99.7", false},
        // Unconvertible text stands for 255.255.255.255, on both sides.
        {"abc", "abc", true},
        {"abc", "255.255.255.255", true},
        {"abc", "1.2.3.4", false},
        {"abc", "xyz", true},
        {"", "1.2.3.4", false},
        {"", "0.0.0.0", false},
        // The shorter, hexadecimal and octal forms of inet_addr.
        {"10.1", "10.9.9.1", true},
        {"10.1", "10.9.9.2", false},
        {"0x0a.0.0.0", "10.1.2.3", true},
        {"012.0.0.0", "10.1.2.3", true},
        {"010.0.0.0", "10.1.2.3", false},
        {"10.0.0.1", "10.1", true},
        // A line of a ban file edited on Windows keeps its "\r", which inet_addr passes over.
        {"10.0.0.0\r", "10.1.2.3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("entry '") + c.entry + "', text '" + c.text + "'");
        // Reloading a one-line file for each case keeps earlier entries from matching.
        Ban* ban = loadedFrom(std::string(c.entry) + "\n");
        EXPECT_EQ(ban->isBanned(c.text), c.banned);
    }
}

TEST_F(BanTest, AddressFormsIgnoreThePort) {
    Ban* ban = loadedFrom("");
    sockaddr_in client = addressOf("192.168.1.7", 4000);
    EXPECT_TRUE(ban->addIP(&client));
    // The socket form is stored as dotted text alone, without the port.
    EXPECT_EQ(content(), "192.168.1.7\n");

    for (std::uint16_t port : {1, 4000, 65535}) {
        SCOPED_TRACE(port);
        sockaddr_in samePlace = addressOf("192.168.1.7", port);
        EXPECT_TRUE(ban->isBanned(&samePlace));
    }
    sockaddr_in neighbour = addressOf("192.168.1.8", 4000);
    EXPECT_FALSE(ban->isBanned(&neighbour));

    sockaddr_in otherPort = addressOf("192.168.1.7", 5);
    // Removal by socket address also ignores the port, so port 5 removes the entry added from port
    // 4000, and the file is rewritten empty.
    EXPECT_TRUE(ban->removeIP(&otherPort));
    EXPECT_EQ(ban->getEntryCount(), 0);
    EXPECT_EQ(content(), "");
}

// Entries keep insertion order and duplicates; removal drops only the first equal one, so the
// remaining copy still bans the address until it is removed too.
TEST_F(BanTest, UnbanRemovesOnlyTheFirstEqualEntry) {
    Ban* ban = loadedFrom("");
    EXPECT_TRUE(ban->addIP("1.2.3.4"));
    EXPECT_TRUE(ban->addIP("5.6.7.8"));
    EXPECT_TRUE(ban->addIP("1.2.3.4"));
    EXPECT_EQ(content(), "1.2.3.4\n5.6.7.8\n1.2.3.4\n");

    EXPECT_TRUE(ban->removeIP("1.2.3.4"));
    EXPECT_TRUE(ban->isBanned("1.2.3.4"));
    EXPECT_EQ(content(), "5.6.7.8\n1.2.3.4\n");

    EXPECT_TRUE(ban->removeIP("1.2.3.4"));
    EXPECT_FALSE(ban->isBanned("1.2.3.4"));
    EXPECT_EQ(content(), "5.6.7.8\n");
}

TEST_F(BanTest, UnbanThroughAWildcardChangesNothing) {
    Ban* ban = loadedFrom("10.0.0.0\n");
    struct stat before {};
    ASSERT_EQ(stat(path().c_str(), &before), 0);

    EXPECT_FALSE(ban->removeIP("10.1.2.3"));

    // Every write renames a new file into place, so an unchanged inode means no write.
    struct stat after {};
    ASSERT_EQ(stat(path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(content(), "10.0.0.0\n");
    EXPECT_TRUE(ban->isBanned("10.1.2.3"));
}

TEST_F(BanTest, ReadsEveryLineAsItIs) {
    struct Case {
        const char* fileContent;
        Entries entries;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"1.2.3.4", {"1.2.3.4"}},
        {"1.2.3.4\n\n5.6.7.8", {"1.2.3.4", "", "5.6.7.8"}},
        {"1.2.3.4\n\n", {"1.2.3.4", ""}},
        {" 1.2.3.4\r\n", {" 1.2.3.4\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.fileContent)));
        Ban* ban = loadedFrom(c.fileContent);
        EXPECT_EQ(ban->getEntries(), c.entries);
        EXPECT_EQ(content(), c.fileContent);
    }
}

TEST_F(BanTest, ListTextStopsAfterTheLastWholeEntryThatFits) {
    struct Case {
        int capacity;
        const char* text;
    };
    const Case cases[] = {
        {1023, "1.2.3.4|10.0.0.0|"},
        {17, "1.2.3.4|10.0.0.0|"},
        {16, "1.2.3.4|"},
        {8, "1.2.3.4|"},
        {7, ""},
        {0, ""},
    };
    Ban* ban = loadedFrom("1.2.3.4\n10.0.0.0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        // Exactly `capacity` bytes on the heap, so the sanitizer sees any write past them.
        std::vector<char> buffer(static_cast<std::size_t>(c.capacity), '#');
        int count = ban->readListToBuffer(buffer.data(), c.capacity);
        ASSERT_GE(count, 0);
        ASSERT_LE(count, c.capacity);
        EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(count)), c.text);
        if (count < c.capacity) {
            // The byte after the returned count stays '#', so nothing is written past the entries,
            // not even a NUL.
            EXPECT_EQ(buffer[static_cast<std::size_t>(count)], '#');
        }
    }

    char buffer[16] = "untouched";
    // An empty list writes no bytes, so the earlier text stays in the buffer.
    EXPECT_EQ(loadedFrom("")->readListToBuffer(buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "untouched");
}

TEST_F(BanTest, WriteLeavesExactlyTheEntriesAndNoTemporaryFile) {
    Ban* ban = loadedFrom("1.2.3.4\n");
    // A stale temporary file does not block the write and is gone afterwards, replaced by the new
    // file that is renamed into place.
    m_dir.write("banned.txt.tmp", "left by a crash");
    EXPECT_TRUE(ban->addIP(""));
    EXPECT_TRUE(ban->addIP("abc"));
    EXPECT_EQ(content(), "1.2.3.4\n\nabc\n");
    EXPECT_EQ(namesIn(m_dir.path()), Entries{"banned.txt"});
}

TEST_F(BanTest, FailedWriteLeavesTheOldFileAndKeepsTheEntry) {
    Ban* ban = loadedFrom("1.2.3.4\n");
    // A folder where the temporary file must go fails the write even for root.
    std::string blocker = path() + ".tmp";
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);

    // A failed write makes addIP return false, yet the entry stays in memory and still bans, and
    // the old file is left as it was.
    EXPECT_FALSE(ban->addIP("5.6.7.8"));
    EXPECT_EQ(content(), "1.2.3.4\n");
    EXPECT_TRUE(ban->isBanned("5.6.7.8"));

    ASSERT_EQ(rmdir(blocker.c_str()), 0);
    // Once the blocking folder is gone, writing the list stores both entries.
    EXPECT_TRUE(ban->writeList());
    EXPECT_EQ(content(), "1.2.3.4\n5.6.7.8\n");
}

// Writing through a symbolic link updates the file it points to and keeps both the link and the
// target's mode 0640.
TEST_F(BanTest, ReplacementKeepsTheLinkAndTheMode) {
    m_dir.write("real.txt", "1.2.3.4\n");
    std::string real = m_dir.file("real.txt");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.txt", path().c_str()), 0);
    Ban* ban = Ban::getInstance();
    ASSERT_EQ(ban->load(path().c_str()), Ban::LoadResult::Loaded);

    EXPECT_TRUE(ban->addIP("5.6.7.8"));

    struct stat link {};
    ASSERT_EQ(lstat(path().c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(m_dir.read("real.txt"), "1.2.3.4\n5.6.7.8\n");
    struct stat target {};
    ASSERT_EQ(stat(real.c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0640u);
}

TEST_F(BanTest, MissingFileIsCreatedOnlyByAWrite) {
    Ban* ban = Ban::getInstance();
    // A missing file loads as Missing, leaves the list empty and is created only by the write
    // below.
    EXPECT_EQ(ban->load(path().c_str()), Ban::LoadResult::Missing);
    EXPECT_FALSE(m_dir.exists("banned.txt"));
    EXPECT_TRUE(ban->writeList());
    EXPECT_TRUE(m_dir.exists("banned.txt"));
    EXPECT_EQ(content(), "");

    // After readList fails on a path inside a folder that does not exist, addIP returns false and
    // that folder is not created.
    EXPECT_FALSE(ban->readList(m_dir.file("absent/banned.txt").c_str()));
    EXPECT_FALSE(ban->addIP("1.2.3.4"));
    EXPECT_FALSE(m_dir.exists("absent"));
}

// Loading a folder or a FIFO gives Unreadable and keeps the entries already loaded; the addIP that
// follows fails, and neither it nor deleting the list replaces the node.
TEST_F(BanTest, FileThatIsNotARegularFileIsUnreadableAndNeverReplaced) {
    ASSERT_EQ(mkdir(m_dir.file("folder").c_str(), 0700), 0);
    // A FIFO stands for devices such as /dev/null: a rename would replace the node itself.
    ASSERT_EQ(mkfifo(m_dir.file("fifo").c_str(), 0600), 0);
    for (const char* name : {"folder", "fifo"}) {
        SCOPED_TRACE(name);
        Ban* ban = loadedFrom("1.2.3.4\n");
        std::string special = m_dir.file(name);
        EXPECT_EQ(ban->load(special.c_str()), Ban::LoadResult::Unreadable);
        EXPECT_EQ(ban->getEntries(), Entries{"1.2.3.4"});

        EXPECT_FALSE(ban->addIP("5.6.7.8"));
        delete ban;
        struct stat info {};
        ASSERT_EQ(lstat(special.c_str(), &info), 0);
        EXPECT_TRUE(std::string(name) == "folder" ? S_ISDIR(info.st_mode) : S_ISFIFO(info.st_mode));
    }
    // Only these three names remain, so no temporary file is left beside the special nodes.
    EXPECT_EQ(namesIn(m_dir.path()), (Entries{"banned.txt", "fifo", "folder"}));
}

// A file the process cannot read loads as Unreadable, and after that the list writes nothing,
// neither through writeList nor on destruction, so the file keeps its entry.
TEST_F(BanTest, UnreadableFileSurvivesTheWritesOfShutdown) {
    m_dir.write("banned.txt", "1.2.3.4\n");
    ASSERT_EQ(chmod(path().c_str(), 0), 0);
    // Root reads any file, so it loads as nobody.
    bool dropped = geteuid() == 0;
    // The test is skipped when root cannot switch to the unprivileged user id.
    if (dropped && seteuid(65534) != 0) GTEST_SKIP() << "cannot act as another user";
    Ban::LoadResult result = Ban::getInstance()->load(path().c_str());
    if (dropped) {
        // Root is restored before the result is checked, so a failed assertion does not leave
        // later tests running under another user.
        ASSERT_EQ(seteuid(0), 0);
    }
    ASSERT_EQ(result, Ban::LoadResult::Unreadable);

    EXPECT_FALSE(Ban::getInstance()->writeList());
    delete Ban::getInstance();
    // Read permission is given back so that content() can read the file.
    ASSERT_EQ(chmod(path().c_str(), 0600), 0);
    EXPECT_EQ(content(), "1.2.3.4\n");
}

// Deleting the list writes its entries over an edit made meanwhile, and the next getInstance
// builds an empty list with no file name.
TEST_F(BanTest, DestructionWritesTheListAndAllowsAFreshOne) {
    Ban* ban = loadedFrom("1.2.3.4\n");
    m_dir.write("banned.txt", "edited meanwhile\n");
    delete ban;
    EXPECT_EQ(content(), "1.2.3.4\n");

    EXPECT_EQ(Ban::getInstance()->getEntryCount(), 0);
    EXPECT_EQ(Ban::getInstance()->getFileName(), "");
}

// A list that never loaded a file has no file name: addIP still adds the entry in memory but
// reports a failed write, and nothing is created, not even on destruction.
TEST_F(BanTest, ListWithoutAFileNameWritesNothing) {
    // Working inside the temporary folder makes a file written under a relative name show up in
    // namesIn.
    WorkingDirectory inside(m_dir.path());
    ASSERT_TRUE(inside.changed());
    EXPECT_FALSE(Ban::getInstance()->addIP("1.2.3.4"));
    EXPECT_TRUE(Ban::getInstance()->isBanned("1.2.3.4"));
    delete Ban::getInstance();
    EXPECT_EQ(namesIn(m_dir.path()), Entries{});
}
