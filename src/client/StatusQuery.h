// The status query of the listing port (the game port + protocol::kQueryPortOffset): send "s",
// read the reply. StatusQuery is for an owner's event loop (open it with an address, wait on
// fd(), then receive());
// queryStatus() is the blocking form for one-shot tools.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/AdminWire.h"
#include "client/ServerSocket.h"

namespace zevclient {

// One player of the reply. Fields the server left out are empty, as are empty ones.
struct StatusPlayer {
    std::string name;
    std::string team;
    std::string skin;
    std::string score;
    std::string ping;
    std::string time;
};

struct StatusReply {
    std::string gameName;
    int port = 0;  // the game port
    std::string serverName;
    std::string gameType;
    std::string mapName;
    std::string version;
    bool passworded = false;
    int players = 0;
    int maxPlayers = 0;
    std::vector<std::pair<std::string, std::string>> rules;
    std::vector<StatusPlayer> list;
};

// The query datagram: "s".
Bytes encodeStatusQuery();
// Reads a status reply that came in one datagram ("EYE1", the nine status fields, the rules up
// to the empty key, then the players to the end). False for anything else, a fragment of a
// longer reply included: the server fragments only past 1363 bytes, which its 32 players with
// their 12-character nicks never reach.
bool parseStatusReply(const unsigned char* data, std::size_t size, StatusReply* reply);

class StatusQuery {
public:
    // Opens the socket to the query port `server`. Never blocks. False with a reason in
    // `error`.
    bool open(const sockaddr_in& server, std::string* error);
    // The same for `host`:`port`; blocks while a host name is looked up (see ServerSocket).
    bool open(const std::string& host, int port, std::string* error);
    bool send();
    // Reads one waiting datagram. Datagram means a reply was read into `reply`; a datagram that
    // is no status reply is dropped and reported as Nothing.
    ServerSocket::Result receive(StatusReply* reply);
    int fd() const { return m_socket.handle(); }
    const std::string& peer() const { return m_socket.peer(); }

private:
    ServerSocket m_socket;
    Bytes m_received;
};

// Asks `host`:`port` once and waits up to `timeoutMs` for the reply. False with a reason in
// `error`.
bool queryStatus(const std::string& host, int port, int timeoutMs, StatusReply* reply,
                 std::string* error);

}  // namespace zevclient
