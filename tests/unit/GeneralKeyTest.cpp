#include <gtest/gtest.h>

#include <cstring>

#include "UnitSupport.h"
#include "net/GeneralKey.h"

namespace {

class GeneralKeyTest : public CoreTest {};

}  // namespace

TEST_F(GeneralKeyTest, BuiltInRecordGivesTheKnownKey) {
    unsigned char key[kGeneralKeySize];
    ASSERT_EQ(loadGeneralKey(currentSettings(), key), GeneralKeyStatus::kOk);
    // With no GeneralKey setting, the built-in record yields exactly these 16 bytes.
    EXPECT_EQ(0, std::memcmp(key, "ZevServerGenKey1", 16));
}

TEST_F(GeneralKeyTest, SettingOverridesTheRecord) {
    struct Case {
        const char* value;
        GeneralKeyStatus status;
    };
    // The value must be exactly 32 hex digits, in either case, as "0e" and "FF" show. Thirty or 34
    // digits, a non-hex 'G' or an empty value all give kBadSetting.
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0eFF", GeneralKeyStatus::kOk},
        {"000102030405060708090a0b0c0d0e", GeneralKeyStatus::kBadSetting},
        {"000102030405060708090a0b0c0d0eFF00", GeneralKeyStatus::kBadSetting},
        {"000102030405060708090a0b0c0d0eFG", GeneralKeyStatus::kBadSetting},
        {"", GeneralKeyStatus::kBadSetting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setConf("GeneralKey", c.value);
        unsigned char key[kGeneralKeySize] = {};
        ASSERT_EQ(loadGeneralKey(currentSettings(), key), c.status);
        // The digits are taken in pairs in order, so "0e" becomes key[14] and the final "FF"
        // key[15].
        if (c.status == GeneralKeyStatus::kOk) {
            EXPECT_EQ(key[0], 0x00);
            EXPECT_EQ(key[14], 0x0E);
            EXPECT_EQ(key[15], 0xFF);
        }
    }
}

TEST(Deobfuscate, RoundTripsAndChecksTheChecksum) {
    for (unsigned char offset : {0x00, 0x5D, 0xC8, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(offset));
        const char* text = "Any text, \x7F and \xE9 too";
        unsigned char record[64];
        std::size_t size = obfuscateString(text, offset, record, sizeof(record));
        // A record is always 7 bytes longer than its text. The bytes 0x7F and 0xE9 must come back
        // unchanged.
        ASSERT_EQ(size, std::strlen(text) + 7);
        char out[255];
        ASSERT_NE(deobfuscateString(record, size, out), nullptr);
        EXPECT_STREQ(out, text);

        // Flipping one bit of byte 6 must fail the check, and so must dropping the record's last
        // byte.
        record[6] ^= 0x01;
        EXPECT_EQ(deobfuscateString(record, size, out), nullptr);
        EXPECT_EQ(deobfuscateString(record, size - 1, out), nullptr) << "record cut short";
    }
    // A record whose first byte is 0x80 and whose other bytes are zero is refused.
    unsigned char negative[8] = {0x80};
    char out[255];
    EXPECT_EQ(deobfuscateString(negative, sizeof(negative), out), nullptr);
}
