/*
 * Checks what a running session does with datagrams from joined players: broadcasting, state
 * reports relayed in full or in compact form, statistics lines in the log file, chat cleaning and
 * private messages, deaths with scores, money and skins, removals after failed checks, pings,
 * queries and datagrams too short for their fields. The helpers build datagrams byte by byte with
 * little-endian numbers; a client sends a report as code 10 and a record, and the server relays it
 * as 10, the sender's id and the record. The fixture joins players in order so their ids follow
 * the list, adds admins at addresses of their own and clears what the joins sent, so each
 * expectation sees only the datagram under test.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/Log.h"
#include "support/ServerProcess.h"
#include "support/SessionTest.h"

namespace {

using Lines = std::vector<std::string>;

// Joins the parts in order; every datagram below is assembled from fields this way.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes text(const std::string& characters) { return Bytes(characters.begin(), characters.end()); }

// Least significant byte first, so 0x0001FFFE gives FE FF 01 00.
Bytes u32Bytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Each coordinate goes out as the raw bits of its float, four bytes each and 12 in all.
Bytes xyz(float x, float y, float z) {
    Bytes out;
    for (float value : {x, y, z}) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        out = cat({out, u32Bytes(bits)});
    }
    return out;
}

// Shared so that an expected compact form can be rebuilt from the same bytes the report carried.
const Bytes kHeading = {0x11, 0x22, 0x33, 0x44};

// On foot at (x, y, 7) with stateByteA 5 and stateByteB (GTA:VC: stateByteE) 1. Its first 20
// bytes are the GTA3 compact form, so a full relay is told from a compact one by the last two.
Bytes onFoot(float x, float y) { return cat({{0}, kHeading, {1}, xyz(x, y, 7), {2, 5, 3, 1}}); }

// Driving `vehicle` at (x, y, 3) with the client type's vehicle-position tag, then a field the
// compact form leaves out.
Bytes driving(int vehicle, float x, float y, std::uint8_t positionTag) {
    return cat(
        {{static_cast<std::uint8_t>(vehicle)}, kHeading, {positionTag}, xyz(x, y, 3), {2, 9}});
}

Bytes report(const Bytes& record) { return cat({{10}, record}); }

// The form the server relays: the sender's id comes right after the code.
Bytes relay(int id, const Bytes& record) {
    return cat({{10, static_cast<std::uint8_t>(id)}, record});
}

Bytes chat(std::uint8_t type, const std::string& line) { return cat({{3, type}, text(line), {0}}); }

// A chat line as the server sends it: [3, id, type, text, 0].
Bytes chatLine(int id, std::uint8_t type, const std::string& line) {
    return cat({{3, static_cast<std::uint8_t>(id), type}, text(line), {0}});
}

// A one-byte code followed by a 32-bit little-endian value.
Bytes withU32(std::uint8_t code, std::uint32_t value) { return cat({{code}, u32Bytes(value)}); }

// Every player joins through the session from an address of its own.
class GameSessionRelayTest : public SessionTest {
protected:
    using SessionTest::startSession;
    // A fresh session on `map` with nobody joined.
    void startSession(int map) {
        // The map decides the client type, which changes the vehicle tag and the compact form, and
        // some codes are accepted only on certain maps.
        m_settings.gameMap = map;
        startSession();
    }

    // Joins the players in order (ids 0, 1, ...) and forgets what the joins sent.
    void joinAll(const Lines& nicks) {
        // An ASSERT here leaves only this helper, after marking the test failed.
        for (const std::string& nick : nicks) ASSERT_GE(join(nick).id, 0) << nick;
        clearSent();
    }

    // An admin of `level` in the admin list, without a login.
    sockaddr_in addAdmin(int level) {
        // Each call takes the next host number from 150 up, so admins in one test never share an
        // address.
        sockaddr_in address = loopbackAddress(m_nextAdminHost++, 4003);
        admins().addPlayer(&address, "Adm", level);
        return address;
    }

    // The record of a joined player.
    Player& record(int id) { return m_players.getPlayerMap().find(id)->second; }

    void openLogFile() {
        ASSERT_TRUE(Log::getInstance()->openLogForWriting(m_dir.file("server.log").c_str()));
    }
    // The log file's lines that start with one of `prefixes`, without their time prefix.
    Lines logLines(const Lines& prefixes) const {
        Lines out;
        for (const std::string& line : strippedLines(m_dir.read("server.log"))) {
            for (const std::string& prefix : prefixes) {
                if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
            }
        }
        return out;
    }

private:
    int m_nextAdminHost = 150;
};

}  // namespace

// Fan-out.

TEST_F(GameSessionRelayTest, BroadcastDataSkipsTheExceptedPlayerAndCopiesToAdminsOnRequest) {
    // Three players and a level-1 admin; an exceptId of -1 leaves nobody out, and toAdmins alone
    // decides whether the admin gets a copy.
    joinAll({"Ann", "Bob", "Cy"});
    sockaddr_in admin = addAdmin(1);
    const Bytes packet = {30, 1, 2};
    struct Case {
        const char* name;
        int exceptId;
        bool toAdmins;
        std::vector<int> reached;
    };
    const Case cases[] = {
        {"everyone", -1, true, {0, 1, 2}},
        {"all but one", 1, true, {0, 2}},
        {"no admin copy", -1, false, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSent();
        m_session->broadcastData(packet.data(), static_cast<int>(packet.size()), c.exceptId,
                                 c.toAdmins);
        for (int id = 0; id < 3; ++id) {
            bool reached = std::find(c.reached.begin(), c.reached.end(), id) != c.reached.end();
            EXPECT_EQ(receivedBy(id), reached ? Packets{packet} : Packets{}) << "player " << id;
        }
        EXPECT_EQ(receivedByAdmin(admin), c.toAdmins ? Packets{packet} : Packets{});
    }
}

// Player-state reports.

TEST_F(GameSessionRelayTest, OnFootReportReachesEveryOtherPlayerInFullWhateverTheDistance) {
    joinAll({"Ann", "Bob", "Cy"});
    // Bob stands 5000 units away and Cy 10, yet both get the same full relay, so distance does not
    // matter on foot.
    deliver(1, report(onFoot(5000, 0)));
    deliver(2, report(onFoot(10, 0)));
    clearSent();

    const Bytes record = onFoot(0, 0);
    deliver(0, report(record));
    EXPECT_EQ(receivedBy(1), Packets{relay(0, record)});
    EXPECT_EQ(receivedBy(2), Packets{relay(0, record)});
    // Outside testmode a report is never sent back to its sender.
    EXPECT_EQ(receivedBy(0), Packets{});
}

TEST_F(GameSessionRelayTest, PlayersOutOfSightOfAVehicleGetTheCompactForm) {
    joinAll({"Ann", "Bob", "Cy", "Dee"});
    // Ann stood next to Bob, but her vehicle is where the distance is measured.
    deliver(0, report(onFoot(1000, 10)));
    deliver(1, report(onFoot(1000, 0)));
    deliver(2, report(onFoot(100, 0)));
    clearSent();

    // Vehicle 5 at (0, 0): Bob, 1000 away, gets the compact form, the relay without its last two
    // bytes 2 and 9, while Cy, 100 away, gets it whole.
    const Bytes driver = driving(5, 0, 0, 14);
    deliver(0, report(driver));
    EXPECT_EQ(receivedBy(1), Packets{cat({{10, 0, 5}, kHeading, {14}, xyz(0, 0, 3)})});
    EXPECT_EQ(receivedBy(2), Packets{relay(0, driver)});

    // A passenger is measured at its vehicle and compacts to its selector alone.
    clearSent();
    const Bytes passenger = {105, 2, 9};
    deliver(3, report(passenger));
    EXPECT_EQ(receivedBy(1), (Packets{{10, 3, 105}}));
    EXPECT_EQ(receivedBy(2), Packets{relay(3, passenger)});
    EXPECT_EQ(receivedBy(0), Packets{relay(3, passenger)});
    EXPECT_EQ(receivedBy(3), Packets{});
}

TEST_F(GameSessionRelayTest, TestmodeEchoesEveryReportInFull) {
    // Testmode is set before startSession and sends each report back to its sender as well, in
    // full even to Bob 1000 away.
    m_settings.testmode = true;
    startSession(3);
    joinAll({"Ann", "Bob"});
    deliver(1, report(onFoot(1000, 0)));
    clearSent();

    const Bytes driver = driving(5, 0, 0, 14);
    deliver(0, report(driver));
    EXPECT_EQ(receivedBy(0), Packets{relay(0, driver)});
    EXPECT_EQ(receivedBy(1), Packets{relay(0, driver)});
}

TEST_F(GameSessionRelayTest, OnlyAdminsOfLevelTwoGetTheCompactFormUnencrypted) {
    // On foot the compact form is 22 (GTA3) or 24 (GTA:VC) bytes; admins get its first 20.
    struct Case {
        int map;
        std::uint8_t vehicleTag;
    };
    // Map 3 with vehicle tag 14 and map 1 with tag 13, each in a new session.
    const Case cases[] = {{3, 14}, {1, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        startSession(c.map);
        joinAll({"Ann", "Bob"});
        sockaddr_in admin = addAdmin(1);
        sockaddr_in adminPlus = addAdmin(2);

        deliver(0, report(onFoot(0, 0)));
        deliver(0, report(driving(5, 50, 0, c.vehicleTag)));
        const Packets expected = {
            cat({{10, 0, 0}, kHeading, {1}, xyz(0, 0, 7)}),
            cat({{10, 0, 5}, kHeading, {c.vehicleTag}, xyz(50, 0, 3)}),
        };
        // Each admin copy is the first 20 bytes: code, id and an 18-byte record part; a level-1
        // admin gets no state traffic.
        EXPECT_EQ(receivedByAdmin(adminPlus), expected);
        EXPECT_EQ(receivedByAdmin(admin), Packets{});
    }
}

TEST_F(GameSessionRelayTest, LargestReportRelaysOneByteMore) {
    joinAll({"Ann", "Bob"});
    // Filled with 0xEE, with the last byte set apart so that a cut ending would show.
    Bytes datagram(1024, 0xEE);
    datagram[0] = 10;
    datagram[1] = 0;
    datagram.back() = 0x5A;
    deliver(0, datagram);
    Packets got = receivedBy(1);
    ASSERT_EQ(got.size(), 1u);
    // The relay adds the sender's id after the code, so 1024 bytes become 1025.
    EXPECT_EQ(got[0].size(), 1025u);
    EXPECT_EQ(got[0], cat({{10, 0}, Bytes(datagram.begin() + 1, datagram.end())}));
}

TEST_F(GameSessionRelayTest, StatisticsWriteEachNewVehicleToTheLogFileOnly) {
    m_settings.statLogging = true;
    startSession(3);
    openLogFile();
    ASSERT_EQ(join("Ann").id, 0);
    // Nobody to relay to: nothing is written.
    deliver(0, report(onFoot(0, 0)));
    // With nobody else joined the report is not relayed and nothing is logged.
    EXPECT_EQ(logLines({"Veh: "}), Lines{});

    ASSERT_EQ(join("Bob").id, 1);
    deliver(0, report(onFoot(0, 0)));
    deliver(0, report(onFoot(5, 0)));
    deliver(0, report(driving(5, 0, 0, 14)));
    deliver(0, report({230}));
    // A line is written only when the selector changes: the second on-foot report repeats selector
    // 0, and 230 read as a signed byte gives 230 - 256 = -26.
    EXPECT_EQ(logLines({"Veh: "}), (Lines{"Veh: 0 0", "Veh: 0 5", "Veh: 0 -26"}));
    // Statistics go to the log file only, never to the console.
    EXPECT_EQ(console().find("Veh: "), std::string::npos);

    // A newcomer given a freed id writes its first line again.
    deliver(0, {2});
    ASSERT_EQ(join("Cy").id, 0);
    deliver(0, report({230}));
    // The fourth line repeats -26 because the new holder of id 0 starts with no selector recorded.
    EXPECT_EQ(logLines({"Veh: "}), (Lines{"Veh: 0 0", "Veh: 0 5", "Veh: 0 -26", "Veh: 0 -26"}));
}

TEST_F(GameSessionRelayTest, WeaponIsTheByteAfterTag29OnTheParsersWalk) {
    m_settings.statLogging = true;
    startSession(3);
    openLogFile();
    joinAll({"Ann", "Bob"});
    Bytes pairs;
    // Six pairs of 29 and 9 fill the 12 position bytes after tag 1, so a walk that did not skip
    // positions would read a 29 in them as a tag.
    for (int i = 0; i < 6; ++i) pairs = cat({pairs, {29, 9}});
    struct Case {
        const char* name;
        Bytes record;
        Lines lines;
    };
    // After the selector and heading the walk reads tags, skipping 12 bytes after tag 1 and one
    // byte after tags 16 and 2; a passenger record has no heading, so its tags start right after
    // the selector. A weapon equal to the last one writes nothing, and a 29 at the very end has no
    // byte to read.
    const Case cases[] = {
        {"weapon after tag 29", cat({{0}, kHeading, {29, 7}}), {"Wea: 0 7"}},
        {"the same weapon again", cat({{0}, kHeading, {29, 7}}), {}},
        {"29 inside a position is no tag", cat({{0}, kHeading, {1}, pairs, {29, 3}}), {"Wea: 0 3"}},
        {"tag 16 carries one byte", cat({{0}, kHeading, {16, 29, 29, 8}}), {"Wea: 0 8"}},
        {"a passenger's tags follow its selector", {105, 29, 4}, {"Wea: 0 4"}},
        {"a final tag 29 has no weapon", cat({{0}, kHeading, {2, 5, 29}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the lines this case adds are compared, since the log file keeps growing.
        std::size_t before = logLines({"Wea: "}).size();
        deliver(0, report(c.record));
        Lines all = logLines({"Wea: "});
        EXPECT_EQ(Lines(all.begin() + static_cast<long>(before), all.end()), c.lines);
    }
    EXPECT_EQ(console().find("Wea: "), std::string::npos);
}

// Chat.

TEST_F(GameSessionRelayTest, ChatIsCleanedLoggedAndRelayedToAllWithAdminCopy) {
    joinAll({"Ann", "Bob"});
    sockaddr_in admin = addAdmin(1);
    // "Hi", then a 0x02 that drops itself and "RRGGB", then " you", and 0x01 and 0x80 dropped as
    // not printable, before the closing NUL.
    deliver(1, cat({{3, 1}, text("Hi"), {0x02}, text("RRGGB you"), {0x01, 0x80, 0}}));
    const Packets expected = {chatLine(1, 1, "Hi you")};
    EXPECT_EQ(receivedBy(0), expected);
    // The sender receives its own line too, with its id and chat type.
    EXPECT_EQ(receivedBy(1), expected);
    EXPECT_EQ(receivedByAdmin(admin), expected);
    EXPECT_EQ(console(), "---> Bob: Hi you\n");
    // Each relayed line counts once toward chat flooding.
    EXPECT_EQ(record(1).chatFloodCount, 1);
}

TEST_F(GameSessionRelayTest, SlashLinesOtherThanMeAndSlapAreDroppedWithoutTrace) {
    joinAll({"Ann", "Bob"});
    addAdmin(1);
    struct Case {
        std::string line;
        bool relayed;
    };
    // Only lines starting "/me " or "/slap ", space included, pass, so "/meow" and "/slapBob" are
    // dropped; a dropped line is neither logged nor counted.
    const Case cases[] = {
        {"/me waves", true}, {"/slap Bob", true}, {"/kick Bob", false},
        {"/meow", false},    {"/slapBob", false}, {"/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        clearSent();
        int flood = record(0).chatFloodCount;
        deliver(0, chat(0, c.line));
        if (c.relayed) {
            EXPECT_EQ(receivedBy(1), Packets{chatLine(0, 0, c.line)});
            EXPECT_EQ(console(), "---> Ann: " + c.line + "\n");
            EXPECT_EQ(record(0).chatFloodCount, flood + 1);
        } else {
            EXPECT_TRUE(nothingSent());
            EXPECT_EQ(console(), "");
            EXPECT_EQ(record(0).chatFloodCount, flood);
        }
    }
}

TEST_F(GameSessionRelayTest, RepeatedLineIsRelayedOnce) {
    joinAll({"Ann", "Bob"});
    deliver(0, chat(0, "gg"));
    deliver(0, chat(0, "gg"));
    deliver(0, chat(0, "GG"));
    // A line equal to the sender's previous one is dropped and not counted; the comparison is
    // case-sensitive, so "GG" passes.
    EXPECT_EQ(receivedBy(1), (Packets{chatLine(0, 0, "gg"), chatLine(0, 0, "GG")}));
    EXPECT_EQ(record(0).chatFloodCount, 2);
}

TEST_F(GameSessionRelayTest, DeadPlayerChatsWithTypeFourUntilItReportsAgain) {
    joinAll({"Ann", "Bob"});
    // Code 37 with a position marks the player dead, stores x and y, clears the heading and sends
    // nothing.
    deliver(0, cat({{37}, xyz(1, 2, 3)}));
    EXPECT_TRUE(nothingSent());
    EXPECT_TRUE(players().getPlayerDead(0));
    EXPECT_EQ(record(0).gameState.position[0], 1.0f);
    EXPECT_EQ(record(0).gameState.position[1], 2.0f);
    EXPECT_EQ(record(0).gameState.heading, 0u);

    deliver(0, chat(1, "ouch"));
    // While the player is dead its chat type is replaced by 4.
    EXPECT_EQ(receivedBy(1), Packets{chatLine(0, 4, "ouch")});

    // A state report marks the player alive again, after which its own chat type is kept.
    deliver(0, report(onFoot(0, 0)));
    clearSent();
    deliver(0, chat(1, "back"));
    EXPECT_EQ(receivedBy(1), Packets{chatLine(0, 1, "back")});
}

TEST_F(GameSessionRelayTest, ChatOfTypeThreeIsLoggedOnly) {
    joinAll({"Ann", "Bob"});
    addAdmin(1);
    // Type 3 is logged only: it reaches nobody and is not counted.
    deliver(0, chat(3, "note"));
    EXPECT_TRUE(nothingSent());
    EXPECT_EQ(console(), "---> Ann: note\n");
    EXPECT_EQ(record(0).chatFloodCount, 0);
}

TEST_F(GameSessionRelayTest, PrivateMessageRecipients) {
    joinAll({"Ann", "Bob", "Cy", "Dee", "Eve"});
    sockaddr_in admin = addAdmin(1);
    struct Case {
        const char* name;
        std::string line;
        std::vector<int> reached;
        bool logged;
    };
    // Recipients match nicks in any case or "#n" numbers, and at most three are served; the
    // console line appears only in the cases marked logged. "#4294967297" is 2^32 + 1, which would
    // name player 1 if the number wrapped, so it must reach nobody.
    const Case cases[] = {
        {"nick in any case and number", "/msg bOB,#2 one", {1, 2}, true},
        {"three recipients", "/msg #1,#2,#3 two", {1, 2, 3}, true},
        {"at most three recipients, and a fourth is no list end",
         "/msg #1,#2,#3,#4 two more",
         {1, 2, 3},
         false},
        {"letter after the hash", "/msg #a2 three", {}, false},
        {"number that would wrap", "/msg #4294967297 four", {}, false},
        {"number of nobody", "/msg #7 five", {}, false},
        {"unknown nick", "/msg Zed six", {}, false},
        {"logged only when the last recipient is reached", "/msg Bob,Zed seven", {1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSent();
        int flood = record(0).chatFloodCount;
        deliver(0, chat(0, c.line));
        // The message is what follows the first space after the recipients; searching from index 5
        // skips the space in "/msg ".
        const std::string message = c.line.substr(c.line.find(' ', 5) + 1);
        for (int id = 1; id < 5; ++id) {
            bool reached = std::find(c.reached.begin(), c.reached.end(), id) != c.reached.end();
            EXPECT_EQ(receivedBy(id),
                      reached ? Packets{chatLine(0, 0, "/msg " + message)} : Packets{})
                << "player " << id;
        }
        // The sender always gets its text back after "/msgr", recipients get "/msg" and the text,
        // and admins get the whole line.
        EXPECT_EQ(receivedBy(0), Packets{chatLine(0, 0, "/msgr " + message)});
        EXPECT_EQ(receivedByAdmin(admin), Packets{chatLine(0, 0, c.line)});
        EXPECT_EQ(console(), c.logged ? "---> Ann: " + c.line + "\n" : "");
        // Every private message counts once, whether it reached anyone or not.
        EXPECT_EQ(record(0).chatFloodCount, flood + 1);
    }
}

TEST_F(GameSessionRelayTest, NewcomerGetsNoGameTrafficUntilItSendsUnderItsOwnKey) {
    joinAll({"Ann", "Bob"});
    // Cy joins, but without its first datagram under its own key.
    ASSERT_EQ(join("Cy", false).id, 2);
    clearSent();
    deliver(0, report(onFoot(0, 0)));
    deliver(0, chat(0, "hello"));
    deliver(0, chat(0, "/msg #2 psst"));
    deliver(0, chat(0, "/msg cy,Bob again"));
    EXPECT_EQ(receivedBy(2), Packets{});
    // Bob gets the relay, the chat and the private line addressed to "cy,Bob"; Cy gets none of
    // them, though the console logs all three.
    EXPECT_EQ(receivedBy(1), (Packets{relay(0, onFoot(0, 0)), chatLine(0, 0, "hello"),
                                      chatLine(0, 0, "/msg again")}));
    EXPECT_EQ(console(), "---> Ann: hello\n---> Ann: /msg #2 psst\n---> Ann: /msg cy,Bob again\n");

    // Its first datagram opens the way.
    deliver(2, {7});
    deliver(0, chat(0, "/msg #2 now"));
    EXPECT_EQ(receivedBy(2), Packets{chatLine(0, 0, "/msg now")});
}

TEST_F(GameSessionRelayTest, PrivateMessageWithoutNewTextReachesNoRecipient) {
    joinAll({"Ann", "Bob"});
    sockaddr_in admin = addAdmin(1);
    // With no text after the recipient nobody is sent anything, not even the sender; admins still
    // get the line, and it counts.
    deliver(0, chat(0, "/msg Bob"));
    EXPECT_EQ(receivedBy(0), Packets{});
    EXPECT_EQ(receivedBy(1), Packets{});
    EXPECT_EQ(receivedByAdmin(admin), Packets{chatLine(0, 0, "/msg Bob")});
    EXPECT_EQ(record(0).chatFloodCount, 1);

    // A repeated text is echoed again but not delivered again.
    clearSent();
    deliver(0, chat(0, "/msg Bob hey"));
    deliver(0, chat(0, "/msg Bob hey"));
    // Both repeats are echoed to the sender, but Bob gets the text once; both count, taking the
    // total from 1 to 3.
    EXPECT_EQ(receivedBy(0), Packets(2, chatLine(0, 0, "/msgr hey")));
    EXPECT_EQ(receivedBy(1), Packets{chatLine(0, 0, "/msg hey")});
    EXPECT_EQ(record(0).chatFloodCount, 3);
}

// Deaths, scores and money.

TEST_F(GameSessionRelayTest, DeathReportsAndTheKillersScore) {
    m_settings.statLogging = true;
    startSession(3);
    openLogFile();
    joinAll({"Ann", "Bob"});
    sockaddr_in admin = addAdmin(1);
    // A death is code 11, the killer's id and the weapon; with a killer in the game the broadcast
    // carries victim 1, killer, weapon and three zeros, then the killer's new score as code 12,
    // its id and two little-endian bytes.
    struct Case {
        const char* name;
        Bytes death;
        Packets broadcast;
        short annScore;
        short bobScore;
    };
    // Weapon 16 on map 3 is broadcast with killer 0xFF yet still credits Ann; a suicide takes one
    // from Bob, sent as FF FF for -1; a killer id that is not in the game is broadcast but gains
    // nothing.
    const Case cases[] = {
        {"no killer", {11, 100, 3}, {{11, 1, 100}}, 0, 0},
        {"killed by Ann", {11, 0, 5}, {{11, 1, 0, 5, 0, 0, 0}, {12, 0, 1, 0}}, 1, 0},
        {"weapon 16 names no killer",
         {11, 0, 16},
         {{11, 1, 0xFF, 16, 0, 0, 0}, {12, 0, 2, 0}},
         2,
         0},
        {"suicide", {11, 1, 0}, {{11, 1, 1, 0, 0, 0, 0}, {12, 1, 0xFF, 0xFF}}, 2, -1},
        {"killer not in the game", {11, 9, 4}, {{11, 1, 9, 4, 0, 0, 0}}, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The per-second death count is reset before each case, since a third death within one
        // second would be ignored.
        players().resetPlayerDeathCountPerSecond(1);
        clearSent();
        deliver(1, c.death);
        EXPECT_EQ(receivedBy(0), c.broadcast);
        EXPECT_EQ(receivedBy(1), c.broadcast);
        EXPECT_EQ(receivedByAdmin(admin), c.broadcast);
        EXPECT_EQ(players().getPlayerScore(0), c.annScore);
        EXPECT_EQ(players().getPlayerScore(1), c.bobScore);
    }
    // Kill lines hold killer, victim and weapon, Death lines victim and weapon; the cases with no
    // killer or an absent one write neither, and both kinds go to the log file only.
    EXPECT_EQ(logLines({"Kill: ", "Death: "}), (Lines{"Kill: 0 1 5", "Death: 1 5", "Kill: 0 1 16",
                                                      "Death: 1 16", "Kill: 1 1 0", "Death: 1 0"}));
    EXPECT_EQ(console().find("Kill: "), std::string::npos);
}

TEST_F(GameSessionRelayTest, ThirdDeathInOneSecondIsIgnored) {
    joinAll({"Ann", "Bob"});
    // Of three equal deaths in one second, only the first two are broadcast and scored.
    for (int i = 0; i < 3; ++i) deliver(1, {11, 0, 5});
    EXPECT_EQ(
        receivedBy(0),
        (Packets{{11, 1, 0, 5, 0, 0, 0}, {12, 0, 1, 0}, {11, 1, 0, 5, 0, 0, 0}, {12, 0, 2, 0}}));
    EXPECT_EQ(players().getPlayerScore(0), 2);
}

TEST_F(GameSessionRelayTest, ViceCityWeapon16KeepsTheKiller) {
    startSession(1);
    joinAll({"Ann", "Bob"});
    // On map 1 weapon 16 keeps Ann as the killer and credits her.
    deliver(1, {11, 0, 16});
    EXPECT_EQ(receivedBy(0), (Packets{{11, 1, 0, 16, 0, 0, 0}, {12, 0, 1, 0}}));
}

TEST_F(GameSessionRelayTest, ScoreOnlyOnTheStuntMapAndMoneyOnlyOnLibertyCity) {
    const Bytes score = withU32(12, 0x0001FFFE);
    const Bytes money = withU32(36, 0xFFFFFFFB);
    struct Case {
        int map;
        Bytes datagram;
        Packets broadcast;
    };
    // Score (code 12) is applied and broadcast only on map 2, money (code 36) only on map 3. The
    // score keeps the low 16 bits as signed, so 0x0001FFFE gives 0xFFFE, which is -2; money
    // 0xFFFFFFFB is -5.
    const Case cases[] = {
        {2, score, {{12, 0, 0xFE, 0xFF, 0, 0}}},       {1, score, {}}, {3, score, {}},
        {3, money, {{36, 0, 0xFB, 0xFF, 0xFF, 0xFF}}}, {1, money, {}}, {2, money, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("map " + std::to_string(c.map) + " code " + std::to_string(c.datagram[0]));
        startSession(c.map);
        joinAll({"Ann", "Bob"});
        sockaddr_in admin = addAdmin(1);
        deliver(0, c.datagram);
        EXPECT_EQ(receivedBy(0), c.broadcast);
        EXPECT_EQ(receivedBy(1), c.broadcast);
        EXPECT_EQ(receivedByAdmin(admin), c.broadcast);
        // A code refused on a map changes nothing, so only an applied datagram alters score or
        // money.
        bool applied = !c.broadcast.empty();
        EXPECT_EQ(players().getPlayerScore(0), applied && c.datagram[0] == 12 ? -2 : 0);
        EXPECT_EQ(players().getPlayerMoney(0), applied && c.datagram[0] == 36 ? -5 : 0);
    }
}

// Removals.

TEST_F(GameSessionRelayTest, TrainerReportRemovesThePlayer) {
    joinAll({"Ann", "Bob", "Cy"});
    sockaddr_in admin = addAdmin(1);
    // Code 19 removes its sender; the others and the admin get 9, 4 and its id, and the removed
    // player gets nothing.
    deliver(1, {19});
    EXPECT_FALSE(players().doesPlayerExist(1));
    const Packets notice = {{9, 4, 1}};
    EXPECT_EQ(receivedBy(0), notice);
    EXPECT_EQ(receivedBy(2), notice);
    EXPECT_EQ(receivedByAdmin(admin), notice);
    EXPECT_EQ(receivedBy(1), Packets{});
    EXPECT_EQ(console(), "QUIT: 'Bob', PlayerID = 1 ... client quit due to trainer usage\n");
}

TEST_F(GameSessionRelayTest, ClientCheckReplyResetsRequestsOrRemovesThePlayer) {
    joinAll({"Ann", "Bob", "Cy"});
    sockaddr_in admin = addAdmin(1);
    record(1).outstandingCrcRequests = 2;
    // The matching check value clears the count of unanswered requests and sends nothing.
    deliver(1, withU32(25, TestClient::kCheckValue));
    EXPECT_EQ(record(1).outstandingCrcRequests, 0);
    EXPECT_TRUE(nothingSent());

    // Any other value removes the player, which gets 6, 8 while everyone else gets 9, 5 and its
    // id.
    deliver(1, withU32(25, TestClient::kCheckValue + 1));
    EXPECT_FALSE(players().doesPlayerExist(1));
    EXPECT_EQ(receivedBy(1), (Packets{{6, 8}}));
    EXPECT_EQ(receivedBy(0), (Packets{{9, 5, 1}}));
    EXPECT_EQ(receivedBy(2), (Packets{{9, 5, 1}}));
    EXPECT_EQ(receivedByAdmin(admin), (Packets{{9, 5, 1}}));
    EXPECT_EQ(console(), "QUIT: 'Bob', PlayerID = 1 ... quit due to client crc mismatch.\n");
}

// Ping.

TEST_F(GameSessionRelayTest, PingRequestIsAnsweredToTheSenderOnly) {
    joinAll({"Ann", "Bob"});
    addAdmin(2);
    deliver(1, {4});
    // The answer 5 goes to the sender only, not to other players or to admins.
    EXPECT_EQ(receivedBy(1), (Packets{{5}}));
    EXPECT_EQ(receivedBy(0), Packets{});
    EXPECT_TRUE(m_admin.sent.empty());
}

TEST_F(GameSessionRelayTest, PingReplyThatPassesReportsTheMeanPingToEveryone) {
    joinAll({"Ann", "Bob"});
    sockaddr_in admin = addAdmin(1);
    sockaddr_in adminPlus = addAdmin(2);
    struct Case {
        std::uint16_t ping;
        std::uint16_t previousPing;
        Bytes report;
    };
    // The report carries the ping as two little-endian bytes: 10 with 31 gives (10 + 31) / 2 = 20,
    // while 3000 with 0 and 65000 with 1000 are both reported as 1000 (E8 03).
    const Case cases[] = {
        {10, 31, {22, 1, 20, 0}},
        {3000, 0, {22, 1, 0xE8, 0x03}},
        {65000, 1000, {22, 1, 0xE8, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ping);
        record(1).ping = c.ping;
        record(1).previousPing = c.previousPing;
        // Zeroing the stamp lets the check below show that the reply sets it.
        record(1).newPingStamp = 0;
        clearSent();
        // The check reads the byte unsigned.
        deliver(1, pingReply(1, "Bob", 0xF0));
        EXPECT_EQ(receivedBy(0), Packets{c.report});
        EXPECT_EQ(receivedBy(1), Packets{c.report});
        EXPECT_EQ(receivedByAdmin(admin), Packets{c.report});
        EXPECT_EQ(receivedByAdmin(adminPlus), Packets{c.report});
        // The stamp is the pinned wall time in milliseconds, kept to its low 16 bits.
        EXPECT_EQ(record(1).newPingStamp, static_cast<std::uint16_t>(kPinnedWall * 1000 % 65536));
    }
}

TEST_F(GameSessionRelayTest, PingReplyThatFailsRemovesThePlayer) {
    struct Case {
        bool listen;
        const char* line;
    };
    const Case cases[] = {
        {false, "QUIT: 'Bob', PlayerID = 1 ... quit due to client crc mismatch.\n"},
        {true, "Bob quit due to crc missmatch.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Log::getInstance()->setListenMode(c.listen);
        startSession(3);
        joinAll({"Ann", "Bob", "Cy"});
        sockaddr_in admin = addAdmin(1);
        // This reply fails the check, and the removal matches that of a client check mismatch.
        deliver(1, pingReply(1, "Bob", 0, 1));
        EXPECT_FALSE(players().doesPlayerExist(1));
        EXPECT_EQ(receivedBy(1), (Packets{{6, 8}}));
        EXPECT_EQ(receivedBy(0), (Packets{{9, 5, 1}}));
        EXPECT_EQ(receivedBy(2), (Packets{{9, 5, 1}}));
        EXPECT_EQ(receivedByAdmin(admin), (Packets{{9, 5, 1}}));
        // Listen mode changes only the console line.
        EXPECT_EQ(console(), c.line);
    }
}

// Queries, skins and the game mode.

TEST_F(GameSessionRelayTest, NickQueryAnswersTheSenderAboutJoinedPlayersOnly) {
    joinAll({"Ann", "Bob"});
    addAdmin(2);
    deliver(0, {20, 1});
    deliver(0, {20, 7});
    deliver(0, {20, 0xFF});
    // Only the joined id 1 is answered, with its nick; 7 and 0xFF get nothing, and admins get no
    // copy.
    EXPECT_EQ(receivedBy(0), (Packets{{20, 1, 'B', 'o', 'b'}}));
    EXPECT_EQ(receivedBy(1), Packets{});
    EXPECT_TRUE(m_admin.sent.empty());
}

TEST_F(GameSessionRelayTest, SkinChangeGoesToOthersAndQueryAnswersTheStoredSkin) {
    joinAll({"Ann", "Bob"});
    addAdmin(1);
    deliver(0, {23, 0xFE});
    // The skin byte is stored signed, so 0xFE is -2; the others get 23, the sender's id and the
    // byte.
    EXPECT_EQ(players().getPlayerSkin(0), -2);
    EXPECT_EQ(receivedBy(1), (Packets{{23, 0, 0xFE}}));
    EXPECT_EQ(receivedBy(0), Packets{});
    EXPECT_TRUE(m_admin.sent.empty());

    clearSent();
    deliver(1, {24, 0});
    deliver(1, {24, 9});
    // A query answers 23, the id asked for and the stored skin, which is 0 for an id nobody holds.
    EXPECT_EQ(receivedBy(1), (Packets{{23, 0, 0xFE}, {23, 9, 0}}));
    EXPECT_EQ(receivedBy(0), Packets{});

    m_settings.testmode = true;
    startSession(3);
    joinAll({"Ann", "Bob"});
    // In testmode the change comes back to the sender too.
    deliver(0, {23, 7});
    EXPECT_EQ(receivedBy(0), (Packets{{23, 0, 7}}));
    EXPECT_EQ(receivedBy(1), (Packets{{23, 0, 7}}));
}

TEST_F(GameSessionRelayTest, GameModeChangeGoesToOthersAndQueryAnswersIt) {
    joinAll({"Ann", "Bob", "Cy"});
    addAdmin(1);
    deliver(0, {42, 0xFB});
    // A change sent as 42 reaches the others as 41 with the byte and is logged signed, 0xFB being
    // -5.
    EXPECT_EQ(receivedBy(1), (Packets{{41, 0xFB}}));
    EXPECT_EQ(receivedBy(2), (Packets{{41, 0xFB}}));
    EXPECT_EQ(receivedBy(0), Packets{});
    EXPECT_TRUE(m_admin.sent.empty());
    EXPECT_EQ(console(), "GameMode was changed to -5 by Ann\n");

    clearSent();
    deliver(2, {41});
    // The query 41 is answered to its sender only.
    EXPECT_EQ(receivedBy(2), (Packets{{41, 0xFB}}));
    EXPECT_EQ(receivedBy(0), Packets{});
}

TEST_F(GameSessionRelayTest, DatagramsTooShortForTheirFieldsAreIgnored) {
    struct Case {
        int map;
        Bytes datagram;
    };
    // Each datagram stops before its fields end, for example 25 and 36 carry three of four value
    // bytes and 37 eleven of twelve position bytes, and each runs on a map where its code applies.
    const Case cases[] = {
        {3, {3}},
        {3, {5, 0xF0, 1, 2, 3}},
        {3, {10}},
        {3, {11, 0}},
        {2, {12, 1, 2, 3}},
        {3, {20}},
        {3, {23}},
        {3, {24}},
        {3, {25, 0xE9, 0xC3, 0x17}},
        {3, {36, 1, 2, 3}},
        {3, cat({{37}, Bytes(11, 0x41)})},
        {3, {42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.datagram[0]));
        startSession(c.map);
        joinAll({"Ann", "Bob"});
        addAdmin(2);
        // A state report would mark a dead player alive, a death position the living dead.
        bool dead = c.datagram[0] == 10;
        players().setPlayerDead(1, dead);
        deliver(1, c.datagram);
        EXPECT_TRUE(nothingSent());
        EXPECT_EQ(console(), "");
        ASSERT_TRUE(players().doesPlayerExist(1));
        EXPECT_EQ(players().getPlayerDead(1), dead);
        EXPECT_EQ(players().getPlayerDeathCountPerSecond(1), 0u);
        EXPECT_EQ(players().getPlayerScore(1), 0);
        EXPECT_EQ(players().getPlayerMoney(1), 0);
        EXPECT_EQ(players().getPlayerSkin(1), 0);
        EXPECT_EQ(record(1).gameState.position[0], 0.0f);
        // The game mode query still answers 0, so the session goes on working and no mode was set.
        deliver(1, {41});
        EXPECT_EQ(receivedBy(1), (Packets{{41, 0}}));
    }
}
