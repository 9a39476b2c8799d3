// A zevserver that the panel runs as its child: in its own working folder and process group,
// standard input from /dev/null, standard output and error on one pipe that the owner's loop
// polls. Nothing here blocks or starts a thread; the owner reads, reaps and signals when its
// loop says so.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zevpanel {

// Console lines are cut at this many bytes.
constexpr std::size_t kConsoleLineLimit = 4096;

// `raw` with every terminal escape sequence (CSI, OSC and the other string sequences, two-byte
// escapes), every control character but tab (C0, DEL, C1) and the bidirectional formatting
// characters removed; bytes that are not UTF-8 become U+FFFD. What remains cannot move a
// cursor, recolour, retitle or reorder anything where it is shown.
std::string cleanConsoleText(std::string_view raw);

class ManagedProcess {
public:
    ManagedProcess() = default;
    // A process still running gets SIGKILL (to its group) and is reaped: the owner terminates
    // it first when it has the time.
    ~ManagedProcess();
    ManagedProcess(const ManagedProcess&) = delete;
    ManagedProcess& operator=(const ManagedProcess&) = delete;

    // Starts `binary` (a path, or a name looked up on PATH) with `arguments` in `directory`.
    // It gets SIGTERM when the thread that started it ends, so call this from the loop thread.
    // False with `error` set when a process still runs or the program cannot be started
    // (missing folder or binary, no permission); the console of an earlier process that was
    // not read to its end is dropped.
    bool start(const std::string& binary, const std::vector<std::string>& arguments,
               const std::string& directory, std::string* error);

    // The console pipe (non-blocking) to poll for input; -1 once the console has ended.
    int fd() const { return m_console; }
    // A descriptor that becomes readable when the process has ended (a pidfd); -1 when there is
    // no process or the system offers none.
    int exitFd() const { return m_exitFd; }

    // Appends the complete lines waiting on the pipe, cleaned (see cleanConsoleText). A partial
    // line waits for its end; a line longer than kConsoleLineLimit is cut there and the rest of
    // it dropped; at the end of the console the partial line is given too and fd() becomes -1.
    void readConsole(std::vector<std::string>* lines);

    // Whether the process has ended, without waiting; `waitStatus` gets its waitpid status.
    bool reap(int* waitStatus);
    // SIGTERM and SIGKILL to the process group; nothing once it has been reaped.
    void terminate();
    void kill();

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }

private:
    void closeConsole();
    void addLine(std::string_view raw, std::vector<std::string>* lines);

    pid_t m_pid = -1;
    int m_console = -1;
    int m_exitFd = -1;
    std::string m_partial;
    bool m_dropping = false;
};

}  // namespace zevpanel
