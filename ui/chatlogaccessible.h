#pragma once

#include "platform/accessibletext.h"

class ChatLogEdit;

// The chat log as assistive technology reads it: its text with a caret and a selection,
// split into lines as they show on screen, and each character's box where it really is.
// (Qt's own interface for a plain text box puts every line of it at the height of the
// first one in view, and finds no character under a point, so a screen reader reviews
// the whole log as one line.)
//
// Questions about characters, words and sentences look at one paragraph (at most one row
// of the box, see LogText), never at the whole log, so they cost the same however long
// the chat has run.
class ChatLogAccessible : public AccessibleText
{
public:
    explicit ChatLogAccessible(ChatLogEdit* edit);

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

protected:
    QString textOf(int start, int end) const override;
    // The line on screen, or the paragraph, at a position: the line break that ends a
    // paragraph belongs to its last line.
    Span lineAt(int offset) const override;
    Span paragraphAt(int offset) const override;
    // The paragraph, or the row of a paragraph longer than a row, so that a question
    // costs the same whatever a peer sends.
    Span stretchAt(int offset) const override;

private:
    ChatLogEdit* edit() const;
};

// Makes assistive technology read the log box through ChatLogAccessible.
void installChatLogAccessibility(ChatLogEdit* edit);
