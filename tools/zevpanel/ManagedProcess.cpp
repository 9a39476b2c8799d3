#include "zevpanel/ManagedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zevpanel {

namespace {

constexpr int kCannotRun = 127;
constexpr std::size_t kReadChunk = 16 * 1024;
// At most this much is read in one call, so a flooding console cannot hold the loop.
constexpr std::size_t kReadPerCall = 64 * 1024;
// The highest descriptor marked close-on-exec one by one where close_range is missing.
constexpr int kFallbackDescriptors = 65536;
const char kReplacement[] = "\xEF\xBF\xBD";

// What the child reports on its error pipe when it cannot become the server.
enum ChildStage : int { kSetUp = 0, kFolder = 1, kProgram = 2 };

// The end of a CSI sequence whose parameters start at `at`.
std::size_t skipControlSequence(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] >= 0x30 && text[at] <= 0x3F) ++at;
    while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2F) ++at;
    if (at < text.size() && text[at] >= 0x40 && text[at] <= 0x7E) ++at;
    return at;
}

// The end of a control string (OSC, DCS, SOS, PM, APC) whose body starts at `at`: after its
// BEL or string terminator. Without a terminator on the line only the introducer goes, so a
// stray one cannot hide the rest of the line.
std::size_t skipControlString(std::string_view text, std::size_t at) {
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] == '\a') return i + 1;
        if (text[i] == '\x1B' && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
        if (text[i] == '\xC2' && i + 1 < text.size() && text[i + 1] == '\x9C') return i + 2;
    }
    return at;
}

// The end of an escape sequence whose ESC is just before `at`.
std::size_t skipEscape(std::string_view text, std::size_t at) {
    if (at >= text.size()) return at;
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '[') return skipControlSequence(text, at + 1);
    if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
        return skipControlString(text, at + 1);
    }
    if (c >= 0x20 && c <= 0x2F) {
        while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2F) ++at;
        if (at < text.size() && text[at] >= 0x30 && text[at] <= 0x7E) ++at;
        return at;
    }
    if (c >= 0x30 && c <= 0x7E) return at + 1;
    return at;
}

// The length of the UTF-8 character at `at` and its code point; 0 when the bytes there are not
// one (overlong forms and surrogates included).
std::size_t decodeCharacter(std::string_view text, std::size_t at, std::uint32_t* codePoint) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

bool isBidiControl(std::uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// `text` shortened to at most `limit` bytes without splitting a UTF-8 character.
void cutAtCharacter(std::string* text, std::size_t limit) {
    if (text->size() <= limit) return;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) --cut;
    text->resize(cut);
}

// A descriptor moved above standard input, output and error, so that the child's dup2 onto
// 0, 1 and 2 cannot overwrite it (when the panel runs with one of them closed).
int aboveStandard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

struct ChildPlan {
    const char* directory;
    char* const* argv;
    int input;
    int output;
    int errors;
    pid_t parent;
};

// The child's report on its error pipe, then its end.
[[noreturn]] void failChild(int errors, int stage) {
    int report[2] = {stage, errno};
    ssize_t written = write(errors, report, sizeof(report));
    (void)written;
    _exit(kCannotRun);
}

// Everything after fork() in the child: only calls that are safe there.
[[noreturn]] void becomeServer(const ChildPlan& plan) {
    // A panel that dies, even by SIGKILL, takes its servers down cleanly instead of leaving one
    // behind that holds the ports the next panel's server needs.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) failChild(plan.errors, kSetUp);
    if (getppid() != plan.parent) _exit(kCannotRun);
    if (setpgid(0, 0) != 0) failChild(plan.errors, kSetUp);
    // The panel's ignored signals (SIGPIPE) and blocked ones would otherwise pass to the server.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(plan.directory) != 0) failChild(plan.errors, kFolder);
    if (dup2(plan.input, 0) < 0 || dup2(plan.output, 1) < 0 || dup2(plan.output, 2) < 0) {
        failChild(plan.errors, kSetUp);
    }
    // Descriptors the panel opened without O_CLOEXEC (a library's socket) must not reach the
    // server; the error pipe stays open until exec succeeds.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < kFallbackDescriptors; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    execvp(plan.argv[0], plan.argv);
    failChild(plan.errors, kProgram);
}

}  // namespace

std::string cleanConsoleText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t at = 0;
    while (at < raw.size()) {
        unsigned char c = static_cast<unsigned char>(raw[at]);
        if (c == 0x1B) {
            at = skipEscape(raw, at + 1);
        } else if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
            out += static_cast<char>(c);
            ++at;
        } else if (c < 0x80) {
            ++at;
        } else {
            std::uint32_t codePoint = 0;
            std::size_t length = decodeCharacter(raw, at, &codePoint);
            if (length == 0) {
                out += kReplacement;
                ++at;
            } else if (codePoint == 0x9B) {
                at = skipControlSequence(raw, at + length);
            } else if (codePoint == 0x90 || codePoint == 0x98 || codePoint == 0x9D ||
                       codePoint == 0x9E || codePoint == 0x9F) {
                at = skipControlString(raw, at + length);
            } else if (codePoint <= 0x9F || isBidiControl(codePoint)) {
                at += length;
            } else {
                out.append(raw.substr(at, length));
                at += length;
            }
        }
    }
    return out;
}

