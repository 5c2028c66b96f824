// The log window: it renders its memory sink's pane model exactly (text, colours, styles, marks),
// keeps every pane intact across pane switches, follows a compile with its tabs, and draws the calls
// of a worker, which never waits for it, on the GUI thread in order.
#include "driver/MemorySink.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/CompilerView.h"
#include "gui/view/LogWindow.h"
#include "tests/gui/support/GuiTest.h"
#include "tests/gui/support/ScriptedPrompt.h"

#include <QImage>
#include <QPalette>
#include <QSignalSpy>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

// The pane's document text with the sink's line ends.
std::string Rendered(const QTextDocument& document)
{
    // toPlainText() separates paragraphs with '\n', while the sink's text ends its lines with
    // "\r\n", so each '\n' is widened before the two are compared: "a\nb" becomes the four bytes
    // "a\r\nb". The comparison is made on UTF-8 bytes.
    std::string out;
    for (const char c : document.toPlainText().toStdString())
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// The document position of a byte offset of ASCII pane text ("\r\n" is one paragraph break).
int Position(const std::string& text, int32_t offset)
{
    // Counts one position per byte and skips a '\n' that follows a '\r'. In "ab\r\ncd" the 'c' has
    // offset 4 and gets position 3: a, b and '\r' count, '\n' does not. A multi-byte UTF-8
    // character would be counted once per byte, hence the limit to ASCII.
    int position = 0;
    for (int32_t i = 0; i < offset; ++i)
        if (!(text[static_cast<size_t>(i)] == '\n' && i > 0 && text[static_cast<size_t>(i) - 1] == '\r'))
            ++position;
    return position;
}

// Every character of the pane's document carries the format of its style run.
void ExpectRendersModel(CLogWindow& log, int pane)
{
    // Text and runs come out of one reader call as copies, so the offsets of the runs belong to
    // the very text they are checked against.
    const auto [text, runs] = log.GetSink().Read(
        [pane](const CPaneModel& model) { return std::pair(model.GetText(pane), model.GetRuns(pane)); });
    QTextDocument* document = log.GetPaneDocument(pane);
    // A pane that has not been drawn has no document. ASSERT leaves this helper only; the calling
    // test goes on with its next pane.
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(Rendered(*document), text) << "pane " << pane;
    for (const CPaneModel::StyleRun& run : runs)
    {
        const QTextCharFormat expected = log.CharFormatFor(run.Flags);
        for (int32_t i = run.Start; i < run.Start + run.Length; ++i)
        {
            const char c = text[static_cast<size_t>(i)];
            // Line ends become paragraph breaks in the document, so they have no character whose
            // format could be compared.
            if (c == '\r' || c == '\n')
                continue;
            // For the 'c' at offset 4 of "ab\r\ncd" Position() gives 3, and the cursor goes to 4,
            // just behind that character.
            QTextCursor cursor(document);
            cursor.setPosition(Position(text, i) + 1); // the format of the character before
            const QTextCharFormat actual = cursor.charFormat();
            ASSERT_EQ(actual.foreground(), expected.foreground()) << "pane " << pane << " at " << i;
            ASSERT_EQ(actual.fontWeight(), expected.fontWeight()) << "pane " << pane << " at " << i;
            ASSERT_EQ(actual.fontItalic(), expected.fontItalic()) << "pane " << pane << " at " << i;
            ASSERT_EQ(actual.fontUnderline(), expected.fontUnderline()) << "pane " << pane << " at " << i;
        }
    }
}

// The table checks the mapping from flags to a character format. Painting then shows what the
// missing colour of plain text leads to, and the last checks repeat the mapping under the changed
// palette.
TEST(GuiLogWindow, FlagsGiveTheColoursAndStylesOfTheSink)
{
    CLogWindow log;
    struct Case
    {
        int Flags;
        std::optional<QColor> Ink; // none: the control's own text colour
        bool Bold, Italic, Underline;
    };
    const QColor blue(0, 0, 204), red(255, 0, 0);
    const Case cases[] = {
        {0, std::nullopt, false, false, false},
        {OUT_BLUE, blue, false, false, false},
        {OUT_RED, red, false, false, false},
        {OUT_RED | OUT_BLUE, red, false, false, false}, // red wins
        {OUT_BOLD, std::nullopt, true, false, false},
        {OUT_ITALIC | OUT_BLUE, blue, false, true, false},
        {OUT_UNDERLINE | OUT_BOLD | OUT_RED, red, true, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Flags);
        const QTextCharFormat format = log.CharFormatFor(c.Flags);
        // foreground() hands out a default brush even when none was set, so the property itself
        // has to be asked for to tell automatic text from coloured text.
        EXPECT_EQ(format.hasProperty(QTextFormat::ForegroundBrush), c.Ink.has_value());
        if (c.Ink)
        {
            EXPECT_EQ(format.foreground().color(), *c.Ink);
        }
        EXPECT_EQ(format.fontWeight(), c.Bold ? QFont::Bold : QFont::Normal);
        EXPECT_EQ(format.fontItalic(), c.Italic);
        EXPECT_EQ(format.fontUnderline(), c.Underline);
    }
    // Automatic text is drawn in the control's colour: a palette that changes it changes the text.
    QPalette palette = log.palette();
    // The palette is changed before the panes exist and before the text is written; the plain run
    // carries no brush of its own and has to pick this green up when it is painted.
    palette.setColor(QPalette::Text, QColor(0, 255, 0));
    log.setPalette(palette);
    log.GetSink().Create(PANE_COUNT);
    log.GetSink().Write(0, 0, false, "IIIIIIII");
    log.resize(200, 60);
    // grab() paints the viewport into a pixmap without the window having to be shown.
    const QImage image = log.viewport()->grab().toImage();
    int green = 0; // pixels mostly covered by a glyph drawn in the palette's colour
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            const QColor pixel = image.pixelColor(x, y);
            // Green must exceed both red and blue by more than 128. White paper differs by 0, pure
            // green by 255, and a glyph edge that covers half a white pixel, about (128, 255,
            // 128), by 127, so it is not counted.
            green += pixel.green() - pixel.red() > 128 && pixel.green() - pixel.blue() > 128;
        }
    EXPECT_GT(green, 0);
    // The explicit colours and the style flags must not depend on the palette that was just
    // changed.
    EXPECT_EQ(log.CharFormatFor(OUT_RED).foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(log.CharFormatFor(OUT_RED | OUT_BLUE).foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(log.CharFormatFor(OUT_BOLD | OUT_BLUE).fontWeight(), QFont::Bold);
    EXPECT_TRUE(log.CharFormatFor(OUT_ITALIC).fontItalic());
    EXPECT_TRUE(log.CharFormatFor(OUT_UNDERLINE).fontUnderline());
    EXPECT_EQ(log.CharFormatFor(OUT_ITALIC).fontWeight(), QFont::Normal);
}

TEST(GuiLogWindow, EveryParagraphHangsByTheBulletWidth)
{
    CLogWindow log;
    // The window is narrow so that the long message wraps; a hanging indent shows on wrapped
    // lines.
    log.resize(300, 200);
    log.GetSink().Create(PANE_COUNT);
    // Line ends at the start and the end of the banner also produce paragraphs without text, and
    // the loop below expects the same margins of them.
    log.GetSink().Write(0, OUT_BOLD | OUT_BLUE, false, "\r\nBanner v1.0.0\r\n");
    log.GetSink().Write(
        0, 0, true, "A message long enough to wrap onto a second line of this narrow window, and a third");
    QTextDocument* document = log.GetPaneDocument(0);
    // An inch has 1440 twips, so at 96 dpi a twip is 1/15 pixel.
    const double dotsPerTwip = log.logicalDpiX() / 1440.0;
    EXPECT_GT(log.GetBulletIndentTwips(), 0);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
    {
        // The left margin holds the wrapped lines at 100 twips plus the bullet width, and the
        // negative text indent pulls the first line back to 100 twips. With a bullet width of 150
        // twips at 96 dpi that is a margin of 250 / 15 = 16.7 pixels and an indent of -10.
        EXPECT_DOUBLE_EQ(block.blockFormat().leftMargin(), (100 + log.GetBulletIndentTwips()) * dotsPerTwip);
        EXPECT_DOUBLE_EQ(block.blockFormat().textIndent(), -log.GetBulletIndentTwips() * dotsPerTwip);
    }
    EXPECT_EQ(log.font().family(), log.GetPaneDocument(0)->defaultFont().family());
}

// One sink call; the same list drives the log window and a memory sink.
using Call = std::function<void(COutputSink&)>;

std::vector<Call> ProgressScript()
{
    // The order of the calls matters: MarkProgress remembers where the pane's text ends, and later
    // percentages, cuts and results replace what stands behind that mark. Of 200 steps the first
    // is 0.5 %, too little for a new number, and the second makes 1 %; the 99 steps reach half the
    // range and 20 more reach 60 %. The format strings are printf-like, so "0%%" shows as "0%".
    return {
        [](COutputSink& s) { s.Write(3, OUT_BOLD | OUT_BLUE, false, "\r\nKestrin v1.0.0\r\n"); },
        [](COutputSink& s) { s.Write(3, 0, true, "Beginning BSP compilation process."); },
        [](COutputSink& s) { s.Write(3, 0, true, "Building binary space partition tree \t- "); },
        [](COutputSink& s) { s.MarkProgress(3); },
        [](COutputSink& s) { s.Write(3, 0, false, "0%%"); },
        [](COutputSink& s) { s.BeginProgress(200); },
        [](COutputSink& s) { s.SetProgress(0); },
        [](COutputSink& s) { s.StepProgress(1); },  // 0 %: nothing
        [](COutputSink& s) { s.StepProgress(1); },  // 1 %
        [](COutputSink& s) { s.StepProgress(-1); }, // nothing
        [](COutputSink& s) { s.Write(0, OUT_RED, true, "A message in another pane"); },
        [](COutputSink& s) { s.StepProgress(99); }, // brings pane 3 back: 50 %
        [](COutputSink& s) { s.TruncateToMark(3); },
        [](COutputSink& s) { s.Write(3, OUT_BLUE | OUT_ITALIC, false, "Pausing..."); },
        [](COutputSink& s) { s.StepProgress(20); }, // 60 % replaces the note
        [](COutputSink& s) { s.ShowSuccess(3); },
        [](COutputSink& s) { s.Write(3, OUT_UNDERLINE, true, "Underlined\r"); },
        [](COutputSink& s) { s.Write(3, 0, false, "\nafter a line end written in two halves"); },
        [](COutputSink& s) { s.Write(3, 0, true, "A second task \t- "); },
        [](COutputSink& s) { s.MarkProgress(3); },
        [](COutputSink& s) { s.Write(3, OUT_BLUE | OUT_ITALIC, false, "Please Wait..."); },
        [](COutputSink& s) { s.ClearPane(5); },
        [](COutputSink& s) { s.Write(5, 0, true, "Hidden pane text"); },
    };
}

// The same script drives the window's sink and a plain memory sink that has no window. Panes are
// switched after every call on the window alone, so a difference at the end can come only from the
// drawing or the switching.
TEST(GuiLogWindow, APaneKeepsTextStylesAndMarkAcrossSwitchesAndCutsWhereItWouldWithoutThem)
{
    CLogWindow log;
    log.resize(400, 120);
    CMemorySink& sink = log.GetSink();
    sink.Create(PANE_COUNT);
    CMemorySink reference(PANE_COUNT);
    const std::vector<Call> script = ProgressScript();
    for (size_t i = 0; i < script.size(); ++i)
    {
        script[i](sink);
        script[i](reference);
        // Switch around between the calls: pane 3 away and back, through every other pane.
        const int away = static_cast<int>(i % PANE_COUNT);
        // Read after the call, because a call may itself change the active pane, as the write to
        // pane 0 and the step after it do.
        const int shown = sink.GetActivePane();
        // The HTML holds the text together with character and paragraph formats, so one comparison
        // covers them all.
        const QString before = log.GetPaneDocument(shown)->toHtml();
        log.ShowPane(away);
        log.ShowPane(shown);
        EXPECT_EQ(log.GetPaneDocument(shown)->toHtml(), before) << "after call " << i;
        EXPECT_EQ(sink.GetActivePane(), reference.GetActivePane());
    }
    // The cut after the switches lands where it lands without them.
    log.ShowPane(0);
    // Pane 3 was last marked behind "A second task \t- ". The cut drops "Please Wait..." while
    // pane 0 is on screen, and the failure text then follows the dash directly.
    sink.TruncateToMark(3);
    reference.TruncateToMark(3);
    sink.Write(3, OUT_BOLD | OUT_RED, false, "Failure!");
    reference.Write(3, OUT_BOLD | OUT_RED, false, "Failure!");
    const auto mark = [](const CMemorySink& of, int pane)
    { return of.Read([pane](const CPaneModel& model) { return model.GetMark(pane); }); };
    for (int pane = 0; pane < PANE_COUNT; ++pane)
    {
        EXPECT_EQ(sink.GetText(pane), reference.GetText(pane)) << "pane " << pane;
        EXPECT_EQ(mark(sink, pane), mark(reference, pane)) << "pane " << pane;
        ExpectRendersModel(log, pane);
    }
    // "Success" directly behind the dash proves that the percentages and the pausing note of the
    // first task are gone.
    EXPECT_NE(reference.GetText(3).find("Building binary space partition tree \t- Success"),
              std::string::npos);
    EXPECT_NE(reference.GetText(3).find("A second task \t- Failure!"), std::string::npos);
}

TEST(GuiLogWindow, FileNamesInUtf8AreShownAndCutByTheirBytes)
{
    CLogWindow log;
    CMemorySink& sink = log.GetSink();
    sink.Create(PANE_COUNT);
    sink.Write(0, 0, true, "Successfully loaded geometry from file '%s'",
               "R\xC3\xA4ume \xF0\x9F\x8F\xB0.vln");
    // The name has bytes and document positions that differ: the a-umlaut is 2 bytes but 1 UTF-16
    // unit, the emoji 4 bytes but 2 units. The mark is therefore 3 bytes further on than its place
    // in the document. Used as a document position unchanged, it would fall behind "12%", which is
    // 3 characters long, and the cut would remove nothing.
    sink.MarkProgress(0);
    sink.Write(0, OUT_RED, false, "12%%");
    EXPECT_EQ(
        log.GetPaneDocument(0)->toPlainText(),
        QString::fromUtf8("* Successfully loaded geometry from file 'R\xC3\xA4ume \xF0\x9F\x8F\xB0.vln'12%"));
    sink.TruncateToMark(0);
    EXPECT_EQ(
        log.GetPaneDocument(0)->toPlainText(),
        QString::fromUtf8("* Successfully loaded geometry from file 'R\xC3\xA4ume \xF0\x9F\x8F\xB0.vln'"));
}

TEST(GuiLogWindow, APaneWithoutTheWindowsPanesDropsWrites)
{
    CLogWindow log; // not created: no panes
    CMemorySink& sink = log.GetSink();
    // With no panes yet, a write, a progress step and a pane switch must all pass without effect.
    sink.Write(0, 0, true, "dropped");
    sink.StepProgress(5);
    log.ShowPane(2);
    EXPECT_EQ(sink.Read([](const CPaneModel& model) { return model.GetPaneCount(); }), 0);
    EXPECT_EQ(log.GetPaneDocument(0), nullptr);
    sink.Create(PANE_COUNT);
    // Numbers beyond the last pane are ignored as well, so pane 0 stays active. Its empty text
    // also shows that the write made before Create() was not kept for later.
    sink.Write(9, 0, true, "no such pane");
    log.ShowPane(7);
    EXPECT_EQ(sink.GetActivePane(), 0);
    EXPECT_TRUE(sink.GetText(0).empty());
}

TEST(GuiLogWindow, AWorkerNeverWaitsForTheGuiThreadWhichDrawsItsCallsInOrder)
{
    CLogWindow log; // the worker creates the panes
    log.resize(400, 120);
    log.show();
    CMemorySink reference(PANE_COUNT);
    // Twenty tasks of 5000 steps make 100000 step calls, spread over panes 1 to 6. Task 0 writes
    // to pane 1, task 6 to pane 1 again, and task 19 to pane 2, which is left as the active one.
    auto work = [](COutputSink& sink)
    {
        for (int task = 0; task < 20; ++task)
        {
            const int pane = 1 + task % 6;
            sink.Write(pane, 0, true, "Task %i \t- ", task);
            sink.MarkProgress(pane);
            sink.Write(pane, 0, false, "0%%");
            sink.BeginProgress(5000);
            sink.SetProgress(0);
            for (int step = 0; step < 5000; ++step)
                sink.StepProgress(1);
            sink.ShowSuccess(pane);
        }
    };
    // The GUI thread serves no events until the worker opens the gate after its last call; a worker
    // that waited for the GUI thread would leave it shut.
    std::promise<void> gate;
    std::future<void> opened = gate.get_future();
    // The thread works on this function's locals by reference, so it has to be joined before they
    // go. The checks before join() are therefore EXPECT: an ASSERT would return with the thread
    // still joinable, and its destructor would end the program.
    std::thread worker(
        [&]()
        {
            log.GetSink().Create(PANE_COUNT);
            work(log.GetSink());
            gate.set_value();
        });
    const bool finished = opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the worker waited for the GUI thread";
    while (opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(); // lets a waiting worker end, so the test can fail
    worker.join();
    // Repeats the Create() call of the worker, so that both sinks go through the same sequence.
    reference.Create(PANE_COUNT);
    work(reference);
    EXPECT_EQ(log.GetSink().GetActivePane(), reference.GetActivePane());
    // No event has been served since the worker ended, so its text is in the sink but no pane
    // document exists yet.
    EXPECT_EQ(log.GetPaneDocument(1), nullptr) << "drawn before the GUI thread's turn";

    // A note the GUI thread writes (as Stop does) is drawn after everything the worker wrote.
    log.GetSink().Write(PANE_GENERAL, OUT_BLUE | OUT_ITALIC, true, "Stopped.");
    reference.Write(PANE_GENERAL, OUT_BLUE | OUT_ITALIC, true, "Stopped.");
    for (int pane = 0; pane < PANE_COUNT; ++pane)
    {
        EXPECT_EQ(log.GetSink().GetText(pane), reference.GetText(pane)) << "pane " << pane;
        // Still no events have been processed here: the GUI thread's own write must already have
        // brought the worker's output into the documents.
        ExpectRendersModel(log, pane);
    }
    QCoreApplication::processEvents(); // the worker's wake finds nothing left to draw
    for (int pane = 0; pane < PANE_COUNT; ++pane)
        EXPECT_EQ(Rendered(*log.GetPaneDocument(pane)), reference.GetText(pane)) << "pane " << pane;
}

TEST(GuiLogWindow, ThePanesFollowACompileAndKeepTheirTextAcrossTabClicks)
{
    CScriptedPrompt prompt;
    CCompilerDoc doc(prompt);
    ASSERT_TRUE(doc.OnOpenDocument(SourcePath("examples/rooms.kwp")));
    CCompilerView view(doc);
    QTabBar& tabs = view.GetPaneTabs().GetTabBar();
    // The spy is attached before the compile starts, otherwise the first tab change would be
    // missed.
    QSignalSpy followed(&tabs, &QTabBar::currentChanged);
    doc.OnCompile();
    ASSERT_TRUE(WaitUntilIdle(doc));

    // The tabs followed the stages as they wrote (ESR is off in the example), ending on General.
    std::vector<int> order;
    // Repeated changes to the same tab in a row are folded into one, which leaves the order in
    // which the panes came to the front. Pane 2, that of ESR, is missing from the expected list
    // and General is pane 0.
    for (const QList<QVariant>& change : followed)
        if (order.empty() || order.back() != change[0].toInt())
            order.push_back(change[0].toInt());
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 5, 6, 0}));
    CLogWindow& log = view.GetLogWindow();
    EXPECT_EQ(log.GetSink().GetActivePane(), 0);

    std::vector<QString> html;
    std::vector<int32_t> marks;
    for (int pane = 0; pane < PANE_COUNT; ++pane)
    {
        ExpectRendersModel(log, pane);
        html.push_back(log.GetPaneDocument(pane)->toHtml());
        marks.push_back(log.GetSink().Read([pane](const CPaneModel& model) { return model.GetMark(pane); }));
    }
    // Visits every pane, also pane 2, to which the compile never switched, and returns to pane 3
    // in the end.
    for (const int tab : {3, 0, 6, 1, 5, 2, 4, 3})
    {
        tabs.setCurrentIndex(tab); // as a click does
        EXPECT_EQ(log.GetSink().GetActivePane(), tab);
        // The window shows a pane by taking that pane's own document, so nothing has to be drawn
        // again on a click.
        EXPECT_EQ(log.document(), log.GetPaneDocument(tab));
    }
    for (int pane = 0; pane < PANE_COUNT; ++pane)
    {
        EXPECT_EQ(log.GetPaneDocument(pane)->toHtml(), html[static_cast<size_t>(pane)]) << "pane " << pane;
        EXPECT_EQ(log.GetSink().Read([pane](const CPaneModel& model) { return model.GetMark(pane); }),
                  marks[static_cast<size_t>(pane)])
            << "pane " << pane;
    }
}

} // namespace
