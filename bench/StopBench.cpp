// kestrin-stop-bench: how soon a stop is answered in each stage. A compile of a generated level with every
// stage on (the full PVS included) runs once to time its stages; then, for each stage and each of a few
// points in it (a tenth, half and nine tenths of the way through), a new compile is started, stopped once
// that point is reached, and the time from the stop to the stage's "cancelled." line and to the end of
// the run is printed. The largest figure per stage is what a user pressing Ctrl+C waits at worst.
//
// usage: kestrin-stop-bench [--threads N,M,...] [--level 16k|tjunctions]

#include "contracts/CompileSettings.h"
#include "contracts/OutputSink.h"
#include "contracts/Stages.h"
#include "driver/Compiler.h"
#include "tools/LevelGenerator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

const char* const kStageNames[] = {"", "hsr", "esr", "bsp", "portals", "pvs", "tjr"};

// Notes when each stage opens its pane and when it writes its "cancelled." line.
class CStopSink : public COutputSink
{
public:
    void Write(int pane, int, bool, const char* format, ...) override __attribute__((format(printf, 5, 6)))
    {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        const size_t n = std::strlen(text);
        if (pane > 0 && pane < PANE_COUNT && n >= 10 && std::strcmp(text + n - 10, "cancelled.") == 0)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Cancelled[pane] = Clock::now();
        }
    }
    void MarkProgress(int) override {}
    void TruncateToMark(int) override {}
    void ClearPane(int pane) override
    {
        if (pane <= 0 || pane >= PANE_COUNT)
            return;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Opened[pane] = Clock::now();
    }
    int GetActivePane() override { return 0; }
    void BeginProgress(int) override {}
    void SetProgress(int) override {}
    void StepProgress(int) override {}
    void ShowSuccess(int) override {}
    void ShowFailure(int) override {}
    int Create(uint16_t) override { return 0; }

    Clock::time_point Opened(int pane)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Opened[pane];
    }
    Clock::time_point Cancelled(int pane)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Cancelled[pane];
    }

private:
    std::mutex m_Mutex;
    Clock::time_point m_Opened[PANE_COUNT] = {};
    Clock::time_point m_Cancelled[PANE_COUNT] = {};
};

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void Configure(CCompiler& compiler, int32_t threads, const std::function<SceneLists()>& make)
{
    CompileSettings settings;
    settings.HSR.Enabled = true;
    settings.ESR.Enabled = true;
    settings.BSP.Enabled = true;
    settings.PRT.Enabled = true;
    settings.PVS.Enabled = true;
    settings.PVS.FullCompile = true;
    settings.TJR.Enabled = true;
    compiler.SetSettings(settings);
    compiler.SetThreadCount(threads);
    compiler.SetSceneLoader(
        [make](const std::string&, SceneLists& scene)
        {
            scene = make();
            return true;
        });
}

