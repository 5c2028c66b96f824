/*
 * Turns the flag and ID numbers of the CPrompt interface into Qt dialogs and back. A message box
 * unpacks its type into an icon and a set of buttons, runs modally and maps the button pressed to
 * an ID number. Opening and saving share one routine, which differs only by a flag, takes its
 * filters from ToNameFilters and returns the chosen path, or nullopt when the user cancels.
 */
#include "gui/shell/QtPrompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace
{

QString Caption()
{
    // The application's display name, like the title of its main window.
    const QString name = QApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Kestrin") : name;
}

} // namespace

int CQtPrompt::MessageBox(const std::string& text, int type)
{
    // m_Parent is a QPointer, so it reads as null once the parent window is destroyed and the box
    // then opens without a parent.
    QMessageBox box(m_Parent);
    box.setWindowTitle(Caption());
    box.setText(QString::fromStdString(text));
    // type packs the icon and the button set into separate bit fields; each switch masks out its
    // own.
    switch (type & MB_ICON_MASK)
    {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    // Escape and the close box press the escape button, so a Yes/No box, which has no Cancel,
    // answers No.
    switch (type & MB_BUTTON_MASK)
    {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MB_YESNOCANCEL:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    // Cancel has no case here: it reaches default, where both sets that offer it yield IDCANCEL.
    switch (box.exec())
    {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        // Closed by the window manager: the safe answer of the buttons shown.
        return (type & MB_BUTTON_MASK) == MB_YESNO ? IDNO
               : (type & MB_BUTTON_MASK) == MB_OK  ? IDOK
                                                   : IDCANCEL;
    }
}

QStringList CQtPrompt::ToNameFilters(const std::string& filter)
{
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Parts come in pairs of description and patterns. "A (*.kwp)|*.kwp|" splits into three parts,
    // the last one empty; i = 0 takes the pair and i = 2 ends the loop, since 3 < 3 fails.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    {
        QString description = parts[i].trimmed();
        const QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (description.isEmpty() || patterns.isEmpty())
            continue;
        // The description names its patterns in brackets; Qt reads the patterns from there.
        const qsizetype bracket = description.lastIndexOf(QLatin1Char('('));
        // A bracket at position 0 is kept, as cutting there would leave no description.
        if (bracket > 0)
            description = description.left(bracket).trimmed();
        QStringList variants;
        for (const QString& pattern : patterns)
        {
            // "*.kwp" gives "*.kwp *.KWP", while "*.*" is the same in both cases and is listed
            // once.
            for (const QString& variant : {pattern.trimmed().toLower(), pattern.trimmed().toUpper()})
                if (!variant.isEmpty() && !variants.contains(variant))
                    variants << variant;
        }
        filters << description + QStringLiteral(" (") + variants.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

std::optional<std::string> CQtPrompt::RunFileDialog(const FileDialogRequest& request, bool save)
{
    QFileDialog dialog(m_Parent, QString::fromStdString(request.Title),
                       QString::fromStdString(request.InitialFolder));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // MustExist counts only when opening; a save has to accept a new name.
    dialog.setFileMode(save || !request.MustExist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Qt asks before overwriting unless told not to.
    if (save && !request.ConfirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = ToNameFilters(request.Filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    // Extensions are written in lower case on this platform.
    QString suffix = QString::fromStdString(request.DefaultExtension).toLower();
    // ".KWP" ends up as "kwp".
    if (suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    if (!suffix.isEmpty())
        dialog.setDefaultSuffix(suffix);
    if (!request.InitialName.empty())
        dialog.selectFile(QString::fromStdString(request.InitialName));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    // Both file modes allow a single choice, so the first entry is the whole selection.
    return files.front().toStdString();
}

std::optional<std::string> CQtPrompt::OpenFile(const FileDialogRequest& request)
{
    return RunFileDialog(request, false);
}

std::optional<std::string> CQtPrompt::SaveFile(const FileDialogRequest& request)
{
    return RunFileDialog(request, true);
}
