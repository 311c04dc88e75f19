// Holds a TCP port on every address until its standard input closes, and prints the port
// first. Windows names a process by its image's file name: the connection check's tests
// start copies of this program under names of their choosing.
#include <cstdio>
#include <winsock2.h>

int main()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 1;
    const SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    int length = sizeof any;
    if (server == INVALID_SOCKET || bind(server, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        listen(server, 1) != 0 || getsockname(server, reinterpret_cast<sockaddr*>(&any), &length) != 0)
        return 1;
    std::printf("%u\n", unsigned(ntohs(any.sin_port)));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    closesocket(server);
    WSACleanup();
    return 0;
}
