#pragma once

#include <QRect>
#include <QSize>

// Where the chat window's controls are, in client coordinates.
struct ChatGeometry
{
    QRect memChating, memSend, btnSend, btnExit, btnAbout, btnClear, lblTag;
    bool operator==(const ChatGeometry&) const = default;
};

// The distances the layout keeps on every resize, measured once from the layout as
// created, so they hold whatever the font scaling made of the design.
struct ResizeMargins
{
    int iChatRight = 0;     // chat log's right edge to the window's right edge
    int iChatBottom = 0;    // chat log's bottom edge to the window's bottom edge
    int iSendBottom = 0;    // input box's bottom edge to the window's bottom edge
    int iExitRight = 0;     // Exit's right edge to the window's right edge
    int iExitBottom = 0;    // Exit's bottom edge to the window's bottom edge
    int iButtonOverlap = 0; // About's right edge minus Exit's left edge (negative: a gap)
    bool operator==(const ResizeMargins&) const = default;
};

// The smallest outer size the chat window may have.
inline constexpr QSize kMinimumOuterSize{580, 317};

ResizeMargins measureMargins(QSize clientSize, const ChatGeometry& layout);

// The client size after the minimum outer size has been enforced: height first, then
// width, each only ever grown. nonClient is the frame's share of the outer size.
QSize enforceMinimumSize(QSize clientSize, QSize nonClient);

// The layout for a client size: the chat log takes every change of size, the input
// box follows the bottom edge under it, and the button row follows the bottom edge
// with Clear, About and Exit at the right. Left edges, the log's top, the input
// box's height and every button's and the label's size stay as they are.
ChatGeometry layoutFor(QSize clientSize, const ChatGeometry& current, const ResizeMargins& margins);
