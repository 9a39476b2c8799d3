/*
 * Builds and parses the fixed-layout datagrams of a scripted player with ByteWriter and
 * ByteReader: the join request and reply, the state report that carries its own stamp, and the
 * ping and check answers. buildStateReport and parseRelayedRecord share one layout, with the
 * parser skipping exactly the heading and position bytes the builder writes and checking every tag
 * byte, so a change to either needs the same change in the other. The parsers read every field
 * first and test reader.ok() once at the end.
 */
#include "LoadProtocol.h"

#include <cstring>

#include "net/ByteReader.h"
#include "net/ByteWriter.h"
#include "net/Protocol.h"

namespace zevload {

// Exactly 16 characters with no terminating NUL, the length of a cipher key, so it must not be
// handed to anything that expects a C string.
const char kGeneralKey[16] = {'Z', 'e', 'v', 'S', 'e', 'r', 'v', 'e',
                              'r', 'G', 'e', 'n', 'K', 'e', 'y', '1'};

namespace {

using namespace protocol;

// The join reply's fields before the player's id: client type, map and game mode.
constexpr std::size_t kBeforeId = 3;
// Between the id and the key: the player limit, the clock, the weather and three check values.
constexpr std::size_t kBeforeKey = 16;
// The kind byte of a join request from an ordinary client.
constexpr std::uint8_t kOrdinaryClient = 0;

// Each stamped field is preceded by one of these tag bytes; parseRelayedRecord compares every tag,
// so a datagram laid out any other way is rejected instead of misread.
constexpr unsigned char kTagPosition = 1;
constexpr unsigned char kTagIndex = 7;
constexpr unsigned char kTagSequence = 8;
constexpr unsigned char kTagTimeLow = 9;
constexpr unsigned char kTagTimeHigh = 10;

}  // namespace

// The request is 9 bytes plus the nick, which is written without a terminator and ended by the
// separator, so a four-character nick gives 13 bytes; the final zero is the empty password.
int buildJoinRequest(unsigned char* out, int capacity, const char* nick) {
    ByteWriter writer(out, static_cast<std::size_t>(capacity));
    writer.u8(GameCode::kJoin);
    writer.u8(kClientVersion);
    writer.u8(kOrdinaryClient);
    writer.u32(kCheckValue);
    writer.bytes(nick, std::strlen(nick));
    writer.u8(kFieldSeparator);
    writer.u8(0);
    return writer.ok() ? static_cast<int>(writer.size()) : 0;
}

const char* refusalText(int reason) {
    switch (reason) {
        case Refusal::kNickInUse:
            return "nick already in use";
        case Refusal::kBanned:
            return "address banned";
        case Refusal::kAlreadyJoined:
            return "already joined";
        case Refusal::kWrongPassword:
            return "wrong password";
        case Refusal::kWrongVersion:
            return "wrong version";
        case Refusal::kServerFull:
            return "server full";
        case Refusal::kWrongCheckValue:
            return "check value wrong";
        case Refusal::kReservedNick:
            return "reserved nick";
        case Refusal::kJoinFlood:
            return "join flood from this address";
        default:
            return "refused";
    }
}

// The id sits at offset 4, after the code and three skipped bytes, and the key at 21, after 16
// more, so 37 bytes are needed. Trailing bytes past the key are accepted, and reply->id is set
// only when the code is the join code and the reader ran short of nothing.
bool parseJoinReply(const unsigned char* data, int length, JoinReply* reply) {
    ByteReader reader(data, static_cast<std::size_t>(length));
    std::uint8_t code = reader.u8();
    reader.skip(kBeforeId);
    std::uint8_t id = reader.u8();
    reader.skip(kBeforeKey);
    reader.bytes(reply->key, sizeof(reply->key));
    if (!reader.ok() || code != GameCode::kJoin) return false;
    reply->id = id;
    return true;
}

int buildStateReport(unsigned char* out, std::uint32_t playerIndex, std::uint32_t sequence,
                     std::uint64_t sendNanos, float x, float y) {
    // The fields add up to exactly kStateReportSize (2, plus 4 for the heading, 13 for the tagged
    // position and four stamps of 5 bytes each: 39), so writer.ok() is not tested.
    ByteWriter writer(out, kStateReportSize);
    writer.u8(GameCode::kPlayerState);
    writer.u8(0);  // on foot: every other player gets the full record
    writer.f32(0.0f);
    writer.u8(kTagPosition);
    writer.f32(x);
    writer.f32(y);
    writer.f32(0.0f);
    writer.u8(kTagIndex);
    writer.u32(playerIndex);
    writer.u8(kTagSequence);
    writer.u32(sequence);
    writer.u8(kTagTimeLow);
    writer.u32(static_cast<std::uint32_t>(sendNanos));
    writer.u8(kTagTimeHigh);
    writer.u32(static_cast<std::uint32_t>(sendNanos >> 32));
    return static_cast<int>(writer.size());
}

bool parseRelayedRecord(const unsigned char* data, int length, int recordOffset,
                        RecordStamp* stamp) {
    // recordOffset must be at least 1: the code byte is read first, and skipping recordOffset - 1
    // leaves the reader at the selector. The record must end the datagram (remaining() == 0), so a
    // match is recordOffset + 38 bytes long: 40 from the server, 39 from the floor. The skips of 4
    // and 12 pass over the heading and the three position floats.
    ByteReader reader(data, static_cast<std::size_t>(length));
    std::uint8_t code = reader.u8();
    reader.skip(static_cast<std::size_t>(recordOffset - 1));
    std::uint8_t selector = reader.u8();
    reader.skip(4);
    std::uint8_t position = reader.u8();
    reader.skip(12);
    std::uint8_t tagIndex = reader.u8();
    std::uint32_t index = reader.u32();
    std::uint8_t tagSequence = reader.u8();
    std::uint32_t sequence = reader.u32();
    std::uint8_t tagLow = reader.u8();
    std::uint32_t low = reader.u32();
    std::uint8_t tagHigh = reader.u8();
    std::uint32_t high = reader.u32();
    if (!reader.ok() || reader.remaining() != 0 || code != GameCode::kPlayerState ||
        selector != 0 || position != kTagPosition || tagIndex != kTagIndex ||
        tagSequence != kTagSequence || tagLow != kTagTimeLow || tagHigh != kTagTimeHigh) {
        return false;
    }
    stamp->playerIndex = index;
    stamp->sequence = sequence;
    stamp->sendNanos = static_cast<std::uint64_t>(high) << 32 | low;
    return true;
}

int buildPingReply(unsigned char* out, int id, int nickLength) {
    // With b = 0 the check leaves v = check value - id + nick length, taken modulo 2^32.
    std::uint32_t value =
        kCheckValue - static_cast<std::uint32_t>(id) + static_cast<std::uint32_t>(nickLength);
    ByteWriter writer(out, kPingReplySize);
    writer.u8(GameCode::kPingReply);
    writer.u8(0);
    writer.u32(value);
    return static_cast<int>(writer.size());
}

int buildCheckReply(unsigned char* out) {
    ByteWriter writer(out, kCheckReplySize);
    writer.u8(GameCode::kClientCheck);
    writer.u32(kCheckValue);
    return static_cast<int>(writer.size());
}

}  // namespace zevload
