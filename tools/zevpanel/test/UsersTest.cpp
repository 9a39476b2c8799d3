/*
 * Tests user accounts over the store fixture's database. They check that role names parse back to
 * the same role, and that failed parses leave the output alone. They check that bad names and
 * passwords are refused with a readable sentence. They check that name lookups ignore case while
 * passwords do not, and that the last admin cannot be demoted or removed.
 */
#include "StoreFixture.h"
#include "zevpanel/Users.h"

namespace zevpanel::test {
namespace {

class UsersTest : public StoreTest {
protected:
    // Base classes are built before members, so m_db already exists when Users is built over it.
    Users m_users{m_db};
};

TEST(Roles, NamesRoundTripAndOrderGivesRights) {
    for (const Role role : {Role::Viewer, Role::Moderator, Role::Admin}) {
        Role parsed = Role::Viewer;
        ASSERT_TRUE(parseRole(roleName(role), &parsed));
        EXPECT_EQ(parsed, role);
    }
    Role untouched = Role::Moderator;
    // Parsing is exact: wrong case, a trailing space or an empty string all fail.
    for (const auto* bad : {"", "Admin", "root", "admin "}) {
        EXPECT_FALSE(parseRole(bad, &untouched)) << bad;
    }
    EXPECT_EQ(untouched, Role::Moderator);
    EXPECT_TRUE(roleAllows(Role::Admin, Role::Moderator));
    EXPECT_TRUE(roleAllows(Role::Moderator, Role::Moderator));
    EXPECT_FALSE(roleAllows(Role::Viewer, Role::Moderator));
}

// None of these reaches the password hash.
TEST_F(UsersTest, BadInputIsRefusedWithASentence) {
    // This row makes the two duplicate-name cases fail, and "TAKEN" shows the duplicate check
    // ignores case.
    insertUser("taken", Role::Admin);
    struct Case {
        const char* name;
        std::string password;
        const char* sentence;
    };
    // The 33-character name fails while a 32-character one passes below. Passwords of 7 and 257
    // characters fail, so the allowed length is 8 to 256.
    const Case cases[] = {
        {"", "long enough", "A user name is 1 to 32"},
        {"has space", "long enough", "A user name is 1 to 32"},
        {"semi;colon", "long enough", "A user name is 1 to 32"},
        {"\xc3\xa9t\xc3\xa9", "long enough", "A user name is 1 to 32"},
        {"abcdefghijklmnopqrstuvwxyz0123456", "long enough", "A user name is 1 to 32"},
        {"taken", "long enough", "The user name taken is taken."},
        {"TAKEN", "long enough", "The user name TAKEN is taken."},
        {"fine", "seven77", "at least 8"},
        {"fine", std::string(257, 'x'), "at most 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(m_users.add(c.name, Role::Viewer, c.password, 5, &error));
        // The sentence is matched as a substring, since the full error text is longer.
        EXPECT_NE(error.find(c.sentence), std::string::npos) << error;
    }
    // Only the fixture's row remains, so no refused case was stored.
    EXPECT_EQ(m_users.count(), 1);
    EXPECT_TRUE(Users::validName("a.b-c_D9"));
    EXPECT_TRUE(Users::validName(std::string(32, 'n')));
}

TEST_F(UsersTest, VerifyAcceptsOnlyTheRightPassword) {
    std::string error;
    ASSERT_TRUE(m_users.add("Alice", Role::Moderator, "correct horse", 1234, &error)) << error;
    User user;
    // The lowercase lookup finds "Alice", yet the user keeps its stored spelling.
    ASSERT_TRUE(m_users.verify("alice", "correct horse", &user));
    EXPECT_EQ(user.name, "Alice");
    EXPECT_EQ(user.role, Role::Moderator);
    EXPECT_EQ(user.created, 1234);
    // The password compare is case-sensitive, and a null user pointer is allowed.
    EXPECT_FALSE(m_users.verify("Alice", "correct horsE", nullptr));
    EXPECT_FALSE(m_users.verify("nobody", "correct horse", nullptr));

    ASSERT_TRUE(m_users.setPassword("Alice", "battery staple", &error)) << error;
    EXPECT_TRUE(m_users.verify("Alice", "battery staple", nullptr));
    EXPECT_FALSE(m_users.setPassword("nobody", "battery staple", &error));
    EXPECT_EQ(error, "There is no user nobody.");
    // The hash is argon2id, not the password.
    EXPECT_EQ(queryInt("SELECT count(*) FROM users WHERE password_hash LIKE '$argon2id$%'"), 1);
}

TEST_F(UsersTest, LastAdminCannotBeDemotedOrRemoved) {
    insertUser("boss", Role::Admin);
    insertUser("mod", Role::Moderator);
    std::string error;
    // While boss is the only admin, demotion fails, and removal fails even with the name in
    // another case.
    EXPECT_FALSE(m_users.setRole("boss", Role::Moderator, &error));
    EXPECT_EQ(error, "boss is the last admin: make another user admin first.");
    EXPECT_FALSE(m_users.remove("BOSS", &error));
    EXPECT_EQ(m_users.find("boss")->role, Role::Admin);

    ASSERT_TRUE(m_users.setRole("mod", Role::Admin, &error)) << error;
    // With mod promoted, boss is no longer the last admin, and mod now becomes the protected one.
    EXPECT_TRUE(m_users.setRole("boss", Role::Viewer, &error)) << error;
    EXPECT_FALSE(m_users.remove("mod", &error));
    EXPECT_TRUE(m_users.remove("boss", &error)) << error;
    EXPECT_FALSE(m_users.remove("boss", &error));
    EXPECT_EQ(error, "There is no user boss.");
    EXPECT_FALSE(m_users.setRole("ghost", Role::Admin, &error));

    const auto users = m_users.list();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "mod");
    EXPECT_EQ(m_users.findId(users[0].id)->name, "mod");
}

}  // namespace
}  // namespace zevpanel::test
