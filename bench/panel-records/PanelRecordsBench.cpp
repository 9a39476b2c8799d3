// The player records at the size of a busy year, measured. A benchmark, not a test: it builds a
// database through the panel's own schema (by default 100,000 players with several addresses
// each, 1,000,000 sessions on 10 servers and 10,000,000 activity lines), then times a player
// search by nick substring, nick prefix and address prefix, and a player's page, through
// PlayerRecords as the API calls it, over many different players. Prints key=value lines;
// progress goes to standard error.
//
//   panel_records_bench [--db PATH] [--players N] [--sessions N] [--activity N] [--servers N]
//                       [--runs N] [--seed N] [--reuse] [--keep]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zevpanel/Database.h"
#include "zevpanel/PlayerRecords.h"

namespace {

using namespace zevpanel;
using Clock = std::chrono::steady_clock;

// The defaults are the full-size run, and parse() overwrites each field from its flag. An empty db
// makes main use a path in /tmp that carries the process id.
struct Options {
    std::string db;
    long players = 100000;
    long sessions = 1000000;
    long activity = 10000000;
    int servers = 10;
    int runs = 500;
    unsigned seed = 18;
    bool reuse = false;
    bool keep = false;
};

// addresses, addressFirst and addressLast are parallel and share one index. The totals start at
// zero and only makeSessions fills them, so first and last stay 0 for a player without sessions.
struct Player {
    std::string nick;
    std::vector<std::string> addresses;
    std::vector<std::int64_t> addressFirst, addressLast;
    std::int64_t first = 0, last = 0, playSeconds = 0, sessions = 0, kills = 0, deaths = 0;
};

// player indexes the players vector and address indexes that player's addresses; joined and left
// are in seconds.
struct Session {
    std::int64_t joined;
    std::int64_t left;
    int player;
    int server;
    int address;
    int kills;
    int deaths;
};

constexpr std::int64_t kYearStart = 1'767'225'600;  // 2026-01-01
// This is 31,536,000 seconds. Starts are drawn up to four hours before its end, and a session
// lasts at most three hours, so every session ends inside the year.
constexpr std::int64_t kYear = 365LL * 24 * 3600;

void progress(const std::string& text) {
    std::fprintf(stderr, "panel-records: %s\n", text.c_str());
}

std::string secondsText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", value);
    return text;
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Nicks as players pick them: a syllable or three, sometimes a number or a clan tag, in the
// cases people type.
std::string makeNick(std::mt19937_64& random) {
    // A nick has a 15% chance of a leading tag (one of the six is empty), then one to three
    // syllables. Its first character is upper-cased with 30% odds, and a number from 0 to 999 is
    // added with 50% odds. Every draw uses the caller's generator, so one seed gives the same
    // nicks.
    static const char* syllables[] = {"to", "mmy", "ver",   "ce",  "tti", "la",  "nce",  "ka", "zu",
                                      "ro", "bo",  "sky",   "dra", "gon", "max", "neo",  "ri", "pa",
                                      "ly", "xx",  "ghost", "ace", "vi",  "per", "shad", "ow"};
    static const char* tags[] = {"[VC]", "=LC=", "{GTA}", "x", "_", ""};
    std::uniform_int_distribution<int> syllable(0, std::size(syllables) - 1);
    std::uniform_int_distribution<int> count(1, 3);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string nick;
    if (percent(random) < 15) nick += tags[random() % std::size(tags)];
    for (int i = count(random); i > 0; --i) nick += syllables[syllable(random)];
    // A nick is never empty here, because at least one syllable was appended. After a tag, toupper
    // only changes the first character when that is a letter.
    if (percent(random) < 30) nick[0] = static_cast<char>(std::toupper(nick[0]));
    if (percent(random) < 50) nick += std::to_string(random() % 1000);
    return nick;
}

// The first two bytes are the provider's /16. The third byte is 0–255 and the last is 1–254.
std::string makeAddress(std::mt19937_64& random, int homeA, int homeB) {
    return std::to_string(homeA) + "." + std::to_string(homeB) + "." +
           std::to_string(random() % 256) + "." + std::to_string(1 + random() % 254);
}

// Runs SQL that returns no rows. On failure it prints the SQL with the error text and returns
// false.
bool exec(Database& db, const char* sql) {
    std::string error;
    if (db.exec(sql, &error)) return true;
    std::fprintf(stderr, "panel-records: %s: %s\n", sql, error.c_str());
    return false;
}

// Builds players in three passes: draw every nick, make the nicks unique without regard to case,
// then give each player addresses. Session totals are left for makeSessions.
std::vector<Player> makePlayers(const Options& options, std::mt19937_64& random) {
    std::vector<Player> players;
    std::vector<std::string> seen;
    players.reserve(options.players);
    // About 200 providers, each a /16 that many of its customers share.
    std::vector<std::pair<int, int>> providers;
    // Providers are drawn with replacement, so two of them can share a /16.
    for (int i = 0; i < 200; ++i) {
        providers.emplace_back(static_cast<int>(1 + random() % 223),
                               static_cast<int>(random() % 256));
    }
    std::vector<std::string> lowered;
    // lowered[i] always holds players[i]'s nick in lower case; the dedup pass below reads only
    // this vector.
    while (static_cast<long>(players.size()) < options.players) {
        Player player;
        player.nick = makeNick(random);
        std::string key = player.nick;
        for (auto& c : key) c = static_cast<char>(std::tolower(c));
        lowered.push_back(key);
        players.push_back(std::move(player));
    }
    // Nicks are unique without regard to case: a clash gets a suffix.
    std::vector<std::size_t> order(players.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return lowered[a] < lowered[b]; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (lowered[order[i]] == lowered[order[i - 1]] ||
            lowered[order[i]].rfind(lowered[order[i - 1]] + "#", 0) == 0) {
            players[order[i]].nick += "#" + std::to_string(i);
        }
    }
    // Each player draws 1 to 5 addresses, all from one provider.
    std::uniform_int_distribution<int> addressCount(1, 5);
    for (auto& player : players) {
        const auto& home = providers[random() % providers.size()];
        const int count = addressCount(random);
        for (int i = 0; i < count; ++i) {
            // A few addresses are shared: a house, a café, a carrier's NAT.
            if (!player.addresses.empty() || random() % 20 != 0 || players.empty()) {
                player.addresses.push_back(makeAddress(random, home.first, home.second));
            } else {
                const auto& other = players[random() % players.size()];
                player.addresses.push_back(other.addresses.empty()
                                               ? makeAddress(random, home.first, home.second)
                                               : other.addresses.front());
            }
        }
        // 0 means the address has not been used yet; makeSessions writes the first and last use
        // over it.
        player.addressFirst.assign(player.addresses.size(), 0);
        player.addressLast.assign(player.addresses.size(), 0);
    }
    return players;
}

// A few players play a lot: a session picks its player from a skewed distribution, so that
// the least active have a few sessions and the most active thousands.
std::vector<Session> makeSessions(const Options& options, std::vector<Player>& players,
                                  std::mt19937_64& random) {
    // Draws every session, sorts them by start, then folds them in that order into their players'
    // totals and address times.
    std::vector<Session> sessions;
    sessions.reserve(options.sessions);
    std::uniform_real_distribution<double> skew(0.0, 1.0);
    std::uniform_int_distribution<std::int64_t> when(0, kYear - 4 * 3600);
    std::uniform_int_distribution<int> length(300, 3 * 3600);
    for (long i = 0; i < options.sessions; ++i) {
        // Cubing a uniform draw favours low indexes. With 100,000 players, u < 0.5 gives an index
        // below 12,500, so half of all sessions land on the lowest eighth. Index 0 gets any u
        // below about 0.0215, roughly 21,500 of 1,000,000 sessions. The min keeps the index inside
        // the vector.
        const double u = skew(random);
        const int player = std::min(static_cast<int>(u * u * u * players.size()),
                                    static_cast<int>(players.size()) - 1);
        Session session{};
        session.player = player;
        session.joined = kYearStart + when(random);
        session.left = session.joined + length(random);
        session.server = static_cast<int>(random() % options.servers);
        // Every player has between one and five addresses, so this modulo never divides by zero.
        session.address = static_cast<int>(random() % players[player].addresses.size());
        session.kills = static_cast<int>(random() % 20);
        session.deaths = static_cast<int>(random() % 20);
        sessions.push_back(session);
    }
    // The sort by start lets the fold take a player's first session as its earliest join.
    // addressLast ends up with the left time of the latest-starting session at that address.
    std::sort(sessions.begin(), sessions.end(),
              [](const Session& a, const Session& b) { return a.joined < b.joined; });
    for (const auto& session : sessions) {
        auto& player = players[session.player];
        if (player.sessions++ == 0) player.first = session.joined;
        player.last = std::max(player.last, session.left);
        player.playSeconds += session.left - session.joined;
        player.kills += session.kills;
        player.deaths += session.deaths;
        auto& first = player.addressFirst[session.address];
        // Zero means not yet used, so the earliest sorted session at an address sets its first
        // time.
        if (first == 0) first = session.joined;
        player.addressLast[session.address] = session.left;
    }
    return sessions;
}

// Generates all data in memory from the seed, writes players and addresses in one transaction,
// then writes sessions with their activity lines in transactions of 20,000 sessions. The writes
// keep drawing from the same generator (warning flags, game ids, reasons, chat words), so a seed
// fixes the whole database.
bool build(Database& db, const Options& options) {
    std::mt19937_64 random(options.seed);
    auto started = Clock::now();
    auto players = makePlayers(options, random);
    auto sessions = makeSessions(options, players, random);
    progress("generated in " + secondsText(seconds(started)));

    exec(db, "BEGIN");
    {
        Statement insert(db,
                         "INSERT INTO players(id, nick, first_seen, last_seen, play_seconds, "
                         "sessions, kills, deaths, warnings) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
        Statement address(db,
                          "INSERT OR IGNORE INTO player_addresses(player_id, address, first_seen, "
                          "last_seen) VALUES(?, ?, ?, ?)");
        for (std::size_t i = 0; i < players.size(); ++i) {
            const auto& player = players[i];
            // A player without sessions uses the year's start for first and last seen, and for
            // each of its addresses.
            const std::int64_t first = player.sessions ? player.first : kYearStart;
            insert.reset();
            // Ids are 1-based vector positions, so id 1 is index 0, the player the skewed draw
            // favours most.
            insert.bindInt(1, static_cast<std::int64_t>(i + 1));
            insert.bindText(2, player.nick);
            insert.bindInt(3, first);
            insert.bindInt(4, player.sessions ? player.last : kYearStart);
            insert.bindInt(5, player.playSeconds);
            insert.bindInt(6, player.sessions);
            insert.bindInt(7, player.kills);
            insert.bindInt(8, player.deaths);
            // About one player in 100 gets 1 here, and the rest get 0.
            insert.bindInt(9, static_cast<std::int64_t>(random() % 100 == 0));
            if (!insert.run()) {
                std::fprintf(stderr, "panel-records: player %s: %s\n", player.nick.c_str(),
                             db.lastError().c_str());
                return false;
            }
            for (std::size_t a = 0; a < player.addresses.size(); ++a) {
                address.reset();
                address.bindInt(1, static_cast<std::int64_t>(i + 1));
                address.bindText(2, player.addresses[a]);
                address.bindInt(3, player.addressFirst[a] ? player.addressFirst[a] : first);
                address.bindInt(4, player.addressLast[a] ? player.addressLast[a] : first);
                // INSERT OR IGNORE skips a row that would break a constraint instead of failing; a
                // player can draw the same address twice.
                address.run();
            }
        }
    }
    exec(db, "COMMIT");
    progress("players and addresses written after " + secondsText(seconds(started)));

    static const char* words[] = {"gg",      "lol",   "nice", "shot", "camping", "again",
                                  "who",     "wants", "a",    "race", "to",      "the",
                                  "airport", "brb",   "ok",   "noob", "where",   "is",
                                  "the",     "tank",  "hi",   "all",  "bye"};
    static const char* reasons[] = {"quit", "quit", "quit", "timed out",
                                    "kicked or banned by an admin"};
    // These are lines per session, at least 2 (the join and the leave). The defaults give
    // 10,000,000 / 1,000,000 = 10: a join, eight lines in between and a leave.
    const long perSession = std::max(2L, options.activity / std::max(1L, options.sessions));
    long written = 0;
    long sessionCount = 0;
    exec(db, "BEGIN");
    Statement session(db,
                      "INSERT INTO play_sessions(player_id, server, address, game_id, joined, "
                      "left, leave_reason, kills, deaths) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Statement line(db,
                   "INSERT INTO activity(server, at, kind, text, player_id) VALUES(?, ?, ?, ?, ?)");
    // Binds one activity row and runs it, counting the call in written. The server's own lines
    // pass player 0.
    const auto addLine = [&](const std::string& server, std::int64_t at, const char* kind,
                             const std::string& text, std::int64_t player) {
        line.reset();
        line.bindText(1, server);
        line.bindInt(2, at);
        line.bindText(3, kind);
        line.bindText(4, text);
        line.bindIntOrNull(5, player);
        line.run();
        ++written;
    };
    for (const auto& s : sessions) {
        const auto& player = players[s.player];
        const std::string server = "server" + std::to_string(s.server);
        const std::string& address = player.addresses[s.address];
        const char* reason = reasons[random() % std::size(reasons)];
        session.reset();
        session.bindInt(1, s.player + 1);
        session.bindText(2, server);
        session.bindText(3, address);
        session.bindInt(4, static_cast<std::int64_t>(random() % 32));
        session.bindInt(5, s.joined);
        session.bindInt(6, s.left);
        session.bindText(7, reason);
        session.bindInt(8, s.kills);
        session.bindInt(9, s.deaths);
        session.run();
        // Its lines: the join, chat and deaths in between, the leave, and now and then a line
        // of the server's own.
        const std::int64_t from = s.joined * 1000;
        // Activity times are in milliseconds, so the session's seconds are scaled by 1000.
        const std::int64_t span = (s.left - s.joined) * 1000;
        addLine(server, from, "join", player.nick + " joined from " + address, s.player + 1);
        for (long i = 2; i < perSession; ++i) {
            // Line i sits at fraction i / perSession of the session; with 10 lines, the ones in
            // between fall at 20% to 90% and the leave at 100%. Multiplying before dividing keeps
            // the fraction exact enough.
            const std::int64_t at = from + span * i / perSession;
            // For i from 2 to 9: 9 is a server line, 3 and 6 are deaths, and 2, 4, 5, 7 and 8 are
            // chat. The multiple-of-9 test comes first, so 9 is never a death.
            if (i % 9 == 0) {
                addLine(server, at, "server", "the panel is connected to the server", 0);
            } else if (i % 3 == 0) {
                addLine(server, at, "death", player.nick + " died", s.player + 1);
            } else {
                std::string text = player.nick + ":";
                for (int w = 1 + static_cast<int>(random() % 6); w > 0; --w) {
                    text += std::string(" ") + words[random() % std::size(words)];
                }
                addLine(server, at, "chat", text, s.player + 1);
            }
        }
        // "quit" is three of the five reasons, so about 60% of sessions end in a quit line; timed
        // out and kicked end in a kick line.
        addLine(server, from + span, std::strcmp(reason, "quit") == 0 ? "quit" : "kick",
                player.nick + " left: " + reason, s.player + 1);
        // A commit every 20,000 sessions keeps each transaction bounded, and progress is reported
        // every 200,000.
        if (++sessionCount % 20000 == 0) {
            exec(db, "COMMIT");
            exec(db, "BEGIN");
            if (sessionCount % 200000 == 0) {
                progress(std::to_string(sessionCount) + " sessions written");
            }
        }
    }
    exec(db, "COMMIT");
    progress("sessions and activity written after " + secondsText(seconds(started)));
    std::printf("build_seconds=%.1f\n", seconds(started));
    // This counts addLine calls, whatever each run returned.
    std::printf("activity_rows=%ld\n", written);
    return true;
}

// Holds one duration in milliseconds per add() call. print() sorts them and reports the middle
// entry, the entry at 99% and the largest: with 500 entries, these are ms[250], ms[495] and
// ms[499].
struct Timing {
    std::vector<double> ms;
    void add(Clock::time_point since) {
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - since).count());
    }
    void print(const char* name) {
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        std::printf("%s_median_ms=%.2f\n%s_p99_ms=%.2f\n%s_max_ms=%.2f\n", name, median, name, p99,
                    name, ms.back());
    }
};