ManagedProcess::~ManagedProcess() {
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    closeConsole();
    if (m_exitFd >= 0) close(m_exitFd);
}

void ManagedProcess::closeConsole() {
    if (m_console >= 0) close(m_console);
    m_console = -1;
    m_partial.clear();
    m_dropping = false;
}

bool ManagedProcess::start(const std::string& binary, const std::vector<std::string>& arguments,
                           const std::string& directory, std::string* error) {
    if (m_pid > 0) {
        *error = "the server is still running";
        return false;
    }
    closeConsole();
    std::vector<std::string> words;
    words.push_back(binary);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int console[2] = {-1, -1};
    int report[2] = {-1, -1};
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    bool made = pipe2(console, O_CLOEXEC) == 0 && pipe2(report, O_CLOEXEC) == 0 && input >= 0;
    for (int* fd : {&console[0], &console[1], &report[0], &report[1], &input}) {
        *fd = aboveStandard(*fd);
        made = made && *fd >= 0;
    }
    auto closeAll = [&]() {
        for (int fd : {console[0], console[1], report[0], report[1], input}) {
            if (fd >= 0) close(fd);
        }
    };
    if (!made) {
        *error = std::string("cannot start the server: ") + std::strerror(errno);
        closeAll();
        return false;
    }
    ChildPlan plan{directory.c_str(), argv.data(), input, console[1], report[1], getpid()};
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start the server: ") + std::strerror(errno);
        closeAll();
        return false;
    }
    if (pid == 0) becomeServer(plan);

    close(console[1]);
    close(report[1]);
    close(input);
    // The pipe closes at exec; it carries a report only when the child could not get there.
    int childReport[2] = {0, 0};
    ssize_t got = 0;
    do {
        got = read(report[0], childReport, sizeof(childReport));
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof(childReport))) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        close(console[0]);
        std::string reason = std::strerror(childReport[1]);
        if (childReport[0] == kFolder) {
            *error = "cannot enter the folder " + directory + ": " + reason;
        } else if (childReport[0] == kProgram) {
            *error = "cannot run " + binary + ": " + reason;
        } else {
            *error = "cannot prepare the server's process: " + reason;
        }
        return false;
    }
    fcntl(console[0], F_SETFL, fcntl(console[0], F_GETFL) | O_NONBLOCK);
    m_pid = pid;
    m_console = console[0];
    m_exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

void ManagedProcess::addLine(std::string_view raw, std::vector<std::string>* lines) {
    std::string line = cleanConsoleText(raw);
    cutAtCharacter(&line, kConsoleLineLimit);
    lines->push_back(std::move(line));
}

void ManagedProcess::readConsole(std::vector<std::string>* lines) {
    char buffer[kReadChunk];
    std::size_t total = 0;
    while (m_console >= 0 && total < kReadPerCall) {
        ssize_t count = read(m_console, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (count <= 0) {
            if (!m_partial.empty() && !m_dropping) addLine(m_partial, lines);
            closeConsole();
            break;
        }
        total += static_cast<std::size_t>(count);
        std::string_view chunk(buffer, static_cast<std::size_t>(count));
        while (!chunk.empty()) {
            std::size_t newline = chunk.find('\n');
            std::string_view piece = chunk.substr(0, newline);
            if (!m_dropping) {
                m_partial.append(piece);
                if (m_partial.size() > kConsoleLineLimit) {
                    cutAtCharacter(&m_partial, kConsoleLineLimit);
                    addLine(m_partial, lines);
                    m_partial.clear();
                    m_dropping = true;
                }
            }
            if (newline == std::string_view::npos) break;
            if (!m_dropping) addLine(m_partial, lines);
            m_partial.clear();
            m_dropping = false;
            chunk.remove_prefix(newline + 1);
        }
    }
}

bool ManagedProcess::reap(int* waitStatus) {
    if (m_pid <= 0) return false;
    int status = 0;
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno != ECHILD)) return false;
    // ECHILD: something else reaped it (SIGCHLD ignored); it has ended all the same.
    if (done < 0) status = 0;
    m_pid = -1;
    if (m_exitFd >= 0) close(m_exitFd);
    m_exitFd = -1;
    if (waitStatus != nullptr) *waitStatus = status;
    return true;
}

void ManagedProcess::terminate() {
    if (m_pid <= 0) return;
    if (::kill(-m_pid, SIGTERM) != 0) ::kill(m_pid, SIGTERM);
    // A stopped process would hold its SIGTERM until the SIGKILL that follows much later.
    if (::kill(-m_pid, SIGCONT) != 0) ::kill(m_pid, SIGCONT);
}

void ManagedProcess::kill() {
    if (m_pid > 0 && ::kill(-m_pid, SIGKILL) != 0) ::kill(m_pid, SIGKILL);
}

}  // namespace zevpanel
