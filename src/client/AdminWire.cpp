/*
 * Encodes the admin login and decodes each datagram the server sends an admin into an AdminEvent.
 * decodeAdminEvent switches on the first byte. It handles pings, join replies and refusals itself,
 * and passes replies to this admin's requests to decodeReply. Any other code is tried as a notice
 * about one player, then as a notice about the whole game. The decoders give kind None for a
 * datagram too short for its code, and they cut text fields at the first NUL or the datagram's
 * end.
 */
#include "client/AdminWire.h"

#include <cstring>

#include "net/ByteReader.h"
#include "net/ByteWriter.h"
#include "net/Protocol.h"

namespace zevclient {

namespace {

using namespace protocol;

// The map check value and the two game check values that follow the header of the join reply.
constexpr std::size_t kCheckValueBytes = 3 * sizeof(std::uint32_t);
// The longest entry of an address in the ban-list text: "255.255.255.255|".
constexpr std::size_t kLongestAddressEntry = 16;

// The zeroed buffer is one byte larger than the widest field, so the text ends at its first NUL or
// after `size` bytes; `size` must not exceed kMotdUrlField.
std::string readField(ByteReader& reader, std::size_t size) {
    char field[kMotdUrlField + 1] = {};
    reader.bytes(reinterpret_cast<unsigned char*>(field), size);
    return std::string(field, strnlen(field, size));
}

// One player entry of the join reply; false when the datagram ends inside it.
bool readPlayer(ByteReader& reader, bool withMoney, PlayerRecord* entry) {
    // The fixed head is checked once before the nick, and a datagram that ends before
    // kPlayerEntryEnd makes the entry count as cut.
    entry->id = reader.u8();
    entry->score = reader.i16();
    entry->hasMoney = withMoney;
    if (withMoney) entry->money = reader.i32();
    if (!reader.ok()) return false;
    while (true) {
        unsigned char c = reader.u8();
        if (!reader.ok()) return false;
        if (c == kPlayerEntryEnd) return true;
        entry->nick.push_back(static_cast<char>(c));
    }
}

// A notice about one player, [code, id, ...]; kind None for another code or a datagram too
// short for its code.
AdminEvent decodePlayerNotice(std::uint8_t code, const unsigned char* data, std::size_t size) {
    AdminEvent event;
    // Reading starts after the code byte; size is at least one because decodeAdminEvent returns
    // early on an empty datagram.
    ByteReader reader(data + 1, size - 1);
    event.id = reader.u8();
    switch (code) {
        case GameCode::kChat:
            event.kind = EventKind::Chat;
            event.value = reader.u8();
            // Offset 3 skips the code, the player id and the chat type byte.
            event.text = textAt(data, size, 3);
            break;
        case GameCode::kPlayerJoined:
            event.kind = EventKind::PlayerJoined;
            event.text = textAt(data, size, 2);
            // The address follows the nick's NUL. With nick "bob" at offsets 2 to 4, the NUL sits
            // at 5 and the address starts at 6; it is read only when the datagram reaches past 5.
            if (2 + event.text.size() < size) {
                event.address = textAt(data, size, 2 + event.text.size() + 1);
            }
            break;
        case GameCode::kPlayerState:
            event.kind = EventKind::PlayerState;
            break;
        case GameCode::kDeath:
            event.kind = EventKind::Death;
            event.killer = reader.u8();
            // A weapon byte follows only when there is a killer.
            if (reader.ok() && event.killer != kNoKiller) event.weapon = reader.u8();
            break;
        case GameCode::kScore:
            event.kind = EventKind::Score;
            event.value = reader.i16();
            break;
        case GameCode::kPingReport:
            event.kind = EventKind::PingReport;
            event.value = reader.u16();
            break;
        case GameCode::kMoney:
            event.kind = EventKind::Money;
            event.value = reader.i32();
            break;
        default:
            break;
    }
    // A reader that ran short discards the whole event, so a truncated notice is None rather than
    // carrying a partial value. An unknown code is None as well, which lets decodeAdminEvent try
    // decodeGameNotice.
    return reader.ok() ? event : AdminEvent{};
}

// A notice about the whole game; kind None for another code or a datagram too short for its
// code.
AdminEvent decodeGameNotice(std::uint8_t code, const unsigned char* data, std::size_t size) {
    AdminEvent event;
    ByteReader reader(data + 1, size - 1);
    switch (code) {
        case GameCode::kPlayerLeft:
            event.kind = EventKind::PlayerLeft;
            event.value = reader.u8();
            // In this notice the reason byte comes before the player id.
            event.id = reader.u8();
            break;
        case GameCode::kTimeSet:
        case GameCode::kTime:
            event.kind = code == GameCode::kTime ? EventKind::Time : EventKind::TimeSet;
            event.hour = reader.u8();
            event.minute = reader.u8();
            break;
        case GameCode::kWeather:
        case GameCode::kWeatherSet:
            event.kind = code == GameCode::kWeather ? EventKind::Weather : EventKind::WeatherSet;
            event.value = reader.u8();
            break;
        case GameCode::kMoneyAdded:
            event.kind = EventKind::MoneyAdded;
            event.value = reader.i32();
            break;
        case GameCode::kScoresReset:
            event.kind = EventKind::ScoresReset;
            break;
        case GameCode::kMoneyReset:
            event.kind = EventKind::MoneyReset;
            break;
        default:
            break;
    }
    return reader.ok() ? event : AdminEvent{};
}

// Maps each request code whose reply is one result byte to its event kind; None marks every other
// code.
EventKind resultKind(std::uint8_t code) {
    switch (code) {
        case AdminCode::kUnban:
            return EventKind::UnbanResult;
        case AdminCode::kShutdown:
            return EventKind::ShutdownResult;
        case AdminCode::kMotdReload:
            return EventKind::MotdReloadResult;
        case AdminCode::kPassword:
            return EventKind::PasswordResult;
        case AdminCode::kBanAddress:
            return EventKind::BanAddressResult;
        case AdminCode::kMotdSave:
            return EventKind::MotdSaveResult;
        default:
            return EventKind::None;
    }
}

// The replies to this admin's own requests; kind None for any other code.
AdminEvent decodeReply(std::uint8_t code, const unsigned char* data, std::size_t size) {
    AdminEvent event;
    if (code == AdminCode::kBanList) {
        event.kind = EventKind::BanList;
        // A ban-list reply of only the code byte gives an empty list.
        event.bans = splitBanList(data + 1, size - 1);
    } else if (code == AdminCode::kPlayerAddress && size >= 2) {
        event.kind = EventKind::PlayerAddress;
        event.id = data[1];
        event.text = textAt(data, size, 2);
    } else if (resultKind(code) != EventKind::None && size >= 2) {
        event.kind = resultKind(code);
        event.value = data[1];
    }
    return event;
}

}  // namespace

// Returns empty when the whole request exceeds kMaxDatagram, which AdminConnection::login reports
// as false.
Bytes encodeLogin(int level, const std::string& nick, const std::string& password) {
    unsigned char buffer[kMaxDatagram];
    ByteWriter writer(buffer, sizeof(buffer));
    writer.u8(AdminCode::kLogin);
    writer.u8(kAdminLoginMarker);
    writer.u8(static_cast<std::uint8_t>(level));
    writer.bytes(nick.data(), nick.size());
    writer.u8(kFieldSeparator);
    writer.bytes(password.data(), password.size());
    writer.u8(0);
    if (!writer.ok()) return {};
    return Bytes(buffer, buffer + writer.size());
}

bool decodeJoinReply(const unsigned char* data, std::size_t size, JoinInfo* info) {
    ByteReader reader(data, size);
    // The fixed fields are read without checks here, because the ok() test after the two text
    // fields covers them all.
    if (reader.u8() != GameCode::kJoin) return false;
    info->clientType = reader.u8();
    info->mapNumber = reader.u8();
    info->gameMode = reader.u8();
    info->adminId = reader.u8();
    info->maxPlayers = reader.u8();
    info->hour = reader.u8();
    info->minute = reader.u8();
    info->weather = reader.u8();
    reader.skip(kCheckValueBytes);
    info->serverName = readField(reader, kServerNameField);
    info->motdUrl = readField(reader, kMotdUrlField);
    if (!reader.ok()) return false;
    info->players.clear();
    info->cut = false;
    // Players fill the rest of the datagram, with money only for kClientGta3. A truncated entry
    // stops the loop and sets cut, and the whole entries before it are kept.
    while (reader.remaining() > 0) {
        PlayerRecord entry;
        if (!readPlayer(reader, info->clientType == kClientGta3, &entry)) {
            info->cut = true;
            break;
        }
        info->players.push_back(entry);
    }
    return true;
}

AdminEvent decodeAdminEvent(const unsigned char* data, std::size_t size) {
    AdminEvent event;
    if (size == 0) return event;
    std::uint8_t code = data[0];
    switch (code) {
        case AdminCode::kPing:
            // A ping is exactly one byte; a longer datagram with that code gives None.
            if (size == 1) event.kind = EventKind::Ping;
            return event;
        case GameCode::kJoin:
            if (decodeJoinReply(data, size, &event.join)) event.kind = EventKind::JoinReply;
            return event;
        case GameCode::kRefused:
            event.kind = EventKind::Refused;
            // A refusal without a reason byte reports -1.
            event.value = size >= 2 ? data[1] : -1;
            return event;
        case AdminCode::kUnban:
        case AdminCode::kBanList:
        case AdminCode::kShutdown:
        case AdminCode::kMotdReload:
        case AdminCode::kPassword:
        case AdminCode::kBanAddress:
        case AdminCode::kPlayerAddress:
        case AdminCode::kMotdSave:
            return decodeReply(code, data, size);
        default: {
            AdminEvent notice = decodePlayerNotice(code, data, size);
            // A code that neither notice decoder knows ends as None.
            return notice.kind != EventKind::None ? notice : decodeGameNotice(code, data, size);
        }
    }
}

std::string textAt(const unsigned char* data, std::size_t size, std::size_t from) {
    // Example: with size 10 and from 6, at most 4 bytes are read, and reading stops early at a
    // NUL.
    if (from >= size) return "";
    const char* start = reinterpret_cast<const char*>(data + from);
    return std::string(start, strnlen(start, size - from));
}

std::vector<std::string> splitEntries(const std::string& text, char end) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != end) continue;
        entries.emplace_back(text, start, i - start);
        start = i + 1;
    }
    if (start < text.size()) entries.emplace_back(text, start, text.size() - start);
    return entries;
}

std::vector<std::string> splitBanList(const unsigned char* text, std::size_t length) {
    return splitEntries(std::string(reinterpret_cast<const char*>(text), length), kFieldSeparator);
}

// True when a full address entry, 16 bytes, added to `size` would exceed kBanListReplySize.
bool banListMayBeCut(std::size_t size) { return size + kLongestAddressEntry > kBanListReplySize; }

}  // namespace zevclient
