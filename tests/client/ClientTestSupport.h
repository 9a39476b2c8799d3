// What the client library's tests build by hand: datagrams as the server sends them, written
// from the protocol's layouts rather than with the library's own code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/AdminWire.h"
#include "net/ByteWriter.h"
#include "net/Protocol.h"

namespace zevclient {

inline Bytes withText(Bytes head, const std::string& text, bool nul = true) {
    head.insert(head.end(), text.begin(), text.end());
    if (nul) head.push_back(0);
    return head;
}

struct ListedPlayer {
    int id;
    int score;
    std::int32_t money;
    std::string nick;
};

// The admin form of the join reply: Portland or Vice City : Deathmatch, game mode 2, 32
// players, 23:59, weather 2, no key, then the players.
inline Bytes adminJoinReply(int clientType, int adminId, const std::vector<ListedPlayer>& players) {
    unsigned char buffer[protocol::kMaxDatagram];
    ByteWriter writer(buffer, sizeof(buffer));
    int map = clientType == protocol::kClientGta3 ? 3 : 1;
    for (int value : {1, clientType, map, 2, adminId, 32, 23, 59, 2}) {
        writer.u8(static_cast<std::uint8_t>(value));
    }
    writer.zeros(12);
    writer.field("Test Server", protocol::kServerNameField);
    writer.field("http://motd.example", protocol::kMotdUrlField);
    for (const ListedPlayer& player : players) {
        writer.u8(static_cast<std::uint8_t>(player.id));
        writer.i16(static_cast<std::int16_t>(player.score));
        if (clientType == protocol::kClientGta3) writer.i32(player.money);
        writer.bytes(player.nick.data(), player.nick.size());
        writer.u8(protocol::kPlayerEntryEnd);
    }
    return Bytes(buffer, buffer + writer.size());
}

}  // namespace zevclient
