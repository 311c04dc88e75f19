#pragma once

#include "platform/textunits.h"

#include <QAccessibleWidget>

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
class ChatLogAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit ChatLogAccessible(ChatLogEdit* edit);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    using QAccessibleWidget::text;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    struct Span
    {
        int start;
        int end;
    };
    using Side = textunits::Side;

    ChatLogEdit* edit() const;
    // The line on screen, or the paragraph, at a position: the line break that ends a
    // paragraph belongs to its last line.
    Span lineAt(int offset) const;
    Span paragraphAt(int offset) const;
    // Where characters, words and sentences are looked for: the paragraph, or the row
    // of a paragraph longer than a row, so that a question costs the same whatever a
    // peer sends.
    Span stretchAt(int offset) const;
    QString spanText(Span span, int* startOffset, int* endOffset) const;
    QString lineOrParagraph(int offset, Side side, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const;
    QString textAround(int offset, Side side, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const;
    // Characters, words and sentences, by Qt's default rules within the stretch.
    QString inParagraph(int offset, Side side, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                        int* endOffset) const;
};

// Makes assistive technology read the log box through ChatLogAccessible.
void installChatLogAccessibility(ChatLogEdit* edit);
