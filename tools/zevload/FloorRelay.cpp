/*
 * Runs a UDP relay in a forked child on a loopback port chosen by the system. The first datagram
 * from an unknown address registers that address and is echoed back to it alone; every later
 * datagram from a registered peer is copied to all other peers by one sendmmsg call.
 * startFloorRelay opens the socket, forks, and gives the caller the child's pid and port;
 * stopFloorRelay kills and reaps the child. The child ends only when it is killed, when its parent
 * dies, or when a receive fails.
 */
#include "FloorRelay.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ProcStat.h"
#include "client/Process.h"

namespace zevload {

namespace {

// Up to 64 datagrams are taken per receive call, up to 1024 peers are kept, and each datagram is
// read into a 2048-byte buffer.
constexpr int kBatch = 64;
constexpr int kMaxPeers = 1024;
constexpr int kBufferSize = 2048;

// out has one entry per possible peer, so a whole fan-out fits in one sendmmsg; the in, from and
// inVectors arrays have one entry per batch slot and share that slot's index.
struct RelayState {
    sockaddr_in peers[kMaxPeers];
    int peerCount = 0;
    unsigned char buffers[kBatch][kBufferSize];
    sockaddr_in from[kBatch];
    iovec inVectors[kBatch];
    mmsghdr in[kBatch];
    mmsghdr out[kMaxPeers];
};

// Only the port and the IPv4 address are compared; the family and padding bytes are not.
bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// A linear search, giving the peer's index or -1 when the address is unknown.
int findPeer(const RelayState& state, const sockaddr_in& address) {
    for (int i = 0; i < state.peerCount; ++i) {
        if (sameAddress(state.peers[i], address)) return i;
    }
    return -1;
}

// One copy to every registered peer but the sender, in one call (more only when the kernel
// takes fewer messages than offered).
void fanOut(RelayState& state, int fd, int sender, iovec* vector) {
    // msg_namelen and msg_iovlen of every out entry are set once in runRelay; only the address and
    // the data change here. With four peers and sender 1, count is 3, for peers 0, 2 and 3.
    int count = 0;
    for (int i = 0; i < state.peerCount; ++i) {
        if (i == sender) continue;
        msghdr& header = state.out[count++].msg_hdr;
        header.msg_name = &state.peers[i];
        header.msg_iov = vector;
    }
    // sendmmsg may take fewer messages than offered, so the rest are offered again; an error or
    // zero gives up on the rest of this fan-out.
    for (int done = 0; done < count;) {
        int sent = sendmmsg(fd, state.out + done, static_cast<unsigned>(count - done), 0);
        if (sent <= 0) return;
        done += sent;
    }
}

[[noreturn]] void runRelay(int fd) {
    // The state lives in static storage, not on the stack.
    static RelayState state;
    for (int i = 0; i < kBatch; ++i) {
        state.inVectors[i] = iovec{state.buffers[i], kBufferSize};
        msghdr& header = state.in[i].msg_hdr;
        header.msg_name = &state.from[i];
        header.msg_iov = &state.inVectors[i];
        header.msg_iovlen = 1;
    }
    // The fields that never change are set once for every out entry.
    for (mmsghdr& message : state.out) {
        message.msg_hdr.msg_namelen = sizeof(sockaddr_in);
        message.msg_hdr.msg_iovlen = 1;
    }
    while (true) {
        // msg_namelen is reset on every pass because recvmmsg overwrites it with the length of the
        // address it received.
        for (int i = 0; i < kBatch; ++i) state.in[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        // MSG_WAITFORONE blocks for the first datagram and then takes only what is already queued,
        // at most 64. A signal restarts the wait; any other error ends the child with status 1.
        int count = recvmmsg(fd, state.in, kBatch, MSG_WAITFORONE, nullptr);
        if (count < 0) {
            if (errno == EINTR) continue;
            _exit(1);
        }
        for (int i = 0; i < count; ++i) {
            // The vector sits on the stack, and every out header points at it; this holds only
            // because fanOut returns before the next datagram is handled.
            iovec vector{state.buffers[i], state.in[i].msg_len};
            int sender = findPeer(state, state.from[i]);
            if (sender < 0) {
                // An unknown sender is registered while there is room, but it is always echoed
                // back, even when the table is full, so the sender sees its registration either
                // way.
                if (state.peerCount < kMaxPeers) state.peers[state.peerCount++] = state.from[i];
                sendto(fd, vector.iov_base, vector.iov_len, 0,
                       reinterpret_cast<const sockaddr*>(&state.from[i]), sizeof(sockaddr_in));
                continue;
            }
            fanOut(state, fd, sender, &vector);
        }
    }
}

}  // namespace

bool startFloorRelay(int cpu, FloorRelay* relay) {
    // Binding to port 0 lets the system pick the port; getsockname then reads the port back into
    // address.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "zevload: cannot open the floor relay's socket: %s\n",
                     std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    // The parent's pid is taken before the fork so the child can tell whether the parent died
    // before PR_SET_PDEATHSIG took effect, when no signal would come.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "zevload: cannot fork the floor relay: %s\n", std::strerror(errno));
        close(fd);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        // A negative cpu removes any inherited pinning; a failed pin is reported but not fatal.
        if (cpu < 0) zevclient::unpinCpu();
        if (cpu >= 0 && !zevclient::pinToCpu(cpu)) {
            std::fprintf(stderr, "zevload: cannot pin the floor relay to CPU %d\n", cpu);
        }
        runRelay(fd);
    }
    // The parent closes its copy of the socket; only the child keeps it.
    close(fd);
    relay->pid = pid;
    relay->port = ntohs(address.sin_port);
    return true;
}

void stopFloorRelay(FloorRelay* relay) {
    // A pid of zero or below means no relay is running; setting it to -1 afterwards makes a second
    // call do nothing.
    if (relay->pid <= 0) return;
    kill(relay->pid, SIGKILL);
    waitpid(relay->pid, nullptr, 0);
    relay->pid = -1;
}

}  // namespace zevload
