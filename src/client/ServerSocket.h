// A non-blocking UDP socket that talks to one port of one server, and takes datagrams from that
// server only (see Sources). It is left unconnected, so that it can hear a server that answers
// from another of its addresses.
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
    // Whose datagrams receive() takes; those of anyone else are dropped unseen.
    enum class Sources {
        // The dialled address and port only.
        Dialled,
        // The server's port at any address until lockSource(), then at the address locked on
        // only. A server bound to all interfaces answers from the address its routing picks,
        // which need not be the one dialled; until the lock, though, any host that learns this
        // socket's port can feed it datagrams, so this is for short, one-shot exchanges.
        AnyAddressUntilLocked,
    };

    ServerSocket() = default;
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Opens a non-blocking socket to `server` that reports the ICMP errors its datagrams cause
    // and takes datagrams from `sources`. Never blocks. False with a one-line reason in `error`.
    bool open(const sockaddr_in& server, std::string* error, Sources sources = Sources::Dialled);
    // resolveServer() and the open() above: this blocks while a name is looked up, so an event
    // loop gives it dotted addresses only, or resolves names elsewhere and opens the address.
    bool open(const std::string& host, int port, std::string* error,
              Sources sources = Sources::Dialled);
    void close();

    bool send(const Bytes& datagram);
    // Takes one waiting datagram from the server into `datagram` (at most `limit` bytes are
    // kept) and drops those from anyone else; Nothing when none waits, Refused when nothing
    // listens on the port, Failed when the server cannot be reached at all.
    Result receive(Bytes* datagram, std::size_t limit);
    // From now on takes datagrams only from the address that sent the last one receive() took,
    // when opened for Sources::AnyAddressUntilLocked; does nothing otherwise, or before any.
    void lockSource();

    // The descriptor to wait on for reading; -1 when closed.
    int handle() const { return m_socket; }
    // "host:port" as given (the dotted address when opened with one), for messages.
    const std::string& peer() const { return m_peer; }

private:
    bool openSocket(Sources sources, std::string* error);
    // Empties the socket's error queue; Nothing when it held no ICMP error.
    Result takeErrors();

    bool fromServer(const sockaddr_in& from) const;

    int m_socket = -1;
    sockaddr_in m_server{};
    // Where datagrams are taken from: the server's port at m_source, or at any address while
    // m_anyAddress holds.
    in_addr m_source{};
    bool m_anyAddress = false;
    // The address of the last datagram taken, for lockSource(); 0 before one.
    in_addr m_lastSource{};
    std::string m_peer;
};

}  // namespace zevclient
