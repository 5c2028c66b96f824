/*
 * Checks how output written to numbered text panes ends up as text, style runs, one mark per pane,
 * a shown pane and listener events. The tests drive CPaneModel directly, then reach it through
 * CMemorySink, which adds printf-style formatting. Create has to come first, since writes to panes
 * that do not exist are dropped. A task in progress is a line of text, a mark at its end and a
 * replaceable tail: MarkProgress fixes the position, and each later figure, note or result cuts
 * the pane back to it before writing. Expected positions are byte offsets, so changing a sample
 * string means recounting the numbers beside it.
 */
#include "contracts/TextStyle.h"
#include "driver/MemorySink.h"
#include "driver/PaneModel.h"
#include "driver/StartupLines.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{
using StyleRun = CPaneModel::StyleRun;

// A pane model with the seven panes of the front ends and a task in progress in one pane:
// banner, task text, mark, "0%".
struct ProgressFixture : ::testing::Test
{
    static constexpr int PANE = 3;
    CPaneModel model;
    std::string prefix;

    // The order matters: the mark must be set after the task text and before "0%", so that the
    // figure is the part later calls replace. The banner holds a line break, which is why the
    // bulleted write adds "\r\n* " and prefix contains two breaks in a row.
    void SetUp() override
    {
        model.Create(PANE_COUNT);
        model.Write(PANE, OUT_BOLD | OUT_BLUE, false, "\r\nBanner v1.0.0\r\n");
        model.Write(PANE, 0, true, "Building tree \t- ");
        model.MarkProgress(PANE);
        model.Write(PANE, 0, false, "0%");
        prefix = "\r\nBanner v1.0.0\r\n\r\n* Building tree \t- ";
    }

    // Returns what stands after the mark. Usable only while the pane still holds at least the
    // prefix: substr throws std::out_of_range once the text is shorter, as it is after ClearPane.
    std::string Figure() const { return model.GetText(PANE).substr(prefix.size()); }
};

// Records every change a renderer would be told about.
struct RecordingListener : CPaneModelListener
{
    // Each event is flattened to one string, so a test can compare order, positions and flags with
    // a single vector comparison.
    std::vector<std::string> events;
    void OnPanesCreated(uint16_t count) override { events.push_back("create " + std::to_string(count)); }
    void OnActivePaneChanged(int previous, int pane) override
    {
        events.push_back("show " + std::to_string(previous) + "->" + std::to_string(pane));
    }
    void OnTextAppended(int pane, int32_t start, std::string_view text, int flags) override
    {
        events.push_back("append " + std::to_string(pane) + "@" + std::to_string(start) + " [" +
                         std::string(text) + "] " + std::to_string(flags));
    }
    void OnTextTruncated(int pane, int32_t length) override
    {
        events.push_back("cut " + std::to_string(pane) + " to " + std::to_string(length));
    }
};
} // namespace

// The last two cases show that the break is looked for anywhere in the pane and added whether or
// not the text already ends in one: "line\n" still gets "\r\n* ", while "no break yet" gets a bare
// "* ".
TEST(PaneModel, BulletStartsNewLineOnlyOnceThePaneHoldsALineBreak)
{
    struct Case
    {
        const char* before; // text already in the pane (unbulleted)
        const char* expected;
    };
    const Case cases[] = {
        {"", "* msg"},
        {"no break yet", "no break yet* msg"},
        {"\r\nBanner\r\n", "\r\nBanner\r\n\r\n* msg"},
        {"line\n", "line\n\r\n* msg"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.before);
        CPaneModel model;
        model.Create(PANE_COUNT);
        model.Write(2, 0, false, c.before);
        model.Write(2, 0, true, "msg");
        EXPECT_EQ(model.GetText(2), c.expected);
    }
}

TEST(PaneModel, BulletsRunOnUntilThePaneHoldsALineBreak)
{
    // Every real pane starts with a banner, so this only shows in a pane without one.
    CPaneModel model;
    // The first two bullets find no break and run on. The "\r\n" after "Success" is the first one
    // in the pane, so only "third" gets a line of its own.
    model.Create(PANE_COUNT);
    model.Write(0, 0, true, "first");
    model.Write(0, 0, true, "second");
    model.Write(0, 0, false, "Success\r\n");
    model.Write(0, 0, true, "third");
    EXPECT_EQ(model.GetText(0), "* first* secondSuccess\r\n\r\n* third");
}

