// The unit tests' game session: a GameSession on fake endpoints over tables of the fixture's own,
// built from a Settings value, with the ban list and the message of the day in a temporary
// folder. Players join and admins log in through the session's own handlers; datagrams are
// handed over exactly sized, as the main loop hands them; what the session sent is read back
// per receiver, opened with the receiver's key.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "game/GameSession.h"
#include "game/PlayerList.h"
#include "game/VehicleList.h"
#include "support/CoreTest.h"
#include "support/FakeEndpoint.h"
#include "support/TempDir.h"
#include "support/TestClient.h"

using Packets = std::vector<Bytes>;

// A text setting with one value, as a key with that value in the file gives it.
TextSetting textSetting(const std::string& value);

// The settings every session test starts from: Portland (GameMap 3) for 32 players, the clock
// at 12:30, "Unit Server", the admin passwords kAdminPassword and kAdminPlusPassword, remote
// shutdown allowed; everything else as an empty configuration file leaves it.
constexpr const char* kAdminPassword = "secret";
constexpr const char* kAdminPlusPassword = "plus";
Settings standardSettings();

// [13, '0', level, nick, '|', password, NUL]: an admin login as zevadmin sends it.
Bytes adminLoginRequest(int level, const std::string& nick, const std::string& password);

// [5, b, value]: a ping reply from player `id` of nick `nick` whose check passes, or fails when
// `offset` is not 0.
Bytes pingReply(int id, const std::string& nick, std::uint8_t b, std::uint32_t offset = 0);

// A player as it joined: its id, the address it joined from and its key, which stay known after
// it leaves. `id` is -1 when the join was refused.
struct JoinedPlayer {
    int id = -1;
    sockaddr_in address{};
    std::array<std::uint8_t, 16> key{};
};

class SessionTest : public CoreTest {
protected:
    // Builds the session from standardSettings() with the ban list on "banned.txt" in the
    // temporary folder (not yet written).
    void SetUp() override;
    // Destroys the session, then resets every global object.
    void TearDown() override;

    // Rebuilds the session from m_settings (the players leave with the old one), with admin plus
    // enabled as the server enables it when its admin port is open. Forgets what was sent and
    // returns what the construction wrote to the console, which is forgotten too.
    std::string startSession();

    // One game datagram from `from`, or from the address player `id` joined from.
    void deliver(const sockaddr_in& from, const Bytes& datagram);
    void deliver(int id, const Bytes& datagram);
    // One admin datagram.
    void deliverAdmin(const sockaddr_in& from, const Bytes& datagram);

    // A join request from 127.0.0.`host`:5000, or from the next host not used yet (from .10 up;
    // motdSeen() takes its newcomers from .200 up).
    // Unless `confirm` is false the player then sends its first datagram under its own key, which
    // lets relayed traffic reach it; without, it stays as a join from a forged address would.
    JoinedPlayer join(int host, const std::string& nick, bool confirm = true);
    JoinedPlayer join(const std::string& nick, bool confirm = true);
    // The last player that joined with `id`.
    const JoinedPlayer& joined(int id) const;
    // An admin login with the password of `level` from the settings; the admin id, or -1.
    int loginAdmin(const sockaddr_in& from, const std::string& nick, int level);

    // What the game endpoint sent to player `id`'s address (or `player`'s), each opened with its
    // key; one that does not open is an empty entry.
    Packets receivedBy(int id) const;
    Packets receivedBy(const JoinedPlayer& player) const;
    // What the game endpoint sent to this address and port, opened with the general key; those
    // that do not open are left out.
    Packets receivedUnderGeneralKey(const sockaddr_in& to) const;
    // What the admin endpoint sent to this address and port.
    Packets receivedByAdmin(const sockaddr_in& to) const;
    bool nothingSent() const { return m_game.sent.empty() && m_admin.sent.empty(); }
    // Forgets what both endpoints sent and the console.
    void clearSent();

    // The join reply an admin with id 0 would receive now; it is not kept as sent.
    Bytes adminReply();
    // The hour, minute and weather a join reply tells now.
    Bytes worldSeen();
    // The message of the day a player joining now receives; nullopt when none.
    std::optional<std::string> motdSeen();
    // The ban file's content.
    std::string banFile() const { return m_dir.read("banned.txt"); }

    PlayerList& players() { return m_players; }
    PlayerList& admins() { return m_session->getAdminList(); }

    TempDir m_dir;
    Settings m_settings;
    PlayerList m_players;
    VehicleList m_vehicles;
    FakeEndpoint m_game;
    FakeEndpoint m_admin;
    std::unique_ptr<GameSession> m_session;

private:
    static constexpr int kFirstProbeHost = 200;
    int m_nextHost = 10;
    int m_nextProbeHost = kFirstProbeHost;
    std::map<int, JoinedPlayer> m_joined;
};
