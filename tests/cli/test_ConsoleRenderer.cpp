#include "cli/ConsoleRenderer.h"

#include "contracts/OutputSink.h"
#include "driver/PaneModel.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{

// A renderer listening to a seven-pane model, writing into memory.
class Console
{
public:
    explicit Console(CConsoleRenderer::Options options)
        : m_File(open_memstream(&m_Buffer, &m_Size)), Renderer(m_File, options), Model(&Renderer)
    {
        Model.Create(PANE_COUNT);
    }
    ~Console()
    {
        std::fclose(m_File);
        std::free(m_Buffer);
    }
    std::string Output()
    {
        std::fflush(m_File);
        return std::string(m_Buffer, m_Size);
    }

private:
    char* m_Buffer = nullptr;
    size_t m_Size = 0;
    std::FILE* m_File;

public:
    CConsoleRenderer Renderer;
    CPaneModel Model;
};

// What a compile writes, in order: start-up lines, one stage with a task whose figure rises,
// and the run's closing "Success".
void WriteRun(CPaneModel& model)
{
    model.Write(PANE_GENERAL, OUT_BOLD | OUT_BLUE, false, "\r\nKestrin v1.0.0\r\n");
    model.Write(PANE_GENERAL, 0, true, "Compiler startup successful, awaiting user input.");
    model.Write(PANE_GENERAL, 0, true, "Beginning compilation run - ");
    model.ClearPane(3);
    model.Write(3, OUT_BOLD | OUT_BLUE, false, "\r\nKestrin v1.0.0\r\n");
    model.Write(3, 0, true, "Beginning BSP compilation process.");
    model.Write(3, 0, true, "Building binary space partition tree \t- ");
    model.MarkProgress(3);
    model.Write(3, 0, false, "0%");
    model.BeginProgress(4);
    model.SetProgress(0);
    for (int i = 0; i < 4; ++i)
        model.StepProgress(1);
    model.ShowSuccess(3);
    model.Write(3, 0, true, "BSP compilation completed successfully.");
    model.Write(PANE_GENERAL, OUT_BLUE | OUT_ITALIC, false, "Success\r\n");
}

const std::string RUN_LINES = "\n"
                              "Kestrin v1.0.0\n"
                              "\n"
                              "* Compiler startup successful, awaiting user input.\n"
                              "* Beginning compilation run - \n"
                              "\n"
                              "Kestrin v1.0.0\n"
                              "\n"
                              "* Beginning BSP compilation process.\n"
                              "* Building binary space partition tree \t- Success\n"
                              "* BSP compilation completed successfully.\n"
                              "* Beginning compilation run - Success\n";

// The text a terminal shows after the output: '\r' returns to the line start, ESC[K erases to
// the end of the line, colour sequences are skipped.
std::string Screen(const std::string& output)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (size_t i = 0; i < output.size(); ++i)
    {
        const char c = output[i];
        if (c == '\033' && i + 1 < output.size() && output[i + 1] == '[')
        {
            size_t end = i + 2;
            while (end < output.size() && !std::isalpha(static_cast<unsigned char>(output[end])))
                ++end;
            if (end < output.size() && output[end] == 'K')
                lines.back().resize(column);
            i = end;
        }
        else if (c == '\r')
            column = 0;
        else if (c == '\n')
        {
            lines.emplace_back();
            column = 0;
        }
        else
        {
            if (column < lines.back().size())
                lines.back()[column] = c;
            else
                lines.back() += c;
            ++column;
        }
    }
    std::string screen;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        screen += lines[i] + "\n";
    return screen + lines.back();
}

TEST(CConsoleRenderer, APipeGetsEachLineOnceWhenItIsComplete)
{
    Console console({});
    WriteRun(console.Model);
    console.Renderer.Finish();
    EXPECT_EQ(console.Output(), RUN_LINES);
}

TEST(CConsoleRenderer, ATerminalRedrawsTheLineInPlaceAndEndsWithTheSameText)
{
    Console console({.InPlace = true});
    WriteRun(console.Model);
    console.Renderer.Finish();
    const std::string output = console.Output();
    for (const char* figure : {"\r\033[K* Building binary space partition tree \t- 0%",
                               "\r\033[K* Building binary space partition tree \t- 25%",
                               "\r\033[K* Building binary space partition tree \t- 100%"})
        EXPECT_NE(output.find(figure), std::string::npos) << figure;
    EXPECT_EQ(output.find("75%\n"), std::string::npos);
    EXPECT_EQ(Screen(output), RUN_LINES);
}

