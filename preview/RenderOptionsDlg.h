#pragma once

// The small panel beside the preview: the five render switches and the two information lines (frame
// rate, visible polygons). Laid out from dialog units (85 x 169, "Tahoma" 8; a dialog unit is a quarter of
// the font's average character width across and an eighth of its height down), so it fits whatever font
// substitutes for Tahoma.

#include "preview/PreviewRenderer.h"

#include <QWidget>

class QCheckBox;
class QToolButton;
class QGroupBox;
class QLabel;

class CRenderOptionsDlg : public QWidget
{
    Q_OBJECT

public:
    explicit CRenderOptionsDlg(QWidget* parent = nullptr);

    // The switches as the boxes show them.
    const PreviewRenderOptions& GetOptions() const { return m_Options; }
    // Sets the switches and their boxes (no OptionsChanged).
    void SetOptions(const PreviewRenderOptions& options);
    // "Frame Rate: %i fps" and "Visible Polys: %i".
    void UpdateInfo(int32_t frameRate, int32_t visiblePolygons);
    // The lines below those two: "Camera: x, y, z" and "Leaf: n, sees m" ("Leaf: solid", "Leaf: none").
    void UpdateWhere(const PreviewWhere& where);
    QString GetCameraText() const;
    QString GetLeafText() const;

    // The two buttons below the lines: "Go to Leak" (enabled while there is a leak line) and "Window",
    // which opens the preview in a window of its own (hidden in that window).
    void SetLeakAvailable(bool available);
    void SetWindowButtonVisible(bool visible);
    QToolButton* GetGoToLeakButton() const { return m_GoToLeak; }
    QToolButton* GetWindowButton() const { return m_Window; }

    QString GetFrameRateText() const;
    QString GetVisiblePolysText() const;
    // Size in pixels of the dialog's 85 x 169 units.
    QSize sizeHint() const override;

signals:
    // A box was clicked; GetOptions has the new switches.
    void OptionsChanged();
    void GoToLeakClicked();
    void OpenWindowClicked();

private:
    QRect Units(int x, int y, int width, int height) const;
    QCheckBox* AddBox(QWidget* group, int x, int y, int width, int height, const char* text,
                      bool PreviewRenderOptions::*);
    void Place();

    PreviewRenderOptions m_Options;
    struct Placed
    {
        QWidget* Widget;
        int X, Y, Width, Height; // dialog units, in the dialog
        bool Grows = true;       // to its own height and across the rest of its group
    };
    std::vector<Placed> m_Placed;
    std::vector<std::pair<QCheckBox*, bool PreviewRenderOptions::*>> m_Boxes;
    QLabel* m_FrameRate = nullptr;
    QLabel* m_VisiblePolys = nullptr;
    QLabel* m_Camera = nullptr;
    QLabel* m_Leaf = nullptr;
    QToolButton* m_GoToLeak = nullptr;
    QToolButton* m_Window = nullptr;
    double m_UnitX = 1.5;
    double m_UnitY = 1.625;
};
