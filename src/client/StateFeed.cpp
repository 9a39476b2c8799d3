/*
 * Converts player state records to and from PlayerPlace. Decoding reads a leading selector, on
 * foot with heading (0), driver with heading (1 to 100) or passenger (101 to 200), then walks tag
 * and payload pairs, sized by payloadSize for the client type. It keeps only the position tag that
 * matches on foot or in a vehicle. decodeStateFeed strips the feed's code and id first, and
 * encodeStateRecord writes the same layout back.
 */
#include "client/StateFeed.h"

#include "net/ByteReader.h"
#include "net/ByteWriter.h"
#include "net/Protocol.h"

namespace zevclient {

namespace {

constexpr int kPositionTag = 1;
constexpr int kSmallValueTag = 2;
constexpr int kGta3VehiclePositionTag = 14;
constexpr int kViceVehiclePositionTag = 13;
constexpr int kLastDriverSelector = 100;
constexpr int kLastPassengerSelector = 200;
constexpr std::size_t kVectorBytes = 12;

int vehiclePositionTag(int clientType) {
    return clientType == protocol::kClientGta3 ? kGta3VehiclePositionTag : kViceVehiclePositionTag;
}

// The payload bytes that follow a tag, by the client type's table.
std::size_t payloadSize(int clientType, int tag) {
    if (tag == kPositionTag) return kVectorBytes;
    if (clientType == protocol::kClientGta3) {
        if (tag >= 2 && tag <= 6) return 1;
        if (tag >= 7 && tag <= 10) return 4;
        if (tag >= 11 && tag <= 15) return kVectorBytes;
        if (tag == 16) return 1;
        return 0;
    }
    if (tag >= 2 && tag <= 7) return 1;
    if (tag >= 8 && tag <= 9) return 4;
    if (tag >= 10 && tag <= 14) return kVectorBytes;
    if (tag >= 15 && tag <= 16) return 1;
    return 0;
}

}  // namespace

bool decodeStateRecord(const unsigned char* data, std::size_t size, int clientType,
                       PlayerPlace* place) {
    if (size == 0 ||
        (clientType != protocol::kClientGta3 && clientType != protocol::kClientGtaVc)) {
        return false;
    }
    *place = PlayerPlace{};
    ByteReader reader(data, size);
    const int selector = reader.u8();
    // Selector 0 (on foot) also lands here and reads a heading. For example, 5 gives vehicle 5
    // with a heading, 150 gives vehicle 50 as passenger, and 201 or more leaves the place on foot
    // with no heading.
    if (selector <= kLastDriverSelector) {
        place->vehicle = selector;
        place->heading = reader.f32();
        place->hasHeading = reader.ok();
    } else if (selector <= kLastPassengerSelector) {
        place->vehicle = selector - kLastDriverSelector;
        place->passenger = true;
    }
    // A selector or heading cut short still returns true, with whatever was set.
    if (!reader.ok()) return true;
    // The server reads a tag only while two bytes remain: a last lone byte is no tag.
    const int ownTag = place->vehicle == 0 ? kPositionTag : vehiclePositionTag(clientType);
    while (reader.remaining() >= 2) {
        const int tag = reader.u8();
        const std::size_t payload = payloadSize(clientType, tag);
        // A payload cut short ends the walk; a position found before it stays.
        if (payload > reader.remaining()) break;
        if (tag == ownTag) {
            place->x = reader.f32();
            place->y = reader.f32();
            place->z = reader.f32();
            place->hasPosition = true;
        } else {
            reader.skip(payload);
        }
    }
    return true;
}

bool decodeStateFeed(const unsigned char* data, std::size_t size, int clientType, int* id,
                     PlayerPlace* place) {
    // Code, id and at least one record byte are needed. The id is the raw byte, 0 to 255.
    if (size < 3 || data[0] != protocol::GameCode::kPlayerState) return false;
    *id = data[1];
    return decodeStateRecord(data + 2, size - 2, clientType, place);
}

Bytes encodeStateRecord(int clientType, const PlayerPlace& place) {
    if (clientType != protocol::kClientGta3 && clientType != protocol::kClientGtaVc) return {};
    unsigned char buffer[32];
    ByteWriter writer(buffer, sizeof buffer);
    // A passenger flag with vehicle 0 is written as on foot. Vehicle 7 as a passenger becomes
    // selector 107.
    if (place.vehicle > 0 && place.passenger) {
        writer.u8(static_cast<std::uint8_t>(place.vehicle + kLastDriverSelector));
    } else {
        writer.u8(static_cast<std::uint8_t>(place.vehicle));
        writer.f32(place.heading);
        writer.u8(static_cast<std::uint8_t>(place.vehicle == 0 ? kPositionTag
                                                               : vehiclePositionTag(clientType)));
        writer.f32(place.x);
        writer.f32(place.y);
        writer.f32(place.z);
        // On foot adds tag 2 with value 0, which the decoder skips. At most 20 bytes are written,
        // within the 32-byte buffer.
        if (place.vehicle == 0) {
            writer.u8(kSmallValueTag);
            writer.u8(0);
        }
    }
    return Bytes(buffer, buffer + writer.size());
}

}  // namespace zevclient