TEST(CConsoleRenderer, ColoursFollowTheWriteFlags)
{
    Console console({.InPlace = false, .Color = true});
    WriteRun(console.Model);
    console.Model.Write(3, OUT_RED, true, "Something broke");
    console.Model.Write(3, OUT_UNDERLINE | OUT_ITALIC, true, "x");
    console.Renderer.Finish();
    const std::string output = console.Output();
    EXPECT_NE(output.find("\033[0;1;34mKestrin v1.0.0\033[0m\n"), std::string::npos);
    EXPECT_NE(output.find("\033[0;3;34mSuccess\033[0m\n"), std::string::npos);
    EXPECT_NE(output.find("\033[0;31m* Something broke\033[0m\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\033[0;3;4m* x\033[0m"), std::string::npos) << output;
    EXPECT_EQ(Screen(output), RUN_LINES + "* Something broke\n* x\n");
}

TEST(CConsoleRenderer, QuietPrintsOnlyLinesHoldingAnError)
{
    Console console({.InPlace = true, .Color = false, .ErrorsOnly = true});
    CPaneModel& model = console.Model;
    model.Write(PANE_GENERAL, OUT_BOLD | OUT_BLUE, false, "\r\nKestrin v1.0.0\r\n");
    model.Write(PANE_GENERAL, 0, true, "Loaded.");
    model.Write(PANE_GENERAL, OUT_RED, true, "Failed to load geometry from file 'x.vln'");
    model.ClearPane(4);
    model.Write(4, OUT_BOLD | OUT_BLUE, false, "\r\nPortal Processor v1.0.0\r\n");
    // A task left at its figure is not an error; one that fails is.
    model.Write(4, 0, true, "Counting \t- ");
    model.MarkProgress(4);
    model.BeginProgress(2);
    model.SetProgress(0);
    model.StepProgress(1);
    model.Write(4, 0, true, "Compiling scene portal information \t- ");
    model.MarkProgress(4);
    model.Write(4, 0, false, "0%");
    model.BeginProgress(2);
    model.SetProgress(0);
    model.StepProgress(1);
    model.ShowFailure(4);
    model.Write(4, 0, true, "Portal compilation completed successfully.");
    console.Renderer.Finish();
    EXPECT_EQ(console.Output(), "* Failed to load geometry from file 'x.vln'\n"
                                "* Compiling scene portal information \t- Failure!\n");
}

TEST(CConsoleRenderer, ASecondRunInAClearedPaneIsPrintedAgain)
{
    Console console({});
    WriteRun(console.Model);
    WriteRun(console.Model);
    console.Renderer.Finish();
    const std::string output = console.Output();
    EXPECT_EQ(output.substr(0, RUN_LINES.size()), RUN_LINES);
    // The second run's general pane continues its text; the stage pane starts again.
    const std::string second = output.substr(RUN_LINES.size());
    EXPECT_NE(second.find("\nKestrin v1.0.0\n\n* Beginning BSP compilation process.\n"), std::string::npos)
        << second;
    EXPECT_NE(second.find("* Building binary space partition tree \t- Success\n"), std::string::npos);
    EXPECT_TRUE(second.ends_with("* Beginning compilation run - Success\n")) << second;
}

} // namespace

namespace
{
// A live line holding a UTF-8 file name, cut to a 16-column terminal: the cut counts characters, not
// bytes, and never splits one; the line is printed whole once it is complete.
TEST(CConsoleRenderer, TheLiveLineIsCutByCharactersOfUtf8Text)
{
    Console console({.InPlace = true, .Width = 16});
    console.Model.Write(PANE_GENERAL, 0, true, "Loading 'Kärntnerstraße.vln' \t- ");
    const std::string output = console.Output();
    // 15 columns: "* Loading 'Kärn" is 15 characters and 16 bytes.
    EXPECT_EQ(output.substr(output.rfind("\r\033[K")), "\r\033[K* Loading 'K\xC3\xA4rn");
    console.Model.Write(PANE_GENERAL, 0, false, "done\r\n");
    console.Renderer.Finish();
    EXPECT_EQ(Screen(console.Output()), "* Loading 'K\xC3\xA4rntnerstra\xC3\x9F"
                                        "e.vln' \t- done\n");
}
} // namespace

