// The pure rules of the join: reading the nick and password of a request, reserved nicks, and
// the join reply.
#pragma once

#include <cstddef>
#include <string>

class ByteReader;
class PlayerList;

struct JoinNick {
    std::string nick;      // printable characters only, at most protocol::kMaxNickLength
    std::string password;  // the bytes after the nick up to a NUL or the datagram's end
};

// Reads the nick and password of a join request from the rest of the datagram, the reader
// being past the fixed fields (version, kind, check value). A 0x02 byte skips itself and six
// more, other control and non-ASCII bytes are skipped, and reading stops at "|", after 12
// characters, or before the datagram's last byte. The password starts one byte after the stop
// and runs to a NUL or the end.
JoinNick readJoinNick(ByteReader& request);

// "admin" in any case, or a bracketed "ZEV" tag such as "[ZEV]" unless `clientKind` is 3.
bool isReservedNick(const std::string& nick, int clientKind);

// The fixed part of a join reply: the session's state as the addressee is to see it.
struct JoinReplyFields {
    int clientType = 0;
    int mapNumber = 0;
    int gameMode = 0;
    int maxPlayers = 0;
    int gameHour = 0;
    int gameMins = 0;
    int weather = 0;
    const char* serverName = nullptr;  // cut to 49 characters; null for none
    const char* motdUrl = nullptr;     // cut to its field; null for none
};

// Writes the join reply [1, header, check values, key, name, rich MOTD address, entries] for
// the addressee `id` to `out` and returns its length: 0 when it does not fit `capacity` (a
// kMaxDatagram buffer always holds a table of at most 32 players). The game form carries
// player `id`'s key from `players` and lists every other connected player with a nick; the
// admin form (`forAdmin`, `id` an admin's id) has no key and lists them all. An entry is the
// id, the score, the money on GTA3 maps only, the nick and the byte 7.
std::size_t writeJoinReply(unsigned char* out, std::size_t capacity, const JoinReplyFields& fields,
                           const PlayerList& players, int id, bool forAdmin);
