#pragma once

#include "gui/pages/OptionsPage.h"

#include <QPixmap>

// The text of the warning shown when the bounding polygons are switched on.
inline constexpr const char* BOUNDING_POLYS_WARNING_TEXT =
    "Warning : This option is provided for debug purposes only!\n\n"
    "Enabling this option will add bounding polygons to the scene which can in themselves\n"
    "introduce illegal geometry. This is especially the case when used in conjunction with\n"
    "exterior surface removal.";

// The page of the BSP compile: the tree type, the splitter choice's two values and the compiler
// switches. Switching the stage off also switches off portal compilation (and with it the PVS).
class CBSPPage : public COptionsPage
{
    Q_OBJECT

public:
    explicit CBSPPage(QWidget* parent = nullptr);

    bool EnableStage(bool enable) override;
    void Refresh() override;

    static QPixmap StageImage();
    static const char* AboutText();

private:
    void OnTreeTypeChanged();
    void OnSplitterSampleChanged();
    void OnSplitHeuristicChanged();
    void OnRemoveBackLeaves();
    void OnAddBoundingPolys();
};
