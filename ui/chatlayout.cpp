/*
 * Works out control positions by arithmetic on rectangles, touching no widget. measureMargins
 * takes the distances from one geometry, and layoutFor applies them to a later client size,
 * starting from the current geometry so that what it doesn't set carries over. enforceMinimumSize
 * stands apart and looks at no control.
 */
#include "ui/chatlayout.h"

ResizeMargins measureMargins(QSize clientSize, const ChatGeometry& g)
{
    const int w = clientSize.width();
    const int h = clientSize.height();
    return {
        w - (g.memChating.x() + g.memChating.width()), h - (g.memChating.y() + g.memChating.height()),
        h - (g.memSend.y() + g.memSend.height()),      w - (g.btnExit.x() + g.btnExit.width()),
        h - (g.btnExit.y() + g.btnExit.height()),      (g.btnAbout.x() + g.btnAbout.width()) - g.btnExit.x(),
    };
}

QSize enforceMinimumSize(QSize clientSize, QSize nonClient)
{
    QSize size = clientSize;
    // The limit is on the outer size: with a frame 39 high, a client height of 200 makes 239,
    // under 317, so it becomes 278.
    if (size.height() + nonClient.height() < kMinimumOuterSize.height())
        size.setHeight(kMinimumOuterSize.height() - nonClient.height());
    if (size.width() + nonClient.width() < kMinimumOuterSize.width())
        size.setWidth(kMinimumOuterSize.width() - nonClient.width());
    return size;
}

ChatGeometry layoutFor(QSize clientSize, const ChatGeometry& current, const ResizeMargins& m)
{
    const int w = clientSize.width();
    const int h = clientSize.height();
    ChatGeometry g = current;

    g.memChating.setWidth(w - g.memChating.x() - m.iChatRight);
    g.memChating.setHeight(h - g.memChating.y() - m.iChatBottom);
    g.memSend.setWidth(g.memChating.width());
    g.memSend.moveTop(h - g.memSend.height() - m.iSendBottom);

    g.btnExit.moveLeft(w - g.btnExit.width() - m.iExitRight);
    g.btnExit.moveTop(h - g.btnExit.height() - m.iExitBottom);
    g.btnSend.moveTop(g.btnExit.y());
    g.btnClear.moveTop(g.btnExit.y());
    g.btnAbout.moveTop(g.btnExit.y());
    g.lblTag.moveTop(g.btnExit.y() + 8);

    // About goes before Clear, which hangs on its new place: Exit at 400, overlap -6 and width 70
    // put About at 324.
    g.btnAbout.moveLeft(g.btnExit.x() + m.iButtonOverlap - g.btnAbout.width());
    g.btnClear.moveLeft(g.btnAbout.x() + m.iButtonOverlap - g.btnClear.width());
    return g;
}
