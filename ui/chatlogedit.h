#pragma once

#include "ui/logtext.h"

#include <QAbstractScrollArea>
#include <QTextCharFormat>
#include <functional>
#include <memory>
#include <unordered_map>

class QMenu;
class QTextLayout;

// The chat log box: read-only text that the program appends to, drawn by the box itself
// so that nothing it holds costs more than the lines in view: each row of the text
// (see LogText) is laid out only when it is shown, however long the log or a line of it.
//
// It behaves as a read-only text box: a caret that the arrow keys, Home, End and the
// page keys move (as a screen reader expects), a selection made with the mouse or with
// Shift, Ctrl+A and Ctrl+C, a context menu with Copy and Select All; the selection shows
// only while the box has the focus, and comes back when the keyboard brings the focus
// back. It tells when a mouse button is released over it, after it has handled the
// release itself. The view follows the end while it is scrolled to the bottom and stays
// put while the user reads further up. Assistive technology gets the text line by line,
// each character where it is on screen (see ui/chatlogaccessible.h).
//
// The program's own lines are drawn bold and in their own colour; the text of messages
// keeps the box's own colour and weight (see ChatLogView).
class ChatLogEdit : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit ChatLogEdit(QWidget* parent = nullptr);
    ~ChatLogEdit() override;

    std::function<void(QMouseEvent*)> onMouseUp;
    // Adds the window's own entries to the box's context menu (Copy, Select All).
    std::function<void(QMenu&)> onContextMenu;

    const LogText& logText() const { return m_text; }
    QString toPlainText() const { return m_text.text(); }
    int characterCount() const { return int(m_text.size()); }
    int lineCount() const { return int(m_text.lineCount()); }
    // The look of the character at `position`: programFormat(), or the box's own.
    QTextCharFormat formatAt(int position) const;

    // Appends text whose only line breaks are '\n'; `startsEntry`: it begins an entry
    // or a message block, which may leave as a whole.
    void append(QStringView text, EntryOrigin origin, bool startsEntry);
    // Lets the oldest entries go once the text is past its bound, with `notice` (a
    // program line) in their place. Returns how many characters left.
    qsizetype dropOldest(QStringView notice);
    void clear();

    int cursorPosition() const { return int(m_caret); }
    int anchor() const { return int(m_anchor); }
    bool hasSelection() const { return m_caret != m_anchor; }
    int selectionStart() const { return int(std::min(m_caret, m_anchor)); }
    int selectionEnd() const { return int(std::max(m_caret, m_anchor)); }
    QString selectedText() const { return m_text.text(selectionStart(), selectionEnd()); }
    // Moves the caret, and with it the selection's other end unless `keepAnchor`.
    void setCursorPosition(int position, bool keepAnchor = false);
    void setSelection(int anchor, int position);

    // Places in the viewport's coordinates: the caret's box at `position`, the
    // character's box there, and the position nearest to a point.
    QRect cursorRect(int position) const;
    QRect characterRect(int position) const;
    int cursorForPosition(const QPoint& point) const;
    // The line as it shows on screen around `position`: its start, and its end
    // (before the line break that ends its paragraph, if that is where it ends).
    std::pair<int, int> screenLineAround(int position) const;
    // Scrolls so that the line of `position` is in view.
    void ensureVisible(int position);

public slots:
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A place in the view: a row of the text, and a line of that row as laid out.
    struct Place
    {
        qsizetype row = 0;
        int line = 0;
        auto operator<=>(const Place&) const = default;
    };
    struct Laid;

    const QTextLayout& layoutOf(qsizetype row) const;
    qreal rowHeight(qsizetype row) const;
    Place placeOf(qsizetype position) const;
    // The view's top for which `place` is the last line in view.
    Place topShowingLast(Place place) const;
    Place bottomTop() const;
    bool atBottom() const { return m_top >= m_bottom; }
    void setTop(Place top);
    void scrollByLines(int lines);
    void updateScrollRange();
    // The top of row `row` in the viewport; rows far from the view are placed by the
    // height of a line, not laid out.
    qreal rowTop(qsizetype row) const;
    qreal lineHeight() const;
    int visibleHeight() const;
    qreal layoutWidth() const;
    void forgetLayouts() const;
    void dropHiddenLayouts() const;

    void moveCaret(qsizetype position, bool keepAnchor, bool keepColumn = false);
    qsizetype lineAbove(qsizetype position, int lines) const;
    void selectionMoved();

    LogText m_text;
    qsizetype m_caret = 0;
    qsizetype m_anchor = 0;
    mutable qreal m_caretX = -1; // kept while the caret goes up and down
    // The selection that the focus took away, until it comes back by the keyboard.
    qsizetype m_hiddenAnchor = -1;
    qsizetype m_hiddenCaret = -1;
    Place m_top;
    Place m_bottom;
    bool m_settingBar = false;
    bool m_selecting = false;
    mutable std::unordered_map<qsizetype, std::unique_ptr<Laid>> m_layouts; // by row key
};
