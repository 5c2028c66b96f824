/*
 * Starts a program with its output redirected to pipes or a pseudo-terminal, gathers what it
 * writes and turns its end into a status. All reading goes through Pump, which the waiting methods
 * call in short slices and Finish calls until the output ends. Start comes first and Finish last;
 * a process id or descriptor of -1 means there is none.
 */
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

// Unset filters only inherited entries, so a name that is also in Environment is still set. Whole
// names are compared: PATH=/bin replaces PATH but not PATHX.
std::vector<std::string> BuildEnvironment(const CChildProcess::Options& options)
{
    std::vector<std::string> result;
    auto overridden = [&](const std::string& entry)
    {
        const std::string name = entry.substr(0, entry.find('='));
        for (const std::string& unset : options.Unset)
        {
            if (unset == name)
                return true;
        }
        for (const std::string& added : options.Environment)
        {
            if (added.substr(0, added.find('=')) == name)
                return true;
        }
        return false;
    };
    for (char** entry = environ; *entry; ++entry)
    {
        if (!overridden(*entry))
            result.emplace_back(*entry);
    }
    for (const std::string& added : options.Environment)
        result.push_back(added);
    return result;
}

// The pointers refer into the given strings, which must stay alive and unchanged until execve; the
// closing null marks the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

CChildProcess::~CChildProcess()
{
    // Finish resets the id once the child is reaped, so an id the system may have reused is never
    // killed here.
    if (m_Pid > 0)
    {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
    if (m_OutFd >= 0)
        close(m_OutFd);
    if (m_ErrFd >= 0)
        close(m_ErrFd);
}

bool CChildProcess::Start(const std::vector<std::string>& argv, const Options& options)
{
    // Prepared before the fork, leaving the child only simple system calls.
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = BuildEnvironment(options);
    std::vector<char*> argPointers = Pointers(args);
    std::vector<char*> envPointers = Pointers(environment);

    if (options.Terminal)
    {
        int master = -1;
        winsize size = {};
        size.ws_row = 24;
        size.ws_col = options.Columns;
        const pid_t pid = forkpty(&master, nullptr, nullptr, options.Columns > 0 ? &size : nullptr);
        if (pid < 0)
            return false;
        if (pid == 0)
        {
            if (!options.WorkingDirectory.empty() && chdir(options.WorkingDirectory.c_str()) != 0)
                _exit(127);
            // A relative path is resolved after the change of directory. execve returns only on
            // failure, which then appears as status 127 although Start returned true.
            execve(argPointers[0], argPointers.data(), envPointers.data());
            _exit(127);
        }
        m_Pid = pid;
        m_OutFd = master;
        return true;
    }

    int out[2];
    int err[2];
    if (pipe(out) != 0)
        return false;
    if (pipe(err) != 0)
    {
        close(out[0]);
        close(out[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0)
    {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        if (!options.WorkingDirectory.empty() && chdir(options.WorkingDirectory.c_str()) != 0)
            _exit(127);
        execve(argPointers[0], argPointers.data(), envPointers.data());
        _exit(127);
    }
    // While the parent held a write end, reading would never reach the end of the output.
    close(out[1]);
    close(err[1]);
    m_Pid = pid;
    m_OutFd = out[0];
    m_ErrFd = err[0];
    return true;
}

bool CChildProcess::Pump(int timeoutMilliseconds)
{
    pollfd fds[2];
    int count = 0;
    if (m_OutFd >= 0)
        fds[count++] = {m_OutFd, POLLIN, 0};
    if (m_ErrFd >= 0)
        fds[count++] = {m_ErrFd, POLLIN, 0};
    if (count == 0)
        return false;
    // A timeout or interrupted poll is not the end of output, so the caller may try again.
    if (poll(fds, static_cast<nfds_t>(count), timeoutMilliseconds) <= 0)
        return true;
    for (int i = 0; i < count; ++i)
    {
        if (fds[i].revents == 0)
            continue;
        char buffer[4096];
        // Takes at most 4096 bytes per stream and call; 10000 bytes need at least three.
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        std::string& target = (fds[i].fd == m_OutFd) ? m_Result.Out : m_Result.Err;
        if (n > 0)
        {
            target.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // End of output (a pseudo-terminal reports EIO once the child has gone).
        close(fds[i].fd);
        if (fds[i].fd == m_OutFd)
            m_OutFd = -1;
        else
            m_ErrFd = -1;
    }
    return m_OutFd >= 0 || m_ErrFd >= 0;
}

bool CChildProcess::WaitForOutput(const std::string& text, double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (m_Result.Out.find(text) == std::string::npos)
    {
        // The last Pump may have brought the text along with the end of output, hence the second
        // search.
        if (std::chrono::steady_clock::now() > deadline || !Pump(50))
            return m_Result.Out.find(text) != std::string::npos;
    }
    return true;
}

bool CChildProcess::WaitForEnd(double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (Pump(50))
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    return true;
}

// The check matters: kill with -1 would signal every process it may reach.
void CChildProcess::Signal(int signal)
{
    if (m_Pid > 0)
        kill(m_Pid, signal);
}

CChildProcess::Result CChildProcess::Finish()
{
    // Reading comes before waiting, because a child blocked on a full pipe would never exit.
    while (Pump(1000))
    {
    }
    if (m_Pid > 0)
    {
        int status = 0;
        waitpid(m_Pid, &status, 0);
        m_Pid = -1;
        if (WIFEXITED(status))
            m_Result.Status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            m_Result.Status = 128 + WTERMSIG(status);
    }
    return m_Result;
}

CChildProcess::Result CChildProcess::Run(const std::vector<std::string>& argv, const Options& options)
{
    CChildProcess child;
    if (!child.Start(argv, options))
        return {};
    return child.Finish();
}
