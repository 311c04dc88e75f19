// A peer in a process of its own, for the test to kill as a crash would end a program
// (support/childpeers_win.cpp starts it):
//
//   killable_peer client PORT read|ignore HEXWORDS   connects to 127.0.0.1:PORT
//   killable_peer server 0 read|ignore HEXWORDS      listens on a free loopback port
//   killable_peer flood PORT RIVALS WINDOW MANNER HOLD HEXREFUSAL
//
// A peer says "connected", or the port it listens on, on a line of its own; then sends
// the words, reads everything (or nothing) until the connection ends, and waits to be
// killed. It ends by itself after a minute, should the test not be there to kill it.
// A flood (support/rivalflood.h) writes its report on stdout, in hexadecimal.
#include "support/rivalflood.h"

#include <QByteArray>
#include <cstdio>
#include <cstring>
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc == 8 && std::strcmp(argv[1], "flood") == 0) {
        childpeers::RivalFlood flood(quint16(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                                     childpeers::RivalManner(std::atoi(argv[5])), std::atoi(argv[6]) != 0,
                                     QByteArray::fromHex(argv[7]));
        const childpeers::FloodReport report = flood.run();
        const QByteArray hex = QByteArray(reinterpret_cast<const char*>(&report), sizeof report).toHex();
        std::fwrite(hex.constData(), 1, size_t(hex.size()), stdout);
        return 0;
    }
    if (argc != 5)
        return 2;
    const bool server = std::strcmp(argv[1], "server") == 0;
    const auto reading =
        std::strcmp(argv[3], "read") == 0 ? childpeers::Reading::Everything : childpeers::Reading::Nothing;
    const QByteArray words = QByteArray::fromHex(argv[4]);
    floodsockets::Socket socket = floodsockets::kNone;
    if (server) {
        quint16 port = 0;
        const floodsockets::Socket listener = floodsockets::listenOnLoopback(port);
        if (listener == floodsockets::kNone)
            return 2;
        std::printf("%u\n", unsigned(port));
        std::fflush(stdout);
        socket = floodsockets::acceptOne(listener);
        floodsockets::close(listener, false);
    } else {
        socket = floodsockets::connectAndWait(quint16(std::atoi(argv[2])));
        if (socket == floodsockets::kNone)
            return 2;
        std::printf("connected\n");
        std::fflush(stdout);
    }
    if (socket == floodsockets::kNone)
        return 2;
    childpeers::talk(socket, words, reading);
    Sleep(60'000);
    return 0;
}
