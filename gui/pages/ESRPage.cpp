/*
 * Edits the exterior surface removal options: a start position, the wet or dry choice and a custom
 * point. Two QButtonGroups provide the exclusive choice and pass the button ids, which double as
 * the values to store, to the handlers. Refresh fills the controls from the document's record
 * under a CUpdating guard, and the handlers change one field of a freshly read record and write it
 * back. The custom and spawn controls are additionally switched on and off with the start
 * position.
 */
#include "gui/pages/ESRPage.h"

#include "gui/pages/NumericEdit.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QPainter>
#include <QPainterPath>

namespace
{

// The start-position radios in DeterminePos order, and the custom X, Y, Z edits.
constexpr int START_RADIOS[] = {1010, 1011, 1012};
constexpr int CUSTOM_EDITS[] = {1007, 1008, 1009};

} // namespace

CESRPage::CESRPage(QWidget* parent) : COptionsPage(parent)
{
    SetTemplateSize(263, 160);
    AddGroup(1024, "Flood Fill Start Position", 0, 0, 262, 29);
    AddRadio(1010, "Custom", 10, 13, 38, 9);
    AddRadio(1011, "Player Spawn Position", 63, 13, 82, 9);
    AddRadio(1012, "Auto-Determine Position", 159, 13, 91, 9);
    AddGroup(1036, "Surfaces to Remove", 0, 31, 262, 27);
    AddRadio(1015, "Remove 'Wet' Surfaces Only", 18, 42, 108, 9);
    AddRadio(1016, "Remove 'Dry' Surfaces Only ", 136, 42, 106, 9);
    AddGroup(1031, "Custom Start Position", 0, 60, 128, 29);
    AddText(1032, "X", 1, 73, 8, 8, Qt::AlignRight);
    AddNumericEdit(1007, 11, 71, 29, 12);
    AddText(1033, "Y", 42, 73, 8, 8, Qt::AlignRight);
    AddNumericEdit(1008, 52, 71, 29, 12);
    AddText(1034, "Z", 83, 73, 8, 8, Qt::AlignRight);
    AddNumericEdit(1009, 93, 71, 29, 12);
    AddGroup(1035, "Player Spawn Point", 132, 60, 130, 29);
    AddDropList(1013, 137, 70, 120, 13);
    AddGroup(1030, "About Exterior Surface Removal", 0, 91, 262, 68);
    AddAbout(1014, AboutText(), 4, 100, 254, 54);

    // AddRadio turns automatic exclusivity off, so without these groups the radios could all be
    // checked together. The button ids 0, 1 and 2 are the DeterminePos values that OnStartPosition
    // receives.
    m_StartGroup = new QButtonGroup(this);
    for (int position = 0; position < 3; ++position)
        m_StartGroup->addButton(GetControlAs<QAbstractButton>(START_RADIOS[position]), position);
    m_SurfaceGroup = new QButtonGroup(this);
    // The id is the RemoveWet value, 1 for wet and 0 for dry, and the lambda below turns it back
    // into a bool.
    m_SurfaceGroup->addButton(GetControlAs<QAbstractButton>(1015), 1);
    m_SurfaceGroup->addButton(GetControlAs<QAbstractButton>(1016), 0);

    connect(m_StartGroup, &QButtonGroup::idClicked, this, &CESRPage::OnStartPosition);
    connect(m_SurfaceGroup, &QButtonGroup::idClicked, this, [this](int wet) { OnRemoveWet(wet == 1); });
    // The lambda captures axis by value, so each edit keeps its own index after the loop has
    // ended.
    for (int axis = 0; axis < 3; ++axis)
        connect(GetControlAs<CNumericEdit>(CUSTOM_EDITS[axis]), &QLineEdit::textChanged, this,
                [this, axis] { OnCustomChanged(axis); });
    hide();
}

const char* CESRPage::AboutText()
{
    return "Exterior surface removal deletes the surfaces that can never be seen because no player can "
           "reach a place from which they would be visible. From a start location the level is "
           "flood-filled until every surface the flood reaches is 'wet'; the surfaces that stay 'dry' are "
           "removed, which lowers the polygon count and the compile time. By default the start is found "
           "outside the level, so that the 'wet' surfaces are removed rather than the 'dry' ones.";
}

void CESRPage::EnableCustomControls(bool enable)
{
    EnableControls({1031, 1032, 1033, 1034, 1007, 1008, 1009}, enable);
}

void CESRPage::EnableSpawnControls(bool enable)
{
    EnableControls({1035, 1013}, enable);
}

