/*
 * Keeps a SQLite record of the players seen on each server and reads it back for the panel's
 * pages. Players are keyed by nick, with the addresses they came from, play sessions per server
 * and game id, activity and console lines, and notes. The event methods (joined, left, died,
 * addressLearned, reconnected, closeAll) find a player's open session through openSession, and
 * closeSession adds a session's length to the player's play_seconds. So joined must come before
 * died, addressLearned or left for a game id, or those change nothing. Every method works on the
 * one Database reference, inside a Transaction or under its mutex.
 */
#include "zevpanel/PlayerRecords.h"

#include <algorithm>
#include <map>
#include <set>

namespace zevpanel {

namespace {

// Caps on one player page: addresses listed, other players shown per address, and notes.
constexpr int kMaxAddresses = 100;
constexpr int kMaxOthers = 20;
constexpr int kMaxNotes = 200;
// Seconds in a day; prune multiplies retention days by it, so 30 days is 2,592,000 seconds.
constexpr std::int64_t kDay = 24 * 60 * 60;

// Columns 0 to 9 in the order readSummary reads them; the last address is the one with the newest
// last_seen. It ends in a space so callers can append their WHERE clause.
constexpr const char* kSummarySelect =
    "SELECT p.id, p.nick, (SELECT address FROM player_addresses WHERE player_id = p.id "
    "ORDER BY last_seen DESC LIMIT 1), p.first_seen, p.last_seen, p.play_seconds, p.sessions, "
    "p.kills, p.deaths, p.warnings FROM players p ";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool parseOctets(const std::string& text, int octets[4]) {
    std::size_t at = 0;
    for (int count = 0; count < 4; ++count) {
        if (count > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        int value = 0;
        int digits = 0;
        while (at < text.size() && isDigit(text[at])) {
            value = value * 10 + (text[at++] - '0');
            // Checked per digit, so a group never exceeds 999 before the range test and cannot
            // overflow.
            if (++digits > 3) return false;
        }
        if (digits == 0 || value > 255) return false;
        octets[count] = value;
    }
    // Text left after the fourth group makes the whole text fail.
    return at == text.size();
}

// Case-insensitive only for ASCII A to Z; every other byte must match exactly.
bool sameNick(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// The first text after every text that begins with `prefix` (digits and dots only), for a range
// over the address index: '.' and '9' are never the last of their kind there.
std::string prefixEnd(std::string prefix) {
    // The prefix must not be empty, and both callers check this. "10.4." gives "10.4/", and
    // "192.168" gives "192.169", so the range [prefix, result) holds every text that begins with
    // prefix.
    prefix.back() = static_cast<char>(prefix.back() + 1);
    return prefix;
}

// The LIKE pattern of a literal text, with '\' as the escape.
std::string likeLiteral(const std::string& text) {
    // "a_b%" becomes "a\_b\%", so a nick search treats LIKE's wildcards as plain characters.
    std::string escaped;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Reads one row of kSummarySelect; the indexes must follow that select's column order.
PlayerSummary readSummary(Statement& select) {
    PlayerSummary player;
    player.id = select.columnInt(0);
    player.nick = select.columnText(1);
    player.lastAddress = select.columnText(2);
    player.firstSeen = select.columnInt(3);
    player.lastSeen = select.columnInt(4);
    player.playSeconds = select.columnInt(5);
    player.sessions = select.columnInt(6);
    player.kills = select.columnInt(7);
    player.deaths = select.columnInt(8);
    player.warnings = select.columnInt(9);
    return player;
}

void readSummaries(Statement& select, std::vector<PlayerSummary>* players) {
    while (select.step() == Statement::Step::Row) players->push_back(readSummary(select));
}

}  // namespace

// True only for a full four-group address; "10.4" is false.
bool isDottedAddress(const std::string& text) {
    int octets[4];
    return parseOctets(text, octets);
}

bool addressCovers(const std::string& pattern, const std::string& address) {
    if (pattern == address) return true;
    int wanted[4];
    int have[4];
    if (!parseOctets(pattern, wanted) || !parseOctets(address, have)) return false;
    for (int i = 0; i < 4; ++i) {
        if (wanted[i] != 0 && wanted[i] != have[i]) return false;
    }
    return true;
}

// Keeps a reference to the database, which must outlive the records.
PlayerRecords::PlayerRecords(Database& db) : m_db(db) {}

// Finds or creates the player by nick and returns its id, or 0 when no row comes back. first_seen
// is set only on insert, and max keeps last_seen from moving back for a late event.
std::int64_t PlayerRecords::playerOf(const std::string& nick, std::int64_t at) {
    Statement upsert(m_db,
                     "INSERT INTO players(nick, first_seen, last_seen) VALUES(?1, ?2, ?2) "
                     "ON CONFLICT(nick) DO UPDATE SET last_seen = max(last_seen, ?2) "
                     "RETURNING id");
    upsert.bindText(1, nick);
    upsert.bindInt(2, at);
    if (upsert.step() != Statement::Step::Row) return 0;
    const std::int64_t id = upsert.columnInt(0);
    // Steps past the returned row so the statement runs to completion.
    upsert.step();
    return id;
}

// One row per player and address pair; a repeat only moves last_seen forward.
void PlayerRecords::touchAddress(std::int64_t player, const std::string& address, std::int64_t at) {
    Statement upsert(m_db,
                     "INSERT INTO player_addresses(player_id, address, first_seen, last_seen) "
                     "VALUES(?1, ?2, ?3, ?3) ON CONFLICT(player_id, address) "
                     "DO UPDATE SET last_seen = max(last_seen, ?3)");
    upsert.bindInt(1, player);
    upsert.bindText(2, address);
    upsert.bindInt(3, at);
    upsert.run();
}

// Returns the newest session on this server that has not been left for the game id, or 0 when none
// is open. When `player` is given, the session's player id is written to it.
std::int64_t PlayerRecords::openSession(const std::string& server, int gameId,
                                        std::int64_t* player) {
    Statement select(m_db,
                     "SELECT id, player_id FROM play_sessions "
                     "WHERE server = ? AND game_id = ? AND left IS NULL ORDER BY id DESC LIMIT 1");
    select.bindText(1, server);
    select.bindInt(2, gameId);
    if (select.step() != Statement::Step::Row) return 0;
    if (player) *player = select.columnInt(1);
    return select.columnInt(0);
}

// Only a session that is still open is closed, so closing it twice adds no time. left is clamped
// to joined, so a clock that went back gives 0 seconds, not a negative count: joined 1000 and at
// 900 give left 1000 and 0 seconds.
void PlayerRecords::closeSession(std::int64_t session, const std::string& reason, std::int64_t at) {
    Statement close(m_db,
                    "UPDATE play_sessions SET left = max(joined, ?1), leave_reason = ?2 "
                    "WHERE id = ?3 AND left IS NULL RETURNING player_id, left - joined, left");
    close.bindInt(1, at);
    close.bindText(2, reason);
    close.bindInt(3, session);
    if (close.step() != Statement::Step::Row) return;
    const std::int64_t player = close.columnInt(0);
    const std::int64_t seconds = close.columnInt(1);
    const std::int64_t left = close.columnInt(2);
    // Finishes the UPDATE before the player's total is changed.
    close.step();
    Statement total(m_db,
                    "UPDATE players SET play_seconds = play_seconds + ?1, "
                    "last_seen = max(last_seen, ?2) WHERE id = ?3");
    total.bindInt(1, seconds);
    total.bindInt(2, left);
    total.bindInt(3, player);
    total.run();
}

// An empty nick records nothing. A session still open under this game id means the leave was never
// seen, so it is closed at this join. The new session and the sessions count are committed only if
// both writes succeed.
void PlayerRecords::joined(const std::string& server, int gameId, const std::string& nick,
                           const std::string& address, std::int64_t at) {
    Transaction transaction(m_db);
    if (!transaction.ok() || nick.empty()) return;
    if (const auto stale = openSession(server, gameId, nullptr)) {
        closeSession(stale, "the panel missed its leave", at);
    }
    const std::int64_t player = playerOf(nick, at);
    if (player == 0) return;
    if (!address.empty()) touchAddress(player, address, at);
    // An unknown address is stored as an empty text, which reconnected and addressLearned later
    // fill in.
    Statement insert(m_db,
                     "INSERT INTO play_sessions(player_id, server, address, game_id, joined) "
                     "VALUES(?, ?, ?, ?, ?)");
    insert.bindInt(1, player);
    insert.bindText(2, server);
    insert.bindText(3, address);
    insert.bindInt(4, gameId);
    insert.bindInt(5, at);
    Statement count(m_db, "UPDATE players SET sessions = sessions + 1 WHERE id = ?");
    count.bindInt(1, player);
    if (insert.run() && count.run()) transaction.commit();
}

// With no open session the transaction commits and nothing changes.
void PlayerRecords::left(const std::string& server, int gameId, const std::string& reason,
                         std::int64_t at) {
    Transaction transaction(m_db);
    if (!transaction.ok()) return;
    if (const auto session = openSession(server, gameId, nullptr)) {
        closeSession(session, reason, at);
    }
    transaction.commit();
}

// The victim's session and player get a death. The killer gets a kill only when killerGameId is
// not negative and is not the victim, so a self-kill counts only as a death. Each count needs an
// open session for its game id.
void PlayerRecords::died(const std::string& server, int victimGameId, int killerGameId,
                         std::int64_t at) {
    Transaction transaction(m_db);
    if (!transaction.ok()) return;
    const auto count = [this, &server, at](int gameId, const char* sessionSql,
                                           const char* playerSql) {
        std::int64_t player = 0;
        const std::int64_t session = openSession(server, gameId, &player);
        if (session == 0) return;
        Statement onSession(m_db, sessionSql);
        onSession.bindInt(1, session);
        onSession.run();
        Statement onPlayer(m_db, playerSql);
        onPlayer.bindInt(1, at);
        onPlayer.bindInt(2, player);
        onPlayer.run();
    };
    count(victimGameId, "UPDATE play_sessions SET deaths = deaths + 1 WHERE id = ?1",
          "UPDATE players SET deaths = deaths + 1, last_seen = max(last_seen, ?1) WHERE id = ?2");
    if (killerGameId >= 0 && killerGameId != victimGameId) {
        count(killerGameId, "UPDATE play_sessions SET kills = kills + 1 WHERE id = ?1",
              "UPDATE players SET kills = kills + 1, last_seen = max(last_seen, ?1) WHERE id = ?2");
    }
    transaction.commit();
}

// Works by nick alone, with no session; a nick with no player row changes nothing.
void PlayerRecords::warned(const std::string& nick, std::int64_t at) {
    Database::Lock lock(m_db.mutex());
    Statement update(m_db,
                     "UPDATE players SET warnings = warnings + 1, last_seen = max(last_seen, ?1) "
                     "WHERE nick = ?2");
    update.bindInt(1, at);
    update.bindText(2, nick);
    update.run();
}

// For an address that arrives after the join: it replaces the session's address and is added to
// the player's addresses at `at`.
void PlayerRecords::addressLearned(const std::string& server, int gameId,
                                   const std::string& address, std::int64_t at) {
    Transaction transaction(m_db);
    if (!transaction.ok() || address.empty()) return;
    std::int64_t player = 0;
    const std::int64_t session = openSession(server, gameId, &player);
    if (session == 0) return;
    Statement update(m_db, "UPDATE play_sessions SET address = ? WHERE id = ?");
    update.bindText(1, address);
    update.bindInt(2, session);
    update.run();
    touchAddress(player, address, at);
    transaction.commit();
}

// Reconciles the open sessions with the players a server lists after the panel reconnects. Without
// lastSeenAt, the newest activity time for the server is used, converted from milliseconds to
// seconds: 1700000000123 becomes 1700000000.
void PlayerRecords::reconnected(const std::string& server, const std::vector<SeenPlayer>& current,
                                std::int64_t lastSeenAt, std::int64_t now) {
    Transaction transaction(m_db);
    if (!transaction.ok()) return;
    if (lastSeenAt <= 0) {
        Statement newest(m_db, "SELECT max(at) FROM activity WHERE server = ?");
        newest.bindText(1, server);
        if (newest.step() == Statement::Step::Row) lastSeenAt = newest.columnInt(0) / 1000;
    }
    struct Open {
        std::int64_t id;
        int gameId;
        std::string nick;
        std::string address;
    };
    // All open sessions are read and the select finished before any of them is closed or changed.
    std::vector<Open> open;
    {
        Statement select(m_db,
                         "SELECT s.id, s.game_id, p.nick, s.address FROM play_sessions s "
                         "JOIN players p ON p.id = s.player_id "
                         "WHERE s.server = ? AND s.left IS NULL");
        select.bindText(1, server);
        while (select.step() == Statement::Step::Row) {
            open.push_back({select.columnInt(0), static_cast<int>(select.columnInt(1)),
                            select.columnText(2), select.columnText(3)});
        }
    }
    std::set<int> continued;
    for (const auto& session : open) {
        const auto still = std::find_if(current.begin(), current.end(), [&](const auto& player) {
            return player.gameId == session.gameId && sameNick(player.nick, session.nick);
        });
        // A session with no matching player (same game id, nick equal ignoring case) is closed at
        // lastSeenAt, so the gap while the panel was away does not count as play. A second open
        // session that matches a player already continued is closed too.
        if (still == current.end() || continued.count(still->gameId) != 0) {
            closeSession(session.id, kNotSeenAfterReconnect, lastSeenAt);
            continue;
        }
        continued.insert(still->gameId);
        // Fills the address only for a continued session that lacks one.
        if (session.address.empty() && !still->address.empty()) {
            addressLearned(server, still->gameId, still->address, now);
        }
    }
    // Players listed but not continued from a session start new ones at `now`.
    for (const auto& player : current) {
        if (continued.count(player.gameId) == 0) {
            joined(server, player.gameId, player.nick, player.address, now);
        }
    }
    transaction.commit();
}

// The ids are collected and the select finished before the sessions are closed one by one.
void PlayerRecords::closeAll(const std::string& server, const std::string& reason,
                             std::int64_t at) {
    Transaction transaction(m_db);
    if (!transaction.ok()) return;
    std::vector<std::int64_t> open;
    {
        Statement select(m_db, "SELECT id FROM play_sessions WHERE server = ? AND left IS NULL");
        select.bindText(1, server);
        while (select.step() == Statement::Step::Row) open.push_back(select.columnInt(0));
    }
    for (const auto session : open) closeSession(session, reason, at);
    transaction.commit();
}

// atMs is in milliseconds. The line is tied to the player of the open session when gameId is not
// negative; otherwise `player` stays 0 and goes through bindIntOrNull.
void PlayerRecords::activity(const std::string& server, std::int64_t atMs, const std::string& kind,
                             const std::string& text, int gameId) {
    Database::Lock lock(m_db.mutex());
    std::int64_t player = 0;
    if (gameId >= 0) openSession(server, gameId, &player);
    Statement insert(m_db,
                     "INSERT INTO activity(server, at, kind, text, player_id) "
                     "VALUES(?, ?, ?, ?, ?)");
    insert.bindText(1, server);
    insert.bindInt(2, atMs);
    insert.bindText(3, kind);
    insert.bindText(4, text);
    insert.bindIntOrNull(5, player);
    insert.run();
}

void PlayerRecords::consoleLine(const std::string& server, std::int64_t atMs,
                                const std::string& text) {
    Database::Lock lock(m_db.mutex());
    Statement insert(m_db, "INSERT INTO console_lines(server, at, text) VALUES(?, ?, ?)");
    insert.bindText(1, server);
    insert.bindInt(2, atMs);
    insert.bindText(3, text);
    insert.run();
}

// The ids come from an inner query that orders and limits on an index alone (the nick and the
// time a player was last seen are both in the players' indexes); only the rows it chose are
// read whole, with their last address.
std::vector<PlayerSummary> PlayerRecords::summariesOf(const std::string& ids,
                                                      const std::vector<std::string>& texts,
                                                      int limit) {
    // `ids` is an inner SELECT. Its placeholders take `texts` in order and its last one takes
    // `limit`, so a query with no texts binds the limit at 1. The outer order, newest last_seen
    // then higher id, sets the final order.
    Statement select(m_db, (std::string(kSummarySelect) + "WHERE p.id IN (" + ids +
                            ") ORDER BY p.last_seen DESC, p.id DESC")
                               .c_str());
    int index = 1;
    for (const auto& text : texts) select.bindText(index++, text);
    select.bindInt(index, limit);
    std::vector<PlayerSummary> players;
    readSummaries(select, &players);
    return players;
}

// The limit is clamped to 1..kMaxSearch, and one row more than the limit is fetched, so `more` can
// be set without counting. A query made only of digits and dots with at least one dot is an
// address: "10.4" searches addresses, "bob.1" searches nicks. An empty query lists the players
// seen most recently.
std::vector<PlayerSummary> PlayerRecords::search(const std::string& query, int limit, bool* more) {
    Database::Lock lock(m_db.mutex());
    limit = std::clamp(limit, 1, kMaxSearch);
    std::vector<PlayerSummary> players;
    const bool addressLike =
        query.find('.') != std::string::npos &&
        std::all_of(query.begin(), query.end(), [](char c) { return isDigit(c) || c == '.'; });
    if (query.empty()) {
        players =
            summariesOf("SELECT id FROM players ORDER BY last_seen DESC LIMIT ?", {}, limit + 1);
    } else {
        players = addressLike ? searchAddress(query, limit) : searchNick(query, limit);
    }
    if (more) *more = static_cast<int>(players.size()) > limit;
    if (static_cast<int>(players.size()) > limit) players.resize(limit);
    return players;
}

// Nicks that begin with the query come first, then nicks that merely contain it. With limit 10 and
// 4 prefix hits, room is 7, and the extra row still feeds the more flag.
std::vector<PlayerSummary> PlayerRecords::searchNick(const std::string& query, int limit) {
    const std::string literal = likeLiteral(query);
    auto players = summariesOf(
        "SELECT id FROM players WHERE nick LIKE ?1 ESCAPE '\\' ORDER BY last_seen DESC LIMIT ?2",
        {literal + "%"}, limit + 1);
    const int room = limit + 1 - static_cast<int>(players.size());
    if (room <= 0) return players;
    const auto inside = summariesOf(
        "SELECT id FROM players WHERE nick LIKE ?1 ESCAPE '\\' AND nick NOT LIKE ?2 "
        "ESCAPE '\\' ORDER BY last_seen DESC LIMIT ?3",
        {"%" + literal + "%", literal + "%"}, room);
    players.insert(players.end(), inside.begin(), inside.end());
    return players;
}

std::vector<PlayerSummary> PlayerRecords::searchAddress(const std::string& query, int limit) {
    // A whole address is the one address someone looks for (192.168.0.5 is not 192.168.*.5);
    // one that ends in 0 stands for its range, as a ban pattern does.
    const bool pattern = isDottedAddress(query) && query.size() >= 2 &&
                         query.compare(query.size() - 2, 2, ".0") == 0;
    if (isDottedAddress(query) && !pattern) {
        return summariesOf(
            "SELECT id FROM players WHERE id IN (SELECT player_id FROM player_addresses "
            "WHERE address = ?1) ORDER BY last_seen DESC LIMIT ?2",
            {query}, limit + 1);
    }
    if (!pattern) {
        return summariesOf(
            "SELECT id FROM players WHERE id IN (SELECT player_id FROM player_addresses "
            "WHERE address >= ?1 AND address < ?2) ORDER BY last_seen DESC LIMIT ?3",
            {query, prefixEnd(query)}, limit + 1);
    }
    std::vector<PlayerSummary> players;
    int count = 0;
    // matching returns one entry per player, up to limit + 1. Each entry is read whole and then
    // ordered by the player's last_seen, not the address's.
    for (const auto& match : matching(query, limit + 1, &count)) {
        if (auto player = find(match.id)) players.push_back(std::move(*player));
    }
    std::stable_sort(players.begin(), players.end(),
                     [](const auto& a, const auto& b) { return a.lastSeen > b.lastSeen; });
    return players;
}

// nullopt when no player has this id.
std::optional<PlayerSummary> PlayerRecords::find(std::int64_t id) {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, (std::string(kSummarySelect) + "WHERE p.id = ?").c_str());
    select.bindInt(1, id);
    if (select.step() != Statement::Step::Row) return std::nullopt;
    return readSummary(select);
}

// Every address of the player, in no set order and with no cap.
std::vector<std::string> PlayerRecords::addressesOf(std::int64_t id) {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, "SELECT address FROM player_addresses WHERE player_id = ?");
    select.bindInt(1, id);
    std::vector<std::string> addresses;
    while (select.step() == Statement::Step::Row) addresses.push_back(select.columnText(0));
    return addresses;
}

// sessionsBefore 0 gives the newest sessions; any other value gives the sessions older than that
// one. nullopt when the player does not exist.
std::optional<PlayerPage> PlayerRecords::page(std::int64_t id, std::int64_t sessionsBefore) {
    Database::Lock lock(m_db.mutex());
    auto player = find(id);
    if (!player) return std::nullopt;
    PlayerPage page;
    page.player = std::move(*player);
    Statement addresses(m_db,
                        "SELECT address, first_seen, last_seen FROM player_addresses "
                        "WHERE player_id = ? ORDER BY last_seen DESC LIMIT ?");
    addresses.bindInt(1, id);
    addresses.bindInt(2, kMaxAddresses);
    // Prepared once and reset for each address in the loop below.
    Statement others(m_db,
                     "SELECT p.id, p.nick FROM player_addresses a JOIN players p "
                     "ON p.id = a.player_id WHERE a.address = ?1 AND a.player_id <> ?2 "
                     "ORDER BY a.last_seen DESC LIMIT ?3");
    // For each of the player's newest kMaxAddresses addresses, lists up to kMaxOthers other
    // players seen there, most recent first.
    while (addresses.step() == Statement::Step::Row) {
        PlayerAddress address{
            addresses.columnText(0), addresses.columnInt(1), addresses.columnInt(2), {}};
        others.reset();
        others.bindText(1, address.address);
        others.bindInt(2, id);
        others.bindInt(3, kMaxOthers);
        while (others.step() == Statement::Step::Row) {
            address.others.emplace_back(others.columnInt(0), others.columnText(1));
        }
        page.addresses.push_back(std::move(address));
    }
    // Older than a given session: by its join time, then its id for sessions of one second.
    Statement sessions(m_db,
                       "SELECT id, server, address, joined, left, leave_reason, kills, deaths "
                       "FROM play_sessions WHERE player_id = ?1 AND (?2 = 0 OR (joined, id) < "
                       "(SELECT joined, id FROM play_sessions WHERE id = ?2)) "
                       "ORDER BY joined DESC, id DESC LIMIT ?3");
    // With sessionsBefore 57 joined at 1000, the rows kept are those joined before 1000, plus
    // those joined at 1000 with an id below 57.
    sessions.bindInt(1, id);
    sessions.bindInt(2, sessionsBefore);
    sessions.bindInt(3, kPageRows);
    while (sessions.step() == Statement::Step::Row) {
        page.sessions.push_back({sessions.columnInt(0), sessions.columnText(1),
                                 sessions.columnText(2), sessions.columnInt(3),
                                 sessions.columnInt(4), sessions.columnText(5),
                                 sessions.columnInt(6), sessions.columnInt(7)});
    }
    // Newest notes first by id, at most kMaxNotes.
    Statement notes(m_db,
                    "SELECT id, at, author, text FROM player_notes WHERE player_id = ? "
                    "ORDER BY id DESC LIMIT ?");
    notes.bindInt(1, id);
    notes.bindInt(2, kMaxNotes);
    while (notes.step() == Statement::Step::Row) {
        page.notes.push_back(
            {notes.columnInt(0), notes.columnInt(1), notes.columnText(2), notes.columnText(3)});
    }
    // Up to kPageRows of the player's newest activity, with id breaking ties within one
    // millisecond.
    Statement activity(m_db,
                       "SELECT server, at, kind, text FROM activity WHERE player_id = ? "
                       "ORDER BY at DESC, id DESC LIMIT ?");
    activity.bindInt(1, id);
    activity.bindInt(2, kPageRows);
    while (activity.step() == Statement::Step::Row) {
        page.activity.push_back({activity.columnText(0), activity.columnInt(1),
                                 activity.columnText(2), activity.columnText(3)});
    }
    return page;
}

// The player must exist inside the same transaction. The note's id is taken from the insert before
// the commit, and any failure returns nullopt.
std::optional<PlayerNote> PlayerRecords::addNote(std::int64_t id, const std::string& author,
                                                 const std::string& text, std::int64_t at) {
    Transaction transaction(m_db);
    if (!transaction.ok() || !find(id)) return std::nullopt;
    Statement insert(m_db,
                     "INSERT INTO player_notes(player_id, at, author, text) VALUES(?, ?, ?, ?)");
    insert.bindInt(1, id);
    insert.bindInt(2, at);
    insert.bindText(3, author);
    insert.bindText(4, text);
    if (!insert.run()) return std::nullopt;
    PlayerNote note{m_db.lastInsertId(), at, author, text};
    if (!transaction.commit()) return std::nullopt;
    return note;
}

std::vector<KnownMatch> PlayerRecords::matching(const std::string& pattern, int limit, int* count) {
    Database::Lock lock(m_db.mutex());
    // The octets before the first 0 narrow the index range; the rest are checked one by one.
    std::string prefix;
    int octets[4];
    if (parseOctets(pattern, octets)) {
        int whole = 0;
        for (; whole < 4 && octets[whole] != 0; ++whole) {
            prefix += std::to_string(octets[whole]) + ".";
        }
        // Four: the address itself, without the dot that ends a beginning.
        if (whole == 4) prefix.pop_back();
    } else {
        prefix = pattern;
    }
    // Two texts: with "?1 = '' OR" in one, SQLite walks the whole index for every pattern.
    constexpr const char* kMatching =
        "SELECT a.player_id, p.nick, a.address, a.last_seen FROM player_addresses a "
        "JOIN players p ON p.id = a.player_id ";
    Statement select(m_db, (std::string(kMatching) +
                            (prefix.empty() ? "" : "WHERE a.address >= ?1 AND a.address < ?2"))
                               .c_str());
    if (!prefix.empty()) {
        select.bindText(1, prefix);
        select.bindText(2, prefixEnd(prefix));
    }
    // One entry per player, holding the address that player used last; a newly made default entry
    // has id 0 and is always replaced.
    std::map<std::int64_t, KnownMatch> newest;
    while (select.step() == Statement::Step::Row) {
        const std::string address = select.columnText(2);
        if (!addressCovers(pattern, address)) continue;
        KnownMatch match{select.columnInt(0), select.columnText(1), address, select.columnInt(3)};
        auto& kept = newest[match.id];
        if (kept.id == 0 || match.lastSeen > kept.lastSeen) kept = std::move(match);
    }
    std::vector<KnownMatch> matches;
    for (auto& [id, match] : newest) matches.push_back(std::move(match));
    // Newest first, with the higher id first on a tie, so the order is fixed.
    std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
        return a.lastSeen != b.lastSeen ? a.lastSeen > b.lastSeen : a.id > b.id;
    });
    // The count is taken before trimming, so it gives every matching player.
    if (count) *count = static_cast<int>(matches.size());
    // A negative limit trims to none.
    if (static_cast<int>(matches.size()) > limit) matches.resize(std::max(limit, 0));
    return matches;
}

