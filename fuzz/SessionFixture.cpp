/*
 * Builds a fresh GameSession for each fuzz input and feeds it game datagrams, admin datagrams and
 * clock ticks. setUpProcess must run first, because every constructor copies baseSettings and then
 * applies the per-input options. The constructor also resets the clock, warn list, ban list and
 * "motd.txt" so state from one input does not leak into the next. The two globals record what
 * "motd.txt" holds on disk, which lets the file be rewritten only when needed. deliverGame and
 * deliverAdmin split off the leading code byte and pass the rest to the session, and tick runs one
 * second of periodic tasks.
 */
#include "SessionFixture.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/Ban.h"
#include "admin/WarnList.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "game/PlayerList.h"
#include "game/VehicleList.h"
#include "net/Envelope.h"

namespace fuzz {

namespace {

// Whether "motd.txt" currently exists in the scratch folder.
bool g_motdPresent = false;
// Starts true so the first fixture always writes or removes the file; deliverAdmin sets it again
// when an admin saves the message of the day.
bool g_motdDirty = true;

// What every session starts from; setUpProcess fills it.
Settings& baseSettings() {
    static Settings settings;
    return settings;
}

// Every input starts from the same ban list and a fresh Ban, whose limits on automatic bans
// must not carry over from one input to the next. The file is rewritten, with a plain write and
// no sync, only when the last input changed the list.
void restoreBanList() {
    // Must list the lines of kBanFileContent in the same order, since the loaded entries are
    // compared with this vector.
    static const std::vector<std::string> kEntries = {"10.9.0.0", "1.2.3.4"};
    const std::string path = scratchPath("banned.txt");
    Ban* ban = Ban::getInstance();
    // Computed before the old Ban is deleted: if it had loaded this path and still holds exactly
    // these entries, the file on disk needs no rewrite.
    bool unchanged = ban->getFileName() == path && ban->getEntries() == kEntries;
    // Forgetting the file name first keeps the destructor from writing the list.
    ban->load("");
    delete ban;
    if (!unchanged && !writeFile(path, kBanFileContent, std::strlen(kBanFileContent))) {
        fail(__FILE__, __LINE__, "cannot write the ban file");
    }
    ban = Ban::getInstance();
    // Both checks fail the input unless the file reads back as exactly kEntries.
    FUZZ_CHECK(ban->load(path.c_str()) == Ban::LoadResult::Loaded);
    FUZZ_CHECK(ban->getEntries() == kEntries);
}

void restoreMotd(bool present) {
    // Skipped when the disk already matches: same presence and no admin save since the last
    // restore.
    if (present == g_motdPresent && !g_motdDirty) return;
    if (present) {
        if (!writeFile(scratchPath("motd.txt"), kMotdContent, std::strlen(kMotdContent))) {
            fail(__FILE__, __LINE__, "cannot write motd.txt");
        }
    } else {
        // The result is ignored, since the file may already be absent.
        unlink(scratchPath("motd.txt").c_str());
    }
    g_motdPresent = present;
    g_motdDirty = false;
}

// Little-endian: 0x01020304 is appended as 04 03 02 01.
void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

sockaddr_in playerAddress(int index) {
    return ipv4Address(10, 0, 0, static_cast<std::uint8_t>(1 + index),
                       static_cast<std::uint16_t>(5001 + index));
}

sockaddr_in newcomerAddress(int index) {
    switch (index) {
        case 0:
            return ipv4Address(10, 0, 1, 1, 6001);
        case 1:
            return ipv4Address(10, 0, 1, 1, 6002);
        case 2:
            return ipv4Address(10, 0, 1, 2, 6001);
        default:
            return ipv4Address(10, 9, 8, 7, 6001);
    }
}

sockaddr_in adminAddress(int index) {
    switch (index) {
        case 0:
            return ipv4Address(10, 0, 2, 1, 7001);
        case 1:
            return ipv4Address(10, 0, 2, 1, 7002);
        case 2:
            return ipv4Address(10, 0, 2, 2, 7001);
        default:
            return ipv4Address(10, 9, 8, 7, 7001);
    }
}

std::vector<std::uint8_t> joinRequest(const std::string& nick, const std::string& password) {
    // Code 1, then '2', then kind 0, followed by the check value in four little-endian bytes.
    std::vector<std::uint8_t> out = {1, '2', 0};
    appendU32(out, protocol::kCheckValue);
    out.insert(out.end(), nick.begin(), nick.end());
    out.push_back('|');
    out.insert(out.end(), password.begin(), password.end());
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> adminLogin(int level, const std::string& nick,
                                     const std::string& password) {
    // The level is cast to a byte, so only its low eight bits are sent.
    std::vector<std::uint8_t> out = {13, '0', static_cast<std::uint8_t>(level)};
    out.insert(out.end(), nick.begin(), nick.end());
    out.push_back('|');
    out.insert(out.end(), password.begin(), password.end());
    out.push_back(0);
    return out;
}

// Must run before any SessionFixture is built, because each constructor copies these values.
void SessionFixture::setUpProcess() {
    quietProcess();
    Settings& base = baseSettings();
    base.serverName = TextSetting{true, {"Fuzz Server"}};
    base.serverPort = 4000;
    base.maxPlayers = kMaxPlayers;
    base.gameHour = 12;
    base.gameMins = 30;
    base.bannedFile = TextSetting{true, {scratchPath("banned.txt")}};
    base.adminPassword = TextSetting{true, {kAdminPassword}};
    base.adminPlusPassword = TextSetting{true, {kAdminPlusPassword}};
    base.motdUrl = TextSetting{true, {"http://motd.invalid/today"}};
}

SessionFixture::SessionFixture(const SessionOptions& options) {
    resetTime();
    ResetWarnList();
    restoreBanList();
    restoreMotd(options.motdFile);

    // A copy, so the options of one input never change the base for later ones.
    Settings settings = baseSettings();
    settings.gameMap = options.map;
    settings.testmode = options.testmode;
    settings.statLogging = options.statLogging;
    settings.debugOutput = options.debugOutput;
    settings.randomWeather = options.randomWeather;
    settings.banOnChatFlood = options.banOnChatFlood;
    settings.adminAllowShutdown = options.allowShutdown;
    settings.doNotOutputChatToLog = !options.chatToLog;
    // Without the key's value the password is one an admin cannot replace.
    settings.serverPassword = TextSetting{true, {}};
    if (options.serverPasswordKey) settings.serverPassword.values = {kServerPassword};

    m_game = std::make_unique<FakeEndpoint>(FakeEndpoint::Keep::kCountsOnly);
    m_admin = std::make_unique<FakeEndpoint>(FakeEndpoint::Keep::kCountsOnly);
    checkSends(*m_game, true);
    checkSends(*m_admin, false);
    m_session = std::make_unique<GameSession>(settings, *PlayerList::getInstance(),
                                              *VehicleList::getInstance(), *m_game, *m_admin,
                                              scratchPath("motd.txt"));
    m_session->setPasswordRequired(options.passwordRequired);
    m_session->setAdminPlusEnabled(options.adminPlus);
    // Only when restoreMotd has just ensured the file exists; the load must succeed.
    if (options.motdFile) FUZZ_CHECK(m_session->loadMessageOfTheDay());
}

SessionFixture::~SessionFixture() {
    // The session goes first; after that no player may remain in the list. Deleting the vehicle
    // list leaves the next input with no vehicles.
    m_session.reset();
    FUZZ_CHECK(PlayerList::getInstance()->getPlayerCount() == 0);
    delete VehicleList::getInstance();
}

void SessionFixture::joinPlayers(int count) {
    for (int i = 0; i < count; ++i) {
        sockaddr_in from = playerAddress(i);
        // Joins with the server password, so a required password does not block the join. Player i
        // must get id i, so this expects an empty list and a single call per fixture.
        deliverGame(from, joinRequest(kPlayerNicks[i], kServerPassword), false);
        FUZZ_CHECK(PlayerList::getInstance()->getPlayerID(&from) == i);
    }
}

void SessionFixture::loginAdmin(int level, const char* nick) {
    sockaddr_in from = adminAddress(0);
    // Level 2 logs in with the admin-plus password; any other level uses the plain admin password.
    deliverAdmin(from, adminLogin(level, nick, level == 2 ? kAdminPlusPassword : kAdminPassword));
    FUZZ_CHECK(m_session->getAdminList().getPlayerID(&from) >= 0);
}

void SessionFixture::deliverGame(const sockaddr_in& from, const std::vector<std::uint8_t>& datagram,
                                 bool sealed) {
    // An empty datagram has no code byte, so it is dropped.
    if (datagram.empty()) return;
    HeapBytes buffer(datagram);
    int received = static_cast<int>(buffer.size());
    int length = received;
    if (sealed) {
        length = m_session->decryptUniqueData(&from, buffer.data(), received);
        // A result of -1 from the per-sender key means the general key is tried next.
        if (length == -1) length = m_session->decryptGeneralData(buffer.data(), received);
        // Opening must strip at least two bytes: a 10-byte sealed datagram may yield at most 8.
        FUZZ_CHECK(length == 0 || (length > 0 && length <= received - 2));
        if (length <= 0) return;
    }
    if (tracing()) {
        std::fprintf(stderr, "game %s:%d%s: %d bytes, code %d\n",
                     ServerInterface::getAsciiAddress(&from), ntohs(from.sin_port),
                     sealed ? " sealed" : "", length, static_cast<signed char>(buffer.data()[0]));
    }
    // The payload copy leaves out the code byte, while the length passed on still counts it; a
    // length of 1 gives an empty payload.
    HeapBytes payload(buffer.data() + 1, static_cast<std::size_t>(length - 1));
    m_session->processCommand(static_cast<signed char>(buffer.data()[0]), payload.data(), &from,
                              length);
}

void SessionFixture::deliverAdmin(const sockaddr_in& from,
                                  const std::vector<std::uint8_t>& datagram) {
    if (datagram.empty()) return;
    if (tracing()) {
        std::fprintf(stderr, "admin %s:%d: %zu bytes, code %d\n",
                     ServerInterface::getAsciiAddress(&from), ntohs(from.sin_port), datagram.size(),
                     static_cast<signed char>(datagram[0]));
    }
    // Saving the message of the day rewrites "motd.txt".
    if (datagram[0] == 40) g_motdDirty = true;
    // As with game datagrams, the code byte is left out of the payload but counted in the length.
    HeapBytes payload(datagram.data() + 1, datagram.size() - 1);
    m_session->processAdminCommand(static_cast<signed char>(datagram[0]), payload.data(), &from,
                                   static_cast<int>(datagram.size()));
}

void SessionFixture::tick(std::uint8_t selector) {
    if (tracing()) std::fprintf(stderr, "tick 0x%02X\n", selector);
    // Time moves one second before the tasks run, so timeouts and floods measured against the
    // clock see it pass.
    Clock::advanceMillis(1000);
    GameSession& s = *m_session;
    s.handleChatFloodingPlayers(2);
    s.resetChatFloodCountForAllPlayers();
    s.handleJoinFloodingPlayers();
    s.removeTimedOutPlayers(15);
    // Bits 3-5 choose the ageing as 1 + n*4, from 1 to 29 seconds; for example, selector 0x28
    // gives n = 5 and so 21.
    s.updateAllPlayerTimeouts(1 + ((selector >> 3) & 7) * 4);
    s.pingAllPlayers();
    // Bits 0-2 each switch on one slower task; bits 6 and 7 have no effect.
    if ((selector & 1) != 0) s.handleClientCRCForAllPlayers();
    if ((selector & 2) != 0) s.sendTime();
    if ((selector & 4) != 0) s.sendWeather();
    s.tickClock();
}

}  // namespace fuzz