// No stage rule is asked here, so the switch is always accepted and no other stage is changed by
// this method.
bool CESRPage::EnableStage(bool enable)
{
    EnableControls({1024, 1036, 1015, 1016, 1010, 1011, 1012}, enable);
    if (enable)
    {
        // The coordinate edits come back only if Custom is the checked start position; with
        // another choice they stay as they are.
        if (IsControlChecked(1010))
            EnableCustomControls(true);
    }
    else
    {
        // Both dependent groups go off whichever radio is checked.
        EnableCustomControls(false);
        EnableSpawnControls(false);
    }
    StoreEnabled<SECTION_ESR>(enable);
    return true;
}

void CESRPage::Refresh()
{
    if (!GetDocument() || !GetHost())
        return;
    const CUpdating updating(*this);
    const OptionsESR options = ReadOptions<SECTION_ESR>();

    // A value outside the three positions checks no radio.
    m_StartGroup->setExclusive(false);
    // An exclusive group refuses to uncheck its checked button, which is why exclusivity is lifted
    // around this loop. A DeterminePos of 3 would otherwise leave the previous radio checked.
    for (int position = 0; position < 3; ++position)
        SetControlChecked(START_RADIOS[position], options.DeterminePos == position);
    m_StartGroup->setExclusive(true);
    // This group stays exclusive, and the two calls still end right. For a false RemoveWet the
    // first call may be refused, but checking 1016 then unchecks 1015.
    SetControlChecked(1015, options.RemoveWet);
    SetControlChecked(1016, !options.RemoveWet);
    const float custom[3] = {options.CustomX, options.CustomY, options.CustomZ};
    for (int axis = 0; axis < 3; ++axis)
        GetControlAs<CNumericEdit>(CUSTOM_EDITS[axis])->setText(FormatReal(custom[axis]));

    SyncStageCheck(options.Enabled);
}

void CESRPage::OnStartPosition(int position)
{
    if (!GetDocument())
        return;
    OptionsESR options = ReadOptions<SECTION_ESR>();
    // A click on the position already stored ends here, before any control is switched or anything
    // is written.
    if (options.DeterminePos == position || !IsControlChecked(START_RADIOS[position]))
        return;
    // At most one of the two dependent groups is left enabled: choosing the spawn point switches
    // X, Y and Z off and the list on.
    EnableCustomControls(position == ESR_POS_CUSTOM);
    EnableSpawnControls(position == ESR_POS_SPAWN_POINT);
    if (IsUpdating())
        return;
    options.DeterminePos = position;
    WriteOptions<SECTION_ESR>(options);
}

void CESRPage::OnRemoveWet(bool wet)
{
    if (!GetDocument() || IsUpdating())
        return;
    OptionsESR options = ReadOptions<SECTION_ESR>();
    if (!IsControlChecked(wet ? 1015 : 1016) || options.RemoveWet == wet)
        return;
    options.RemoveWet = wet;
    WriteOptions<SECTION_ESR>(options);
}

void CESRPage::OnCustomChanged(int axis)
{
    if (!GetDocument() || IsUpdating())
        return;
    OptionsESR options = ReadOptions<SECTION_ESR>();
    // The pointers lead into the local copy. Only the edited axis is parsed from text; the other
    // two go back exactly as read, not rounded to the six digits their edits show.
    float* fields[3] = {&options.CustomX, &options.CustomY, &options.CustomZ};
    *fields[axis] = ParseDecimalReal(GetControlAs<CNumericEdit>(CUSTOM_EDITS[axis])->text());
    WriteOptions<SECTION_ESR>(options);
}

// A closed room in section with water flooding it from a start point; the outside stays dry.
QPixmap CESRPage::StageImage()
{
    QPixmap image(STAGE_IMAGE_SIZE, STAGE_IMAGE_SIZE);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // The flood.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(70, 150, 235));
    QPainterPath water;
    water.moveTo(9, 26);
    water.cubicTo(15, 22, 20, 30, 26, 26);
    water.cubicTo(31, 22, 35, 29, 39, 26);
    water.lineTo(39, 39);
    water.lineTo(9, 39);
    water.closeSubpath();
    painter.drawPath(water);

    // The room's shell.
    painter.setPen(QPen(QColor(70, 60, 50), 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // The pen reaches 1.5 pixels to either side of the rectangle, so the walls cover x 6 to 9 and
    // 39 to 42. The water, spanning 9 to 39, meets their inner edges.
    painter.drawRect(QRectF(7.5, 9.5, 33, 31));

    // A drop falling from the start point.
    painter.setPen(QPen(QColor(20, 80, 170), 1));
    painter.setBrush(QColor(110, 180, 250));
    QPainterPath drop;
    // The four curves mirror each other about x = 24 and end at the starting point, which closes
    // the outline.
    drop.moveTo(24, 12);
    drop.cubicTo(27, 17, 29, 19, 29, 21);
    drop.cubicTo(29, 24, 27, 25.5, 24, 25.5);
    drop.cubicTo(21, 25.5, 19, 24, 19, 21);
    drop.cubicTo(19, 19, 21, 17, 24, 12);
    painter.drawPath(drop);
    return image;
}