// Returns the first column of the first row, or -1 when the query yields no row.
std::int64_t scalar(Database& db, const char* sql) {
    Statement select(db, sql);
    return select.step() == Statement::Step::Row ? select.columnInt(0) : -1;
}

// Runs options.runs rounds, each on one random player: a nick substring search, a nick prefix
// search, an address prefix search and the player's page, each timed on its own. Then it times the
// most active player's page 20 times. found sums the returned rows, so the results are used.
void measure(Database& db, const Options& options) {
    PlayerRecords records(db);
    const std::int64_t players = scalar(db, "SELECT count(*) FROM players");
    std::mt19937_64 random(options.seed + 1);
    // Ids are drawn uniformly, so most picks are players with few sessions, unlike the skewed
    // session draw. Seeding with seed + 1 keeps this stream apart from the build's.
    std::uniform_int_distribution<std::int64_t> pick(1, players);
    Timing substring, prefix, address, page;
    long found = 0;
    for (int run = 0; run < options.runs; ++run) {
        const std::int64_t id = pick(random);
        const auto player = records.find(id);
        if (!player) continue;
        const std::string& nick = player->nick;
        // For a nick longer than 4, the three-character slice starts between 1 and size - 4, so it
        // never touches the first or last character: "dragon42" starts at 1–4. Shorter nicks fall
        // back to the prefix.
        const std::size_t middle = nick.size() > 4 ? 1 + random() % (nick.size() - 4) : 0;
        bool more = false;

        auto started = Clock::now();
        found += static_cast<long>(records.search(nick.substr(middle, 3), 50, &more).size());
        substring.add(started);

        started = Clock::now();
        // The first three characters, or the whole nick when it is shorter.
        found += static_cast<long>(records.search(nick.substr(0, 3), 50, &more).size());
        prefix.add(started);

        const auto addresses = records.addressesOf(id);
        // The modulo needs at least one address, which build writes for every player.
        const std::string& one = addresses[random() % addresses.size()];
        const std::string beginning = one.substr(0, one.find('.', one.find('.') + 1) + 1);
        started = Clock::now();
        found += static_cast<long>(records.search(beginning, 50, &more).size());
        address.add(started);

        // The page as the API builds it: the page's queries and the addresses for the bans.
        started = Clock::now();
        // Only page() and addressesOf() fall inside the timed span.
        const auto shown = records.page(id, 0);
        const auto all = records.addressesOf(id);
        page.add(started);
        found += shown ? static_cast<long>(shown->sessions.size() + all.size()) : 0;
    }
    // The most active player, whose page has the most rows to choose from.
    Timing heaviest;
    // Id 1 is index 0, the player the cubed draw picks most, so its page has the most rows.
    for (int run = 0; run < 20; ++run) {
        const auto started = Clock::now();
        const auto shown = records.page(1, 0);
        const auto all = records.addressesOf(1);
        heaviest.add(started);
        found += shown ? static_cast<long>(shown->activity.size() + all.size()) : 0;
    }
    std::printf("runs=%d\n", options.runs);
    substring.print("search_nick_substring");
    prefix.print("search_nick_prefix");
    address.print("search_address_prefix");
    page.print("player_page");
    heaviest.print("player_page_most_active");
    std::printf("most_active_sessions=%lld\n",
                static_cast<long long>(scalar(db, "SELECT sessions FROM players WHERE id = 1")));
    std::printf("rows_found=%ld\n", found);
}

