/*
 * Starts the server as a child process and tracks it until it ends. start() builds every argv and
 * environment string in the parent before fork(), so the child only makes system calls before
 * exec. A close-on-exec pipe reports the outcome: end-of-file means the exec succeeded, and an
 * errno written by the child means it failed. After a successful start the pid and an optional
 * pidfd are kept; reap() polls without blocking, signal() delivers signals, and the destructor
 * kills and reaps a child that is still running.
 */
#include "zevfleet/Child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace zevfleet {

namespace {

constexpr int kCannotRun = 127;

struct ChildPlan {
    char* const* argv;
    char* const* envp;
    int input;
    int report;
    pid_t parent;
};

// Everything after fork() in the child: only calls that are safe there.
[[noreturn]] void becomeServer(const ChildPlan& plan) {
    // The server never outlives the adapter, even one killed by SIGKILL: a server nobody
    // speaks for would keep a GameServer's port without health pings.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork() and prctl(), and then the death signal would never
    // come, so the child gives up at once.
    if (getppid() != plan.parent) _exit(kCannotRun);
    setpgid(0, 0);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    // Handlers and ignored signals would otherwise carry over from zevfleet; sigaction simply
    // fails for SIGKILL, SIGSTOP and unused numbers, so the result is not checked.
    for (int number = 1; number < NSIG; ++number) sigaction(number, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives both fork and exec, so it is cleared here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 does not copy O_CLOEXEC, so fd 0 stays open across exec while the original descriptor
    // closes.
    if (dup2(plan.input, 0) < 0) _exit(kCannotRun);
    execvpe(plan.argv[0], plan.argv, plan.envp);
    int error = errno;
    // The write result is ignored because the child can do nothing about a failure here; the
    // parent then just sees a short read.
    ssize_t written = write(plan.report, &error, sizeof(error));
    (void)written;
    // _exit rather than exit, so the parent's atexit handlers and stdio buffers are not run a
    // second time in the child.
    _exit(kCannotRun);
}

// The environment with `variables` put in place of any of the same name.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& variables) {
    std::vector<std::string> entries;
    // environ may be null in an emptied environment.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text = *entry;
        // An entry without '=' takes its whole text as its name. With variables {PORT: 1} and an
        // inherited "PORT=9", the old entry is dropped and "PORT=1" is appended.
        std::string name = text.substr(0, text.find('='));
        if (variables.count(name) == 0) entries.push_back(text);
    }
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers point into the strings of `words`, which must stay alive and unchanged until exec;
// the trailing nullptr ends the list as exec requires.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string serverBesideSelf() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // A bare name, which execvpe then looks up on PATH.
    if (error) return "zevserver";
    return (self.parent_path() / "zevserver").string();
}

Child::~Child() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // Retried on EINTR so that no zombie is left behind.
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_exitFd >= 0) close(m_exitFd);
}

bool Child::start(const std::string& binary, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& variables, std::string* error) {
    std::vector<std::string> words{binary};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> entries = environmentWith(variables);
    // Built before fork() so the child never allocates.
    std::vector<char*> argv = pointersTo(words);
    std::vector<char*> envp = pointersTo(entries);

    int report[2] = {-1, -1};
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0 || pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("cannot start the server: ") + std::strerror(errno);
        if (input >= 0) close(input);
        return false;
    }
    // Taken before fork() so the child can compare it with getppid().
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) becomeServer({argv.data(), envp.data(), input, report[1], parent});
    // Saved before the close() calls below can overwrite errno.
    int forkError = errno;
    close(input);
    // The parent's write end must be closed, or the read below would never see end-of-file.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        *error = std::string("cannot start the server: ") + std::strerror(forkError);
        return false;
    }
    // The pipe closes at exec; it carries an errno only when the exec failed.
    int execError = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &execError, sizeof(execError));
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // Zero bytes means the pipe closed at exec, so the start counts as a success; only a full
    // errno counts as a failure.
    if (got == static_cast<ssize_t>(sizeof(execError))) {
        // Reaps the failed child, which exits with 127.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        *error = "cannot run " + binary + ": " + std::strerror(execError);
        return false;
    }
    m_pid = pid;
    // pidfd_open fails on kernels without it, leaving -1.
    m_exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

bool Child::reap(int* waitStatus) {
    if (m_pid <= 0) return false;
    int status = 0;
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    // 0 means the child is still running; ECHILD means it was already reaped elsewhere, so it
    // counts as ended with status 0.
    if (done == 0 || (done < 0 && errno != ECHILD)) return false;
    m_pid = -1;
    if (m_exitFd >= 0) close(m_exitFd);
    m_exitFd = -1;
    *waitStatus = done < 0 ? 0 : status;
    return true;
}

void Child::signal(int number) {
    if (m_pid <= 0) return;
    ::kill(m_pid, number);
    ::kill(m_pid, SIGCONT);
}

}  // namespace zevfleet