// A run is start, length and flags. Neighbouring writes with equal flags share one run, and
// truncation drops or shortens runs so that none reaches past the text.
TEST(PaneModel, StyleRunsFollowFlagsAndSurviveTruncation)
{
    CPaneModel model;
    model.Create(PANE_COUNT);
    // The banner is 5 bytes. The task line adds 4 for "\r\n* " and 8 for its text, so the mark
    // lands at 5 + 12 = 17, where the red figure begins.
    model.Write(1, OUT_BOLD | OUT_BLUE, false, "\r\nB\r\n"); // 0..5
    model.Write(1, 0, true, "task \t- ");                    // bullet and text share flags 0: 5..17
    model.MarkProgress(1);
    model.Write(1, OUT_RED, false, "12%");
    EXPECT_EQ(model.GetRuns(1), (std::vector<StyleRun>{{0, 5, 9}, {5, 12, 0}, {17, 3, 2}}));

    // The figure's run starts exactly at the mark, so it disappears whole instead of staying
    // behind with length 0.
    model.TruncateToMark(1);
    EXPECT_EQ(model.GetRuns(1), (std::vector<StyleRun>{{0, 5, 9}, {5, 12, 0}}));
    model.ShowSuccess(1);
    EXPECT_EQ(model.GetRuns(1), (std::vector<StyleRun>{{0, 5, 9}, {5, 12, 0}, {17, 7, OUT_ITALIC}}));

    // A mark inside a run cuts that run short.
    model.Write(2, OUT_BLUE, false, "abcdef");
    model.MarkProgress(2);
    // ClearPane leaves the mark at 6, so the ten bytes written next are cut back to six and their
    // run shrinks from 10 to 6.
    model.ClearPane(2);
    model.Write(2, OUT_BLUE, false, "abcdefghij");
    model.TruncateToMark(2);
    EXPECT_EQ(model.GetText(2), "abcdef");
    EXPECT_EQ(model.GetRuns(2), (std::vector<StyleRun>{{0, 6, OUT_BLUE}}));
}

TEST(PaneModel, WriteBringsItsPaneToTheFront)
{
    CPaneModel model;
    model.Create(PANE_COUNT);
    EXPECT_EQ(model.GetActivePane(), 0);
    model.Write(4, 0, false, "x");
    EXPECT_EQ(model.GetActivePane(), 4);
    // PANE_COUNT is one past the last valid index and -1 one before the first, so both ends of the
    // range check are covered.
    model.Write(PANE_COUNT, 0, false, "no such pane");
    EXPECT_EQ(model.GetActivePane(), 4);
    model.Write(-1, 0, false, "no such pane");
    EXPECT_EQ(model.GetActivePane(), 4);
    EXPECT_EQ(model.GetText(4), "x"); // the stray writes did not land in the shown pane
}

// Calls on a model without panes must be harmless, and reading a missing pane gives empty text.
// Create(0) must not count as the one creation, or the later Create(2) would be ignored.
TEST(PaneModel, WritesBeforeCreateAreDropped)
{
    CPaneModel model;
    model.Write(0, 0, true, "lost");
    model.MarkProgress(0);
    model.StepProgress(5);
    model.ShowFailure(0);
    EXPECT_EQ(model.GetPaneCount(), 0);
    EXPECT_EQ(model.GetText(0), "");
    model.Create(0); // creates nothing
    EXPECT_EQ(model.GetPaneCount(), 0);
    model.Create(2);
    model.Write(0, 0, true, "kept");
    EXPECT_EQ(model.GetText(0), "* kept");
}

TEST(PaneModel, SwitchingPanesLeavesTextRunsAndMarkUnchanged)
{
    CPaneModel model;
    model.Create(PANE_COUNT);
    model.Write(3, OUT_BOLD, false, "\r\nBSP\r\n");
    model.Write(3, 0, true, "task \t- ");
    model.MarkProgress(3);
    // A figure is left after the mark so that a switch which wrongly truncated or redrew the pane
    // would change the text or the runs.
    model.Write(3, OUT_RED, false, "40%");
    const std::string text = model.GetText(3);
    const auto runs = model.GetRuns(3);
    const int32_t mark = model.GetMark(3);

    model.ShowPane(0);
    model.Write(0, 0, true, "general");
    model.ShowPane(3);
    EXPECT_EQ(model.GetActivePane(), 3);
    EXPECT_EQ(model.GetText(3), text);
    EXPECT_EQ(model.GetRuns(3), runs);
    EXPECT_EQ(model.GetMark(3), mark);
}

