/*
 * Sends game packets to players. Each broadcast seals one copy per recipient with that player's
 * own cipher, and each removal is counted under its reason before its notice is broadcast.
 */
#include "game/GameSession.h"

void GameSession::broadcastData(const unsigned char* data, int length, int exceptId,
                                bool toAdmins) {
    for (auto it = m_players.getIteratorBegin(); it != m_players.getIteratorEnd(); ++it) {
        // Unconfirmed or disconnected players get nothing. Callers pass -1 as exceptId to leave no
        // player out.
        if (!it->second.connected || !it->second.confirmed || it->first == exceptId) continue;
        m_gameBatch.addSealed(it->second.uniqueCipher, it->second.address, data, length);
    }
    // One flush after the loop sends every sealed copy together.
    m_gameBatch.flush();
    if (toAdmins) sendToAdmins(data, length);
}

void GameSession::announceRemoval(int id, int reason) {
    ++m_counters.playersRemoved[static_cast<unsigned char>(reason)];
    const unsigned char notice[3] = {protocol::GameCode::kPlayerLeft,
                                     static_cast<unsigned char>(reason),
                                     static_cast<unsigned char>(id)};
    broadcastData(notice, sizeof(notice), -1, true);
}
