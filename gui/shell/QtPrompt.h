#pragma once

#include "workspace/Prompt.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

// The prompt of the running application: QMessageBox and QFileDialog, modal to the parent
// window (the main window once it exists; none before).
class CQtPrompt : public CPrompt
{
public:
    explicit CQtPrompt(QWidget* parent = nullptr) : m_Parent(parent) {}

    void SetParent(QWidget* parent) { m_Parent = parent; }

    int MessageBox(const std::string& text, int type) override;
    std::optional<std::string> OpenFile(const FileDialogRequest& request) override;
    std::optional<std::string> SaveFile(const FileDialogRequest& request) override;

    // "Vorlane (*.vln)|*.VLN|All Files (*.*)|*.*|" as Qt name filters, each pattern offered in
    // lower and upper case so that the filter finds files whatever case their extension has.
    static QStringList ToNameFilters(const std::string& filter);

private:
    std::optional<std::string> RunFileDialog(const FileDialogRequest& request, bool save);

    QPointer<QWidget> m_Parent;
};