// A flag that takes a value consumes the next argument only when one follows; a missing value or
// any unknown argument fails. atol and atoi read non-numeric text as 0, which the positive checks
// then reject, but the seed may be 0.
bool parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--db" && value) {
            options->db = argv[++i];
        } else if (arg == "--players" && value) {
            options->players = std::atol(argv[++i]);
        } else if (arg == "--sessions" && value) {
            options->sessions = std::atol(argv[++i]);
        } else if (arg == "--activity" && value) {
            options->activity = std::atol(argv[++i]);
        } else if (arg == "--servers" && value) {
            options->servers = std::atoi(argv[++i]);
        } else if (arg == "--runs" && value) {
            options->runs = std::atoi(argv[++i]);
        } else if (arg == "--seed" && value) {
            options->seed = static_cast<unsigned>(std::atol(argv[++i]));
        } else if (arg == "--reuse") {
            options->reuse = true;
        } else if (arg == "--keep") {
            options->keep = true;
        } else {
            return false;
        }
    }
    return options->players > 0 && options->sessions > 0 && options->activity > 0 &&
           options->servers > 0 && options->runs > 0;
}

// Returns 0 both for an empty file and for one that does not exist.
long fileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: panel_records_bench [--db PATH] [--players N] [--sessions N] "
                     "[--activity N] [--servers N] [--runs N] [--seed N] [--reuse] [--keep]\n");
        return 2;
    }
    // The process id keeps concurrent runs from sharing a file.
    if (options.db.empty()) options.db = "/tmp/panel-records-" + std::to_string(getpid()) + ".db";
    const bool exists = fileSize(options.db) > 0;
    // Unless an existing, non-empty file is being reused, the database and its -wal and -shm files
    // are removed, so the build starts from no file.
    if (!options.reuse || !exists) {
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((options.db + suffix).c_str());
    }
    Database db;
    std::string error;
    if (!db.open(options.db, &error)) {
        std::fprintf(stderr, "panel-records: %s\n", error.c_str());
        return 1;
    }
    if (!options.reuse || !exists) {
        if (!build(db, options)) return 1;
        // After a build, a TRUNCATE checkpoint copies the log into the main file and empties the
        // log, so database_bytes counts the whole database.
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // The activity count uses max(id), which equals the row count only when ids run from 1 without
    // gaps.
    std::printf("players=%lld\nsessions=%lld\nactivity=%lld\naddresses=%lld\n",
                static_cast<long long>(scalar(db, "SELECT count(*) FROM players")),
                static_cast<long long>(scalar(db, "SELECT count(*) FROM play_sessions")),
                static_cast<long long>(scalar(db, "SELECT max(id) FROM activity")),
                static_cast<long long>(scalar(db, "SELECT count(*) FROM player_addresses")));
    std::printf("database_bytes=%ld\n", fileSize(options.db));
    measure(db, options);
    db.close();
    // Without --keep, the database and its -wal and -shm files are removed after measuring.
    if (!options.keep) {
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((options.db + suffix).c_str());
    } else {
        std::fprintf(stderr, "panel-records: kept %s\n", options.db.c_str());
    }
    return 0;
}
