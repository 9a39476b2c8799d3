// Shared pieces of the micro-benchmarks: distinct player addresses, state records built byte by
// byte, and the settings of a quiet session. What would be sent goes to the tests' fake endpoint
// (support/FakeEndpoint.h), told to only count, so that a fan-out is measured without the kernel.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "core/Log.h"
#include "core/Settings.h"
#include "support/FakeEndpoint.h"

namespace bench {

// 10.0.x.y:7000 + index, one per player index.
inline sockaddr_in playerAddress(int index) {
    return ipv4Address(10, 0, static_cast<std::uint8_t>((index + 1) >> 8),
                       static_cast<std::uint8_t>(index + 1),
                       static_cast<std::uint16_t>(7000 + index));
}

// Writes `value` as 4 little-endian bytes at `out`.
inline void putFloat(unsigned char* out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// Selector 0, heading, tag 1 with (x, y, 7), tag 2 with 5: the 20-byte on-foot record.
inline std::array<unsigned char, 20> onFootRecord(float x, float y) {
    std::array<unsigned char, 20> record{};
    record[0] = 0;
    putFloat(&record[1], 1.5f);
    record[5] = 1;
    putFloat(&record[6], x);
    putFloat(&record[10], y);
    putFloat(&record[14], 7.0f);
    record[18] = 2;
    record[19] = 5;
    return record;
}

// Selector `vehicle` (a driver), heading, then the client type's vehicle-position tag with
// (x, y, 3): the 18-byte driver record.
inline std::array<unsigned char, 18> driverRecord(int vehicle, unsigned char positionTag, float x,
                                                  float y) {
    std::array<unsigned char, 18> record{};
    record[0] = static_cast<unsigned char>(vehicle);
    putFloat(&record[1], 0.25f);
    record[5] = positionTag;
    putFloat(&record[6], x);
    putFloat(&record[10], y);
    putFloat(&record[14], 3.0f);
    return record;
}

// GTA3 numbering of the vehicle tags and GTA:VC's.
constexpr unsigned char kGta3VehiclePositionTag = 14;
constexpr unsigned char kGtaVcVehiclePositionTag = 13;

// Silences the log; the settings of a GameSession on a GTA3 map (Portland) for `maxPlayers`, with
// no send limit.
inline Settings quietSession(int maxPlayers) {
    Log::getInstance()->setConsole(nullptr);
    Settings settings;
    settings.gameMap = 3;
    settings.maxPlayers = maxPlayers;
    settings.gameHour = 12;
    settings.gameMins = 0;
    return settings;
}

}  // namespace bench
