/*
 * Runs the login and a one-shot command over an AdminConnection and maps each outcome to an exit
 * status. Both loops wait in waitForDatagram, which checks the stop flag, reads the socket into
 * m_datagram, handles pings itself, ticks the connection and polls until the deadline, the next
 * tick or input. Each datagram is handed to the connection with settleDatagram. In runOnce this
 * happens only after the Request has seen it, so `game` still shows the state from before that
 * datagram. catchSignals must run first for SIGINT and SIGTERM to end the loops through
 * g_stopSignal.
 */
#include "zevadmin/Session.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "client/Sentences.h"
#include "zevadmin/Password.h"
#include "zevadmin/Request.h"

namespace zevadmin {

namespace {

using State = zevclient::AdminConnection::State;

// A motd-save file is read up to this size, enough to tell that it is too long.
constexpr std::size_t kMaxMotdFile = 64 * 1024;

// The handler writes only this flag; the loops poll it.
volatile sig_atomic_t g_stopSignal = 0;

void noteStop(int signal) { g_stopSignal = signal; }

// Reading to the end sets eof and fail, so only `bad` counts as an error here.
bool readFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Keeping kMaxMotdFile + 1 bytes leaves an overlong file still one byte over the limit, rather
    // than looking like an exact fit.
    if (text->size() > kMaxMotdFile) text->resize(kMaxMotdFile + 1);
    return !in.bad();
}

}  // namespace

// A steady clock keeps deadlines unaffected by changes to the wall clock. Its epoch has no
// meaning, so only differences are used.
std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// This must run before a Request is built, because Request sends command->datagram as it is. For
// MotdSave, `text` holds the file path until it is replaced by the encoded file.
bool completeCommand(Command* command, std::string* error) {
    if (command->kind == CommandKind::MotdSave) {
        std::string text;
        if (!readFile(command->text, &text)) {
            *error = "cannot read '" + command->text + "'";
            return false;
        }
        return encodeMotdSave(text, &command->datagram, error);
    }
    if (command->kind == CommandKind::Password && command->datagram.empty()) {
        std::string password;
        return askPassword("New server password: ", &password, error) &&
               encodePassword(password, &command->datagram, error);
    }
    return true;
}

Session::Session(const Options& options, zevclient::AdminConnection& connection)
    : m_options(options), m_connection(connection) {}

int Session::stopSignal() { return g_stopSignal; }

// sa_flags is zero, so a signal during poll makes it return with EINTR. waitForDatagram then loops
// and sees the flag.
void Session::catchSignals() {
    struct sigaction stop {};
    stop.sa_handler = noteStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
}

std::string Session::noAnswerText(const std::string& what) const {
    char seconds[32];
    // %g prints 5000 ms as "5" and 2500 ms as "2.5".
    std::snprintf(seconds, sizeof(seconds), "%g", m_options.timeoutMs / 1000.0);
    return "no answer from " + m_connection.peer() + " to " + what + " within " + seconds + " s";
}

int Session::login(const std::string& password) {
    std::int64_t now = nowMillis();
    std::int64_t deadline = now + m_options.timeoutMs;
    // The same `now` starts both this deadline and the connection's own login timer. A false
    // return is reported only as a password too long for one datagram.
    if (!m_connection.login(m_options.level, m_options.nick, password, now, m_options.timeoutMs)) {
        std::fprintf(stderr, "zevadmin: the password is too long for one datagram\n");
        return kExitUsage;
    }
    while (true) {
        // -1 leaves standard input unwatched. A Timeout from the wait is not an exit by itself:
        // the connection's state, moved on by tick, decides.
        Wait wait = waitForDatagram(deadline, -1);
        if (wait == Wait::Signal) return kExitSignal + stopSignal();
        if (wait == Wait::Refused) {
            std::fprintf(stderr, "zevadmin: nothing listens on %s (is AdminServer 1 there?)\n",
                         m_connection.peer().c_str());
            return kExitNoAnswer;
        }
        // The datagram is handled before the state is read, so the login reply can move it to
        // LoggedIn or Refused in this same pass.
        if (wait == Wait::Datagram) settleDatagram();
        switch (m_connection.state()) {
            case State::LoggedIn:
                return kExitOk;
            case State::Refused:
                std::fprintf(
                    stderr, "zevadmin: login refused: %s\n",
                    zevclient::refusalSentence(m_connection.refusal(), m_options.nick).c_str());
                return kExitRefused;
            case State::TimedOut:
                std::fprintf(stderr, "zevadmin: %s\n", noAnswerText("the login").c_str());
                return kExitNoAnswer;
            default:
                break;
        }
    }
}

