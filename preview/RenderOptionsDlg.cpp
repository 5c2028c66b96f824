/*
 * Builds a fixed-layout panel of render switches, status lines and two buttons, laid out in
 * font-relative units instead of by a Qt layout. The constructor records each widget with its
 * rectangle in a placement list, then one pass converts the list to pixels. Groups must enter that
 * list before their controls, because a control's position is worked out from its group's final
 * one. A user's click changes one flag in the held options and emits a signal, while values pushed
 * in from outside only update the widgets.
 */
#include "preview/RenderOptionsDlg.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QToolButton>

#include <cmath>

CRenderOptionsDlg::CRenderOptionsDlg(QWidget* parent) : QWidget(parent)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    // Measured after setFont, so the units follow the font that the widget really has. A
    // horizontal unit is a quarter of the average letter width and a vertical one an eighth of the
    // line height: letters averaging 6 pixels give 1.5 pixels per unit.
    const QFontMetricsF metrics(this->font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_UnitX = metrics.horizontalAdvance(letters) / letters.size() / 4.0;
    m_UnitY = metrics.height() / 8.0;

    const auto group = [this](int x, int y, int width, int height, const char* title)
    {
        auto* box = new QGroupBox(QString::fromUtf8(title), this);
        m_Placed.push_back({box, x, y, width, height});
        return box;
    };
    QGroupBox* rendering = group(0, 2, 85, 66, "Rendering");
    AddBox(rendering, 6, 14, 71, 9, "Show Geometry", &PreviewRenderOptions::ShowGeometry);
    AddBox(rendering, 6, 27, 69, 8, "Show Portals", &PreviewRenderOptions::ShowPortals);
    AddBox(rendering, 6, 40, 68, 8, "Show Illegal Geo", &PreviewRenderOptions::ShowIllegalGeo);
    AddBox(rendering, 6, 53, 74, 8, "Render Using PVS", &PreviewRenderOptions::RenderUsingPVS);
    QGroupBox* other = group(0, 68, 85, 24, "Other");
    AddBox(other, 6, 79, 71, 8, "Lock Visibility Info", &PreviewRenderOptions::LockVisibilityInfo);
    QGroupBox* information = group(0, 94, 85, 75, "Information");
    m_FrameRate = new QLabel(QStringLiteral("Frame Rate:"), information);
    m_Placed.push_back({m_FrameRate, 6, 105, 73, 8});
    m_VisiblePolys = new QLabel(QStringLiteral("Visible Polys:"), information);
    m_Placed.push_back({m_VisiblePolys, 6, 118, 73, 8});
    // Where the camera is, below the two lines above.
    m_Camera = new QLabel(QStringLiteral("Camera:"), information);
    m_Placed.push_back({m_Camera, 6, 131, 73, 8});
    m_Leaf = new QLabel(QStringLiteral("Leaf:"), information);
    m_Placed.push_back({m_Leaf, 6, 144, 73, 8});
    // Two buttons side by side at the foot of the group, after everything above.
    m_GoToLeak = new QToolButton(information);
    m_GoToLeak->setText(QStringLiteral("Go to Leak"));
    m_GoToLeak->setToolTip(QStringLiteral("Fly to the start of the leak line (G)"));
    m_GoToLeak->setEnabled(false);
    // The trailing false keeps the exact width. If it grew, this button would stretch across the
    // group and cover its neighbour, which starts at 47, two units after this one ends (4 + 41 =
    // 45).
    m_Placed.push_back({m_GoToLeak, 4, 155, 41, 12, false});
    connect(m_GoToLeak, &QToolButton::clicked, this, &CRenderOptionsDlg::GoToLeakClicked);
    m_Window = new QToolButton(information);
    m_Window->setText(QStringLiteral("Window"));
    m_Window->setToolTip(
        QStringLiteral("Open the preview in a window of its own (double-click the preview)"));
    m_Placed.push_back({m_Window, 47, 155, 34, 12, false});
    connect(m_Window, &QToolButton::clicked, this, &CRenderOptionsDlg::OpenWindowClicked);

    // Needs m_Boxes filled, so it comes after the last AddBox; it brings the check marks into line
    // with the default options.
    SetOptions(PreviewRenderOptions());
    Place();
    resize(sizeHint());
}

