// A non-blocking UDP socket that talks to one port of one server. It is left unconnected: a
// server bound to all interfaces answers from the address its routing picks, which need not be
// the one dialled, so any datagram from the server's port is taken as the server's.
#pragma once

#include <netinet/in.h>

#include <string>

#include "client/AdminWire.h"

namespace zevclient {

// Finds the IPv4 address of `host` (a dotted address or a name) and puts it with `port` in
// `address`. A dotted address is read at once; a name is looked up through the system's
// resolver, which may block for seconds. False with a one-line reason in `error`.
bool resolveServer(const std::string& host, int port, sockaddr_in* address, std::string* error);

class ServerSocket {
public:
    enum class Result { Datagram, Nothing, Refused, Failed };

    ServerSocket() = default;
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Opens a non-blocking socket to `server` that reports the ICMP errors its datagrams cause.
    // Never blocks. False with a one-line reason in `error`.
    bool open(const sockaddr_in& server, std::string* error);
    // resolveServer() and the open() above: this blocks while a name is looked up, so an event
    // loop gives it dotted addresses only, or resolves names elsewhere and opens the address.
    bool open(const std::string& host, int port, std::string* error);
    void close();

    bool send(const Bytes& datagram);
    // Takes one waiting datagram from the server's port into `datagram` (at most `limit` bytes
    // are kept) and drops those from other ports; Nothing when none waits, Refused when nothing
    // listens on the port, Failed when the server cannot be reached at all.
    Result receive(Bytes* datagram, std::size_t limit);

    // The descriptor to wait on for reading; -1 when closed.
    int handle() const { return m_socket; }
    // "host:port" as given (the dotted address when opened with one), for messages.
    const std::string& peer() const { return m_peer; }

private:
    bool openSocket(std::string* error);
    // Empties the socket's error queue; Nothing when it held no ICMP error.
    Result takeErrors();

    int m_socket = -1;
    sockaddr_in m_server{};
    std::string m_peer;
};

}  // namespace zevclient
