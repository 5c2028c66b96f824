/*
 * Filters keystrokes before QLineEdit acts on them. keyPressEvent works out the character a key
 * would type, and AcceptsCharacter judges it against the text and position left once the selection
 * is removed. A rejected key is accepted as an event, so it does not travel on to the parent
 * widget.
 */
#include "gui/pages/NumericEdit.h"

#include <QKeyEvent>

CNumericEdit::CNumericEdit(QWidget* parent) : QLineEdit(parent) {}

bool CNumericEdit::AcceptsCharacter(const QString& text, int position, QChar character)
{
    const bool hasMinus = text.contains(u'-');
    // Nothing may go in front of a minus sign.
    const bool beforeSign = hasMinus && position == 0;
    // isDigit is also true for digits of other scripts, so the code is limited to ASCII.
    if (character.isDigit() && character.unicode() < 128)
        return !beforeSign;
    if (character == BACKSPACE)
        return !beforeSign;
    if (character == u'.')
        return !text.contains(u'.') && !beforeSign;
    if (character == u'-' || character == u'+')
        return position == 0 && !hasMinus;
    return false;
}

int CNumericEdit::SelectionStart() const
{
    return hasSelectedText() ? selectionStart() : cursorPosition();
}

QString CNumericEdit::TextWithoutSelection() const
{
    // With "-5" fully selected the rest is empty, so typing a new minus sign is allowed.
    QString rest = text();
    if (hasSelectedText())
        rest.remove(selectionStart(), selectionLength());
    return rest;
}

void CNumericEdit::keyPressEvent(QKeyEvent* event)
{
    // Backspace deletes rather than types, but the filter treats it as a character.
    QChar typed;
    if (event->key() == Qt::Key_Backspace && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        typed = BACKSPACE;
    else if (event->text().size() == 1 && event->text().at(0).isPrint() &&
             !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        typed = event->text().at(0);
    else
    {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (AcceptsCharacter(TextWithoutSelection(), SelectionStart(), typed))
        QLineEdit::keyPressEvent(event);
    else
        event->accept();
}