TEST(PaneModel, ClearPaneEmptiesAHiddenPaneAndKeepsItsMark)
{
    CPaneModel model;
    model.Create(PANE_COUNT);
    model.Write(5, 0, false, "old text");
    model.MarkProgress(5);
    model.ShowPane(0);
    model.ClearPane(5);
    EXPECT_EQ(model.GetActivePane(), 0);
    EXPECT_EQ(model.GetText(5), "");
    EXPECT_TRUE(model.GetRuns(5).empty());
    // "old text" is 8 bytes long. The mark is not pulled back to the new end, so it may lie beyond
    // the text until the pane fills again.
    EXPECT_EQ(model.GetMark(5), 8);
    model.ShowPane(5);
    EXPECT_EQ(model.GetText(5), "");
}

// A figure is drawn only if it exceeds the last one shown, while the position follows every step,
// including negative ones.
TEST_F(ProgressFixture, PercentageIsDrawnOnlyWhenItGrows)
{
    struct Step
    {
        int delta;
        const char* figure; // what stands after the mark afterwards
    };
    model.BeginProgress(200);
    // BeginProgress does not reset the position, so a task that counts from zero needs this call
    // as well.
    model.SetProgress(0);
    // The position runs 1, 2, 1, 2, 5, -5, 395. The last gives 395 * 100 / 200 = 197.5, cut to
    // 197.
    const Step steps[] = {
        {1, "0%"},     // 0 per cent: nothing drawn
        {1, "1%"},     // 1 per cent
        {-1, "1%"},    // negative steps never draw
        {1, "1%"},     // back to 1 per cent: not above the last shown
        {3, "2%"},     // 5/200
        {-10, "2%"},   // below zero
        {400, "197%"}, // no clamp at 100
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.delta);
        model.StepProgress(s.delta);
        EXPECT_EQ(Figure(), s.figure);
    }
    EXPECT_EQ(model.GetRuns(PANE).back(), (StyleRun{static_cast<int32_t>(prefix.size()), 4, OUT_RED}));
}

TEST_F(ProgressFixture, BeginProgressResetsTheLastShownFigureButNotThePosition)
{
    model.BeginProgress(10);
    model.SetProgress(0);
    model.StepProgress(5);
    EXPECT_EQ(Figure(), "50%");
    model.BeginProgress(100);
    EXPECT_EQ(model.GetProgressPosition(), 5);
    // The position goes from 5 to 6, which is 6 per cent of 100. Had the 50 from the first task
    // been kept as the last shown figure, 6 would not have been drawn.
    model.StepProgress(1);
    EXPECT_EQ(Figure(), "6%");
}

TEST_F(ProgressFixture, ZeroTotalDrawsNothingAndDoesNotFail)
{
    model.StepProgress(1); // before any BeginProgress
    EXPECT_EQ(Figure(), "0%");
    model.BeginProgress(0);
    model.StepProgress(1);
    model.StepProgress(-1);
    EXPECT_EQ(Figure(), "0%");
    // Steps count even when no percentage can be worked out: 1 + 1 - 1 leaves 1.
    EXPECT_EQ(model.GetProgressPosition(), 1);
}

TEST_F(ProgressFixture, LargeTotalsDoNotOverflow)
{
    struct Case
    {
        int32_t total;
        int32_t position;
        const char* figure;
    };
    // Position times 100 leaves the 32-bit range in each case: 50000000 * 100 is already
    // 5000000000. A quarter of INT32_MAX rounds down to just under 25 per cent, hence "24%".
    const Case cases[] = {
        {100000000, 50000000, "50%"},
        {INT32_MAX, INT32_MAX / 4, "24%"},
        {INT32_MAX, INT32_MAX, "100%"},
        {30000000, 29999999, "99%"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.total);
        // Starting the task anew also clears the last shown figure. Without that, the 24% case
        // would stay undrawn after the 50% one.
        model.BeginProgress(c.total);
        model.SetProgress(0);
        model.StepProgress(c.position);
        EXPECT_EQ(Figure(), c.figure);
    }
    // Past the total the figure is cut to 16 bits: 700 * 100 = 70000 -> 4464.
    model.BeginProgress(1);
    model.SetProgress(0);
    model.StepProgress(700);
    EXPECT_EQ(Figure(), "4464%");
    // The position wraps at 32 bits instead of overflowing.
    model.SetProgress(INT32_MAX);
    model.StepProgress(1);
    EXPECT_EQ(model.GetProgressPosition(), INT32_MIN);
}

