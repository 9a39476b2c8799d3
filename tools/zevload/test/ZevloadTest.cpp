/*
 * Checks zevload's packet builders and parsers, its latency histogram and its option checks, all
 * against fixed expectations with no network. The protocol tests build a packet into a stack
 * buffer and then read its bytes back or feed it to the matching parser, often also in a changed
 * or truncated copy that must be rejected. The histogram test records known sample sets and
 * compares percentiles with the exact answers. The options test parses argv vectors and then
 * validates them, keeping a parse failure apart from a validation failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "LatencyHistogram.h"
#include "LoadProtocol.h"
#include "Options.h"
#include "net/Protocol.h"

using namespace zevload;

namespace {

// Reads four bytes as a little-endian unsigned 32-bit value: byte 0 is the lowest, so {1, 0, 0, 0}
// gives 1.
std::uint32_t readU32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// A ping reply must start with code 5, and the 32-bit value in bytes 2..5, plus the id, minus the
// nick length, plus byte 1, must equal protocol::kCheckValue.
TEST(ZevloadProtocol, PingReplyPassesTheServersCheck) {
    struct Case {
        int id;
        int nickLength;
    };
    // Id 0 and a long nick push v above the check value; id 31 with "p9" pulls it below.
    const Case cases[] = {{0, 2}, {31, 2}, {31, 3}, {0, 12}, {255, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << ", nick length " << c.nickLength);
        unsigned char reply[kPingReplySize];
        ASSERT_EQ(buildPingReply(reply, c.id, c.nickLength), kPingReplySize);
        EXPECT_EQ(reply[0], 5);
        std::uint32_t v = readU32(reply + 2);
        // The sum is unsigned, so it wraps modulo 2^32, and the check holds even where v is pushed
        // past either end by the id or the nick length.
        std::uint32_t check = v + static_cast<std::uint32_t>(c.id) -
                              static_cast<std::uint32_t>(c.nickLength) + reply[1];
        EXPECT_EQ(check, protocol::kCheckValue);
    }
}

// The report puts command 10 at byte 0, the selector at byte 1 and the heading in bytes 2..5. Tag
// 1 sits at byte 6 with three position floats in bytes 7..18, and from byte 19 come four 5-byte
// entries of one tag byte and four value bytes.
TEST(ZevloadProtocol, StateReportIsAnOnFootGta3RecordAndSurvivesBothRelays) {
    unsigned char report[kStateReportSize];
    std::uint64_t sent = 0x0123456789ABCDEFULL;
    ASSERT_EQ(buildStateReport(report, 7, 42, sent, 10.0f, 20.0f), kStateReportSize);
    // Command 10, selector 0 (on foot: full relay), heading, tag 1 with the position, then the
    // 4-byte tags 7 to 10.
    EXPECT_EQ(report[0], 10);
    EXPECT_EQ(report[1], 0);
    EXPECT_EQ(report[6], 1);
    float x = 0.0f;
    std::memcpy(&x, report + 7, sizeof(x));
    EXPECT_EQ(x, 10.0f);
    // The tags sit at 19, 24, 29 and 34 and hold 7, 8, 9 and 10; the four bytes after tag 7 carry
    // the player index given to buildStateReport.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(report[19 + 5 * i], 7 + i);
    EXPECT_EQ(readU32(report + 20), 7u);

    // The floor forwards the report as it is; the server puts the sender id after the code.
    unsigned char relayed[kStateReportSize + 1] = {10, 3};
    std::memcpy(relayed + 2, report + 1, kStateReportSize - 1);
    struct Case {
        const unsigned char* data;
        int length;
        int offset;
    };
    // The offset is where the selector byte sits: 1 in the form the floor forwards, 2 once the
    // server has inserted the sender id.
    const Case cases[] = {{report, kStateReportSize, 1}, {relayed, kStateReportSize + 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        RecordStamp stamp;
        ASSERT_TRUE(parseRelayedRecord(c.data, c.length, c.offset, &stamp));
        EXPECT_EQ(stamp.playerIndex, 7u);
        EXPECT_EQ(stamp.sequence, 42u);
        EXPECT_EQ(stamp.sendNanos, sent);
        // One byte short must fail in both forms, so the parser needs the whole record and not
        // just its header.
        EXPECT_FALSE(parseRelayedRecord(c.data, c.length - 1, c.offset, &stamp));
    }
}

TEST(ZevloadProtocol, ForeignStateRecordsAreNotCounted) {
    unsigned char report[kStateReportSize];
    buildStateReport(report, 1, 1, 1, 0.0f, 0.0f);
    RecordStamp stamp;
    unsigned char inVehicle[kStateReportSize];
    std::memcpy(inVehicle, report, sizeof(report));
    // Any selector other than 0 (here 5) means not on foot, and the parser skips it.
    inVehicle[1] = 5;
    EXPECT_FALSE(parseRelayedRecord(inVehicle, kStateReportSize, 1, &stamp));
    unsigned char otherTag[kStateReportSize];
    std::memcpy(otherTag, report, sizeof(report));
    // Byte 24 is the second tag byte (19 + 5); changing it from 8 to 2 is enough for the parser to
    // refuse the record.
    otherTag[24] = 2;
    EXPECT_FALSE(parseRelayedRecord(otherTag, kStateReportSize, 1, &stamp));
    // A one-byte packet with code 4 is also not a state record.
    unsigned char ping[1] = {4};
    EXPECT_FALSE(parseRelayedRecord(ping, 1, 1, &stamp));
}

TEST(ZevloadProtocol, JoinRequestAndReply) {
    unsigned char request[32];
    int length = buildJoinRequest(request, sizeof(request), "p12");
    // The expected request is code 1, three header bytes, the nick, then '|' and a terminating
    // zero: 12 bytes for "p12".
    const unsigned char expected[] = {1, '2', 0, 0xE9, 0xC3, 0x17, 0x5A, 'p', '1', '2', '|', 0};
    ASSERT_EQ(length, static_cast<int>(sizeof(expected)));
    EXPECT_EQ(std::memcmp(request, expected, sizeof(expected)), 0);
    // An 8-byte buffer cannot hold those 12 bytes, so the builder writes nothing and returns 0.
    EXPECT_EQ(buildJoinRequest(request, 8, "p12"), 0);

    // The parser takes the id from byte 4 (9 here) and a 16-byte key from bytes 21..36, which the
    // loop fills with 0xA0..0xAF.
    unsigned char reply[342] = {1, 1, 3, 0, 9};
    for (int i = 0; i < 16; ++i) reply[21 + i] = static_cast<unsigned char>(0xA0 + i);
    JoinReply parsed;
    ASSERT_TRUE(parseJoinReply(reply, sizeof(reply), &parsed));
    EXPECT_EQ(parsed.id, 9);
    EXPECT_EQ(parsed.key[0], 0xA0);
    EXPECT_EQ(parsed.key[15], 0xAF);
    // A 36-byte reply stops just before the key's last byte at index 36, so parsing must fail.
    EXPECT_FALSE(parseJoinReply(reply, 36, &parsed));
    const unsigned char refusal[2] = {6, 7};
    // A reply that starts with code 6 instead of 1 is a refusal and yields no JoinReply.
    EXPECT_FALSE(parseJoinReply(refusal, 2, &parsed));
}

TEST(ZevloadHistogram, PercentilesWithinABucketOfTheTruth) {
    LatencyHistogram histogram;
    // An empty histogram answers 0 for any percentile.
    EXPECT_EQ(histogram.percentileNanos(0.5), 0u);
    // 1..100000 ns once each: the p-th percentile is p * 100000.
    for (std::uint64_t value = 1; value <= 100000; ++value) histogram.record(value);
    EXPECT_EQ(histogram.count(), 100000u);
    EXPECT_EQ(histogram.maxNanos(), 100000u);
    for (double fraction : {0.001, 0.5, 0.99, 1.0}) {
        SCOPED_TRACE(fraction);
        double truth = fraction * 100000.0;
        double got = static_cast<double>(histogram.percentileNanos(fraction));
        // The tolerance is about 1/128 of the true value plus 1 ns; for the median, truth is 50000
        // and the allowed error is about 391.6.
        EXPECT_NEAR(got, truth, truth / 128.0 + 1.0);
    }
    histogram.clear();
    for (int i = 0; i < 99; ++i) histogram.record(200);
    histogram.record(5000000000ULL);
    // With 99 samples of 200 and one of 5 s, both the 50th and the 99th percentile fall on the 200
    // samples, and the test expects exactly 200. Only maxNanos shows the outlier.
    EXPECT_EQ(histogram.percentileNanos(0.5), 200u);
    EXPECT_EQ(histogram.percentileNanos(0.99), 200u);
    EXPECT_EQ(histogram.maxNanos(), 5000000000ULL);
}

TEST(ZevloadOptions, StartAtTimesOneRunOnly) {
    struct Case {
        std::vector<const char*> args;
        bool valid;
    };
    // A --start-at value parses in both the separate and the '=' form, with or without a
    // fractional part. The run mode must be --floor or --server-binary; adding --find-max,
    // --with-floor or --idle still parses but fails validation.
    const Case cases[] = {
        {{"zevload", "--floor", "--start-at", "1797184605.457"}, true},
        {{"zevload", "--server-binary", "x", "--start-at=1797184605"}, true},
        {{"zevload", "--server-binary", "x", "--start-at", "1797184605", "--find-max"}, false},
        {{"zevload", "--server-binary", "x", "--start-at", "1797184605", "--with-floor"}, false},
        {{"zevload", "--server-binary", "x", "--start-at", "1797184605", "--idle", "5"}, false},
    };
    for (const Case& c : cases) {
        // Each case's last argument tells the failing cases apart in the trace.
        SCOPED_TRACE(c.args.back());
        Options options;
        std::string error;
        std::vector<char*> argv;
        // parseOptions takes a char** as main does, so the literals are passed through a
        // const_cast.
        for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
        ASSERT_TRUE(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error))
            << error;
        EXPECT_EQ(validateOptions(options, &error), c.valid) << error;
    }
}
