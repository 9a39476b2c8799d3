/*
 * Issues and checks login sessions kept in the sessions table. create() makes a random token,
 * stores only its hash beside a second random token for CSRF, and hands the plain token back once;
 * check() and endToken() hash whatever token they are given and find the row by that hash. Every
 * read joins users, so the name and role are the ones stored now. A session ends at the earlier of
 * its absolute and idle ends: check() and list() leave out rows past either end, and prune(), run
 * on each create(), deletes them along with a user's surplus rows.
 */
#include "zevpanel/Sessions.h"

#include <sodium.h>

#include <string_view>

namespace zevpanel {

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMaxAddressLength = 64;
constexpr std::size_t kMaxAgentLength = 256;
// A token this long is not one of ours; refuse it before hashing.
constexpr std::size_t kMaxTokenLength = 128;

// 32 random bytes become 43 URL-safe characters; the encoded length counts the terminating NUL
// that sodium_bin2base64 writes, so the array converts to a string directly.
std::string randomToken() {
    unsigned char bytes[kTokenBytes];
    randombytes_buf(bytes, sizeof bytes);
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    char text[sodium_base64_ENCODED_LEN(kTokenBytes, variant)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, variant);
    return text;
}

// Unkeyed crypto_generichash at its default size, as lowercase hex; one token always gives one
// hash, which is what the lookups by token_hash rely on.
std::string tokenHash(const std::string& token) {
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    char hex[crypto_generichash_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

// Cut to at most `limit` bytes without splitting a UTF-8 sequence, so the text stays valid for
// the JSON of the sessions page.
std::string cutText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[end] exists because the text is longer than the limit; if it is a continuation byte,
    // the cut would split a sequence, so the loop steps back to that sequence's lead byte and
    // drops the whole sequence. Example: a 2-byte character at 0..1 with a limit of 1 leaves an
    // empty string.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// The column order matches the indexes readSession() reads; the trailing space lets a WHERE clause
// be appended.
constexpr const char* kSessionSelect =
    "SELECT s.id, s.user_id, u.name, u.role, s.csrf, s.created, s.last_seen, s.expires, "
    "s.address, s.agent FROM sessions s JOIN users u ON u.id = s.user_id ";

SessionInfo readSession(Statement& statement) {
    SessionInfo info;
    info.id = statement.columnInt(0);
    info.userId = statement.columnInt(1);
    info.user = statement.columnText(2);
    // A role string parseRole() does not accept reads as Viewer rather than failing the read.
    if (!parseRole(statement.columnText(3), &info.role)) info.role = Role::Viewer;
    info.csrf = statement.columnText(4);
    info.created = statement.columnInt(5);
    info.lastSeen = statement.columnInt(6);
    info.expires = statement.columnInt(7);
    info.address = statement.columnText(8);
    info.agent = statement.columnText(9);
    return info;
}

// Both ends are inclusive: with a lastSeen of 1000, the session has expired at 1000 + 43200
// exactly.
bool expired(const SessionInfo& info, std::int64_t now) {
    return now >= info.expires || now >= info.lastSeen + Sessions::kIdleSeconds;
}

}  // namespace

Sessions::Sessions(Database& db) : m_db(db) {}

// The insert, the prune and the read-back share one transaction, and the token is set only after
// the commit succeeds, so an empty token means nothing was saved. The prune runs after the insert;
// the new row has last_seen = now, so it ranks among the user's most recent sessions and survives
// the per-user limit.
NewSession Sessions::create(std::int64_t userId, std::int64_t now, const std::string& address,
                            const std::string& agent) {
    NewSession session;
    const std::string token = randomToken();
    Transaction transaction(m_db);
    if (!transaction.ok()) return session;
    Statement insert(m_db,
                     "INSERT INTO sessions(user_id, token_hash, csrf, created, last_seen, "
                     "expires, address, agent) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bindInt(1, userId);
    insert.bindText(2, tokenHash(token));
    insert.bindText(3, randomToken());
    insert.bindInt(4, now);
    insert.bindInt(5, now);
    insert.bindInt(6, now + kAbsoluteSeconds);
    insert.bindText(7, cutText(address, kMaxAddressLength));
    insert.bindText(8, cutText(agent, kMaxAgentLength));
    if (!insert.run()) return session;
    prune(userId, now);
    // Reading the row back by its hash gives the new id and the user's name and role from the
    // join.
    Statement select(m_db, (std::string(kSessionSelect) + "WHERE s.token_hash = ?").c_str());
    select.bindText(1, tokenHash(token));
    if (select.step() != Statement::Step::Row) return session;
    session.info = readSession(select);
    if (transaction.commit()) session.token = token;
    return session;
}

void Sessions::prune(std::int64_t userId, std::int64_t now) {
    // The same inclusive bounds as expired(), so a row check() would refuse is deleted here.
    Statement expiredRows(m_db, "DELETE FROM sessions WHERE expires <= ? OR last_seen <= ?");
    expiredRows.bindInt(1, now);
    expiredRows.bindInt(2, now - kIdleSeconds);
    expiredRows.run();
    // ?1 is used twice; the newest kMaxPerUser rows by last_seen, ties broken by the higher id,
    // are kept.
    Statement surplus(m_db,
                      "DELETE FROM sessions WHERE user_id = ?1 AND id NOT IN (SELECT id FROM "
                      "sessions WHERE user_id = ?1 ORDER BY last_seen DESC, id DESC LIMIT ?2)");
    surplus.bindInt(1, userId);
    surplus.bindInt(2, kMaxPerUser);
    surplus.run();
}

// The length check comes before any hashing or locking. An expired row is deleted as soon as it is
// seen.
std::optional<SessionInfo> Sessions::check(const std::string& token, std::int64_t now) {
    if (token.empty() || token.size() > kMaxTokenLength) return std::nullopt;
    const std::string hash = tokenHash(token);
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, (std::string(kSessionSelect) + "WHERE s.token_hash = ?").c_str());
    select.bindText(1, hash);
    if (select.step() != Statement::Step::Row) return std::nullopt;
    SessionInfo info = readSession(select);
    if (expired(info, now)) {
        Statement remove(m_db, "DELETE FROM sessions WHERE id = ?");
        remove.bindInt(1, info.id);
        remove.run();
        return std::nullopt;
    }
    // Example: with lastSeen 1000, a check at 1059 writes nothing and one at 1060 writes. The
    // stored value can lag by up to 59 seconds, so the idle end may come that much earlier than 12
    // hours after the true last use.
    if (now - info.lastSeen >= kRefreshSeconds) {
        Statement touch(m_db, "UPDATE sessions SET last_seen = ? WHERE id = ?");
        touch.bindInt(1, now);
        touch.bindInt(2, info.id);
        // The returned lastSeen changes only if the write succeeded, so it matches what is stored.
        if (touch.run()) info.lastSeen = now;
    }
    return info;
}

// Expired rows are skipped here but not deleted.
std::vector<SessionInfo> Sessions::list(std::int64_t userId, std::int64_t now) {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, (std::string(kSessionSelect) +
                            "WHERE s.user_id = ? ORDER BY s.last_seen DESC, s.id DESC")
                               .c_str());
    select.bindInt(1, userId);
    std::vector<SessionInfo> sessions;
    while (select.step() == Statement::Step::Row) {
        SessionInfo info = readSession(select);
        if (!expired(info, now)) sessions.push_back(std::move(info));
    }
    return sessions;
}

// The user_id condition keeps a user from ending another user's session; changes() tells a deleted
// row from no matching row.
bool Sessions::end(std::int64_t userId, std::int64_t sessionId) {
    Database::Lock lock(m_db.mutex());
    Statement remove(m_db, "DELETE FROM sessions WHERE id = ? AND user_id = ?");
    remove.bindInt(1, sessionId);
    remove.bindInt(2, userId);
    return remove.run() && remove.changes() > 0;
}

void Sessions::endAll(std::int64_t userId) {
    Database::Lock lock(m_db.mutex());
    Statement remove(m_db, "DELETE FROM sessions WHERE user_id = ?");
    remove.bindInt(1, userId);
    remove.run();
}

void Sessions::endToken(const std::string& token) {
    if (token.empty() || token.size() > kMaxTokenLength) return;
    const std::string hash = tokenHash(token);
    Database::Lock lock(m_db.mutex());
    Statement remove(m_db, "DELETE FROM sessions WHERE token_hash = ?");
    remove.bindText(1, hash);
    remove.run();
}

}  // namespace zevpanel