// StepProgress takes no pane argument, so the model itself must know where the task is, even while
// pane 0 is shown.
TEST_F(ProgressFixture, StepBringsTheProgressPaneToTheFrontEvenWithoutAFigure)
{
    model.BeginProgress(200);
    model.ShowPane(0);
    model.StepProgress(1); // 0%: nothing drawn
    EXPECT_EQ(model.GetActivePane(), PANE);
    EXPECT_EQ(Figure(), "0%");
}

TEST_F(ProgressFixture, NotesAreReplacedByTheNextFigureAndByTheResult)
{
    model.BeginProgress(100);
    model.SetProgress(0);
    model.StepProgress(10);
    model.TruncateToMark(PANE);
    model.Write(PANE, OUT_BLUE | OUT_ITALIC, false, "Pausing...");
    EXPECT_EQ(Figure(), "Pausing...");
    // The position is now 20, and drawing "20%" first cuts away the note, which had replaced the
    // "10%" figure.
    model.StepProgress(10);
    EXPECT_EQ(Figure(), "20%");
    model.TruncateToMark(PANE);
    model.Write(PANE, OUT_BLUE | OUT_ITALIC, false, "Cancelling...");
    model.ShowSuccess(PANE);
    EXPECT_EQ(model.GetText(PANE), prefix + "Success");
    // The mark outlives the result, so a second result replaces the first instead of following it.
    model.ShowFailure(PANE);
    EXPECT_EQ(model.GetText(PANE), prefix + "Failure!");
    EXPECT_EQ(model.GetRuns(PANE).back().Flags, OUT_BOLD | OUT_RED);
}

TEST_F(ProgressFixture, TruncateWithMarkPastTheEndKeepsTheText)
{
    // The mark stays at 38, the length of prefix, while the new text has only 5 bytes. Truncating
    // must then neither lengthen the text nor read past its end.
    model.ClearPane(PANE); // the mark stays where it was, beyond the now empty text
    model.Write(PANE, 0, false, "short");
    model.TruncateToMark(PANE);
    EXPECT_EQ(model.GetText(PANE), "short");
}

// Showing the pane is reported before the text that caused it, and the bullet is an append of its
// own even though it shares the flags. Setting a mark reports nothing.
TEST(PaneModel, ListenerSeesEveryChangeInOrder)
{
    RecordingListener listener;
    CPaneModel model(&listener);
    model.Create(0); // creates nothing
    model.Create(PANE_COUNT);
    model.Create(2); // the panes exist already
    model.Write(2, OUT_BLUE, true, "a");
    model.MarkProgress(2);
    model.Write(2, 0, false, "0%");
    model.ShowSuccess(2);
    model.ClearPane(2);
    model.ClearPane(2); // already empty: nothing to report
    EXPECT_EQ(listener.events, (std::vector<std::string>{
                                   "create 7",
                                   "show 0->2",
                                   "append 2@0 [* ] 1",
                                   "append 2@2 [a] 1",
                                   "append 2@3 [0%] 0",
                                   "cut 2 to 3",
                                   "append 2@3 [Success] 16",
                                   "cut 2 to 0",
                               }));
}

TEST(MemorySink, FormatsPrintfStyleAndKeepsTheModel)
{
    CMemorySink sink;
    sink.Write(PANE_GENERAL, 0, true, "Loaded '%s' with %i meshes (%i%%)", "a.vln", 3, 50);
    EXPECT_EQ(sink.GetText(PANE_GENERAL), "* Loaded 'a.vln' with 3 meshes (50%)");
    // Long enough to show that formatted text is not cut at a small fixed buffer size.
    const std::string longText(5000, 'x');
    sink.Write(1, 0, false, "%s", longText.c_str());
    EXPECT_EQ(sink.GetText(1), longText);
    EXPECT_EQ(sink.GetActivePane(), 1);
    EXPECT_EQ(sink.Read([](const CPaneModel& m) { return m.GetPaneCount(); }), PANE_COUNT);
}