namespace
{
// A task of a hundred steps whose figure the test moves at times of a fake clock.
struct TimedTask
{
    double Now = 0.0;
    std::function<double()> Clock()
    {
        return [this] { return Now; };
    }
    // The stage's banner line, then its task.
    static void Begin(CPaneModel& model)
    {
        if (model.GetText(3).empty())
            model.Write(3, 0, false, "\r\nBSP");
        model.Write(3, 0, true, "Compiling \t- ");
        model.MarkProgress(3);
        model.Write(3, 0, false, "0%");
        model.BeginProgress(100);
        model.SetProgress(0);
    }
    void StepAt(CPaneModel& model, double now, int steps)
    {
        Now = now;
        model.StepProgress(steps);
    }
};

// Piped: a quick task prints its finished line alone; a long one prints each tenth it reaches after its
// first second, and a line at least every ten seconds while its figure stalls, each with its time.
TEST(CConsoleRenderer, APipeTellsTheTimeOfOnlyALongTask)
{
    TimedTask task;
    Console console({.ProgressLines = true, .Clock = task.Clock()});
    CPaneModel& model = console.Model;
    TimedTask::Begin(model);
    for (int i = 0; i < 10; ++i)
        task.StepAt(model, 0.05 * i, 10);
    model.ShowSuccess(3);

    task.Now = 1.0;
    TimedTask::Begin(model);
    task.StepAt(model, 1.5, 5);  // 5 %
    task.StepAt(model, 1.9, 10); // 15 %: its tenth came within the first second
    task.StepAt(model, 3.0, 10); // 25 %
    task.StepAt(model, 3.5, 2);  // 27 %: no new tenth
    task.Now = 12.4;
    console.Renderer.Tick(); // under the interval since the last line
    task.Now = 12.5;
    console.Renderer.Tick(); // the interval: the stalled task says it still runs
    console.Renderer.Tick();
    task.StepAt(model, 16.0, 13); // 40 %
    model.ShowSuccess(3);
    console.Renderer.Finish();
    EXPECT_EQ(console.Output(), "\nBSP\n"
                                "* Compiling \t- Success\n"
                                "* Compiling \t- 25%  (2 s elapsed, about 6 s left)\n"
                                "* Compiling \t- 27%  (12 s elapsed, about 31 s left)\n"
                                "* Compiling \t- 40%  (15 s elapsed, about 23 s left)\n"
                                "* Compiling \t- Success\n");
}

// On a terminal the live line shows the time once the task has run two seconds, redrawn as the clock
// moves; the figure is not drawn red there (red is for errors on a console), and the finished line is
// the pane's own.
TEST(CConsoleRenderer, ATerminalShowsTheTimeBesideTheFigureOfALongTask)
{
    TimedTask task;
    Console console({.InPlace = true, .Color = true, .Clock = task.Clock()});
    CPaneModel& model = console.Model;
    TimedTask::Begin(model);
    task.StepAt(model, 1.0, 10);
    EXPECT_EQ(console.Output().find("elapsed"), std::string::npos);
    task.StepAt(model, 2.0, 10);
    EXPECT_TRUE(console.Output().ends_with("20%\033[0m  (2 s elapsed, about 8 s left)")) << console.Output();
    const size_t drawn = console.Output().size();
    task.Now = 2.1;
    console.Renderer.Tick(); // the same time shown: nothing drawn
    EXPECT_EQ(console.Output().size(), drawn);
    task.Now = 3.0;
    console.Renderer.Tick();
    EXPECT_TRUE(console.Output().ends_with("20%\033[0m  (3 s elapsed, about 12 s left)")) << console.Output();
    model.ShowSuccess(3);
    console.Renderer.Finish();
    const std::string output = console.Output();
    EXPECT_EQ(output.find("\033[0;31m"), std::string::npos) << output;
    EXPECT_EQ(Screen(output), "\nBSP\n* Compiling \t- Success\n");
}

TEST(ProgressEstimate, IsLinearInTheFigureAndReadsAsPeopleDo)
{
    CProgressEstimate estimate;
    estimate.Start(10.0);
    EXPECT_FALSE(estimate.Remaining(12.0).has_value());
    EXPECT_EQ(FormatProgressTime(estimate, 12.0), "2 s elapsed");
    estimate.Update(25);
    estimate.Update(20); // a figure never goes back
    EXPECT_DOUBLE_EQ(*estimate.Remaining(14.0), 12.0);
    estimate.Update(100);
    EXPECT_DOUBLE_EQ(*estimate.Remaining(14.0), 0.0);
    // A task that began part done: the pace of the rest only.
    estimate.StartAt(20.0, 60);
    EXPECT_FALSE(estimate.Remaining(25.0).has_value());
    estimate.Update(70);
    EXPECT_DOUBLE_EQ(*estimate.Remaining(25.0), 15.0);
    const std::pair<double, const char*> durations[] = {
        {0.4, "0 s"}, {59.4, "59 s"}, {59.6, "1:00"}, {125.0, "2:05"}, {3723.0, "1:02:03"}};
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}
} // namespace
