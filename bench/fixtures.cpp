/*
 * Waits on the event loop until a window is visible or a peer is admitted.
 */
#include "fixtures.h"

#include "chat/chatsession.h"

namespace bench {

ShownChatWindow::ShownChatWindow()
{
    window.show();
    spinUntil([this] { return window.isVisible(); }, 5000);
}

std::unique_ptr<BlastingPeer> admittedPeer(ChatSession& server)
{
    server.StartRole();
    auto peer = std::make_unique<BlastingPeer>(server.server.tcpServer.listeningPort());
    // The connection can succeed before the session has handled it, so admission is awaited
    // separately.
    if (!peer->connected() || !spinUntil([&] { return server.server.peer().bPeerOnline; }, 10'000))
        return nullptr;
    return peer;
}

} // namespace bench
