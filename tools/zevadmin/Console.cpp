// The interactive mode of Session: commands from a stream, events as they come.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "zevadmin/Request.h"
#include "zevadmin/Session.h"

namespace zevadmin {

// The deadline is an absolute time on the nowMillis clock. Once it has passed, expirePending
// reports and drops the request.
struct Session::Pending {
    Request request;
    std::int64_t deadline;
};

namespace {

// The loop gives up when nothing has been heard from the server for this long, even with requests
// pending.
constexpr std::int64_t kSilenceMs = zevclient::AdminConnection::kSilenceMs;
// A line this long without a line end is handled as it is rather than buffered on.
constexpr std::size_t kMaxLine = 4096;

void printLine(const std::string& line) {
    // Each line is flushed, so a reader on the far side of a pipe sees it as soon as it is
    // printed.
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Keeps the first failure code; later failures never replace it.
void noteFailure(int* status, int failure) {
    if (*status == kExitOk) *status = failure;
}

std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

void printOutcome(const Request& request) {
    std::string message = request.message();
    // A ban-list answer is printed on one line with its entries joined by spaces, and "none" when
    // the list is empty.
    if (request.command().kind == CommandKind::Bans) {
        for (char& c : message) {
            if (c == '\n') c = ' ';
        }
        if (message.empty()) message = "none";
    }
    const std::string& line = request.command().line;
    if (request.state() == RequestState::Succeeded) {
        printLine(line + ": " + message);
    } else {
        printLine("error: " + line + ": " + message);
    }
    if (!request.note().empty()) printLine("note: " + request.note());
}

}  // namespace

int Session::runInteractive(int input) {
    for (const std::string& line :
         formatLogin(m_connection.game(), m_options.nick, m_options.level)) {
        printLine(line);
    }
    if (isatty(input)) printLine("type help for the commands, quit to leave");
    std::vector<Pending> pending;
    int status = kExitOk;
    bool reading = true;
    std::string buffer;
    // The loop keeps running after input ends until every pending request is answered or has
    // expired.
    while (reading || !pending.empty()) {
        std::int64_t deadline = m_connection.lastHeard() + kSilenceMs;
        // The wait ends at the earliest of the silence limit and every pending deadline, so
        // expirePending runs on time.
        for (const Pending& waiting : pending) deadline = std::min(deadline, waiting.deadline);
        // -1 stops watching input once it has closed.
        Wait wait = waitForDatagram(deadline, reading ? input : -1);
        if (wait == Wait::Signal) return kExitSignal + stopSignal();
        if (wait == Wait::Datagram) {
            // The datagram is offered to pending requests first. A claimed datagram prints no
            // event line, because printOutcome reports it instead.
            bool claimed = offerToPending(&pending, &status);
            std::string line = formatEvent(m_datagram.data(), m_datagram.size(),
                                           m_connection.game(), m_eventOptions);
            settleDatagram();
            if (!claimed && !line.empty()) printLine(line);
        }
        if (wait == Wait::Input) reading = readCommands(input, &buffer, &pending, &status);
        expirePending(&pending, &status);
        // Both a refused send and silence end the session at once, with kExitNoAnswer.
        if (wait == Wait::Refused || nowMillis() - m_connection.lastHeard() >= kSilenceMs) {
            printLine("error: lost contact with the server at " + m_connection.peer());
            return kExitNoAnswer;
        }
    }
    // A Ctrl-C in a pipeline arrives with the end of the input, and its handler may run after
    // the wait that saw the input end.
    if (stopSignal() != 0) return kExitSignal + stopSignal();
    return status;
}

bool Session::readCommands(int input, std::string* buffer, std::vector<Pending>* pending,
                           int* status) {
    char chunk[1024];
    ssize_t n = read(input, chunk, sizeof(chunk));
    // A read cut short by a signal keeps input open. A return of 0 or any other error counts as
    // the end of input.
    if (n < 0 && errno == EINTR) return true;
    bool open = n > 0;
    if (open) {
        buffer->append(chunk, static_cast<std::size_t>(n));
    } else if (!buffer->empty()) {
        buffer->push_back('\n');  // the last line may lack its line end
    }
    while (true) {
        std::size_t end = buffer->find('\n');
        // A partial line shorter than kMaxLine waits for more input. At kMaxLine or more, the
        // whole buffer becomes one line: 5000 bytes without a line end are handled as one
        // 5000-byte line.
        if (end == std::string::npos && buffer->size() < kMaxLine) return open;
        if (end == std::string::npos) end = buffer->size();
        std::string line = buffer->substr(0, end);
        // min keeps the erase inside the buffer when the line had no line end.
        buffer->erase(0, std::min(end + 1, buffer->size()));
        // After quit, the lines still in the buffer are dropped unread.
        if (!handleLine(line, pending, status)) return false;
    }
}

bool Session::handleLine(const std::string& line, std::vector<Pending>* pending, int* status) {
    std::vector<std::string> words = splitWords(line);
    if (words.empty()) return true;
    // Returning false stops reading input, but requests already sent are still awaited.
    if (words[0] == "quit" || words[0] == "exit") return false;
    if (words[0] == "help") {
        std::fputs(kCommandHelp, stdout);
        std::fflush(stdout);
        return true;
    }
    // Any other use of pings, such as "pings maybe", falls through to parseCommand and is reported
    // as an unknown command.
    if (words[0] == "pings" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
        m_eventOptions.showPings = words[1] == "on";
        printLine(m_eventOptions.showPings ? "ping reports shown" : "ping reports hidden");
        return true;
    }
    Command command;
    std::string error;
    // completeCommand runs only after parseCommand succeeds. Either failure prints the reason and
    // marks a usage failure, but the session goes on.
    if (!parseCommand(words, &command, &error) || !completeCommand(&command, &error)) {
        printLine("error: " + error);
        noteFailure(status, kExitUsage);
        return true;
    }
    Request request(command, m_connection.adminId());
    sendAll(request.start());
    // Each request gets its own deadline, timeoutMs after it was sent.
    pending->push_back(Pending{request, nowMillis() + m_options.timeoutMs});
    return true;
}

bool Session::offerToPending(std::vector<Pending>* pending, int* status) {
    // The datagram goes to the first request that accepts it, and to at most one. The loop returns
    // straight after erase, so the invalidated iterator is never used.
    for (auto it = pending->begin(); it != pending->end(); ++it) {
        std::vector<Bytes> resend;
        if (!it->request.offer(m_datagram.data(), m_datagram.size(), m_connection.game(),
                               &resend)) {
            continue;
        }
        sendAll(resend);
        if (it->request.done()) {
            printOutcome(it->request);
            if (it->request.state() == RequestState::Failed) noteFailure(status, kExitRefused);
            pending->erase(it);
        }
        return true;
    }
    return false;
}

void Session::expirePending(std::vector<Pending>* pending, int* status) {
    std::int64_t now = nowMillis();
    for (auto it = pending->begin(); it != pending->end();) {
        if (it->deadline > now) {
            ++it;
            continue;
        }
        printLine("error: " + noAnswerText("'" + it->request.command().line + "'"));
        noteFailure(status, kExitNoAnswer);
        // erase returns the next element, so the loop can remove several expired requests in one
        // pass.
        it = pending->erase(it);
    }
}

}  // namespace zevadmin
