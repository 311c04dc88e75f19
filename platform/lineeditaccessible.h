#pragma once

#include "platform/accessibletext.h"

class QLineEdit;

// A one-line text box as assistive technology reads and edits it: what Qt's own interface
// for QLineEdit offers (Qt's class is not one a program can build on), on our text
// interface's base, for Qt's rules froze the program when a screen reader asked for the
// word at the end of what was typed, or at the start of a Chinese one (the server's name,
// a file's name in the Save dialog).
class LineEditAccessible : public AccessibleText, public QAccessibleEditableTextInterface
{
public:
    explicit LineEditAccessible(QLineEdit* edit);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    using AccessibleText::text;
    void setText(QAccessible::Text t, const QString& text) override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

protected:
    QString textOf(int start, int end) const override;

private:
    QLineEdit* lineEdit() const;
    // The text as the box shows it: a password's characters as stars, nothing where it
    // echoes nothing.
    QString shownText() const;
};

// Makes every QLineEdit of the program use LineEditAccessible. Must run after the
// application object is made: that installs Qt's own factory, and the factory installed
// last is asked first.
void installLineEditAccessibility();
