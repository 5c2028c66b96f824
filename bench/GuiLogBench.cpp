// kestrin-gui-logbench: what the desktop log window costs a compile and whether the GUI thread stays
// responsive while a pane receives thousands of progress steps. Prints figures; asserts nothing.
//
//   kestrin-gui-logbench [SCENE] [--steps N]
//
// 1. SCENE (default: the e1m1 level of the shared maps) compiled into a memory sink, as the command
//    line does, and then in a workspace window (document, view, log window), the GUI thread running
//    its event loop. Wall times and the number of sink calls.
// 2. A worker writing N progress steps (default 200000) into a shown log window.
// For both, the longest the GUI thread went without serving a 5 ms timer (a "freeze").
#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "gui/view/LogWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{

class CNoPrompt : public CPrompt
{
public:
    int MessageBox(const std::string& text, int) override
    {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return IDCANCEL;
    }
    std::optional<std::string> OpenFile(const FileDialogRequest&) override { return std::nullopt; }
    std::optional<std::string> SaveFile(const FileDialogRequest&) override { return std::nullopt; }
};

class CCountingSink : public CMemorySink
{
public:
    std::atomic<long> Steps{0};
    void StepProgress(int delta) override
    {
        ++Steps;
        CMemorySink::StepProgress(delta);
    }
};

// Records the longest gap between ticks of a 5 ms timer on the GUI thread.
class CFreezeMeter
{
public:
    CFreezeMeter()
    {
        m_Clock.start();
        m_Last = 0;
        QObject::connect(&m_Timer, &QTimer::timeout,
                         [this]()
                         {
                             const qint64 now = m_Clock.elapsed();
                             m_Longest = std::max(m_Longest, now - m_Last);
                             m_Last = now;
                         });
        m_Timer.start(5);
    }
    qint64 Longest() const { return m_Longest; }

private:
    QTimer m_Timer;
    QElapsedTimer m_Clock;
    qint64 m_Last = 0;
    qint64 m_Longest = 0;
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs the event loop until done() holds.
template <class F> void RunUntil(F done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout,
                     [&]()
                     {
                         if (done())
                             loop.quit();
                     });
    poll.start(1);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    std::string scene = std::string(KESTRIN_SOURCE_DIR) + "/../shared/maps/id1/e1m1.map";
    if (const char* maps = std::getenv("KESTRIN_MAPS"))
        scene = std::string(maps) + "/id1/e1m1.map";
    long steps = 200000;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc)
            steps = std::atol(argv[++i]);
        else
            scene = argv[i];
    }

    // 1. The compile, headless and in a window.
    {
        CCompiler compiler;
        CCountingSink sink;
        const auto start = std::chrono::steady_clock::now();
        if (!compiler.Start(scene, &sink))
            return 1;
        compiler.Wait();
        std::printf("compile %s\n  memory sink:  %.3f s, %ld progress steps\n", scene.c_str(), Seconds(start),
                    sink.Steps.load());
    }
    {
        CNoPrompt prompt;
        CCompilerDoc doc(prompt);
        doc.OnNewDocument();
        doc.SetSceneFile(scene);
        CCompilerView view(doc);
        view.show();
        QApplication::processEvents();
        CFreezeMeter meter;
        const auto start = std::chrono::steady_clock::now();
        doc.OnCompile();
        RunUntil([&]() { return !doc.IsCompiling(); });
        std::printf("  log window:   %.3f s, longest GUI pause %lld ms\n", Seconds(start),
                    static_cast<long long>(meter.Longest()));
    }

    // 2. Progress steps from a worker into a shown pane.
    {
        CLogWindow log;
        log.resize(620, 140);
        log.show();
        CMemorySink& sink = log.GetSink();
        sink.Create(PANE_COUNT);
        QApplication::processEvents();
        CFreezeMeter meter;
        std::atomic<bool> done{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread worker(
            [&]()
            {
                sink.Write(5, 0, true, "Calculating initial PVS portal flow \t- ");
                sink.MarkProgress(5);
                sink.Write(5, 0, false, "0%%");
                sink.BeginProgress(static_cast<int>(steps));
                sink.SetProgress(0);
                for (long i = 0; i < steps; ++i)
                    sink.StepProgress(1);
                sink.ShowSuccess(5);
                done.store(true);
            });
        RunUntil([&]() { return done.load(); });
        worker.join();
        const double seconds = Seconds(start);
        std::printf("%ld progress steps from a worker: %.3f s (%.2f us a step), longest GUI pause %lld ms\n",
                    steps, seconds, seconds * 1e6 / static_cast<double>(steps),
                    static_cast<long long>(meter.Longest()));
    }
    return 0;
}
