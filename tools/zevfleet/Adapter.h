// The adapter's decisions, apart from sockets, processes and the real clock: when to read the
// GameServer and which game port it gives, when the server may be declared Ready, the health
// pings while the server answers, the player list and counter, the GameServer's state, and the
// end of an empty match. The owner's loop calls tick() with its clock in milliseconds and what
// it sees of the server, starts the server when phase() says so, and stops it when
// shutdownWanted() says so. Every SDK call goes through the SdkClient it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "zevfleet/Options.h"
#include "zevfleet/PlayerSync.h"
#include "zevfleet/Sdk.h"

namespace zevfleet {

// How often health pings go out while the server answers.
constexpr std::int64_t kHealthPeriodMs = 2000;
// How often a call that failed is tried again, and the GameServer read.
constexpr std::int64_t kRetryMs = 1000;

struct AdapterSettings {
    std::string sdkAddress;  // "http://localhost:PORT", for messages
    int configuredPort = 0;  // ServerPort, for a GameServer without a `game` port
    int maxPlayers = 0;
    int gameMap = 0;
    std::string serverName;
    MatchEnd matchEnd = MatchEnd::Shutdown;
    std::int64_t emptyMs = 5 * 60 * 1000;
    bool portFromConfig = false;  // configuredPort serves whatever the GameServer says
};

// What the owner sees of the server at one moment.
struct ServerView {
    bool answering = false;
    std::set<std::string> players;  // the list values of the players in the game
    long long playerCount = 0;      // the number of players (two may share a value)
};

class Adapter {
public:
    enum class Phase {
        WaitingForSdk,      // GET /gameserver has not been answered yet
        WaitingForPort,     // Passthrough: Agones has not chosen the port yet
        Starting,           // the owner starts the server on gamePort(), then serverStarted()
        WaitingForAnswers,  // started; not answering yet
        Preparing,          // labels, counter, list, then Ready
        Running,
        Stopping,  // no more SDK calls
    };

    using Say = std::function<void(const std::string&)>;

    Adapter(SdkClient& sdk, AdapterSettings settings, Say say);

    // Does what is due at `now`. Calls to the SDK server happen here, one after another; a
    // turn's calls stop at the first that goes unanswered.
    void tick(std::int64_t now, const ServerView& view);
    // When tick() next has work of its own; events of the server call for a tick sooner.
    std::int64_t nextDue() const;

    Phase phase() const { return m_phase; }
    // The game port, once phase() has passed WaitingForPort.
    int gamePort() const { return m_port; }
    // Whether the port came from the GameServer (else it is the configured ServerPort).
    bool portFromAgones() const { return m_portFromAgones; }
    void serverStarted(std::int64_t now);
    // The match ended under the shutdown policy and the SDK server took POST /shutdown.
    bool shutdownWanted() const { return m_shutdownWanted; }
    // The owner stops the server: no SDK call after this.
    void stop() { m_phase = Phase::Stopping; }

    // The GameServer's state as last read ("Ready", "Allocated", ...).
    const std::string& state() const { return m_state; }

private:
    void readGameServer(std::int64_t now);
    void keepHealth(std::int64_t now, const ServerView& view);
    void prepare(std::int64_t now, const ServerView& view);
    bool prepareStep(const ServerView& view);
    void sayRefusal();
    void followPlayers(std::int64_t now, const ServerView& view);
    void pollState(std::int64_t now);
    void checkMatchEnd(std::int64_t now, const ServerView& view);
    std::int64_t matchEndDue() const;

    enum class Step { MapLabel, NameLabel, Counter, ReadList, ListCapacity, Players, Ready, Done };

    SdkClient& m_sdk;
    AdapterSettings m_settings;
    Say m_say;
    PlayerSync m_players;
    Phase m_phase = Phase::WaitingForSdk;
    int m_port = 0;
    bool m_portFromAgones = false;
    bool m_saidWaitingForSdk = false;
    bool m_saidBadGameServer = false;
    bool m_saidWaitingForPort = false;
    std::int64_t m_nextRead = 0;

    Step m_step = Step::MapLabel;
    Step m_saidRefusal = Step::Done;  // the step whose refusal has been said
    std::int64_t m_nextPrepare = 0;

    bool m_answered = false;  // the server has answered at some time
    bool m_healthOn = false;  // pings go out (the server answers)
    std::int64_t m_nextHealth = 0;

    bool m_syncPending = false;
    std::int64_t m_nextSync = 0;
    std::int64_t m_nextPoll = 0;

    std::string m_state;
    std::string m_lastAllocated;
    std::int64_t m_allocatedAt = 0;
    bool m_occupied = false;  // a player was in the game at the last tick
    std::int64_t m_emptySince = 0;
    bool m_matchEnded = false;  // the match end of this allocation has been acted on
    std::int64_t m_nextMatchEnd = 0;
    bool m_shutdownWanted = false;
};

}  // namespace zevfleet
