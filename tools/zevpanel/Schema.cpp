#include "zevpanel/Schema.h"

namespace zevpanel {

namespace {

// Times are seconds since the epoch. User names compare without case, so "Admin" and "admin"
// can never be two people in the action log. Expiry times are NULL when there is none.
constexpr const char* kInitial = R"sql(
CREATE TABLE users(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    role TEXT NOT NULL CHECK (role IN ('viewer', 'moderator', 'admin')),
    password_hash TEXT NOT NULL,
    created INTEGER NOT NULL
);

CREATE TABLE sessions(
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    token_hash TEXT NOT NULL UNIQUE,
    csrf TEXT NOT NULL,
    created INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    expires INTEGER NOT NULL,
    address TEXT NOT NULL,
    agent TEXT NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);

CREATE TABLE login_failures(
    id INTEGER PRIMARY KEY,
    address TEXT NOT NULL,
    user TEXT COLLATE NOCASE,  -- NULL once a success cleared the name's count
    at INTEGER NOT NULL
);
CREATE INDEX login_failures_address ON login_failures(address, at);
CREATE INDEX login_failures_user ON login_failures(user, at);
CREATE INDEX login_failures_at ON login_failures(at);

CREATE TABLE actions(
    id INTEGER PRIMARY KEY,
    at INTEGER NOT NULL,
    user TEXT NOT NULL,
    server TEXT NOT NULL,
    action TEXT NOT NULL,
    target TEXT NOT NULL,
    detail TEXT NOT NULL,
    result TEXT NOT NULL
);
CREATE INDEX actions_server ON actions(server, id);
CREATE TRIGGER actions_no_update BEFORE UPDATE ON actions
BEGIN
    SELECT RAISE(ABORT, 'the action log is insert-only');
END;
CREATE TRIGGER actions_no_delete BEFORE DELETE ON actions
BEGIN
    SELECT RAISE(ABORT, 'the action log is insert-only');
END;

CREATE TABLE bans(
    id INTEGER PRIMARY KEY,
    server TEXT NOT NULL,
    address TEXT NOT NULL,
    reason TEXT NOT NULL,
    banned_by TEXT NOT NULL,
    created INTEGER NOT NULL,
    expires INTEGER,
    source TEXT NOT NULL,
    removed_at INTEGER,
    removed_by TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX bans_active ON bans(server, address) WHERE removed_at IS NULL;
CREATE INDEX bans_due ON bans(expires) WHERE removed_at IS NULL AND expires IS NOT NULL;

CREATE TABLE server_state(
    server TEXT PRIMARY KEY,
    stopped_by_operator INTEGER NOT NULL DEFAULT 0,
    skip_restart_at INTEGER NOT NULL DEFAULT 0
);
)sql";

// API tokens: only a hash of each token is kept. A revoked token keeps its row and its name, so
// the action log's "token:NAME" always means one token.
constexpr const char* kApiTokens = R"sql(
CREATE TABLE api_tokens(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    role TEXT NOT NULL CHECK (role IN ('viewer', 'moderator', 'admin')),
    token_hash TEXT NOT NULL UNIQUE,
    created INTEGER NOT NULL,
    created_by TEXT NOT NULL,
    last_used INTEGER,
    revoked INTEGER
);
)sql";

// Player records. A player is a nick without regard to case; its totals are kept in its row so
// that a list of players never sums sessions. Activity and console times are milliseconds, like
// the live feeds. The open sessions of a server are found through a partial index, the rows
// past their retention through the time indexes.
constexpr const char* kPlayerRecords = R"sql(
CREATE TABLE players(
    id INTEGER PRIMARY KEY,
    nick TEXT NOT NULL UNIQUE COLLATE NOCASE,
    first_seen INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    play_seconds INTEGER NOT NULL DEFAULT 0,
    sessions INTEGER NOT NULL DEFAULT 0,
    kills INTEGER NOT NULL DEFAULT 0,
    deaths INTEGER NOT NULL DEFAULT 0,
    warnings INTEGER NOT NULL DEFAULT 0
);
-- A search scans these instead of the table: by last seen for a part of a nick, by nick for
-- its beginning (measured in docs/panel-records.md).
CREATE INDEX players_last_seen ON players(last_seen, nick);
CREATE INDEX players_nick_seen ON players(nick, last_seen);

CREATE TABLE player_addresses(
    player_id INTEGER NOT NULL REFERENCES players(id),
    address TEXT NOT NULL,
    first_seen INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
    PRIMARY KEY(player_id, address)
) WITHOUT ROWID;
CREATE INDEX player_addresses_address ON player_addresses(address, player_id);

CREATE TABLE play_sessions(
    id INTEGER PRIMARY KEY,
    player_id INTEGER NOT NULL REFERENCES players(id),
    server TEXT NOT NULL,
    address TEXT NOT NULL,
    game_id INTEGER NOT NULL,
    joined INTEGER NOT NULL,
    left INTEGER,
    leave_reason TEXT NOT NULL DEFAULT '',
    kills INTEGER NOT NULL DEFAULT 0,
    deaths INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX play_sessions_player ON play_sessions(player_id, joined);
CREATE INDEX play_sessions_open ON play_sessions(server, game_id) WHERE left IS NULL;
CREATE INDEX play_sessions_left ON play_sessions(left) WHERE left IS NOT NULL;

CREATE TABLE player_notes(
    id INTEGER PRIMARY KEY,
    player_id INTEGER NOT NULL REFERENCES players(id),
    at INTEGER NOT NULL,
    author TEXT NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX player_notes_player ON player_notes(player_id, id);

CREATE TABLE activity(
    id INTEGER PRIMARY KEY,
    server TEXT NOT NULL,
    at INTEGER NOT NULL,
    kind TEXT NOT NULL,
    text TEXT NOT NULL,
    player_id INTEGER
);
CREATE INDEX activity_server ON activity(server, at);
CREATE INDEX activity_player ON activity(player_id, at) WHERE player_id IS NOT NULL;

CREATE TABLE console_lines(
    id INTEGER PRIMARY KEY,
    server TEXT NOT NULL,
    at INTEGER NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX console_lines_server ON console_lines(server, at);

CREATE INDEX actions_server_at ON actions(server, at);
)sql";

// Machine bans: a ban's server may be "*" (every server of the panel, also one attached later).
// A row here says the ban was seen in that server's list, so that a ban missing from a list it
// was once in is known as lifted outside the panel, and one never seen is still to be sent.
// Active records of one server were in line with its list before: they start as applied.
constexpr const char* kBanApplied = R"sql(
CREATE TABLE ban_applied(
    ban_id INTEGER NOT NULL REFERENCES bans(id),
    server TEXT NOT NULL,
    at INTEGER NOT NULL,
    PRIMARY KEY(ban_id, server)
);
CREATE INDEX ban_applied_server ON ban_applied(server);
INSERT INTO ban_applied(ban_id, server, at)
    SELECT id, server, created FROM bans WHERE removed_at IS NULL;
)sql";

// Players online and their pings, once a minute per server, thinned as they age (Samples.cpp).
// A row stands for `span` seconds observed from `at` on; ping columns count player pings under
// 50, 100, 150, 200 and 300 ms and from 300 ms up. The partial indexes hold only the rows a
// thinning tier still has to merge (not on its bucket's start), so the hourly job finds its work
// without reading the rows it thinned before.
constexpr const char* kSamples = R"sql(
CREATE TABLE samples(
    id INTEGER PRIMARY KEY,
    server TEXT NOT NULL,
    at INTEGER NOT NULL,
    span INTEGER NOT NULL,
    players_avg REAL NOT NULL,
    players_max INTEGER NOT NULL,
    p50 INTEGER NOT NULL,
    p100 INTEGER NOT NULL,
    p150 INTEGER NOT NULL,
    p200 INTEGER NOT NULL,
    p300 INTEGER NOT NULL,
    pmore INTEGER NOT NULL
);
CREATE INDEX samples_server ON samples(server, at);
CREATE INDEX samples_at ON samples(at);
CREATE INDEX samples_unmerged_10min ON samples(at) WHERE at % 600 <> 0;
CREATE INDEX samples_unmerged_hour ON samples(at) WHERE at % 3600 <> 0;
)sql";

// Bans of one server that were sent and not yet seen in its list. Kept on disk so that a panel
// killed before the list's reply still gives such a ban its reason, author and expiry once a
// list shows it, instead of a permanent record of unknown origin.
constexpr const char* kBanIntents = R"sql(
CREATE TABLE ban_intents(
    id INTEGER PRIMARY KEY,
    server TEXT NOT NULL,
    address TEXT NOT NULL,
    reason TEXT NOT NULL,
    banned_by TEXT NOT NULL,
    at INTEGER NOT NULL,
    expires INTEGER
);
CREATE INDEX ban_intents_server ON ban_intents(server);
)sql";

constexpr Migration kMigrations[] = {
    {1, kInitial},    {2, kApiTokens}, {3, kPlayerRecords},
    {4, kBanApplied}, {5, kSamples},   {6, kBanIntents},
};

}  // namespace

std::span<const Migration> schemaMigrations() { return kMigrations; }

}  // namespace zevpanel
