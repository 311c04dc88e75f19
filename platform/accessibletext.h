#pragma once

#include <QAccessibleWidget>

// What every text interface of the program has in common, the chat log's
// (ui/chatlogaccessible.h) and every one-line text box's (platform/lineeditaccessible.h): a
// widget's accessible interface with a text of its own, whose lines and paragraphs are the
// subclass's, with one selection at most and no text attributes, and whose characters,
// words and sentences are found here.
//
// Not by QAccessibleTextInterface's own rules for them: they never return for some
// offsets (Qt 6.4), one at the text's end, or at its start where no word begins there, as
// with a Chinese character or a space. A screen reader asks for the word at the caret all
// the time, so those rules froze the program. Chinese characters make no words of their
// own: they belong to the stretch up to the next word, and so do spaces and punctuation
// between words.
//
// A subclass says where its text, its caret, its selection and its characters are; by
// default the whole text is one line and one paragraph, and units are looked for in all
// of it.
class AccessibleText : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    using QAccessibleWidget::QAccessibleWidget;

    void* interface_cast(QAccessible::InterfaceType type) override;

    using QAccessibleWidget::text;
    // The text between the offsets, both brought within it; an end of -1 is the text's end.
    QString text(int startOffset, int endOffset) const final;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const final;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const final;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const final;
    void addSelection(int startOffset, int endOffset) override;
    // No attributes: the paragraph is one run without any.
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

protected:
    struct Span
    {
        int start;
        int end;
    };

    // The characters from `start` to `end`, both within the text.
    virtual QString textOf(int start, int end) const = 0;
    // The line on screen and the paragraph at an offset within the text, each with the
    // line break that may end it.
    virtual Span lineAt(int offset) const;
    virtual Span paragraphAt(int offset) const;
    // Where characters, words and sentences around an offset are looked for: less than
    // the whole text where it may be long, so that a question costs the same however long.
    virtual Span stretchAt(int offset) const;

private:
    enum class Side
    {
        Before,
        At,
        After
    };

    // The unit before, at or after `offset` of `text`, with its start and end (both -1
    // where there is none). Lines and paragraphs are not looked for here: the whole text
    // is one.
    static QString unitOf(const QString& text, int offset, QAccessible::TextBoundaryType boundaryType,
                          Side side, int* startOffset, int* endOffset);
    QString textAround(int offset, Side side, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const;
    QString lineOrParagraph(int offset, Side side, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const;
    QString inStretch(int offset, Side side, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                      int* endOffset) const;
    QString spanText(Span span, int* startOffset, int* endOffset) const;
};
