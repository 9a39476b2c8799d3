// One server as the panel sees it: the admin connection at level 1 (through the client library),
// the status query where listing is on, the game picture, the activity and console feeds, the
// ban records kept in line with the server's list, and, for a managed server, the process and
// its supervisor. Only the live loop touches a ServerWatch, under the hub's lock; pages read
// the JSON views.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "client/AdminConnection.h"
#include "client/StatusQuery.h"
#include "zevpanel/Action.h"
#include "zevpanel/Feed.h"
#include "zevpanel/PanelConfig.h"
#include "zevpanel/PlayerRecords.h"

namespace zevpanel {

class ActionLog;
class BanRecords;
struct BanRecord;
struct Reconciled;
class Recorder;
class ServerStates;
class ManagedServer;
class Radar;
class Samples;

// The name of a weather number, or the number for one the game does not name.
std::string weatherName(int weather);

// The admin nick the panel logs in with, the same on every server for one run of the panel.
std::string panelNick();

// Where the result of a posted action lands; the hub's condition variable wakes its waiter.
struct Completion {
    bool done = false;
    ActionResult result;
};

struct Records {
    BanRecords& bans;
    ActionLog& actions;
    ServerStates& states;
    Samples& samples;
    Recorder& recorder;
};

class ServerWatch {
public:
    ServerWatch(const ServerConfig& config, Records records);
    ~ServerWatch();

    const std::string& name() const { return m_config.name; }
    const ServerConfig& config() const { return m_config; }
    bool managed() const { return m_config.mode == ServerMode::Manage; }

    // The loop. begin() once; then each turn the owner polls fds() until nextWake() and calls
    // service(), which reads whatever is waiting and does what fell due. end() on the panel's
    // way out: logs out, and stops a managed server.
    void begin(std::int64_t now, std::int64_t wall);
    std::vector<int> fds() const;
    std::int64_t nextWake() const;
    void service(std::int64_t now, std::int64_t wall);
    void end(std::int64_t now);
    // Whether a managed server still runs (end() asked it to stop).
    bool stillRunning(std::int64_t now);

    void perform(const ActionRequest& asked, std::shared_ptr<Completion> completion,
                 std::int64_t now, std::int64_t wall);

    // AllServersBans.cpp: this server's share of a ban or an unban on every server. Sets
    // `completion` when the list shows the outcome, or at once: 409 while the panel is not
    // connected (the list brings it in line on connect), 200 when there is nothing to send.
    // The hub puts the shares together into one result and one action-log entry.
    void banForAll(const BanRecord& record, const ActionRequest& request,
                   std::shared_ptr<Completion> completion, std::int64_t now, std::int64_t wall);
    void unbanForAll(const BanRecord& record, const ActionRequest& request,
                     std::shared_ptr<Completion> completion, std::int64_t now, std::int64_t wall);
    // Asks for the ban list now, when connected (an all-servers record changed).
    void refreshList(std::int64_t now, std::int64_t wall);
    // True once after this server's list showed an all-servers ban lifted outside the panel.
    bool takeAllServersChanged();
    bool loggedIn() const { return m_admin.loggedIn(); }
    // The address of player `id` as the server gave it; empty when unknown or not in the game.
    std::string playerAddress(int id) const;
    // The address the panel's admin login comes from, and whether a ban pattern covers it.
    std::string localAddress() const;
    bool bansThePanel(const std::string& pattern) const;

    // Grows whenever something a page shows has changed.
    std::uint64_t version() const { return m_version; }
    nlohmann::json summary(std::int64_t wall) const;
    nlohmann::json detail(std::int64_t wall) const;
    const Feed& activity() const { return m_activity; }
    const Feed& console() const { return m_console; }
    std::string logFile(bool previous) const {
        return m_facts.logFile.empty() || !previous ? m_facts.logFile
                                                    : m_facts.logFile + ".previous";
    }
    std::string motdFile() const { return m_facts.motdFile; }
    // The players in the game while the panel is logged in; none otherwise.
    std::vector<SeenPlayer> players() const;

