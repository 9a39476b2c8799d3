// What the panel remembers of players across every server and run: a player is a nick (without
// regard to case), with the addresses it played from, every session with its join and leave, and
// totals kept up to date (play time, kills, deaths, warnings); moderators' notes; and the
// activity and console lines of each server for the incident export. Times are seconds since the
// epoch, except activity and console times, which are milliseconds like the live feeds.
// Every method takes the database mutex for its duration; the changing ones keep their steps in
// one transaction (a savepoint inside the Recorder's flush). Requires an open Database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zevpanel/Database.h"

namespace zevpanel {

// A player in the game as the loop sees it.
struct SeenPlayer {
    int gameId = -1;
    std::string nick;
    std::string address;  // empty until the server gave it
};

struct PlayerSummary {
    std::int64_t id = 0;
    std::string nick;
    std::string lastAddress;  // of the address seen last; empty when none is known
    std::int64_t firstSeen = 0;
    std::int64_t lastSeen = 0;
    std::int64_t playSeconds = 0;  // of closed sessions
    std::int64_t sessions = 0;
    std::int64_t kills = 0;
    std::int64_t deaths = 0;
    std::int64_t warnings = 0;
};

struct PlayerAddress {
    std::string address;
    std::int64_t firstSeen = 0;
    std::int64_t lastSeen = 0;
    std::vector<std::pair<std::int64_t, std::string>> others;  // other players at the address
};

struct PlaySession {
    std::int64_t id = 0;
    std::string server;
    std::string address;
    std::int64_t joined = 0;
    std::int64_t left = 0;  // 0 while open
    std::string reason;
    std::int64_t kills = 0;
    std::int64_t deaths = 0;
};

struct PlayerNote {
    std::int64_t id = 0;
    std::int64_t at = 0;
    std::string author;
    std::string text;
};

struct ActivityLine {
    std::string server;
    std::int64_t at = 0;  // ms
    std::string kind;
    std::string text;
};

struct PlayerPage {
    PlayerSummary player;
    std::vector<PlayerAddress> addresses;  // seen last first
    std::vector<PlaySession> sessions;     // newest first
    std::vector<PlayerNote> notes;         // newest first
    std::vector<ActivityLine> activity;    // newest first
};

struct KnownMatch {
    std::int64_t id = 0;
    std::string nick;
    std::string address;
    std::int64_t lastSeen = 0;
};

// One row of an incident timeline. `source` is "activity", "console" or "action"; an action's
// kind is its name and its text the detail.
struct TimelineEvent {
    std::int64_t at = 0;  // ms
    std::string source;
    std::string kind;
    std::string text;
    std::string user;
    std::string target;
    std::string result;
};

struct Retention {
    int activityDays = 365;
    int consoleDays = 30;
    int sessionsDays = 730;
};

// Whether a ban-list entry covers an address as the server's list matches it: the same text, or
// four octets where each 0 of the entry matches any value.
bool addressCovers(const std::string& pattern, const std::string& address);
// Whether the text is four dotted decimal octets (0..255), as a ban pattern is written.
bool isDottedAddress(const std::string& text);

class PlayerRecords {
public:
    static constexpr int kMaxSearch = 200;
    static constexpr int kPageRows = 50;
    static constexpr const char* kNotSeenAfterReconnect = "not seen after the panel reconnected";

    explicit PlayerRecords(Database& db);

    // For a caller that groups several calls in one Transaction (the Recorder's flush).
    Database& database() { return m_db; }

    // --- what the live loop reports (through the Recorder) ---------------------------------
    // A player joined: its row (made on first sight; the nick keeps the case it had then), its
    // address, and a new open session. An open session the server's game id still had is
    // closed first, with the leave the panel missed.
    void joined(const std::string& server, int gameId, const std::string& nick,
                const std::string& address, std::int64_t at);
    // Closes the game id's open session with the reason; the play time goes to the totals.
    void left(const std::string& server, int gameId, const std::string& reason, std::int64_t at);
    // A death of the victim's open session and player; a kill for the killer's when the killer
    // is another player (killerGameId < 0: none).
    void died(const std::string& server, int victimGameId, int killerGameId, std::int64_t at);
    // A warning from the panel, counted on the player of that nick.
    void warned(const std::string& nick, std::int64_t at);
    // The server gave a player's address after its join.
    void addressLearned(const std::string& server, int gameId, const std::string& address,
                        std::int64_t at);
    // The panel (re)connected and the server listed `current`: each continues its open session
    // of the same game id and nick or opens one at `now`; the server's other open sessions close
    // at `lastSeenAt` (when the panel last heard from the server; 0: the server's newest record
    // in the database), never before their join.
    void reconnected(const std::string& server, const std::vector<SeenPlayer>& current,
                     std::int64_t lastSeenAt, std::int64_t now);
    // Closes every open session of the server (it stopped, so its players are gone).
    void closeAll(const std::string& server, const std::string& reason, std::int64_t at);
    // An activity line, linked to the player of the game id's open session when there is one.
    void activity(const std::string& server, std::int64_t atMs, const std::string& kind,
                  const std::string& text, int gameId);
    void consoleLine(const std::string& server, std::int64_t atMs, const std::string& text);

    // --- what the pages ask -----------------------------------------------------------------
    // Players whose nick contains `query` (without case; those it begins first) or, for digits
    // and dots with a dot, whose address begins with it (four octets: covered by it as a ban
    // pattern). Most recently seen first within each group; `*more` when there were more than
    // `limit` (clamped to 1..200).
    std::vector<PlayerSummary> search(const std::string& query, int limit, bool* more);
    // Everything of one player; sessions older than `sessionsBefore` (a session id; 0: the
    // newest). nullopt for an unknown id.
    std::optional<PlayerPage> page(std::int64_t id, std::int64_t sessionsBefore);
    std::optional<PlayerSummary> find(std::int64_t id);
    // All the addresses a player was seen at.
    std::vector<std::string> addressesOf(std::int64_t id);
    // Adds a note; nullopt for an unknown player or a failed write.
    std::optional<PlayerNote> addNote(std::int64_t id, const std::string& author,
                                      const std::string& text, std::int64_t at);
    // The known players at an address the pattern covers, seen last first, at most `limit`; the
    // number of such players in *count.
    std::vector<KnownMatch> matching(const std::string& pattern, int limit, int* count);
    // The server's activity, console lines and action-log entries from `fromMs` to `toMs`
    // (inclusive), oldest first, at most `maxRows` (`*truncated` when there were more).
    std::vector<TimelineEvent> timeline(const std::string& server, std::int64_t fromMs,
                                        std::int64_t toMs, int maxRows, bool* truncated);

    // Deletes at most `batch` rows of each kind (per server) past its retention; the number
    // deleted. Call again until it gives 0, with pauses, so that no writer waits long.
    int prune(std::int64_t now, const Retention& keep, int batch);

private:
    std::int64_t playerOf(const std::string& nick, std::int64_t at);
    void touchAddress(std::int64_t player, const std::string& address, std::int64_t at);
    void closeSession(std::int64_t session, const std::string& reason, std::int64_t at);
    std::int64_t openSession(const std::string& server, int gameId, std::int64_t* player);
    std::vector<PlayerSummary> summariesOf(const std::string& ids,
                                           const std::vector<std::string>& texts, int limit);
    std::vector<PlayerSummary> searchNick(const std::string& query, int limit);
    std::vector<PlayerSummary> searchAddress(const std::string& query, int limit);

    Database& m_db;
};

}  // namespace zevpanel
