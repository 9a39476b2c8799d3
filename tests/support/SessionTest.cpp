/*
 * Builds a GameSession over two FakeEndpoints and the fixture's own tables, after loading the ban
 * list from the temporary folder. join() and loginAdmin() push requests through processCommand and
 * processAdminCommand, and join() records each player's id, address and key in m_joined, so
 * deliver(id) and receivedBy(id) can later address and open its traffic. The receive helpers
 * filter each endpoint's sent record by address and port. adminReply, worldSeen and motdSeen probe
 * the session's current state by making it reply and reading the reply back.
 */
#include "support/SessionTest.h"

#include <cstring>

#include "admin/Ban.h"
#include "net/Protocol.h"

namespace {

// A code the session answers with nothing: a client's first datagram under its own key.
const Bytes kFirstDatagram = {7};

// Where the join reply tells the hour, the minute and the weather.
constexpr std::size_t kWorldOffset = 6;

bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    // Only address and port count, both compared in network order; family and padding are ignored.
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The bytes after the command byte in a buffer of exactly their size, so that a read past the
// datagram is a sanitizer report.
std::unique_ptr<unsigned char[]> exactPayload(const Bytes& datagram) {
    // deliver asserts a non-empty datagram first, so the size never wraps; a one-byte datagram
    // gives a zero-length array and the copy is skipped.
    auto payload = std::make_unique<unsigned char[]>(datagram.size() - 1);
    if (datagram.size() > 1) std::memcpy(payload.get(), datagram.data() + 1, datagram.size() - 1);
    return payload;
}

}  // namespace

Bytes adminLoginRequest(int level, const std::string& nick, const std::string& password) {
    Bytes login = {protocol::AdminCode::kLogin, protocol::kAdminLoginMarker,
                   static_cast<std::uint8_t>(level)};
    // The nick has no terminator of its own; the separator ends it and the NUL ends the password.
    login.insert(login.end(), nick.begin(), nick.end());
    login.push_back(protocol::kFieldSeparator);
    login.insert(login.end(), password.begin(), password.end());
    login.push_back(0);
    return login;
}

Bytes pingReply(int id, const std::string& nick, std::uint8_t b, std::uint32_t offset) {
    // Unsigned arithmetic wraps modulo 2^32; e.g. id 2, nick "Ann", b 4 gives kCheckValue - 2 + 3
    // - 4.
    const std::uint32_t value = TestClient::kCheckValue - static_cast<std::uint32_t>(id) +
                                static_cast<std::uint32_t>(nick.size()) - b + offset;
    Bytes reply = {protocol::GameCode::kPingReply, b};
    // Least significant byte first: 0x01020304 is sent as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        reply.push_back(static_cast<std::uint8_t>(value >> shift));
    return reply;
}

TextSetting textSetting(const std::string& value) { return TextSetting{true, {value}}; }

Settings standardSettings() {
    Settings settings;
    settings.gameMap = 3;
    settings.maxPlayers = 32;
    settings.gameHour = 12;
    settings.gameMins = 30;
    settings.serverName = textSetting("Unit Server");
    settings.adminPassword = textSetting(kAdminPassword);
    settings.adminPlusPassword = textSetting(kAdminPlusPassword);
    settings.adminAllowShutdown = true;
    return settings;
}

void SessionTest::SetUp() {
    CoreTest::SetUp();
    // Loaded before startSession, so the session is built against this folder's ban file.
    Ban::getInstance()->load(m_dir.file("banned.txt").c_str());
    m_settings = standardSettings();
    startSession();
}

void SessionTest::TearDown() {
    // The session is destroyed before CoreTest's teardown runs.
    m_session.reset();
    CoreTest::TearDown();
}

std::string SessionTest::startSession() {
    // The old session is destroyed before the new one is built, so two never exist at once.
    m_session.reset();
    // Cleared first so console() returns only what construction wrote; the second clear forgets
    // that too.
    clearSent();
    m_session = std::make_unique<GameSession>(m_settings, m_players, m_vehicles, m_game, m_admin,
                                              m_dir.file("motd.txt"));
    m_session->setAdminPlusEnabled(true);
    std::string written = console();
    clearSent();
    return written;
}

void SessionTest::deliver(const sockaddr_in& from, const Bytes& datagram) {
    // ASSERT_FALSE returns from this function on failure, so datagram[0] and the payload size are
    // never taken from an empty datagram.
    ASSERT_FALSE(datagram.empty());
    auto payload = exactPayload(datagram);
    // The length passed is the whole datagram, command byte included, while the payload buffer
    // holds one byte less.
    m_session->processCommand(datagram[0], payload.get(), &from, static_cast<int>(datagram.size()));
}

void SessionTest::deliver(int id, const Bytes& datagram) { deliver(joined(id).address, datagram); }

void SessionTest::deliverAdmin(const sockaddr_in& from, const Bytes& datagram) {
    ASSERT_FALSE(datagram.empty());
    auto payload = exactPayload(datagram);
    m_session->processAdminCommand(datagram[0], payload.get(), &from,
                                   static_cast<int>(datagram.size()));
}

