/*
 * Tests Sessions over a fresh database holding a moderator and an admin user. A session is made
 * with create(), found again by check() from its token and a time, and listed or ended per user.
 * Time is passed in explicit seconds, so idle and absolute expiry, the once-a-minute refresh of
 * the last-seen time and the pruning of expired rows are traced with exact numbers.
 */
#include "StoreFixture.h"
#include "zevpanel/Sessions.h"
#include "zevpanel/Users.h"

namespace zevpanel::test {
namespace {

constexpr std::int64_t kStart = 1'700'000'000;

class SessionsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        m_ann = insertUser("ann", Role::Moderator);
        m_bob = insertUser("bob", Role::Admin);
    }

    Sessions m_sessions{m_db};
    std::int64_t m_ann = 0;
    std::int64_t m_bob = 0;
};

TEST_F(SessionsTest, CreateGivesRandomTokensAndStoresOnlyTheirHash) {
    const auto first = m_sessions.create(m_ann, kStart, "127.0.0.1", "Browser/1");
    const auto second = m_sessions.create(m_ann, kStart, "127.0.0.1", "Browser/1");
    ASSERT_EQ(first.token.size(), 43u);  // 32 bytes in base64 without padding
    // The token uses only the URL-safe base64 alphabet.
    EXPECT_EQ(first.token.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(first.token, second.token);
    EXPECT_NE(first.info.csrf, second.info.csrf);
    EXPECT_EQ(first.info.csrf.size(), 43u);
    EXPECT_EQ(first.info.user, "ann");
    EXPECT_EQ(first.info.expires, kStart + Sessions::kAbsoluteSeconds);

    Database::Lock lock(m_db.mutex());
    // Binding the plain token to both columns shows it is stored neither as the hash value nor in
    // the csrf column.
    Statement select(m_db, "SELECT count(*) FROM sessions WHERE token_hash = ? OR csrf = ?");
    select.bindText(1, first.token);
    select.bindText(2, first.token);
    ASSERT_EQ(select.step(), Statement::Step::Row);
    EXPECT_EQ(select.columnInt(0), 0);
}

TEST_F(SessionsTest, CheckFindsTheSessionAndRefusesOthers) {
    const auto made = m_sessions.create(m_ann, kStart, "10.0.0.1", "Agent");
    const auto info = m_sessions.check(made.token, kStart + 1);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, made.info.id);
    EXPECT_EQ(info->userId, m_ann);
    EXPECT_EQ(info->role, Role::Moderator);
    EXPECT_EQ(info->csrf, made.info.csrf);
    EXPECT_EQ(info->address, "10.0.0.1");
    // Refused: empty and short strings, the token with one character added, the csrf value used as
    // a token, and a 5000-byte string.
    for (const std::string& bad : {std::string(), std::string("x"), made.token + "A",
                                   made.info.csrf, std::string(5000, 'A')}) {
        EXPECT_FALSE(m_sessions.check(bad, kStart + 1)) << bad.substr(0, 50);
    }
    // Creating for a user id that has no row yields an empty token.
    EXPECT_FALSE(m_sessions.create(999, kStart, "", "").token.size());  // no such user
}

TEST_F(SessionsTest, IdleExpiryAndRefreshAtMostOnceAMinute) {
    const auto made = m_sessions.create(m_ann, kStart, "a", "b");
    // lastSeen is written only once 60 s have passed since the last write: at 59 s it stays at
    // kStart, at 60 s it moves.
    EXPECT_EQ(m_sessions.check(made.token, kStart + 59)->lastSeen, kStart);
    EXPECT_EQ(m_sessions.check(made.token, kStart + 60)->lastSeen, kStart + 60);
    const std::int64_t seen = kStart + 60;
    ASSERT_TRUE(m_sessions.check(made.token, seen + Sessions::kIdleSeconds - 1));
    const std::int64_t seenAgain = seen + Sessions::kIdleSeconds - 1;
    // The check one second before refreshed lastSeen to seenAgain, so the idle limit counts from
    // there; a check exactly kIdleSeconds later is refused.
    EXPECT_FALSE(m_sessions.check(made.token, seenAgain + Sessions::kIdleSeconds));
    // Gone for good, not only refused at that moment.
    EXPECT_FALSE(m_sessions.check(made.token, seenAgain + 1));
    EXPECT_EQ(queryInt("SELECT count(*) FROM sessions"), 0);
}

TEST_F(SessionsTest, AbsoluteExpiryEvenWhenUsedAllTheTime) {
    const auto made = m_sessions.create(m_ann, kStart, "a", "b");
    const std::int64_t end = kStart + Sessions::kAbsoluteSeconds;
    // Checks every 11 hours keep refreshing lastSeen, yet the session still ends exactly
    // kAbsoluteSeconds after creation.
    for (std::int64_t now = kStart; now < end; now += 11 * 3600) {
        ASSERT_TRUE(m_sessions.check(made.token, now)) << now - kStart;
    }
    EXPECT_TRUE(m_sessions.check(made.token, end - 1));
    EXPECT_FALSE(m_sessions.check(made.token, end));
}

TEST_F(SessionsTest, RoleChangeAndRemovalApplyToOpenSessions) {
    const auto made = m_sessions.create(m_ann, kStart, "a", "b");
    Users users(m_db);
    ASSERT_TRUE(users.setRole("ann", Role::Viewer, nullptr));
    // The change of role shows on the next check of a session made before it.
    EXPECT_EQ(m_sessions.check(made.token, kStart + 1)->role, Role::Viewer);
    ASSERT_TRUE(users.remove("ann", nullptr));
    EXPECT_FALSE(m_sessions.check(made.token, kStart + 2));
}

TEST_F(SessionsTest, UsersEndOnlyTheirOwnSessions) {
    const auto ann1 = m_sessions.create(m_ann, kStart, "1", "first");
    const auto ann2 = m_sessions.create(m_ann, kStart + 100, "2", "second");
    const auto bob = m_sessions.create(m_bob, kStart, "3", "bob's");

    const auto list = m_sessions.list(m_ann, kStart + 200);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].agent, "second");
    EXPECT_EQ(list[1].agent, "first");

    // Ending another user's session id returns false and leaves that session working.
    EXPECT_FALSE(m_sessions.end(m_ann, bob.info.id));
    EXPECT_TRUE(m_sessions.check(bob.token, kStart + 200));
    EXPECT_TRUE(m_sessions.end(m_ann, ann1.info.id));
    EXPECT_FALSE(m_sessions.check(ann1.token, kStart + 200));

    m_sessions.endToken(ann2.token);
    EXPECT_FALSE(m_sessions.check(ann2.token, kStart + 200));
    m_sessions.create(m_bob, kStart, "4", "bob's other");
    m_sessions.endAll(m_bob);
    EXPECT_TRUE(m_sessions.list(m_bob, kStart + 200).empty());
}

TEST_F(SessionsTest, ExpiredRowsArePrunedAndLongTextCutAtACharacter) {
    m_sessions.create(m_bob, kStart, "a", "b");
    // "é" is two bytes; 255 of 'x' and then é would split it at byte 256.
    const std::string agent = std::string(255, 'x') + "\xc3\xa9" + "tail";
    // Bob's session, last seen at kStart, is exactly kIdleSeconds old here and is gone after this
    // create, which leaves only Ann's new row.
    const auto made = m_sessions.create(m_ann, kStart + Sessions::kIdleSeconds, "a", agent);
    EXPECT_EQ(queryInt("SELECT count(*) FROM sessions"), 1);
    EXPECT_EQ(made.info.agent, std::string(255, 'x'));
}

}  // namespace
}  // namespace zevpanel::test
