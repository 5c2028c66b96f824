#pragma once

#include "gui/pages/OptionsPage.h"

#include <QPixmap>

// The page of hidden surface removal: no options besides the stage's switch, and a description of the stage.
class CHSRPage : public COptionsPage
{
    Q_OBJECT

public:
    explicit CHSRPage(QWidget* parent = nullptr);

    bool EnableStage(bool enable) override;
    void Refresh() override;

    // The page's 48 x 48 image in the option host.
    static QPixmap StageImage();
    // The description shown in the page (lines separated by "\r\n").
    static const char* AboutText();
};