// Merges activity, console lines and actions for one server into one list in time order, at most
// maxRows long.
std::vector<TimelineEvent> PlayerRecords::timeline(const std::string& server, std::int64_t fromMs,
                                                   std::int64_t toMs, int maxRows,
                                                   bool* truncated) {
    Database::Lock lock(m_db.mutex());
    std::vector<TimelineEvent> events;
    Statement activity(m_db,
                       "SELECT at, kind, text FROM activity WHERE server = ? AND at BETWEEN ? "
                       "AND ? ORDER BY at, id LIMIT ?");
    Statement console(m_db,
                      "SELECT at, text FROM console_lines WHERE server = ? AND at BETWEEN ? "
                      "AND ? ORDER BY at, id LIMIT ?");
    // Actions recorded for '*' apply to every server and appear in each server's timeline.
    Statement actions(m_db,
                      "SELECT at, action, detail, user, target, result FROM actions "
                      "WHERE server IN (?, '*') AND at BETWEEN ? AND ? ORDER BY at, id LIMIT ?");
    for (auto* statement : {&activity, &console}) {
        statement->bindText(1, server);
        statement->bindInt(2, fromMs);
        statement->bindInt(3, toMs);
        statement->bindInt(4, maxRows + 1);
    }
    actions.bindText(1, server);
    // Actions are stored in seconds, so the range is rounded inward: fromMs 1500 becomes 2 and
    // toMs 4999 becomes 4, which excludes an action at second 1 that lies before 1500 ms.
    actions.bindInt(2, (fromMs + 999) / 1000);
    actions.bindInt(3, toMs / 1000);
    actions.bindInt(4, maxRows + 1);
    // Each source is in order: merging them, the rows past the first maxRows + 1 are never read,
    // so an export holds no more rows than it answers. On a tie the earlier source goes first.
    const auto next = [&](int source) -> std::optional<TimelineEvent> {
        if (source == 0) {
            if (activity.step() != Statement::Step::Row) return std::nullopt;
            return TimelineEvent{activity.columnInt(0),
                                 "activity",
                                 activity.columnText(1),
                                 activity.columnText(2),
                                 "",
                                 "",
                                 ""};
        }
        if (source == 1) {
            if (console.step() != Statement::Step::Row) return std::nullopt;
            return TimelineEvent{
                console.columnInt(0), "console", "line", console.columnText(1), "", "", ""};
        }
        if (actions.step() != Statement::Step::Row) return std::nullopt;
        // Converted back to milliseconds to compare with the other two sources.
        return TimelineEvent{actions.columnInt(0) * 1000, "action",
                             actions.columnText(1),       actions.columnText(2),
                             actions.columnText(3),       actions.columnText(4),
                             actions.columnText(5)};
    };
    // The first row of each source; a source with nothing left stays empty.
    std::optional<TimelineEvent> heads[] = {next(0), next(1), next(2)};
    const std::size_t wanted = static_cast<std::size_t>(std::max(maxRows, 0)) + 1;
    while (events.size() < wanted) {
        int oldest = -1;
        for (int source = 0; source < 3; ++source) {
            // Strict less-than keeps the lower source on a tie: activity, then console, then
            // action.
            if (heads[source] && (oldest < 0 || heads[source]->at < heads[oldest]->at)) {
                oldest = source;
            }
        }
        if (oldest < 0) break;
        events.push_back(std::move(*heads[oldest]));
        // No source is stepped further once maxRows + 1 rows are in hand.
        heads[oldest] = events.size() < wanted ? next(oldest) : std::nullopt;
    }
    // maxRows + 1 rows means more existed; the extra row is dropped.
    if (truncated) *truncated = static_cast<int>(events.size()) > maxRows;
    if (static_cast<int>(events.size()) > maxRows) events.resize(std::max(maxRows, 0));
    return events;
}