    // Radar.cpp: the radar's connection, and what it shows: {map, mapName, players, enabled,
    // connected, problem}.
    Radar& radar() { return *m_radar; }
    const Radar& radar() const { return *m_radar; }
    nlohmann::json radarView() const;

private:
    // A ban-list request in flight, and the action that waits for its reply: the server handles
    // one admin's datagrams in order, so the reply to a list asked after a command shows what
    // the command did.
    struct ListRequest {
        std::uint64_t seq = 0;
        std::int64_t deadline = 0;
        std::function<ActionResult()> judge;
        std::shared_ptr<Completion> completion;
        ActionRequest request;
        std::int64_t intentId = 0;  // the ban it judges, kept on disk until then
    };

    void changed() { ++m_version; }
    void note(std::int64_t wall, const std::string& kind, const std::string& text, int player = -1);

    // ServerWatch.cpp: the connection and what the server says.
    void connect(std::int64_t now, std::int64_t wall);
    void disconnect(std::int64_t now);
    void receiveAdmin(std::int64_t now, std::int64_t wall);
    void onEvent(const zevclient::AdminEvent& event, const std::string& nick,
                 const std::string& killer, std::int64_t now, std::int64_t wall);
    void onConnected(bool playersComplete, std::int64_t now, std::int64_t wall);
    void keepConnected(std::int64_t now, std::int64_t wall);
    void openQuery();
    void probeQuery(std::int64_t now);
    void answered(std::int64_t now);
    std::string stateName() const;

    // ServerActions.cpp: actions, the ban list, expiries.
    // Returns the request's sequence number; 0 when it could not be sent.
    std::uint64_t requestList(std::int64_t now, std::int64_t wall,
                              std::function<ActionResult()> judge,
                              std::shared_ptr<Completion> completion, const ActionRequest& request);
    void onBanList(const std::vector<std::string>& bans, bool complete, std::int64_t now,
                   std::int64_t wall);
    // Puts the server's ban file in place of a reply that may have been cut; false when the
    // file cannot stand for the list now.
    bool listFromFile(const std::vector<std::string>& reply, std::int64_t wall);
    void expireRequests(std::int64_t now, std::int64_t wall);
    void unbanExpired(std::int64_t now, std::int64_t wall);
    void finish(const ActionRequest& request, std::shared_ptr<Completion> completion,
                const ActionResult& result, std::int64_t wall);
    bool send(const zevclient::Bytes& datagram, std::int64_t now);
    void remember(const std::string& text, const std::string& label);
    bool sendMessage(int player, const std::string& text, const std::string& label,
                     std::int64_t now);
    std::string sentLabel(const std::string& text);
    bool stopByAdmin(std::int64_t now);
    void readMetrics(std::int64_t wall);
    ActionResult sendTo(const ActionRequest& request, std::shared_ptr<Completion> completion,
                        std::int64_t now, std::int64_t wall);
    ActionResult supervise(const ActionRequest& request, std::int64_t now, std::int64_t wall);
    ActionResult banAgain(const std::string& address, const ActionRequest& request,
                          std::int64_t wall);
    bool inList(const std::string& address) const;
    // Whether a record other than `id` bans `address` on this server.
    bool otherBanCovers(std::int64_t id, const std::string& address);
    // Sends what reconcile() found missing, and remembers it as in flight.
    void sendReconciled(const Reconciled& reconciled, std::int64_t now, std::int64_t wall);

    // ServerLines.cpp: what the server writes (a managed server's console, an attached one's
    // log file), read for who banned whom and why.
    void onServerLine(const std::string& line, std::int64_t now, std::int64_t wall);
    // Reads what the log file gained; with a `now` below 0, only notes where it ends.
    void tailLog(std::int64_t now, std::int64_t wall);
    void applyBanNotices(std::int64_t now);
    int resultCount(zevclient::EventKind kind) const;

