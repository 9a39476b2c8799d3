/*
 * Carries out the adapter's decisions one tick at a time: tick() opens an SDK turn and, by phase,
 * reads the GameServer for its state and game port, does nothing while the owner starts or stops
 * the server, or keeps health pings and moves on. Preparing makes the Step calls in order,
 * resuming a second later at the step that failed; Running then keeps the player list in step,
 * polls the GameServer state to notice allocations and ends an empty match. Each timed action
 * keeps its own next-time field, and nextDue() folds them into the earliest time the owner must
 * tick again. Messages go out through the Say callback, several of them only once.
 */
#include "zevfleet/Adapter.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "zevfleet/GameServer.h"

namespace zevfleet {

namespace {

// The time meaning nothing is due: std::min with it keeps any real time, and matchEndDue() returns
// it when no match end is pending.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// Whole minutes, then up to five decimals with trailing zeros cut: 90000 ms has rest 30000, 30000
// * 100000 / 60000 is 50000, 150000 gives "50000", trimmed to "5", so "1.5 minutes". Adding 100000
// keeps leading zeros: a rest of 600 gives 101000, "01000", "0.01"; a rest under 0.6 ms trims to
// nothing and adds no fraction. Exactly 60000 gives "1 minute".
std::string minutesText(std::int64_t ms) {
    std::string text = std::to_string(ms / 60000);
    std::int64_t rest = ms % 60000;
    if (rest != 0) {
        std::string fraction = std::to_string(100000 + rest * 100000 / 60000).substr(1);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (!fraction.empty()) text += "." + fraction;
    }
    return text + (ms == 60000 ? " minute" : " minutes");
}

}  // namespace

Adapter::Adapter(SdkClient& sdk, AdapterSettings settings, Say say)
    : m_sdk(sdk), m_settings(std::move(settings)), m_say(std::move(say)), m_players(sdk) {}

void Adapter::tick(std::int64_t now, const ServerView& view) {
    // Each tick opens a new turn of SDK calls; per Adapter.h a turn's calls stop at the first that
    // goes unanswered.
    m_sdk.beginTurn();
    switch (m_phase) {
        case Phase::WaitingForSdk:
        case Phase::WaitingForPort:
            readGameServer(now);
            return;
        case Phase::Starting:
        case Phase::Stopping:
            return;
        case Phase::WaitingForAnswers:
        case Phase::Preparing:
        case Phase::Running:
            break;
    }
    // Health is kept from WaitingForAnswers on, before the phase may change, so a server that has
    // just answered gets its ping in the same tick that moves it to Preparing and starts
    // preparing.
    keepHealth(now, view);
    if (m_phase == Phase::WaitingForAnswers && view.answering) m_phase = Phase::Preparing;
    if (m_phase == Phase::Preparing) prepare(now, view);
    if (m_phase != Phase::Running) return;
    followPlayers(now, view);
    pollState(now);
    checkMatchEnd(now, view);
}

void Adapter::readGameServer(std::int64_t now) {
    if (now < m_nextRead) return;
    // The next read is set before the call, so a failed read also waits kRetryMs before the next.
    m_nextRead = now + kRetryMs;
    SdkResponse response = m_sdk.getGameServer();
    GameServerInfo info;
    if (!response.ok() || !parseGameServer(response.body, &info)) {
        // Status 0 means the SDK server gave no answer at all; that and a bad answer are each said
        // once, the latter naming a success status that came without a readable GameServer
        // document.
        if (response.status == 0 && !m_saidWaitingForSdk) {
            m_say("waiting for the Agones SDK server at " + m_settings.sdkAddress);
            m_saidWaitingForSdk = true;
        } else if (response.status != 0 && !m_saidBadGameServer) {
            m_say("the SDK server answered " + std::to_string(response.status) +
                  (response.ok() ? " with no GameServer document" : "") +
                  " to GET /gameserver; trying again each second");
            m_saidBadGameServer = true;
        }
        return;
    }
    // Kept so that pollState() can tell a new allocation from the one already seen.
    m_state = info.state;
    m_lastAllocated = info.lastAllocated;
    // With portFromConfig the configured port is used whatever port the document names.
    if (m_settings.portFromConfig) {
        m_port = m_settings.configuredPort;
        m_phase = Phase::Starting;
        return;
    }
    switch (info.port.kind) {
        case PortChoice::Kind::Waiting:
            if (!m_saidWaitingForPort) {
                m_say("waiting for Agones to choose the game port (" + info.port.policy + ")");
            }
            m_saidWaitingForPort = true;
            // WaitingForPort routes tick() back here, so the GameServer is read again each second
            // until the port is chosen; the message is said once.
            m_phase = Phase::WaitingForPort;
            return;
        case PortChoice::Kind::Found:
            m_port = info.port.port;
            m_portFromAgones = true;
            break;
        case PortChoice::Kind::Missing:
            // m_portFromAgones stays false, so portFromAgones() reports the configured ServerPort.
            m_port = m_settings.configuredPort;
            m_say("warning: the GameServer has no port named 'game'; using ServerPort " +
                  std::to_string(m_port));
            break;
    }
    m_phase = Phase::Starting;
}

void Adapter::serverStarted(std::int64_t now) {
    m_phase = Phase::WaitingForAnswers;
    // The empty time counts from the start, so a server allocated and never joined ends its match
    // emptyMs after the later of the start and the allocation.
    m_emptySince = now;
}

void Adapter::keepHealth(std::int64_t now, const ServerView& view) {
    if (!view.answering) {
        if (m_healthOn) m_say("the server is not answering; health pings stopped");
        m_healthOn = false;
        return;
    }
    // Turning pings back on says so only if the server answered before, so the first answer is
    // silent; m_nextHealth = now sends a ping at once.
    if (!m_healthOn) {
        if (m_answered) m_say("the server is answering again; health pings resumed");
        m_answered = true;
        m_healthOn = true;
        m_nextHealth = now;
    }
    if (now < m_nextHealth || !m_sdk.available()) return;
    m_nextHealth = now + kHealthPeriodMs;
    m_sdk.health();
}

void Adapter::prepare(std::int64_t now, const ServerView& view) {
    if (now < m_nextPrepare || !view.answering) return;
    // Steps run in order within one tick until one fails; m_step moves only after a success, so if
    // Counter fails the next try a second later starts at Counter without setting the labels
    // again.
    while (m_step != Step::Done) {
        if (!m_sdk.available() || !prepareStep(view)) {
            sayRefusal();
            m_nextPrepare = now + kRetryMs;
            return;
        }
        m_step = static_cast<Step>(static_cast<int>(m_step) + 1);
    }
    m_phase = Phase::Running;
    // The first poll of the GameServer state comes one second after preparing ends.
    m_nextPoll = now + kRetryMs;
    m_say("ready on port " + std::to_string(m_port));
}

// A refusal would otherwise leave the server short of Ready for good without a word: a GameServer
// that does not declare the counter or the list, say.
void Adapter::sayRefusal() {
    // Nothing is said when the call went unanswered (status 0), and a step's refusal is said once;
    // m_saidRefusal starts at Done, so the first refusal of any real step is said.
    if (m_sdk.lastStatus() == 0 || m_saidRefusal == m_step) return;
    m_saidRefusal = m_step;
    // Counter, ReadList, ListCapacity and Players lie in this range by the enum's order.
    bool playerCall = m_step >= Step::Counter && m_step <= Step::Players;
    m_say("the SDK server answered " + std::to_string(m_sdk.lastStatus()) + " to " +
          m_sdk.lastCall() + "; trying again each second" +
          (playerCall ? " (the GameServer must declare the counter and the list 'players')" : ""));
}

bool Adapter::prepareStep(const ServerView& view) {
    switch (m_step) {
        case Step::MapLabel: {
            std::optional<std::string> map = mapLabel(m_settings.gameMap);
            // A map with no label value and an empty name skip their label and count as done.
            return !map || m_sdk.setLabel("map", *map);
        }
        case Step::NameLabel: {
            std::string name = labelValue(m_settings.serverName);
            return name.empty() || m_sdk.setLabel("name", name);
        }
        case Step::Counter:
            return m_players.setCounter(view.playerCount, m_settings.maxPlayers);
        case Step::ReadList:
            return m_players.readList();
        case Step::ListCapacity:
            return m_sdk.patchListCapacity(m_settings.maxPlayers);
        case Step::Players:
            return m_players.sync(view.players, view.playerCount);
        case Step::Ready:
            return m_sdk.ready();
        case Step::Done:
            return true;
    }
    return true;
}

void Adapter::followPlayers(std::int64_t now, const ServerView& view) {
    bool occupied = view.playerCount > 0;
    // The empty time restarts only when the game goes from occupied to empty.
    if (m_occupied && !occupied) m_emptySince = now;
    m_occupied = occupied;
    // Recomputed every tick, so a change in the players is seen at once; a sync is tried right
    // away unless a failed one set m_nextSync ahead.
    m_syncPending = !m_players.inSync(view.players, view.playerCount);
    if (!m_syncPending || now < m_nextSync) return;
    m_syncPending = !m_players.sync(view.players, view.playerCount);
    if (m_syncPending) m_nextSync = now + kRetryMs;
}

void Adapter::pollState(std::int64_t now) {
    if (now < m_nextPoll || !m_sdk.available()) return;
    m_nextPoll = now + kRetryMs;
    SdkResponse response = m_sdk.getGameServer();
    GameServerInfo info;
    if (!response.ok() || !parseGameServer(response.body, &info)) return;
    // An allocation of a server that is Allocated already (a backfill) starts its match afresh:
    // the player it was chosen for is on the way.
    bool again = m_state == "Allocated" && info.lastAllocated != m_lastAllocated;
    // A move into Allocated, or a new lastAllocated while already Allocated, restarts the match
    // clock and clears the match end.
    if (info.state == "Allocated" && (m_state != "Allocated" || again)) {
        m_allocatedAt = now;
        m_matchEnded = false;
        m_say(again ? "allocated again" : "allocated");
    }
    // Leaving Allocated clears the flag, so the next allocation can end its match again.
    if (info.state != "Allocated") m_matchEnded = false;
    m_state = info.state;
    m_lastAllocated = info.lastAllocated;
}

std::int64_t Adapter::matchEndDue() const {
    if (m_state != "Allocated" || m_occupied || m_matchEnded) return kNever;
    // For example allocated at 10000, empty since 70000 and emptyMs 300000: due at 370000. While
    // the server is not Allocated, is occupied, or the end was acted on, it is never due.
    return std::max({m_allocatedAt, m_emptySince}) + m_settings.emptyMs;
}

void Adapter::checkMatchEnd(std::int64_t now, const ServerView& view) {
    // playerCount is checked as well as m_occupied, and m_nextMatchEnd holds off retries after the
    // SDK refused the call.
    if (view.playerCount > 0 || now < matchEndDue() || now < m_nextMatchEnd) return;
    if (!m_sdk.available()) return;
    std::string why = "match end: no player for " + minutesText(m_settings.emptyMs);
    if (m_settings.matchEnd == MatchEnd::Shutdown) {
        // Under Shutdown, shutdownWanted() becomes true only after the SDK server took the call;
        // otherwise the server goes back to Ready.
        if (!m_sdk.shutdown()) {
            m_nextMatchEnd = now + kRetryMs;
            return;
        }
        m_say(why + "; shutting down");
        m_shutdownWanted = true;
    } else {
        if (!m_sdk.ready()) {
            m_nextMatchEnd = now + kRetryMs;
            return;
        }
        m_say(why + "; back to Ready");
    }
    // Set only after the SDK call succeeded, so a refused call is tried again.
    m_matchEnded = true;
}

std::int64_t Adapter::nextDue() const {
    std::int64_t due = kNever;
    switch (m_phase) {
        case Phase::WaitingForSdk:
        case Phase::WaitingForPort:
            return m_nextRead;
        case Phase::Starting:
        case Phase::Stopping:
        case Phase::WaitingForAnswers:
            return kNever;
        case Phase::Preparing:
            due = m_nextPrepare;
            break;
        case Phase::Running:
            // A match end waits for the later of its due time and its retry time; a pending sync
            // adds its own retry time.
            due = std::min(m_nextPoll, std::max(matchEndDue(), m_nextMatchEnd));
            if (m_syncPending) due = std::min(due, m_nextSync);
            break;
    }
    // Health pings count in every phase where they are on, including Preparing.
    if (m_healthOn) due = std::min(due, m_nextHealth);
    return due;
}

}  // namespace zevfleet
