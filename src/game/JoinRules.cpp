/*
 * Reads the nick and password of a join request, decides whether a nick is reserved, and writes
 * the join reply. readJoinNick walks the reader byte by byte, dropping colour runs and unprintable
 * bytes, and takes what follows the stop byte as the password. isReservedNick compares the first
 * five characters ignoring case. writeJoinReply writes a fixed header, three check values chosen
 * by client type and map, the key unless the reply is for an admin, the name and address fields,
 * then one entry per listed player.
 */
#include "game/JoinRules.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "game/PlayerList.h"
#include "net/ByteReader.h"
#include "net/ByteWriter.h"
#include "net/Protocol.h"

namespace {

// A colour code in a nick: the byte and the six that follow it are skipped together.
constexpr unsigned char kColourCode = 0x02;
constexpr std::size_t kColourRun = 7;
// The client kind that may wear the bracketed "ZEV" tag.
constexpr int kTaggedClientKind = 3;

bool isOneOf(char c, const char* set) {
    for (; *set != '\0'; ++set) {
        if (*set == c) return true;
    }
    return false;
}

bool equalsIgnoringCase(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

struct CheckValues {
    std::uint32_t map;
    std::uint32_t a;
    std::uint32_t b;
};

CheckValues checkValuesFor(int clientType, int mapNumber) {
    if (clientType == protocol::kClientGta3) {
        std::uint32_t map = 0;
        // Only GTA3 maps 3 to 5 get a map value; any other GTA3 map sends 0.
        if (mapNumber == 3) map = 0xD37FA334;
        if (mapNumber == 4) map = 0x7FDF0DED;
        if (mapNumber == 5) map = 0xC51388EC;
        return {map, 0xF3FF92A4, 0xE924A868};
    }
    // Every client type other than GTA3 uses this set, with map 1 set apart from all the others.
    return {mapNumber == 1 ? 0x6AD94B53u : 0xD060D818u, 0xE63869A0, 0x5B28BF00};
}

}  // namespace

JoinNick readJoinNick(ByteReader& request) {
    JoinNick result;
    // The datagram's last byte never belongs to the nick.
    while (request.ok() && request.remaining() > 1) {
        const unsigned char byte = *request.current();
        // The stop byte is left unread here; the skip below drops it, so at the length limit the
        // next nick character is lost rather than read as the password.
        if (byte == '|' || result.nick.size() == protocol::kMaxNickLength) break;
        request.skip(byte == kColourCode ? kColourRun : 1);
        // The 0x02 byte itself is below 0x20, so a colour run adds nothing to the nick.
        if (byte >= 0x20 && byte < 0x7F) result.nick.push_back(static_cast<char>(byte));
    }
    // The byte the nick stopped at is neither nick nor password.
    request.skip(1);
    result.password = request.text(request.remaining());
    return result;
}

bool isReservedNick(const std::string& nick, int clientKind) {
    // Both patterns need five characters. For example, "Admin7" is reserved for any kind, and
    // "(zev}x" is reserved unless the kind is 3.
    if (nick.size() < 5) return false;
    const char* admin = "admin";
    bool isAdmin = true;
    for (int i = 0; i < 5 && isAdmin; ++i) isAdmin = equalsIgnoringCase(nick[i], admin[i]);
    if (isAdmin) return true;
    bool isTag = isOneOf(nick[0], "[{(") && equalsIgnoringCase(nick[1], 'z') &&
                 equalsIgnoringCase(nick[2], 'e') && equalsIgnoringCase(nick[3], 'v') &&
                 isOneOf(nick[4], "]})");
    return isTag && clientKind != kTaggedClientKind;
}

std::size_t writeJoinReply(unsigned char* out, std::size_t capacity, const JoinReplyFields& fields,
                           const PlayerList& players, int id, bool forAdmin) {
    ByteWriter writer(out, capacity);
    writer.u8(protocol::GameCode::kJoin);
    writer.u8(static_cast<std::uint8_t>(fields.clientType));
    writer.u8(static_cast<std::uint8_t>(fields.mapNumber));
    writer.u8(static_cast<std::uint8_t>(fields.gameMode));
    writer.u8(static_cast<std::uint8_t>(id));
    writer.u8(static_cast<std::uint8_t>(fields.maxPlayers));
    writer.u8(static_cast<std::uint8_t>(fields.gameHour));
    writer.u8(static_cast<std::uint8_t>(fields.gameMins));
    writer.u8(static_cast<std::uint8_t>(fields.weather));
    CheckValues checks = checkValuesFor(fields.clientType, fields.mapNumber);
    writer.u32(checks.map);
    writer.u32(checks.a);
    writer.u32(checks.b);
    if (!forAdmin) {
        // Zero-filled, so an id missing from `players` sends 16 zero bytes.
        char key[16] = {};
        players.getPlainKey(id, key);
        writer.bytes(key, sizeof(key));
    }
    // The name keeps at least one NUL in its field.
    char name[protocol::kServerNameField] = {};
    if (fields.serverName != nullptr) std::strncpy(name, fields.serverName, sizeof(name) - 1);
    writer.bytes(name, sizeof(name));
    writer.field(fields.motdUrl, protocol::kMotdUrlField);

    for (const auto& [playerId, player] : players.getPlayerMap()) {
        // Records without a nick are not listed.
        if (!player.connected || player.nick[0] == '\0') continue;
        if (playerId == id && !forAdmin) continue;
        writer.u8(static_cast<std::uint8_t>(playerId));
        writer.i16(player.score);
        if (fields.clientType == protocol::kClientGta3) writer.i32(player.money);
        writer.bytes(player.nick, std::strlen(player.nick));
        writer.u8(protocol::kPlayerEntryEnd);
    }
    // Any write past `capacity` clears `ok`, so a partial reply is never returned.
    return writer.ok() ? writer.size() : 0;
}
