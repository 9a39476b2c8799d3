// How zevfleet watches its server, through the client library: an admin connection at level 1
// on the loopback admin port (the players, and the server's pings as a sign of life), and,
// where listing is on, a status query to the query port every second. It also carries the
// clean stop: the remote shutdown through the admin connection. Driven by the owner's loop:
// wait on fds() until nextDue(), then receive() and tick().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/AdminConnection.h"
#include "client/StatusQuery.h"
#include "zevfleet/Adapter.h"

namespace zevfleet {

// A server answers while its pings and status replies are at most this old.
constexpr std::int64_t kAnswerWindowMs = 3000;

struct ProbeTarget {
    int adminPort = 0;
    std::string adminPassword;
    bool statusQuery = false;  // ASE on
    std::string queryHost;     // dotted
    int queryPort = 0;
};

// Whether a server answers at `now`: logged in and heard within the window, and, when `ase`,
// a status reply within the window as well (`lastStatus` 0: none yet).
bool isAnswering(bool loggedIn, std::int64_t lastHeard, bool ase, std::int64_t lastStatus,
                 std::int64_t now);

// The list value of a player: the nick as the SDK server will hold it, or "#ID" for a nick
// that is empty.
std::string playerValue(int id, const std::string& nick);

class Probe {
public:
    using Say = std::function<void(const std::string&)>;
    explicit Probe(Say say) : m_say(std::move(say)) {}

    // Opens the sockets and sends the login. False with a reason in `error`.
    bool open(const ProbeTarget& target, std::int64_t now, std::string* error);
    std::vector<int> fds() const;
    void receive(std::int64_t now);
    void tick(std::int64_t now);
    std::int64_t nextDue(std::int64_t now) const;
    ServerView view(std::int64_t now) const;

    // The remote shutdown: the request now, its second once the first is answered, and again
    // each second while no answer comes (also once a lost login is back).
    void requestShutdown(std::int64_t now);
    // The server refused the remote shutdown (it is disabled there).
    bool shutdownRefused() const { return m_shutdownRefused; }

private:
    void login(std::int64_t now);
    void handle(const zevclient::AdminEvent& event, std::int64_t now);
    void sendShutdown(std::int64_t now);
    void notePlayers();

    Say m_say;
    ProbeTarget m_target;
    bool m_open = false;
    zevclient::AdminConnection m_admin;
    zevclient::StatusQuery m_status;
    std::int64_t m_nextLogin = 0;
    bool m_saidRefused = false;
    std::int64_t m_lastStatus = 0;
    std::int64_t m_nextStatus = 0;
    ServerView m_players;

    bool m_stopping = false;
    bool m_shutdownAnswered = false;
    bool m_shutdownRefused = false;
    std::int64_t m_nextShutdown = 0;
};

}  // namespace zevfleet
