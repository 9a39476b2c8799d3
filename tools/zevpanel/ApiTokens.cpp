/*
 * Issues, checks, revokes and lists API tokens kept in the api_tokens table, which stores only an
 * unkeyed BLAKE2b hex hash of each token's text. create() draws random bytes, encodes them behind
 * the prefix, stores the hash and hands back the text, which nothing can read back later. verify()
 * first checks the text's form, then hashes it and finds the row by that hash, refusing a revoked
 * one and refreshing last_used now and then. readToken() reads the columns by position, so
 * kColumns and verify's select must keep that column order.
 */
#include "zevpanel/ApiTokens.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cstring>

#include "zevpanel/Users.h"

namespace zevpanel {

namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
// sodium_base64_ENCODED_LEN counts the terminating NUL, hence the minus one: 32 bytes without
// padding encode to 43 characters, so a whole token is 5 + 43 = 48 characters.
constexpr std::size_t kSecretLength = sodium_base64_ENCODED_LEN(kSecretBytes, kVariant) - 1;

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// The whole text is hashed, prefix included, to crypto_generichash_BYTES (32) bytes and returned
// as 64 lowercase hex characters; create and verify must hash alike for the lookup to match.
std::string tokenHash(const std::string& text) {
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), nullptr, 0);
    char hex[crypto_generichash_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

constexpr const char* kColumns =
    "SELECT id, name, role, created, created_by, last_used, revoked FROM api_tokens ";

// Reads columns 0 to 6 in kColumns order; verify's query appends token_hash as column 7, so these
// positions still fit it.
ApiToken readToken(Statement& statement) {
    ApiToken token;
    token.id = statement.columnInt(0);
    token.name = statement.columnText(1);
    // A role the schema's check would refuse cannot be there; were it, least rights is safest.
    if (!parseRole(statement.columnText(2), &token.role)) token.role = Role::Viewer;
    token.created = statement.columnInt(3);
    token.createdBy = statement.columnText(4);
    token.lastUsed = statement.columnInt(5);
    token.revoked = statement.columnInt(6);
    return token;
}

}  // namespace

ApiTokens::ApiTokens(Database& db) : m_db(db) {}

// A cheap gate before any hashing or locking: exact length, the prefix, then only URL-safe base64
// characters. Example: the prefix and 43 such characters pass; 42 characters, or a '+' or '/',
// fail.
bool ApiTokens::wellFormed(const std::string& text) {
    const std::size_t prefix = std::strlen(kPrefix);
    if (text.size() != prefix + kSecretLength || text.compare(0, prefix, kPrefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string ApiTokens::create(const std::string& name, Role role, const std::string& createdBy,
                              std::int64_t now, std::string* error) {
    // Token names follow the same rule as user names.
    if (!Users::validName(name)) {
        setError(error, "A token name is 1 to 32 letters, digits, '_', '.' or '-'.");
        return "";
    }
    unsigned char secret[kSecretBytes];
    randombytes_buf(secret, sizeof secret);
    char encoded[kSecretLength + 1];
    sodium_bin2base64(encoded, sizeof encoded, secret, sizeof secret, kVariant);
    // The raw bytes are wiped once encoded; only the text and its hash remain.
    sodium_memzero(secret, sizeof secret);
    const std::string text = std::string(kPrefix) + encoded;

    // The lock covers only the insert, after the secret is made.
    Database::Lock lock(m_db.mutex());
    Statement insert(m_db,
                     "INSERT INTO api_tokens(name, role, token_hash, created, created_by) "
                     "VALUES(?, ?, ?, ?, ?)");
    insert.bindText(1, name);
    insert.bindText(2, roleName(role));
    insert.bindText(3, tokenHash(text));
    insert.bindInt(4, now);
    insert.bindText(5, createdBy);
    if (insert.run()) return text;
    // A unique-constraint failure is reported as a taken name; revoked tokens keep their rows, so
    // their names count too.
    if (insert.errorCode() == SQLITE_CONSTRAINT_UNIQUE) {
        setError(error, "The token name " + name + " is taken.");
    } else {
        setError(error, "The token could not be saved: " + m_db.lastError() + ".");
    }
    return "";
}

std::optional<ApiToken> ApiTokens::verify(const std::string& text, std::int64_t now) {
    // Malformed text is refused before any lock or query.
    if (!wellFormed(text)) return std::nullopt;
    const std::string hash = tokenHash(text);
    Database::Lock lock(m_db.mutex());
    Statement select(m_db,
                     "SELECT id, name, role, created, created_by, last_used, revoked, token_hash "
                     "FROM api_tokens WHERE token_hash = ?");
    select.bindText(1, hash);
    if (select.step() != Statement::Step::Row) return std::nullopt;
    // The lookup found the row by its hash; comparing again in constant time keeps any
    // difference in the index's comparison out of the answer's timing.
    const std::string stored = select.columnText(7);
    if (stored.size() != hash.size() ||
        sodium_memcmp(stored.data(), hash.data(), hash.size()) != 0) {
        return std::nullopt;
    }
    ApiToken token = readToken(select);
    // A revoked token is still found by its hash, so it must be refused here.
    if (token.revoked != 0) return std::nullopt;
    // Example: lastUsed 1000 and now 1059 writes nothing; now 1060 writes. A never-used token (0)
    // is written on its first check, and a failed write keeps the stored value but still returns
    // the token.
    if (now - token.lastUsed >= kRefreshSeconds) {
        Statement touch(m_db, "UPDATE api_tokens SET last_used = ? WHERE id = ?");
        touch.bindInt(1, now);
        touch.bindInt(2, token.id);
        if (touch.run()) token.lastUsed = now;
    }
    return token;
}

bool ApiTokens::revoke(const std::string& name, std::int64_t now, std::string* error) {
    Database::Lock lock(m_db.mutex());
    // Only a row not yet revoked changes, so the first revocation's time is kept.
    Statement update(m_db, "UPDATE api_tokens SET revoked = ? WHERE name = ? AND revoked IS NULL");
    update.bindInt(1, now);
    update.bindText(2, name);
    if (!update.run()) {
        setError(error, "The token could not be revoked: " + m_db.lastError() + ".");
        return false;
    }
    // No change means either no such name or one revoked already; the count below tells which for
    // the message.
    if (update.changes() == 1) return true;
    Statement select(m_db, "SELECT count(*) FROM api_tokens WHERE name = ?");
    select.bindText(1, name);
    const bool exists = select.step() == Statement::Step::Row && select.columnInt(0) > 0;
    setError(error, exists ? "The token " + name + " is revoked already."
                           : "There is no token " + name + ".");
    return false;
}

std::vector<ApiToken> ApiTokens::list() {
    Database::Lock lock(m_db.mutex());
    // kColumns ends in a space, so the ORDER BY joins it cleanly.
    Statement select(m_db, (std::string(kColumns) + "ORDER BY name").c_str());
    std::vector<ApiToken> tokens;
    while (select.step() == Statement::Step::Row) tokens.push_back(readToken(select));
    return tokens;
}

}  // namespace zevpanel
