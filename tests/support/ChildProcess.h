#pragma once

#include <string>
#include <vector>

// Runs a program of the build (the kestrin command, kestrin-makelevel) as a child process, for
// tests of exit statuses, output streams and signals. POSIX only, like the command itself.
class CChildProcess
{
public:
    struct Options
    {
        std::vector<std::string> Environment; // "NAME=value" entries added to (or replacing) the parent's
        std::vector<std::string> Unset;       // names removed from the environment
        std::string WorkingDirectory;         // empty: the parent's
        bool Terminal = false;      // run on a pseudo-terminal: stdout and stderr both arrive as Out
        unsigned short Columns = 0; // the pseudo-terminal's width; 0 leaves it unset
    };

    struct Result
    {
        int Status = -1; // exit status, or 128 + signal number when a signal ended the child
        std::string Out;
        std::string Err;
    };

    CChildProcess() = default;
    ~CChildProcess(); // kills and reaps a child still running
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts argv[0] (a path) with the arguments. False when the child could not be started.
    bool Start(const std::vector<std::string>& argv, const Options& options);
    // Reads output until Out contains text or the output ends or timeoutSeconds pass; true when found.
    bool WaitForOutput(const std::string& text, double timeoutSeconds = 60.0);
    // Reads output until all of it has ended (the child is then ending) or timeoutSeconds pass; true when
    // it ended in time. Finish afterwards collects the status.
    bool WaitForEnd(double timeoutSeconds);
    // Sends a signal to the child.
    void Signal(int signal);
    // The standard output read so far (WaitForOutput reads on).
    const std::string& OutSoFar() const { return m_Result.Out; }
    // Reads the rest of the output and waits for the child to end.
    Result Finish();

    // Start and Finish in one.
    static Result Run(const std::vector<std::string>& argv, const Options& options);

private:
    bool Pump(int timeoutMilliseconds); // reads what is available; false once all output ended

    int m_Pid = -1;
    int m_OutFd = -1;
    int m_ErrFd = -1;
    Result m_Result;
};
