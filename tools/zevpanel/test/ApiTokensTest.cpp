/*
 * Exercises API tokens kept in the shared test database. Create returns a zevp_ prefixed text,
 * verify maps that text back to its record and stamps its last use, revoke ends it at once, and
 * list reports each token with its times. Names are checked for form and matched without regard to
 * case. The secret part of a text never appears in the database files, yet verify still accepts it
 * after a reopen.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "StoreFixture.h"
#include "zevpanel/ApiTokens.h"

namespace zevpanel::test {
namespace {

class ApiTokensTest : public StoreTest {
protected:
    ApiTokens m_tokens{m_db};
};

TEST_F(ApiTokensTest, CreateVerifyRevokeAndList) {
    std::string error;
    const std::string text = m_tokens.create("Bot", Role::Moderator, "boss", 1000, &error);
    ASSERT_FALSE(text.empty()) << error;
    EXPECT_EQ(text.rfind("zevp_", 0), 0u);
    EXPECT_TRUE(ApiTokens::wellFormed(text));
    EXPECT_NE(m_tokens.create("other", Role::Viewer, "boss", 1000, &error), text);

    const auto token = m_tokens.verify(text, 1010);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->name, "Bot");
    EXPECT_EQ(token->role, Role::Moderator);
    EXPECT_EQ(token->lastUsed, 1010);

    // One character off, the prefix alone, or another length: no token.
    std::string altered = text;
    // Sets the last character to one that differs from it whatever it was, so the altered text
    // always differs from the real one.
    altered.back() = altered.back() == 'A' ? 'B' : 'A';
    for (const auto& wrong : {altered, std::string("zevp_"), text + "A", text.substr(5)}) {
        EXPECT_FALSE(m_tokens.verify(wrong, 1010)) << wrong;
    }

    // Bot already exists, so bot counts as the same name; revoke below finds it as BOT too.
    EXPECT_TRUE(m_tokens.create("bot", Role::Admin, "boss", 1000, &error).empty());
    EXPECT_EQ(error, "The token name bot is taken.");

    ASSERT_TRUE(m_tokens.revoke("BOT", 1020, &error)) << error;
    EXPECT_FALSE(m_tokens.verify(text, 1021)) << "a revoked token fails at once";
    EXPECT_FALSE(m_tokens.revoke("Bot", 1030, &error));
    EXPECT_EQ(error, "The token Bot is revoked already.");
    EXPECT_FALSE(m_tokens.revoke("ghost", 1030, &error));
    EXPECT_EQ(error, "There is no token ghost.");

    const auto tokens = m_tokens.list();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].name, "Bot");
    EXPECT_EQ(tokens[0].createdBy, "boss");
    EXPECT_EQ(tokens[0].created, 1000);
    EXPECT_EQ(tokens[0].lastUsed, 1010);
    EXPECT_EQ(tokens[0].revoked, 1020);
    EXPECT_EQ(tokens[1].name, "other");
    EXPECT_EQ(tokens[1].lastUsed, 0);
    EXPECT_EQ(tokens[1].revoked, 0);
}

TEST_F(ApiTokensTest, BadNamesAreRefused) {
    for (const std::string& name :
         {std::string(), std::string("has space"), std::string("token:x"), std::string(33, 'a')}) {
        std::string error;
        EXPECT_TRUE(m_tokens.create(name, Role::Viewer, "boss", 1, &error).empty()) << name;
        EXPECT_EQ(error.rfind("A token name is 1 to 32", 0), 0u) << error;
    }
}

// Each call would otherwise write the database.
TEST_F(ApiTokensTest, LastUsedIsWrittenAtMostOnceAMinute) {
    const std::string text = m_tokens.create("bot", Role::Viewer, "boss", 0, nullptr);
    // The uses at 100 and 159 are 59 seconds apart, so the stored time stays 100. At 160 a full
    // minute has passed, and the time moves.
    ASSERT_EQ(m_tokens.verify(text, 100)->lastUsed, 100);
    EXPECT_EQ(m_tokens.verify(text, 159)->lastUsed, 100);
    EXPECT_EQ(m_tokens.verify(text, 160)->lastUsed, 160);
}

TEST_F(ApiTokensTest, TheFilesHoldOnlyTheHash) {
    const std::string text = m_tokens.create("bot", Role::Admin, "boss", 0, nullptr);
    ASSERT_FALSE(text.empty());
    // Drops the five-character zevp_ prefix, leaving the part that must not be stored as it is.
    const std::string secret = text.substr(5);
    // Closes first, so the whole store sits in the files that the scan below reads.
    m_db.close();
    int files = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(dbPath()).parent_path())) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str().find(secret), std::string::npos) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 1);
    std::string error;
    ASSERT_TRUE(m_db.open(dbPath(), &error)) << error;
    EXPECT_TRUE(m_tokens.verify(text, 1)) << "the hash alone is enough to check it";
}

}  // namespace
}  // namespace zevpanel::test