// The length of each stage in a run without a stop.
std::vector<double> StageLengths(int32_t threads, const std::function<SceneLists()>& make)
{
    std::vector<double> lengths(PANE_COUNT, 0.0);
    CCompiler compiler;
    Configure(compiler, threads, make);
    CStopSink sink;
    if (!compiler.Start("level.vln", &sink))
        return lengths;
    // A stage lasts from its pane's opening to the next one's (the last one to the end of the run).
    std::vector<Clock::time_point> opened(PANE_COUNT);
    int32_t seen = STAGE_NONE;
    while (compiler.IsWorkerActive())
    {
        const int32_t stage = compiler.GetCurrentStage();
        if (stage > seen && stage < PANE_COUNT)
            seen = stage;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    compiler.Wait();
    const Clock::time_point end = Clock::now();
    for (int32_t stage = STAGE_HSR; stage <= STAGE_TJR; ++stage)
        opened[static_cast<size_t>(stage)] = sink.Opened(stage);
    for (int32_t stage = STAGE_HSR; stage <= STAGE_TJR; ++stage)
    {
        const Clock::time_point start = opened[static_cast<size_t>(stage)];
        if (start == Clock::time_point())
            continue;
        Clock::time_point next = end;
        for (int32_t later = stage + 1; later <= STAGE_TJR; ++later)
            if (opened[static_cast<size_t>(later)] != Clock::time_point())
            {
                next = opened[static_cast<size_t>(later)];
                break;
            }
        lengths[static_cast<size_t>(stage)] = Ms(start, next);
    }
    return lengths;
}

struct StopFigure
{
    bool Caught = false;    // the stop came while the stage ran
    double ToCancelled = 0; // ms from Stop to the stage's "cancelled." line
    double ToEnd = 0;       // ms from Stop to the end of the run
};

StopFigure StopAt(int32_t threads, const std::function<SceneLists()>& make, int32_t stage, double afterMs)
{
    StopFigure figure;
    CCompiler compiler;
    Configure(compiler, threads, make);
    CStopSink sink;
    if (!compiler.Start("level.vln", &sink))
        return figure;
    while (compiler.IsWorkerActive() && compiler.GetCurrentStage() < stage)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    const Clock::time_point opened = sink.Opened(stage);
    if (opened != Clock::time_point())
        while (compiler.IsWorkerActive() && Ms(opened, Clock::now()) < afterMs &&
               compiler.GetCurrentStage() == stage)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    const bool inStage = compiler.IsWorkerActive() && compiler.GetCurrentStage() == stage;
    const Clock::time_point stop = Clock::now();
    compiler.Stop();
    compiler.Wait();
    const Clock::time_point end = Clock::now();
    const Clock::time_point cancelled = sink.Cancelled(stage);
    figure.Caught = inStage && cancelled != Clock::time_point();
    figure.ToCancelled = figure.Caught ? Ms(stop, cancelled) : 0.0;
    figure.ToEnd = Ms(stop, end);
    return figure;
}

std::vector<int32_t> ParseThreads(const char* text)
{
    std::vector<int32_t> out;
    for (const char* p = text; *p;)
    {
        out.push_back(std::max(0, std::atoi(p)));
        const char* comma = std::strchr(p, ',');
        if (!comma)
            break;
        p = comma + 1;
    }
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<int32_t> threads = {1, 0};
    std::string level = "16k";
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = ParseThreads(argv[++i]);
        else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc)
            level = argv[++i];
        else
        {
            std::printf(
                "usage: kestrin-stop-bench [--threads N,M,...] [--level 16k|tjunctions]\n"
                "  Times how soon a stop is answered in each stage of a compile with every stage on.\n");
            return 2;
        }
    }
    std::function<SceneLists()> make;
    if (level == "16k")
        make = [] { return GenerateSizedLevel(16000); };
    else if (level == "tjunctions")
        make = [] { return GenerateTJunctionRow(6000); };
    else
    {
        std::printf("unknown level '%s'\n", level.c_str());
        return 2;
    }

    for (const int32_t count : threads)
    {
        const std::vector<double> lengths = StageLengths(count, make);
        std::printf(
            "%s, %s thread(s): stop answered (ms from Stop to \"cancelled.\" / to the end of the run)\n",
            level.c_str(), count == 0 ? "all" : std::to_string(count).c_str());
        for (int32_t stage = STAGE_HSR; stage <= STAGE_TJR; ++stage)
        {
            const double length = lengths[static_cast<size_t>(stage)];
            std::printf("  %-8s stage %8.1f ms:", kStageNames[stage], length);
            double worst = 0.0;
            for (const double share : {0.1, 0.5, 0.9})
            {
                const StopFigure f = StopAt(count, make, stage, length * share);
                if (f.Caught)
                {
                    std::printf("  at %2.0f%% %6.1f / %6.1f", share * 100.0, f.ToCancelled, f.ToEnd);
                    worst = std::max(worst, f.ToEnd);
                }
                else
                    std::printf("  at %2.0f%% %15s", share * 100.0, "(missed)");
            }
            std::printf("  worst %6.1f ms\n", worst);
        }
        std::fflush(stdout);
    }
    return 0;
}