    // ServerSamples.cpp: players online and their pings, once a sampling period.
    void sample(std::int64_t now, std::int64_t wall);

    ServerConfig m_config;
    Records m_records;
    ServerFacts m_facts;
    std::uint64_t m_version = 1;

    zevclient::AdminConnection m_admin;
    bool m_everConnected = false;
    std::int64_t m_connectedSince = 0;  // wall seconds; 0 while not logged in
    std::int64_t m_nextConnect = 0;
    std::int64_t m_lastAnswer = 0;
    std::int64_t m_lastHeard = 0;  // wall seconds of the server's last datagram; 0: not yet
    std::string m_failedPassword;  // the admin password the server refused
    std::int64_t m_now = 0;        // the time of the turn being served
    std::int64_t m_endAt = 0;      // when the panel began to stop; 0 while it runs
    bool m_endTerminated = false;
    int m_weatherSet = -1;           // a weather set while random weather is off; the server says
                                     // nothing of it
    std::int64_t m_uptimeSince = 0;  // wall seconds the server started, from its metrics file
    // Chat lines and private messages the panel sent, so that their echo from the server is
    // shown as the panel user's and not as the player whose id the panel's admin id shares.
    std::deque<std::pair<std::string, std::string>> m_sent;

    zevclient::StatusQuery m_query;
    std::int64_t m_nextQuery = 0;

    Feed m_activity{1000};
    Feed m_console{2000};
    std::map<int, std::int64_t> m_joinedAt;  // player id to wall seconds

    std::deque<ListRequest> m_lists;
    std::uint64_t m_listSeq = 0;
    // Ban records whose ban or unban the panel sent, to the list request after it: a reply to an
    // earlier request cannot show it yet, so it does not send it again.
    std::map<std::int64_t, std::uint64_t> m_inFlight;
    bool m_allServersChanged = false;
    // Bans of this server sent and not seen (their answer lost, or the panel killed before it):
    // when a list shows the address, its record gets the panel's reason, author and expiry
    // instead of becoming a permanent ban of unknown origin that a moderator could not lift.
    std::int64_t banIntent(const std::string& address, const ActionRequest& request,
                           std::int64_t wall);
    void applyBanIntents(std::int64_t wall);
    std::set<std::string> m_panelMatches;  // bans not applied: they match the panel's address
    std::int64_t m_nextListRefresh = 0;
    std::int64_t m_nextExpiryCheck = 0;
    std::set<std::int64_t> m_expiring;
    std::map<zevclient::EventKind, std::pair<int, int>> m_results;  // kind to (count, value)
    bool m_listComplete = true;  // the ban-list reply being handled holds every entry
    // The server's list at the last reply: the reply's entries, or the ban file's in place of a
    // reply that may have been cut.
    std::vector<std::string> m_banList;
    int m_banFileMisses = 0;
    bool m_banFileNoted = false;

    std::map<int, std::string> m_addresses;  // player id to the last address the server gave
    struct Notice {
        std::string address;
        std::string reason;
        std::string bannedBy;
        std::int64_t until = 0;  // monotonic ms; a notice whose ban never shows is dropped
    };
    std::vector<Notice> m_notices;
    std::int64_t m_logOffset = -1;
    std::string m_logPartial;

    std::unique_ptr<ManagedServer> m_managed;
    std::unique_ptr<Radar> m_radar;

    // The sampling period under way while the server is connected: players online integrated
    // over the time the panel saw it, and the most at once.
    struct SamplePeriod {
        std::int64_t slot = -1;   // wall seconds / period; -1 while not connected
        std::int64_t lastAt = 0;  // monotonic ms of the last turn
        int lastPlayers = 0;
        std::int64_t playerMs = 0;
        std::int64_t seenMs = 0;
        int peak = 0;
    };
    SamplePeriod m_sampling;
    std::int64_t m_nextSample = 0;  // monotonic ms
};

}  // namespace zevpanel
