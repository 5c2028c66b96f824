#include "gui/view/CompilerView.h"

#include "contracts/OutputSink.h"
#include "driver/StartupLines.h"
#include "gui/pages/OptionsPageHost.h"
#include "gui/view/CompilerDoc.h"
#include "gui/view/LogWindow.h"
#include "workspace/PathName.h"
#include "workspace/PropertyRows.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <QTreeWidget>

namespace
{

int MulDiv(int number, int numerator, int denominator)
{
    const long long product = static_cast<long long>(number) * numerator;
    return static_cast<int>((product + denominator / 2) / denominator);
}

// The form (dialog units) and where its two tab controls sit in it.
constexpr int FORM_WIDTH = 425, FORM_HEIGHT = 265;
constexpr int UPPER_X = 2, UPPER_Y = 2, UPPER_WIDTH = 421, UPPER_HEIGHT = 187;
constexpr int LOWER_X = 2, LOWER_Y = 190, LOWER_WIDTH = 421, LOWER_HEIGHT = 73;
// The base units the pixel rectangles of the form's child windows were laid out for.
constexpr int DESIGN_BASE_X = 6, DESIGN_BASE_Y = 13;

// The 17 x 17 images of the upper tabs, drawn here so the program carries no image files for them.
// Image 0, the option pages: a sheet with three ticked lines.
QPixmap OptionsTabImage()
{
    QPixmap image(17, 17);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(64, 64, 64));
    painter.setBrush(QColor(255, 255, 240));
    painter.drawRect(2, 1, 12, 14);
    for (int line = 0; line < 3; ++line)
    {
        const int y = 4 + line * 4;
        painter.setPen(QPen(QColor(0, 128, 0), 1.5));
        painter.drawLine(4, y, 5, y + 1);
        painter.drawLine(5, y + 1, 7, y - 2);
        painter.setPen(QColor(0, 0, 204));
        painter.drawLine(9, y, 12, y);
    }
    return image;
}

// Image 1, the preview: a screen showing a wire-frame box.
QPixmap PreviewTabImage()
{
    QPixmap image(17, 17);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QColor(48, 48, 48));
    painter.setBrush(QColor(24, 32, 64));
    painter.drawRect(1, 2, 14, 10);
    painter.setBrush(QColor(96, 96, 96));
    painter.drawRect(6, 13, 4, 1);
    painter.drawRect(4, 15, 8, 1);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(120, 220, 255));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(4, 6, 5, 4);
    painter.drawRect(6, 4, 5, 4);
    painter.drawLine(4, 6, 6, 4);
    painter.drawLine(9, 6, 11, 4);
    painter.drawLine(4, 10, 6, 8);
    painter.drawLine(9, 10, 11, 8);
    return image;
}

} // namespace

namespace
{

// Tabs with the padding of the form's tab controls rather than a desktop style's wider one, so the
// seven pane captions fit along the form.
class CCompactTabStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_TabBarTabHSpace)
            return std::min(QProxyStyle::pixelMetric(metric, option, widget), 12);
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

CTabFrame::CTabFrame(QWidget* parent) : QWidget(parent), m_Tabs(new QTabBar(this))
{
    auto* compact = new CCompactTabStyle;
    compact->setParent(m_Tabs);
    m_Tabs->setStyle(compact);
    m_Tabs->setShape(QTabBar::RoundedSouth);
    m_Tabs->setDrawBase(false);
    m_Tabs->setExpanding(false);
    m_Tabs->setUsesScrollButtons(true);
    m_Tabs->setFocusPolicy(Qt::StrongFocus);
    m_Tabs->setAttribute(Qt::WA_Hover); // hot tracking
}

QRect CTabFrame::ClientRect() const
{
    return QRect(0, 0, width(), std::max(0, height() - m_Tabs->sizeHint().height() + 2));
}

void CTabFrame::LayoutTabs()
{
    const QSize hint = m_Tabs->sizeHint();
    m_Tabs->setGeometry(2, height() - hint.height(), std::min(hint.width(), width() - 4), hint.height());
}

void CTabFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutTabs();
}

void CTabFrame::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = ClientRect();
    frame.shape = QTabBar::RoundedSouth;
    frame.tabBarSize = m_Tabs->sizeHint();
    frame.tabBarRect = m_Tabs->geometry();
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}

CCompilerView::CCompilerView(CCompilerDoc& doc, QWidget* parent)
    : QWidget(parent), m_Doc(doc), m_DocAlive(&doc)
{
    // The view font: Tahoma at 8 points; fontconfig substitutes the nearest installed family.
    m_ViewFont = QFont(QStringLiteral("Tahoma"));
    m_ViewFont.setPixelSize(MulDiv(8, logicalDpiY(), 72));
    setFont(m_ViewFont);
    const QFontMetrics metrics(m_ViewFont);
    const int alphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_BaseUnits = QSize((alphabet / 26 + 1) / 2, metrics.height());

    // The form has a fixed size; the workspace window fits around it.
    const QRect form = DialogRect(0, 0, FORM_WIDTH, FORM_HEIGHT);
    setFixedSize(form.size());

    m_UpperTabs = new CTabFrame(this);
    m_UpperTabs->setGeometry(DialogRect(UPPER_X, UPPER_Y, UPPER_WIDTH, UPPER_HEIGHT));
    m_PaneTabs = new CTabFrame(this);
    m_PaneTabs->setGeometry(DialogRect(LOWER_X, LOWER_Y, LOWER_WIDTH, LOWER_HEIGHT));

    QTabBar& panes = m_PaneTabs->GetTabBar();
    for (int tab = 0; tab < PROPERTY_TAB_COUNT; ++tab)
        panes.addTab(QString::fromLatin1(GetPaneCaption(tab)));
    QTabBar& upper = m_UpperTabs->GetTabBar();
    upper.setIconSize(QSize(17, 17));
    upper.addTab(QIcon(OptionsTabImage()), QStringLiteral("Compilation Options"));
    upper.addTab(QIcon(PreviewTabImage()), QStringLiteral("Build Processing View"));
    // The frames place their tab bars now that they know their tabs.
    m_UpperTabs->LayoutTabs();
    m_PaneTabs->LayoutTabs();

    CreatePageHost();
    CreatePreview();
    // The preview reads the document's compiler in every frame: it lets go of it with the document.
    connect(&doc, &QObject::destroyed, this,
            [this]
            {
                if (m_PreviewWnd)
                    m_PreviewWnd->SetCompiler(nullptr, std::string());
                if (m_PreviewWindow)
                    m_PreviewWindow->SetCompiler(nullptr, std::string());
            });

    m_Log = new CLogWindow(m_PaneTabs);
    m_Log->setGeometry(ChildRect(*m_PaneTabs, 3, 3, 412, 95));
    m_Log->GetSink().Create(PANE_COUNT);
    m_Log->SetPaneTabBar(&panes);
    WriteStartupLines(m_Log->GetSink());
    m_Log->FlushScroll();

    m_Properties = new QTreeWidget(m_PaneTabs);
    m_Properties->setGeometry(ChildRect(*m_PaneTabs, 413, 3, 630, 95));
    m_Properties->setFont(m_ViewFont);
    m_Properties->setColumnCount(2);
    m_Properties->setHeaderLabels({QStringLiteral("Property Name"), QStringLiteral("Value")});
    m_Properties->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    m_Properties->setRootIsDecorated(false);
    m_Properties->setIndentation(0);
    m_Properties->setUniformRowHeights(true);
    m_Properties->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Properties->setAllColumnsShowFocus(true);
    m_Properties->header()->setStretchLastSection(false);
    m_Properties->header()->setSectionsMovable(false);
    m_Properties->setColumnWidth(0, ScaleX(NAME_COLUMN_WIDTH));
    m_Properties->setColumnWidth(1, ScaleX(VALUE_COLUMN_WIDTH));

    connect(&upper, &QTabBar::currentChanged, this, &CCompilerView::OnUpperTabChanged);
    connect(&panes, &QTabBar::currentChanged, this, &CCompilerView::OnPaneTabChanged);

    // The tabs of the stages the last compile judged failed carry a mark until the next compile starts.
    connect(&m_Doc, &CCompilerDoc::StateChanged, this, &CCompilerView::MarkFailedStages);
    connect(&m_Doc, &CCompilerDoc::StateChanged, this, &CCompilerView::UpdateLeakLine);
    connect(&m_Doc, &CCompilerDoc::StateChanged, this, &CCompilerView::DrawNewBuild);

    m_Doc.SetView(this);
    RefreshPropertyList();
    setFocusPolicy(Qt::StrongFocus);
    setFocus();
}

