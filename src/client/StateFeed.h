// A player's place in the game read from a state record: the record a game client reports, and
// the compact form a level 2 admin gets as [10, sender id, compact state]. Both client types use
// one structure with their own tag numbers; this reads what a map or a radar needs (where the
// player is, which way it faces, the vehicle) and steps over the rest. Pure functions over bytes.
#pragma once

#include <cstddef>

#include "client/AdminWire.h"

namespace zevclient {

struct PlayerPlace {
    // The record carried a position: the player's own on foot, the vehicle's for a driver. A
    // passenger's compact form carries none: the vehicle's driver tells where it is.
    bool hasPosition = false;
    float x = 0;
    float y = 0;
    float z = 0;
    // On foot and for a driver (the vehicle's); a passenger's record and selectors above 200
    // have none.
    bool hasHeading = false;
    float heading = 0;
    int vehicle = 0;  // 1 to 100 in a vehicle; 0 on foot
    bool passenger = false;
};

// Reads a state record (the bytes after the code, or after code and id in the admin feed) of
// client type 1 (GTA3) or 2 (GTA:VC). False for an empty record or another client type. A field
// cut short by the end of the record is ignored; nothing is read past `size`.
bool decodeStateRecord(const unsigned char* data, std::size_t size, int clientType,
                       PlayerPlace* place);

// Reads one datagram of the level 2 feed, [10, sender id, compact state]. False when it is not
// one.
bool decodeStateFeed(const unsigned char* data, std::size_t size, int clientType, int* id,
                     PlayerPlace* place);

// The state record a game client of `clientType` sends for `place` (without the code byte): on
// foot the heading, the position and a zero tag-2 value; a driver the heading and the vehicle's
// position; a passenger the selector alone. Empty for another client type.
Bytes encodeStateRecord(int clientType, const PlayerPlace& place);

}  // namespace zevclient
