#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "core/Log.h"
#include "game/GameSession.h"
#include "net/ByteReader.h"
#include "net/Envelope.h"
#include "net/ServerInterface.h"

namespace {

constexpr int kCompactBufferSize = 32;
// A statistics slot that no selector or weapon byte can hold, so a new player's first report
// is always written.
constexpr int kNotLogged = -1000;
// The weapon is the byte after a tag the record parser does not know.
constexpr std::uint8_t kWeaponTag = 29;

}  // namespace

void GameSession::resetStatistics(int id) {
    if (id < 0 || id >= protocol::kPlayerSlots) return;
    m_vehicleLog[id] = kNotLogged;
    m_weaponLog[id] = kNotLogged;
}

void GameSession::storeStateRecord(int id, const unsigned char* record, int length) {
    if (m_clientType == protocol::kClientGta3) {
        m_players.storeGTA3PlayerData(id, record, length, m_vehicles);
    }
    if (m_clientType == protocol::kClientGtaVc) {
        m_players.storeGTAVCPlayerData(id, record, length, m_vehicles);
    }
}

void GameSession::handleStateReport(int id, ByteReader& payload) {
    std::span<const unsigned char> record = payload.rest();
    // Nothing to relay without at least the selector; nothing longer than a datagram can be.
    if (record.empty() || record.size() >= protocol::kMaxDatagram) return;
    m_players.setPlayerDead(id, false);
    unsigned char packet[kMaxInnerSize];
    packet[0] = protocol::GameCode::kPlayerState;
    packet[1] = static_cast<unsigned char>(id);
    std::memcpy(packet + 2, record.data(), record.size());
    const auto recordLength = static_cast<int>(record.size());
    storeStateRecord(id, record.data(), recordLength);
    if (m_testmode) {
        broadcastGameData(packet, recordLength + 2, id, -1, false);
    } else {
        broadcastGameData(packet, recordLength + 2, id, id, record[0] != 0);
    }
}

int GameSession::buildCompactPacket(int id, unsigned char* out) {
    out[0] = protocol::GameCode::kPlayerState;
    out[1] = static_cast<unsigned char>(id);
    int position = 2;
    int built = 0;
    if (m_clientType == protocol::kClientGta3) {
        built = m_players.getGTA3PlayerGameDataPacketTiny(id, out, &position);
    }
    if (m_clientType == protocol::kClientGtaVc) {
        built = m_players.getGTAVCPlayerGameDataPacketTiny(id, out, &position);
    }
    return built == 1 ? position : 0;
}

void GameSession::broadcastGameData(const unsigned char* packet, int length, int senderId,
                                    int exceptId, bool useVisibility) {
    unsigned char compact[kCompactBufferSize];
    int compactLength = buildCompactPacket(senderId, compact);
    bool statistics = m_statLogging;

    for (auto it = m_players.getIteratorBegin(); it != m_players.getIteratorEnd(); ++it) {
        if (!it->second.connected || !it->second.confirmed || it->first == exceptId) continue;
        // The lines only change when the tables do, so one scan per report says it all.
        if (statistics) {
            logStateStatistics(packet, length);
            statistics = false;
        }
        if (useVisibility && compactLength > 0 && !m_players.isPlayerVisible(senderId, it->first)) {
            m_gameBatch.addSealed(it->second.uniqueCipher, it->second.address, compact,
                                  compactLength);
        } else {
            m_gameBatch.addSealed(it->second.uniqueCipher, it->second.address, packet, length);
        }
    }
    m_gameBatch.flush();

    if (compactLength == 0) return;
    // Admins get a player on foot without the compact form's trailing tagged values.
    int adminLength = compactLength;
    if (compact[2] == 0) adminLength -= m_clientType == protocol::kClientGta3 ? 2 : 4;
    for (auto it = m_adminList.getIteratorBegin(); it != m_adminList.getIteratorEnd(); ++it) {
        if (it->second.connected && it->second.adminLevel == protocol::kAdminPlusLevel) {
            m_adminEndpoint.sendData(&it->second.address, compact, adminLength);
        }
    }
}

void GameSession::logStateStatistics(const unsigned char* packet, int length) {
    if (length < 3) return;
    int id = static_cast<signed char>(packet[1]);
    int selector = static_cast<signed char>(packet[2]);
    if (id < 0 || id >= protocol::kPlayerSlots) return;
    // A client can flip its selector on every report; the lines it causes are limited.
    if (!allowNoisyLine(m_players.getPlayerAddr(id))) return;
    Log* log = Log::getInstance();
    if (m_vehicleLog[id] != selector) {
        log->writeToLog("Veh: " + std::to_string(id) + " " + std::to_string(selector), true, false);
        m_vehicleLog[id] = selector;
    }
    forEachStateTag(m_clientType, packet + 2, length - 2, [&](std::uint8_t tag, std::uint8_t next) {
        int weapon = static_cast<std::int8_t>(next);
        if (tag != kWeaponTag || m_weaponLog[id] == weapon) return;
        log->writeToLog("Wea: " + std::to_string(id) + " " + std::to_string(weapon), true, false);
        m_weaponLog[id] = weapon;
    });
}
