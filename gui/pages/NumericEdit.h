#pragma once

#include <QLineEdit>

class QKeyEvent;

// The length limit the option pages give their numeric edits.
inline constexpr int NUMERIC_EDIT_LIMIT = 20;

// A line edit for signed decimal numbers: typed characters pass a filter that keeps the text to
// an optional leading sign, digits and one decimal point. Keys that type nothing (arrows, Delete,
// shortcuts) are not filtered, and neither is pasted text.
class CNumericEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit CNumericEdit(QWidget* parent = nullptr);

    // Whether character (BACKSPACE for the Backspace key) may go into an edit holding text whose
    // selection starts at selectionStart. Only the start of the selection counts, not what it
    // covers, so a selection over a leading "-" still refuses a digit typed in front of it.
    static bool AcceptsCharacter(const QString& text, int selectionStart, QChar character);
    static constexpr QChar BACKSPACE = QChar(u'\b');

    // The start of the selection, or the caret position without one.
    int SelectionStart() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