// Deletes at most `batch` rows per server from each of the two line tables, plus at most `batch`
// sessions, and returns how many rows the successful deletes removed.
int PlayerRecords::prune(std::int64_t now, const Retention& keep, int batch) {
    int deleted = 0;
    // Per server, through the (server, at) index: a batch reads no more than the rows it deletes
    // whatever the table's size, and rows dated in the future by a clock that was once set ahead
    // cannot hold back the older ones behind them.
    const auto byServer = [&](const std::string& table, std::int64_t cutoff) {
        std::vector<std::string> servers;
        {
            Database::Lock lock(m_db.mutex());
            // One index seek per server rather than a walk over every row.
            const std::string names = "WITH RECURSIVE s(name) AS (SELECT min(server) FROM " +
                                      table + " UNION ALL SELECT (SELECT min(server) FROM " +
                                      table +
                                      " WHERE server > s.name) FROM s WHERE s.name IS NOT NULL) "
                                      "SELECT name FROM s WHERE name IS NOT NULL";
            Statement select(m_db, names.c_str());
            while (select.step() == Statement::Step::Row) servers.push_back(select.columnText(0));
        }
        // Deletes one server's oldest rows before the cutoff, at most `batch` of them, found
        // through the (server, at) order.
        const std::string sql = "DELETE FROM " + table + " WHERE id IN (SELECT id FROM " + table +
                                " WHERE server = ?1 AND at < ?2 ORDER BY at LIMIT ?3)";
        for (const auto& server : servers) {
            // The lock is taken per server, not across the whole loop.
            Database::Lock lock(m_db.mutex());
            Statement remove(m_db, sql.c_str());
            remove.bindText(1, server);
            remove.bindInt(2, cutoff);
            remove.bindInt(3, batch);
            if (remove.run()) deleted += remove.changes();
        }
    };
    // These tables store milliseconds, so the cutoff in seconds is multiplied by 1000.
    byServer("activity", (now - keep.activityDays * kDay) * 1000);
    byServer("console_lines", (now - keep.consoleDays * kDay) * 1000);
    Database::Lock lock(m_db.mutex());
    // Only closed sessions are pruned, by their leave time in seconds; a session still open is
    // kept however old it is.
    Statement sessions(m_db,
                       "DELETE FROM play_sessions WHERE id IN (SELECT id FROM play_sessions "
                       "WHERE left IS NOT NULL AND left < ?2 LIMIT ?1)");
    sessions.bindInt(1, batch);
    sessions.bindInt(2, now - keep.sessionsDays * kDay);
    if (sessions.run()) deleted += sessions.changes();
    return deleted;
}

}  // namespace zevpanel
