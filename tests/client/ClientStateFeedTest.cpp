/*
 * Checks the state feed codec against records built byte by byte. decodeStateFeed reads code 10, a
 * player id and one state record, while decodeStateRecord and encodeStateRecord read and write
 * that record for a given client type. A record starts with a selector byte, may carry a float
 * heading, then steps over tagged values whose sizes depend on the client type. The position
 * follows tag 1 on foot, 0x0E for a GTA3 driver or 0x0D for a GTA:VC driver. The cases pin which
 * tag each type reads as position and what happens when bytes run out.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "client/StateFeed.h"
#include "net/Protocol.h"

using namespace zevclient;

namespace {

constexpr int kGta3 = protocol::kClientGta3;
constexpr int kVice = protocol::kClientGtaVc;

// The four little-endian bytes of a float, written out by hand.
Bytes f(float value) {
    // bit_cast keeps the float's bits unchanged, and shifting them out lowest first gives
    // little-endian order whatever the host's byte order is.
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
            static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Twelve bytes holding three floats that are exact in binary, so the decoded values can be
// compared with ==.
const Bytes kPosition = cat({f(-1200.5f), f(350.25f), f(12.0f)});

}  // namespace

TEST(StateFeed, TheLevelTwoFeedOfBothClientTypes) {
    struct Case {
        const char* what;
        int clientType;
        Bytes datagram;
        bool hasPosition;
        bool hasHeading;
        int vehicle;
        bool passenger;
    };
    // The selector after the id picks the form: 0 is on foot and 5 is driving vehicle 5. 105 and
    // 200 are passengers of vehicles 5 and 100, whose datagrams stop after the selector.
    const Case cases[] = {
        // On foot the admin gets the compact form without its trailing tagged values: 20 bytes
        // for both client types.
        {"GTA3 on foot", kGta3, cat({{10, 3, 0x00}, f(1.5f), {0x01}, kPosition}), true, true, 0,
         false},
        {"VC on foot", kVice, cat({{10, 3, 0x00}, f(1.5f), {0x01}, kPosition}), true, true, 0,
         false},
        // The whole compact form, as a game client gets it, reads the same.
        {"GTA3 on foot, whole", kGta3, cat({{10, 3, 0x00}, f(1.5f), {0x01}, kPosition, {2, 0xFF}}),
         true, true, 0, false},
        {"VC on foot, whole", kVice, cat({{10, 3, 0x00}, f(1.5f), {0x01}, kPosition, {2, 5, 3, 7}}),
         true, true, 0, false},
        {"GTA3 driver of 5", kGta3, cat({{10, 3, 5}, f(1.5f), {0x0E}, kPosition}), true, true, 5,
         false},
        {"VC driver of 5", kVice, cat({{10, 3, 5}, f(1.5f), {0x0D}, kPosition}), true, true, 5,
         false},
        // Each type's vehicle tag is the other's skipped vector: no position.
        {"GTA3 with VC's vehicle tag", kGta3, cat({{10, 3, 5}, f(1.5f), {0x0D}, kPosition}), false,
         true, 5, false},
        {"VC with GTA3's vehicle tag", kVice, cat({{10, 3, 5}, f(1.5f), {0x0E}, kPosition}), false,
         true, 5, false},
        {"passenger of 5", kGta3, {10, 3, 105}, false, false, 5, true},
        {"passenger of 100", kVice, {10, 3, 200}, false, false, 100, true},
        {"selector 230: no heading, tags from offset 1", kGta3,
         cat({{10, 3, 230, 0x01}, kPosition}), true, false, 0, false},
        {"a lone last byte is no tag", kGta3, {10, 3, 0xC9, 0x01}, false, false, 0, false},
        {"a position cut short is ignored", kVice,
         cat({{10, 3, 0x00}, f(1.5f), {0x01}, f(1.0f), f(2.0f)}), false, true, 0, false},
        {"a heading cut short", kGta3, {10, 3, 0x00, 1, 2}, false, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int id = -1;
        PlayerPlace place;
        // Every case decodes successfully; a malformed tail only clears hasPosition or hasHeading.
        ASSERT_TRUE(
            decodeStateFeed(c.datagram.data(), c.datagram.size(), c.clientType, &id, &place));
        EXPECT_EQ(id, 3);
        EXPECT_EQ(place.hasPosition, c.hasPosition);
        EXPECT_EQ(place.hasHeading, c.hasHeading);
        EXPECT_EQ(place.vehicle, c.vehicle);
        EXPECT_EQ(place.passenger, c.passenger);
        // Position and heading are compared only when their flags say they were read.
        if (c.hasPosition) {
            EXPECT_EQ(place.x, -1200.5f);
            EXPECT_EQ(place.y, 350.25f);
            EXPECT_EQ(place.z, 12.0f);
        }
        if (c.hasHeading) {
            EXPECT_EQ(place.heading, 1.5f);
        }
    }
}

TEST(StateFeed, TagsAreSteppedOverByTheirClientTypesSizes) {
    // Tag 7 carries 4 bytes from GTA3 and 1 from GTA:VC; tag 16 one byte; 0 and 17+ none.
    const Bytes gta3 = cat({{0x00}, f(0.0f), {16, 9, 0, 200, 7, 1, 1, 1, 1, 0x01}, kPosition});
    const Bytes vice = cat({{0x00}, f(0.0f), {7, 9, 8, 4, 15, 9, 0, 200, 0x01}, kPosition});
    PlayerPlace place;
    ASSERT_TRUE(decodeStateRecord(gta3.data(), gta3.size(), kGta3, &place));
    EXPECT_TRUE(place.hasPosition);
    EXPECT_EQ(place.y, 350.25f);
    ASSERT_TRUE(decodeStateRecord(vice.data(), vice.size(), kVice, &place));
    EXPECT_TRUE(place.hasPosition);
    EXPECT_EQ(place.y, 350.25f);
    // Read with the other table, the walk loses its way: tag 7's second byte becomes tag 1.
    ASSERT_TRUE(decodeStateRecord(gta3.data(), gta3.size(), kVice, &place));
    EXPECT_NE(place.y, 350.25f);
}

TEST(StateFeed, NotAFeedDatagram) {
    const Bytes good = cat({{10, 3, 0x00}, f(1.5f), {0x01}, kPosition});
    const Bytes other{11, 3, 0};
    const Bytes shortOne{10, 3};
    int id = 0;
    PlayerPlace place;
    // Client types 0 and 3 are neither of the two known types, so the same valid bytes are
    // refused.
    EXPECT_FALSE(decodeStateFeed(good.data(), good.size(), 0, &id, &place));
    EXPECT_FALSE(decodeStateFeed(good.data(), good.size(), 3, &id, &place));
    // Code 11 is a different datagram, and two bytes end before the selector.
    EXPECT_FALSE(decodeStateFeed(other.data(), other.size(), kGta3, &id, &place));
    EXPECT_FALSE(decodeStateFeed(shortOne.data(), shortOne.size(), kGta3, &id, &place));
}

TEST(StateFeed, TheRecordAGameClientSends) {
    PlayerPlace foot;
    foot.heading = 1.5f;
    foot.x = -1200.5f;
    foot.y = 350.25f;
    foot.z = 12.0f;
    // On foot: selector 0, heading, tag 1 and the position, tag 2 and its byte (20 bytes).
    EXPECT_EQ(encodeStateRecord(kGta3, foot), cat({{0x00}, f(1.5f), {0x01}, kPosition, {2, 0}}));
    // On foot, both client types produce the same record.
    EXPECT_EQ(encodeStateRecord(kVice, foot), encodeStateRecord(kGta3, foot));
    PlayerPlace driver = foot;
    driver.vehicle = 12;
    EXPECT_EQ(encodeStateRecord(kGta3, driver), cat({{12}, f(1.5f), {0x0E}, kPosition}));
    EXPECT_EQ(encodeStateRecord(kVice, driver), cat({{12}, f(1.5f), {0x0D}, kPosition}));
    driver.passenger = true;
    // A passenger record is the single selector byte, 100 plus the vehicle: 112 for vehicle 12.
    EXPECT_EQ(encodeStateRecord(kVice, driver), Bytes{112});
    // An unknown client type gives no bytes at all.
    EXPECT_TRUE(encodeStateRecord(0, foot).empty());
}