TEST(MemorySink, WithoutPanesEverythingIsDropped)
{
    CMemorySink sink(0);
    sink.Write(0, 0, true, "dropped");
    sink.StepProgress(3);
    EXPECT_EQ(sink.GetText(0), "");
    // The 0 is not a pane count: the write that follows is kept, so the panes were made.
    EXPECT_EQ(sink.Create(7), 0);
    sink.Write(0, 0, true, "kept");
    EXPECT_EQ(sink.GetText(0), "* kept");
}

TEST(TextStyle, FlagsGiveColourAndStyle)
{
    struct Case
    {
        int Flags;
        TextStyle Expected;
    };
    const Case cases[] = {
        {0, {}},
        {OUT_BLUE, {TextStyle::COLOUR_BLUE, 0, 0, 204}},
        {OUT_RED, {TextStyle::COLOUR_RED, 255, 0, 0}},
        {OUT_RED | OUT_BLUE, {TextStyle::COLOUR_RED, 255, 0, 0}}, // red wins
        {OUT_BOLD | OUT_BLUE, {TextStyle::COLOUR_BLUE, 0, 0, 204, true}},
        {OUT_BLUE | OUT_ITALIC, {TextStyle::COLOUR_BLUE, 0, 0, 204, false, true}},
        {OUT_BOLD | OUT_RED, {TextStyle::COLOUR_RED, 255, 0, 0, true}},
        {OUT_UNDERLINE, {TextStyle::COLOUR_AUTOMATIC, 0, 0, 0, false, false, true}},
        {OUT_ITALIC | 64, {TextStyle::COLOUR_AUTOMATIC, 0, 0, 0, false, true}}, // unknown bits ignored
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Flags);
        EXPECT_EQ(GetTextStyle(c.Flags), c.Expected);
    }
}

TEST(StartupLines, GeneralPaneStartsWithTheBannerAndTheReadyLine)
{
    CMemorySink sink;
    WriteStartupLines(sink);
    EXPECT_EQ(sink.GetText(PANE_GENERAL),
              "\r\nKestrin v1.0.0\r\n\r\n* Compiler startup successful, awaiting user input.");
    const auto runs = sink.Read([](const CPaneModel& model) { return model.GetRuns(PANE_GENERAL); });
    ASSERT_EQ(runs.size(), 2u);
    // The banner is 2 + 14 + 2 = 18 bytes with its line breaks. The bullet and the ready line
    // share flags 0 and so form the second and last run.
    EXPECT_EQ(runs[0], (CPaneModel::StyleRun{0, 18, OUT_BOLD | OUT_BLUE}));
    EXPECT_EQ(runs[1].Flags, 0);
}

TEST(PaneModel, PositionsCountBytesOfUtf8AndMarksNeverSplitACharacter)
{
    CPaneModel model;
    model.Create(PANE_COUNT);
    const std::string name =
        "Loaded 'Kärnten-\xF0\x9F\x8F\xB0.vln' \t- "; // a two-byte and a four-byte character
    model.Write(1, 0, true, name);
    model.MarkProgress(1);
    // The pane holds no line break, so the bullet is just the two bytes "* ".
    EXPECT_EQ(model.GetMark(1), static_cast<int32_t>(2 + name.size()));
    model.Write(1, OUT_RED, false, "50%");
    model.TruncateToMark(1);
    EXPECT_EQ(model.GetText(1), "* " + name);
    // A two-byte character is one UTF-16 unit (one less than its bytes) and a four-byte one is a
    // surrogate pair (two less).
    EXPECT_EQ(Utf16Length(model.GetText(1)), static_cast<int32_t>(2 + name.size()) - 1 - 2);

    struct Case
    {
        const char* Text;
        int32_t Units;
    };
    const Case cases[] = {
        {"", 0},     {"abc", 3},      {"\xC3\xA4", 1},  {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x8F\xB0", 2},
        {"\xC3", 1}, {"\x80\x80", 2}, {"a\xE2\x82", 3}, // stray bytes count one each
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Utf16Length(c.Text), c.Units);
    }
}
