/*
 * Checks the little-endian writer and reader for datagram bytes: the exact layout of each field
 * kind, a round trip through both, how text fields end, and the error state. Once one read or
 * write does not fit, every later one does nothing and reads give zero or empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/ByteReader.h"
#include "net/ByteWriter.h"

TEST(ByteWriter, WritesLittleEndianAndRoundTrips) {
    unsigned char buffer[32];
    ByteWriter writer(buffer, sizeof(buffer));
    writer.u8(0xAB);
    writer.i16(-2);
    writer.u32(0x5A17C3E9);
    writer.f32(300.0f);
    writer.field("abc", 5);
    ASSERT_TRUE(writer.ok());
    // 1 + 2 + 4 + 4 + 5 makes 16 bytes; the text field is padded with NULs to its fixed length of
    // 5.
    ASSERT_EQ(writer.size(), 16u);
    // As worked bytes, -2 as int16 is 0xFFFE, written FE FF, and 300.0f has the bit pattern
    // 0x43960000, written 00 00 96 43.
    const unsigned char expected[] = {0xAB, 0xFE, 0xFF, 0xE9, 0xC3, 0x17, 0x5A, 0x00,
                                      0x00, 0x96, 0x43, 'a',  'b',  'c',  0,    0};
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof(expected)));

    ByteReader reader(buffer, writer.size());
    EXPECT_EQ(reader.u8(), 0xAB);
    EXPECT_EQ(reader.i16(), -2);
    EXPECT_EQ(reader.u32(), 0x5A17C3E9u);
    EXPECT_EQ(reader.f32(), 300.0f);
    // Five bytes remain because the text field was not read back.
    EXPECT_EQ(reader.remaining(), 5u);
    EXPECT_TRUE(reader.ok());
}

TEST(ByteReader, ShortReadIsStickyAndReadsNothing) {
    const unsigned char data[] = {1, 2, 3};
    ByteReader reader(data, sizeof(data));
    EXPECT_EQ(reader.u16(), 0x0201);
    // A read that does not fit consumes nothing and returns zero.
    EXPECT_EQ(reader.u32(), 0u);  // only one byte left
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.u8(), 0);  // the error sticks even though a byte is left
    // The position stays 2, since neither the failed read nor the ones after it moved it.
    EXPECT_EQ(reader.position(), 2u);
    unsigned char out[2] = {9, 9};
    // In the error state bytes fills the output with zeros rather than leaving it as it was.
    reader.bytes(out, 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

TEST(ByteWriter, OverflowWritesNothingAndSticks) {
    unsigned char buffer[4] = {7, 7, 7, 7};
    ByteWriter writer(buffer, 3);
    writer.u16(0x0102);
    // Two bytes at offset 2 of a 3-byte limit do not fit, so none of them is written and buffer[2]
    // keeps its 7.
    writer.u16(0x0304);  // does not fit
    writer.u8(5);        // would fit, but the error sticks
    EXPECT_FALSE(writer.ok());
    EXPECT_EQ(writer.size(), 2u);
    EXPECT_EQ(buffer[2], 7);
    writer.field("long text", 8);
    // buffer[3] lies outside the writer's 3 bytes; its staying 7 shows the failed field wrote
    // nothing at all.
    EXPECT_EQ(buffer[3], 7);
}

// text(max) returns at most max characters and stops at a NUL, consuming it only when it comes
// before the limit, so with limit 3 the reader stops at 3 and the NUL is left unread.
TEST(ByteReader, TextFieldsEndAtANulTheLimitOrTheEnd) {
    const std::string data("abc\0def", 7);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t maxLength;
        std::string text;
        std::size_t after;  // the position the reader moves to
    };
    const Case cases[] = {
        {"up to the NUL, which is read too", 7, 32, "abc", 4},
        {"cut by the limit, nothing more read", 7, 1, "a", 1},
        {"a NUL just past the limit is left", 7, 3, "abc", 3},
        {"cut by the end", 2, 32, "ab", 2},
        {"nothing left", 0, 32, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteReader reader(bytes, c.size);
        EXPECT_EQ(reader.text(c.maxLength), c.text);
        EXPECT_EQ(reader.position(), c.after);
        EXPECT_TRUE(reader.ok());
    }
    ByteReader second(bytes, data.size());
    second.text(32);
    // The first call consumed the NUL, so the second starts at "def" and ends where the data ends.
    EXPECT_EQ(second.text(32), "def");

    ByteReader failed(bytes, 2);
    failed.u32();
    // In the error state text returns empty without reading.
    EXPECT_EQ(failed.text(32), "");
}

TEST(ByteReader, RestTakesEverythingLeft) {
    const unsigned char data[] = {1, 2, 3, 4};
    ByteReader reader(data, sizeof(data));
    reader.u8();
    // rest hands over every byte left and moves the reader to the end, so a second call gives an
    // empty span.
    std::span<const unsigned char> rest = reader.rest();
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0], 2);
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_TRUE(reader.ok());
    EXPECT_TRUE(reader.rest().empty());

    ByteReader failed(data, 1);
    failed.u16();
    // After a failed read rest is empty even though one byte was never read.
    EXPECT_TRUE(failed.rest().empty());
}
