// The server as zevfleet's child: started in the current folder with zevfleet's environment
// plus some variables, standard output and error inherited, standard input from /dev/null, in
// a process group of its own (a Ctrl-C on a terminal reaches zevfleet only, which stops the
// server cleanly), and killed by the kernel if zevfleet dies first. Nothing here blocks but
// start(), which waits only for the exec.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace zevfleet {

// The zevserver in the folder of zevfleet's own executable; "zevserver" when that is unknown.
std::string serverBesideSelf();

class Child {
public:
    Child() = default;
    // A child that still runs gets SIGKILL and is reaped.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts `binary` (a path, or a name looked up on PATH) with `arguments`. Call it from the
    // thread that lives as long as the process: the kernel's parent-death signal follows it.
    // False with a one-line reason in `error` when the program could not be run.
    bool start(const std::string& binary, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& variables, std::string* error);

    // Readable once the child has ended (a pidfd); -1 when the system offers none.
    int exitFd() const { return m_exitFd; }
    // Whether the child has ended, without waiting; `waitStatus` gets its waitpid status.
    bool reap(int* waitStatus);
    // Sends `signal` to the child, and SIGCONT after it so that a stopped child acts on it.
    void signal(int signal);
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_exitFd = -1;
};

}  // namespace zevfleet
