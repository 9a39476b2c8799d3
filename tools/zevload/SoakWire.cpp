/*
 * Encodes the soak's gameplay datagrams into buffers the caller supplies: a game code byte, then
 * that report's fields, written through a ByteWriter limited to the given capacity. Each builder
 * returns the written length, or 0 when the writer ran out of room, so a buffer that is too short
 * gives 0 instead of a partial length. The ban-file splitter hands off to the client library's
 * entry splitter, with a newline as the separator.
 */
#include "SoakWire.h"

#include "client/AdminWire.h"
#include "net/ByteWriter.h"
#include "net/Protocol.h"

namespace zevload {

namespace {

using namespace protocol;

// The chat type byte of an ordinary line.
constexpr std::uint8_t kPlainChat = 0;

// Any earlier overflowing write makes this 0: a chat "hi" needs 5 bytes (code, type, two letters,
// NUL), so a capacity of 4 gives 0.
int finish(const ByteWriter& writer) { return writer.ok() ? static_cast<int>(writer.size()) : 0; }

// A negative capacity becomes 0, so converting it to size_t cannot wrap to a huge limit.
ByteWriter writerFor(unsigned char* out, int capacity) {
    return ByteWriter(out, capacity > 0 ? static_cast<std::size_t>(capacity) : 0);
}

}  // namespace

int buildChat(unsigned char* out, int capacity, const std::string& text) {
    ByteWriter writer = writerFor(out, capacity);
    writer.u8(GameCode::kChat);
    writer.u8(kPlainChat);
    writer.bytes(text.data(), text.size());
    // The terminating zero is part of the returned length.
    writer.u8(0);
    return finish(writer);
}

int buildDeath(unsigned char* out, int capacity, int killerId, int weapon) {
    ByteWriter writer = writerFor(out, capacity);
    writer.u8(GameCode::kDeath);
    // The casts keep only the low 8 bits of the id and the weapon.
    writer.u8(static_cast<std::uint8_t>(killerId));
    writer.u8(static_cast<std::uint8_t>(weapon));
    return finish(writer);
}

int buildDeathPosition(unsigned char* out, int capacity, float x, float y) {
    ByteWriter writer = writerFor(out, capacity);
    writer.u8(GameCode::kDeathPosition);
    writer.f32(x);
    writer.f32(y);
    writer.f32(0.0f);
    return finish(writer);
}

int buildMoney(unsigned char* out, int capacity, std::int32_t money) {
    ByteWriter writer = writerFor(out, capacity);
    writer.u8(GameCode::kMoney);
    writer.i32(money);
    return finish(writer);
}

int buildSkin(unsigned char* out, int capacity, int skin) {
    ByteWriter writer = writerFor(out, capacity);
    writer.u8(GameCode::kSkin);
    writer.u8(static_cast<std::uint8_t>(skin));
    return finish(writer);
}

int buildSkinQuery(unsigned char* out, int capacity, int id) {
    ByteWriter writer = writerFor(out, capacity);
    writer.u8(GameCode::kSkinQuery);
    writer.u8(static_cast<std::uint8_t>(id));
    return finish(writer);
}

std::vector<std::string> splitBanFile(const std::string& content) {
    // Empty lines in the middle are kept as empty entries, so "a\n\nb" gives "a", "" and "b".
    return zevclient::splitEntries(content, '\n');
}

}  // namespace zevload
