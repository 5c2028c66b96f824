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

    // Whether character (BACKSPACE for the Backspace key) may go at position into an edit holding
    // text. A keystroke replaces the selection, so it is judged against the text without the
    // selected part, at the selection's start (TextWithoutSelection).
    static bool AcceptsCharacter(const QString& text, int position, QChar character);
    static constexpr QChar BACKSPACE = QChar(u'\b');

    // The start of the selection, or the caret position without one.
    int SelectionStart() const;
    // The text as a typed character finds it: the selection taken out.
    QString TextWithoutSelection() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