int Session::runOnce(const Command& command) {
    Request request(command, m_connection.adminId());
    sendAll(request.start());
    // One deadline covers the whole exchange. The shutdown resends do not extend it.
    std::int64_t deadline = nowMillis() + m_options.timeoutMs;
    while (!request.done()) {
        Wait wait = waitForDatagram(deadline, -1);
        if (wait == Wait::Signal) return kExitSignal + stopSignal();
        if (wait == Wait::Timeout || wait == Wait::Refused) {
            std::fprintf(stderr, "zevadmin: %s\n", noAnswerText("'" + command.line + "'").c_str());
            return kExitNoAnswer;
        }
        std::vector<Bytes> resend;
        // offer must come before settleDatagram so that outcome names use the player list from
        // before this datagram. Datagrams the request does not claim are still passed to the
        // connection.
        request.offer(m_datagram.data(), m_datagram.size(), m_connection.game(), &resend);
        sendAll(resend);
        settleDatagram();
    }
    if (!request.note().empty()) std::fprintf(stderr, "zevadmin: %s\n", request.note().c_str());
    if (request.state() == RequestState::Failed) {
        std::fprintf(stderr, "zevadmin: %s: %s\n", command.line.c_str(), request.message().c_str());
        return kExitRefused;
    }
    // Success goes to stdout, so an empty ban list prints nothing. The note and any failure go to
    // stderr.
    if (!request.message().empty()) std::printf("%s\n", request.message().c_str());
    return kExitOk;
}

void Session::logout() { m_connection.quit(nowMillis()); }

void Session::sendAll(const std::vector<Bytes>& datagrams) {
    for (const Bytes& datagram : datagrams) m_connection.send(datagram, nowMillis());
}

void Session::settleDatagram() {
    m_connection.handleDatagram(m_datagram.data(), m_datagram.size(), nowMillis());
}

// The socket is read before poll is called. Pings are handled here and never returned, so callers
// see only other datagrams. A negative nextTick means no tick is due. Example: deadline now+5000
// and nextTick now+1000 poll for 1000 ms, and a time already past polls for 0.
Session::Wait Session::waitForDatagram(std::int64_t deadline, int input) {
    while (true) {
        if (g_stopSignal != 0) return Wait::Signal;
        zevclient::ServerSocket::Result result = m_connection.read(&m_datagram);
        std::int64_t now = nowMillis();
        if (result == zevclient::ServerSocket::Result::Refused ||
            result == zevclient::ServerSocket::Result::Failed) {
            return Wait::Refused;
        }
        if (result == zevclient::ServerSocket::Result::Datagram) {
            zevclient::AdminEvent event =
                zevclient::decodeAdminEvent(m_datagram.data(), m_datagram.size());
            if (event.kind != zevclient::EventKind::Ping) return Wait::Datagram;
            settleDatagram();
            continue;
        }
        m_connection.tick(now);
        if (now >= deadline) return Wait::Timeout;
        std::int64_t wake = deadline;
        if (m_connection.nextTick() >= 0) wake = std::min(wake, m_connection.nextTick());
        pollfd fds[2] = {{m_connection.fd(), POLLIN, 0}, {input, POLLIN, 0}};
        int ready =
            poll(fds, input >= 0 ? 2 : 1, static_cast<int>(std::max<std::int64_t>(wake - now, 0)));
        if (ready < 0 && errno != EINTR) return Wait::Refused;
        // Input is reported only after a read found nothing, so server datagrams that are already
        // waiting go first.
        if (ready > 0 && input >= 0 && fds[1].revents != 0) return Wait::Input;
    }
}

}  // namespace zevadmin