JoinedPlayer SessionTest::join(int host, const std::string& nick, bool confirm) {
    // Explicit hosts below the probe range move the counter past them; e.g. join(15, ...) while it
    // is 10 makes it 16, so join(nick) does not reuse .15.
    if (host >= m_nextHost && host < kFirstProbeHost) m_nextHost = host + 1;
    JoinedPlayer player;
    player.address = loopbackAddress(host, 5000);
    deliver(player.address, TestClient::joinRequest(nick));
    player.id = m_players.getPlayerID(&player.address);
    // A refused join is returned with its negative id and zero key and is not recorded.
    if (player.id < 0) return player;
    if (confirm) deliver(player.address, kFirstDatagram);
    // The key is fetched into a zeroed 20-byte buffer; only its first 16 bytes are kept.
    char key[20] = {};
    m_players.getPlainKey(player.id, key);
    std::memcpy(player.key.data(), key, player.key.size());
    // A reused id overwrites its entry, so joined() reports the last player with it.
    m_joined[player.id] = player;
    return player;
}

JoinedPlayer SessionTest::join(const std::string& nick, bool confirm) {
    return join(m_nextHost++, nick, confirm);
}

const JoinedPlayer& SessionTest::joined(int id) const {
    // Unknown ids get this shared entry with id -1 and a zeroed address.
    static const JoinedPlayer kNobody;
    auto found = m_joined.find(id);
    return found != m_joined.end() ? found->second : kNobody;
}

int SessionTest::loginAdmin(const sockaddr_in& from, const std::string& nick, int level) {
    // Any level other than the admin+ level uses the plain admin password.
    const TextSetting& password = level == protocol::kAdminPlusLevel ? m_settings.adminPlusPassword
                                                                     : m_settings.adminPassword;
    deliverAdmin(
        from, adminLoginRequest(level, nick, password.first() != nullptr ? password.first() : ""));
    return admins().getPlayerID(&from);
}

Packets SessionTest::receivedBy(int id) const { return receivedBy(joined(id)); }

Packets SessionTest::receivedBy(const JoinedPlayer& player) const {
    Packets out;
    for (const SentDatagram& d : m_game.sent) {
        if (!sameEndpoint(d.to, player.address)) continue;
        std::optional<Bytes> opened = TestClient::open(player.key.data(), d.bytes);
        // A datagram that does not open keeps an empty entry, so entries stay in send order one
        // per datagram.
        out.push_back(opened ? *opened : Bytes{});
    }
    return out;
}

Packets SessionTest::receivedUnderGeneralKey(const sockaddr_in& to) const {
    Packets out;
    for (const SentDatagram& d : m_game.sent) {
        if (!sameEndpoint(d.to, to)) continue;
        std::optional<Bytes> opened = TestClient::open(TestClient::kDefaultGeneralKey, d.bytes);
        if (opened) out.push_back(*opened);
    }
    return out;
}

Packets SessionTest::receivedByAdmin(const sockaddr_in& to) const {
    Packets out;
    for (const SentDatagram& d : m_admin.sent) {
        if (sameEndpoint(d.to, to)) out.push_back(d.bytes);
    }
    return out;
}

void SessionTest::clearSent() {
    m_game.clear();
    m_admin.clear();
    clearConsole();
}

Bytes SessionTest::adminReply() {
    const sockaddr_in probe = loopbackAddress(99, 1);
    const std::size_t before = m_admin.sent.size();
    m_session->sendJoinResponse(&probe, 0, true);
    // Exactly one new datagram is expected; otherwise nothing is removed and the reply is empty.
    if (m_admin.sent.size() != before + 1) return {};
    Bytes reply = m_admin.sent.back().bytes;
    // Undoing the record and its counters leaves the endpoint as it was before the probe.
    m_admin.sent.pop_back();
    --m_admin.datagrams;
    m_admin.bytes -= static_cast<std::int64_t>(reply.size());
    return reply;
}

Bytes SessionTest::worldSeen() {
    Bytes reply = adminReply();
    // At least 9 bytes are needed: offset 6 plus hour, minute and weather.
    if (reply.size() < kWorldOffset + 3) return {};
    return Bytes(reply.begin() + kWorldOffset, reply.begin() + kWorldOffset + 3);
}

std::optional<std::string> SessionTest::motdSeen() {
    // Each probe joins a new player from a fresh host, so repeated calls add players to the
    // session.
    const int host = m_nextProbeHost++;
    JoinedPlayer newcomer = join(host, "New" + std::to_string(host));
    for (const Bytes& got : receivedBy(newcomer)) {
        if (!got.empty() && got[0] == protocol::GameCode::kMotd) {
            // The command byte and the final byte are left out of the text.
            return std::string(got.begin() + 1, got.end() - 1);
        }
    }
    return std::nullopt;
}
