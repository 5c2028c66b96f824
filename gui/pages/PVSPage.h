#pragma once

#include "gui/pages/OptionsPage.h"

#include <QPixmap>

// The page of the PVS compile: the full (release) compile switch, its stack pruning and the number
// of portal clip tests. The stage can be switched on only while portal compilation is on.
class CPVSPage : public COptionsPage
{
    Q_OBJECT

public:
    explicit CPVSPage(QWidget* parent = nullptr);

    bool EnableStage(bool enable) override;
    void Refresh() override;

    static QPixmap StageImage();
    static const char* AboutText();

private:
    void OnFullCompile();
    void OnStackPruning();
    void OnClipTestsChanged();
};
