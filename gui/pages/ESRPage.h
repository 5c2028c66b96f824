#pragma once

#include "gui/pages/OptionsPage.h"

#include <QPixmap>

class QButtonGroup;

// The page of exterior surface removal: where the flood fill starts (a custom point, a player
// spawn point, or found automatically), which surfaces go, the custom point and the spawn point.
// The spawn-point list is never filled: the chosen spawn point is kept as the workspace holds it.
class CESRPage : public COptionsPage
{
    Q_OBJECT

public:
    explicit CESRPage(QWidget* parent = nullptr);

    bool EnableStage(bool enable) override;
    void Refresh() override;

    static QPixmap StageImage();
    static const char* AboutText();

private:
    // A start-position radio was clicked: position is its DeterminePos value.
    void OnStartPosition(int position);
    void OnRemoveWet(bool wet);
    // A custom coordinate edit changed: axis 0, 1, 2 for x, y, z.
    void OnCustomChanged(int axis);
    void EnableCustomControls(bool enable);
    void EnableSpawnControls(bool enable);

    QButtonGroup* m_StartGroup = nullptr;
    QButtonGroup* m_SurfaceGroup = nullptr;
};