CCompilerView::~CCompilerView()
{
    delete m_PreviewWindow;
    // The log window is the compiler's sink while a run is active: end the run before it goes.
    if (m_DocAlive)
        m_Doc.SetView(nullptr);
}

QRect CCompilerView::DialogRect(int x, int y, int width, int height) const
{
    return QRect(MulDiv(x, m_BaseUnits.width(), 4), MulDiv(y, m_BaseUnits.height(), 8),
                 MulDiv(width, m_BaseUnits.width(), 4), MulDiv(height, m_BaseUnits.height(), 8));
}

int CCompilerView::ScaleX(int pixels) const
{
    return MulDiv(pixels, m_BaseUnits.width(), DESIGN_BASE_X);
}

QRect CCompilerView::ChildRect(CTabFrame& frame, int left, int top, int right, int bottom) const
{
    const int bx = m_BaseUnits.width(), by = m_BaseUnits.height();
    const int x0 = MulDiv(left, bx, DESIGN_BASE_X), y0 = MulDiv(top, by, DESIGN_BASE_Y);
    const int x1 = MulDiv(right, bx, DESIGN_BASE_X);
    // This style's tabs may be taller than the ones the form was drawn with: stop above them.
    const int y1 = std::min(MulDiv(bottom, by, DESIGN_BASE_Y), frame.GetTabBar().geometry().top() - 2);
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

void CCompilerView::CreatePageHost()
{
    // The six option pages, refreshed from the document once they are all in place.
    auto* host = new COptionsPageHost(m_UpperTabs);
    host->setGeometry(ChildRect(*m_UpperTabs, 4, 4, 625, 277));
    host->AddStagePages();
    host->SetDocument(&m_Doc);
    host->RefreshPages();
    host->show();
    m_PageHost = host;
}

void CCompilerView::CreatePreview()
{
    // The preview of the compiled level with its render options beside it, both hidden until the build tab
    // shows; a platform without OpenGL windows gets a plain sunken area instead.
    const QRect area = ChildRect(*m_UpperTabs, 4, 4, 495, 277);
    if (CPreviewWnd::IsAvailable())
    {
        m_PreviewWnd = new CPreviewWnd(m_UpperTabs);
        m_PreviewWnd->setGeometry(area);
        m_PreviewWnd->GetOptionsDialog()->move(ChildRect(*m_UpperTabs, 498, 2, 498, 2).topLeft());
        m_Preview = m_PreviewWnd;
        connect(m_PreviewWnd, &CPreviewWnd::OpenWindowRequested, this, &CCompilerView::OpenPreviewWindow);
        ReleasePreviewTextures();
    }
    else
    {
        QLabel* placeholder =
            CPreviewWnd::MakeDeviceErrorLabel(m_UpperTabs, "this display gives no OpenGL windows");
        placeholder->setFocusPolicy(Qt::TabFocus);
        placeholder->setGeometry(area);
        m_Preview = placeholder;
    }
    ShowPreview(false);
}

COutputSink& CCompilerView::GetOutputSink()
{
    return m_Log->GetSink();
}

void CCompilerView::ReleasePreviewTextures()
{
    // Textures come from the folder of the scene the next compile reads.
    const std::string folder = CPathName(m_Doc.GetSceneFile()).GetDirectory();
    if (m_PreviewWnd)
        m_PreviewWnd->SetCompiler(&m_Doc.GetCompiler(), folder);
    if (m_PreviewWindow)
        m_PreviewWindow->SetCompiler(&m_Doc.GetCompiler(), folder);
}

CPreviewWindow* CCompilerView::OpenPreviewWindow()
{
    if (!m_PreviewWnd)
        return nullptr;
    if (!m_PreviewWindow)
    {
        m_PreviewWindow = new CPreviewWindow(*m_PreviewWnd, this);
        const std::string& path = m_Doc.GetPathName();
        m_PreviewWindow->setWindowTitle(
            QStringLiteral("Build Processing View - %1")
                .arg(path.empty() ? QStringLiteral("Untitled")
                                  : QString::fromStdString(CPathName(path).GetFileName())));
    }
    m_PreviewWindow->show();
    m_PreviewWindow->raise();
    m_PreviewWindow->activateWindow();
    return m_PreviewWindow;
}

void CCompilerView::UpdateLeakLine()
{
    if (!m_DocAlive)
        return;
    std::vector<Vector3> line = m_Doc.GetLeakLine();
    if (m_PreviewWnd && line != m_PreviewWnd->GetRenderer().GetLeakLine())
    {
        if (m_PreviewWindow)
            m_PreviewWindow->SetLeakLine(line);
        m_PreviewWnd->SetLeakLine(std::move(line));
    }
}

void CCompilerView::DrawNewBuild()
{
    const bool compiling = m_DocAlive && m_Doc.IsCompiling();
    // While a run works the preview only looks for its end now and then: the new build is drawn at once.
    if (m_WasCompiling && !compiling && m_PreviewWnd && m_PreviewWnd->isVisible())
        m_PreviewWnd->RequestFrame();
    m_WasCompiling = compiling;
}

void CCompilerView::RefreshOptionPages()
{
    if (auto* host = qobject_cast<COptionsPageHost*>(m_PageHost.data()))
        host->RefreshPages();
}

void CCompilerView::ShowPreview(bool show)
{
    if (m_PreviewWnd)
        m_PreviewWnd->ShowPreview(show);
    else if (m_Preview)
        m_Preview->setVisible(show);
}

void CCompilerView::OnUpperTabChanged(int tab)
{
    if (tab != 0 && tab != 1)
        return;
    if (m_PageHost)
        m_PageHost->setVisible(tab == 0);
    ShowPreview(tab == 1);
    m_UpperTabs->GetTabBar().setFocus();
}

void CCompilerView::ShowBuildView()
{
    {
        const QSignalBlocker quiet(&m_UpperTabs->GetTabBar());
        m_UpperTabs->GetTabBar().setCurrentIndex(1);
    }
    ShowPreview(true);
    if (m_PageHost)
        m_PageHost->hide();
    m_UpperTabs->GetTabBar().setFocus();
}

void CCompilerView::OnPaneTabChanged(int tab)
{
    m_Log->ShowPane(tab);
    RefreshPropertyList();
}

void CCompilerView::MarkFailedStages()
{
    const CompileResult* result = m_DocAlive ? m_Doc.GetLastResult() : nullptr;
    m_Log->MarkFailedPanes(result ? result->FailedStages : std::vector<int32_t>());
}

void CCompilerView::RefreshPropertyList()
{
    if (!m_DocAlive)
        return;
    const int rows = m_Doc.FillPropertyList(m_PaneTabs->GetTabBar().currentIndex(), *m_Properties);
    m_Properties->setColumnWidth(0, ScaleX(NAME_COLUMN_WIDTH));
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_Properties);
    m_Properties->setColumnWidth(1, rows < ROWS_WITH_SCROLL_BAR ? ScaleX(VALUE_COLUMN_WIDTH)
                                                                : ScaleX(VALUE_COLUMN_WIDTH) - scrollBar);
}
