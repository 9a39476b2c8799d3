/*
 * Builds the running game session from the settings and routes each decrypted game datagram to its
 * handler. The constructor copies the settings, takes the map's client type, reads the rich MOTD
 * URL and the start-up flags, resets the per-slot statistics, and keys the general cipher when the
 * general key loads. processCommand finds the sender by address and marks a joined sender alive
 * and confirmed. It then wraps the bytes after the command in a reader: a join request goes on
 * from any address, and every other command only from a joined player.
 */
#include "game/GameSession.h"

#include <cstdio>
#include <string>
#include <utility>

#include "core/Log.h"
#include "net/ByteReader.h"
#include "net/GeneralKey.h"
#include "net/ServerInterface.h"

namespace {

// A missing value becomes nullopt, not an empty string, so "no password configured" stays distinct
// from any set password.
std::optional<std::string> passwordOf(const Settings& settings) {
    const char* password = settings.serverPassword.first();
    if (password == nullptr) return std::nullopt;
    return password;
}

}  // namespace

GameSession::GameSession(const Settings& settings, PlayerList& players, VehicleList& vehicles,
                         ServerInterface& gameEndpoint, ServerInterface& adminEndpoint,
                         std::string motdPath)
    : m_settings(settings),
      m_players(players),
      m_vehicles(vehicles),
      m_gameEndpoint(gameEndpoint),
      m_adminEndpoint(adminEndpoint),
      m_clock(settings.gameHour, settings.gameMins, settings.randomWeather),
      m_motd(std::move(motdPath)),
      m_gameBatch(gameEndpoint) {
    // Listen mode leaves the map and player-count lines out of the log.
    bool listen = Log::getInstance()->getListenMode();

    // The configuration check has refused any other map.
    const int gameMap = settings.gameMap;
    // An unknown map leaves the client type and map number at 0.
    if (const protocol::MapInfo* map = protocol::findMap(gameMap)) {
        m_clientType = map->clientType;
        m_mapNumber = gameMap;
        if (!listen) logLine(std::string("Map: ") + map->name);
    }
    m_maxPlayers = settings.maxPlayers;
    if (!listen) logLine("Maximum Players: " + std::to_string(m_maxPlayers));
    readMotdUrl();
    logLine("");

    m_chatToLog = !settings.doNotOutputChatToLog;
    m_testmode = settings.testmode;
    m_statLogging = settings.statLogging;
    m_serverPassword = passwordOf(settings);

    // Every slot is reset, not only those in use, so the first report from any slot is logged.
    for (int id = 0; id < protocol::kPlayerSlots; ++id) resetStatistics(id);

    unsigned char key[kGeneralKeySize];
    // When the key does not load, MakeKey is never called and the general cipher is left as
    // constructed.
    if (loadGeneralKey(settings, key) == GeneralKeyStatus::kOk) {
        m_generalCipher.MakeKey(reinterpret_cast<const char*>(key), CRijndael::sm_chain0, 16, 16);
    }
}

GameSession::~GameSession() { m_players.removeAllPlayers(); }

void GameSession::logLine(const std::string& text) const {
    Log::getInstance()->writeToLog(text, true, true);
}

void GameSession::readMotdUrl() {
    const char* url = m_settings.motdUrl.single();
    if (url == nullptr) return;
    if (!m_motd.setUrl(url)) {
        logLine("ERROR: Rich MOTD URLs must begin include the initial http://.");
        return;
    }
    if (!Log::getInstance()->getListenMode()) logLine("Rich MOTD source: " + m_motd.url());
}

void GameSession::processCommand(int command, const unsigned char* payload, const sockaddr_in* from,
                                 int length) {
    int id = m_players.getPlayerID(from);
    if (id >= 0) {
        // Only a joined player's own key opens its datagrams, so this one proves the address.
        Player& player = m_players.getPlayerMap().find(id)->second;
        player.timeout = 0;
        player.confirmed = true;
    }
    if (m_settings.debugOutput) {
        char line[160];
        std::snprintf(line, sizeof(line),
                      "SERVER-DEBUG: processCommand: %d from '%s' (numbytes = %d) - %d", command,
                      ServerInterface::getAsciiAddress(from), length, id);
        logLine(line);
    }
    // The reader covers only the bytes after the command byte. A length of 0 or 1 gives an empty
    // reader, whose fields every handler finds missing.
    ByteReader reader(payload, length > 1 ? static_cast<std::size_t>(length - 1) : 0);
    using namespace protocol::GameCode;
    // A join is passed on with id -1 from an unknown address, or with the sender's id from a
    // joined one, so the join handler decides both cases.
    if (command == kJoin) return handleJoinRequest(id, reader, from);
    // Everything else is for joined players only.
    if (id < 0) return;
    switch (command) {
        case kQuit:
            return handleQuit(id);
        case kChat:
            return handleChat(id, reader);
        case kPing:
            return handlePingRequest(id);
        case kPingReply:
            return handlePingReply(id, reader);
        case kPlayerState:
            return handleStateReport(id, reader);
        case kDeath:
            return handleDeath(id, reader);
        case kScore:
            return handleScore(id, reader);
        case kTrainer:
            return handleTrainer(id);
        case kNick:
            return handleNickQuery(id, reader);
        case kSkin:
            return handleSkinChange(id, reader);
        case kSkinQuery:
            return handleSkinQuery(id, reader);
        case kClientCheck:
            return handleClientCheckReply(id, reader);
        case kMoney:
            return handleMoney(id, reader);
        case kDeathPosition:
            return handleDeathPosition(id, reader);
        case kGameModeQuery:
            return handleGameModeQuery(id);
        case kGameMode:
            return handleGameModeChange(id, reader);
        // Unknown commands are dropped without a reply.
        default:
            return;
    }
}