QCheckBox* CRenderOptionsDlg::AddBox(QWidget* group, int x, int y, int width, int height, const char* text,
                                     bool PreviewRenderOptions::*option)
{
    auto* box = new QCheckBox(QString::fromUtf8(text), group);
    m_Placed.push_back({box, x, y, width, height});
    m_Boxes.emplace_back(box, option);
    // Listens to clicked, which setChecked does not emit, so SetOptions can set the boxes without
    // raising OptionsChanged. The member pointer lets one handler serve whichever flag the box was
    // created for.
    connect(box, &QCheckBox::clicked, this,
            [this, box, option]
            {
                m_Options.*option = box->isChecked();
                emit OptionsChanged();
            });
    return box;
}

QRect CRenderOptionsDlg::Units(int x, int y, int width, int height) const
{
    // Rounds to the nearest pixel, halves away from zero: 85 units at 1.5 pixels give 127.5, hence
    // 128.
    const auto px = [](double units, double unit) { return static_cast<int>(std::lround(units * unit)); };
    return {px(x, m_UnitX), px(y, m_UnitY), px(width, m_UnitX), px(height, m_UnitY)};
}

void CRenderOptionsDlg::Place()
{
    for (const Placed& placed : m_Placed)
    {
        QRect rect = Units(placed.X, placed.Y, placed.Width, placed.Height);
        // A widget whose parent is the panel itself is a group box and keeps its panel
        // coordinates.
        if (QWidget* group = placed.Widget->parentWidget(); group != this)
        {
            // Controls are placed in dialog coordinates; their group box is their parent here.
            rect.translate(-group->x(), -group->y());
            if (!placed.Grows)
            {
                placed.Widget->setGeometry(rect);
                continue;
            }
            // A check box or text needs at least its own height; let it grow downwards and across the group.
            rect.setHeight(std::max(rect.height(), placed.Widget->sizeHint().height()));
            // Reaches to 2 pixels short of the group's right edge unless already wider: in a group
            // 128 pixels wide, a control at x = 9 gets at least 117.
            rect.setWidth(std::max(rect.width(), group->width() - rect.x() - 2));
        }
        placed.Widget->setGeometry(rect);
    }
}

QSize CRenderOptionsDlg::sizeHint() const
{
    // The height is the lower edge of the last group, 94 + 75 = 169; moving or enlarging that
    // group means changing this too.
    return Units(0, 0, 85, 169).size();
}

void CRenderOptionsDlg::SetOptions(const PreviewRenderOptions& options)
{
    m_Options = options;
    for (const auto& [box, option] : m_Boxes)
        box->setChecked(m_Options.*option);
}

void CRenderOptionsDlg::UpdateInfo(int32_t frameRate, int32_t visiblePolygons)
{
    m_FrameRate->setText(QStringLiteral("Frame Rate: %1 fps").arg(frameRate));
    m_VisiblePolys->setText(QStringLiteral("Visible Polys: %1").arg(visiblePolygons));
}

QString CRenderOptionsDlg::GetFrameRateText() const
{
    return m_FrameRate->text();
}

QString CRenderOptionsDlg::GetVisiblePolysText() const
{
    return m_VisiblePolys->text();
}

void CRenderOptionsDlg::UpdateWhere(const PreviewWhere& where)
{
    m_Camera->setText(QStringLiteral("Camera: %1, %2, %3")
                          .arg(std::lround(where.Position.x))
                          .arg(std::lround(where.Position.y))
                          .arg(std::lround(where.Position.z)));
    // The solid marker is compared before the general negative test, so it keeps its own text
    // whatever its sign. A negative LeavesSeen leaves out the count, whereas zero is still shown
    // as "sees 0".
    if (where.Leaf == BSP_SOLID)
        m_Leaf->setText(QStringLiteral("Leaf: solid"));
    else if (where.Leaf < 0)
        m_Leaf->setText(QStringLiteral("Leaf: none"));
    else if (where.LeavesSeen < 0)
        m_Leaf->setText(QStringLiteral("Leaf: %1").arg(where.Leaf));
    else
        m_Leaf->setText(QStringLiteral("Leaf: %1, sees %2").arg(where.Leaf).arg(where.LeavesSeen));
}

void CRenderOptionsDlg::SetLeakAvailable(bool available)
{
    m_GoToLeak->setEnabled(available);
}

void CRenderOptionsDlg::SetWindowButtonVisible(bool visible)
{
    // With fixed placement, hiding this button leaves a gap and does not move the leak button.
    m_Window->setVisible(visible);
}

QString CRenderOptionsDlg::GetCameraText() const
{
    return m_Camera->text();
}

QString CRenderOptionsDlg::GetLeafText() const
{
    return m_Leaf->text();
}
