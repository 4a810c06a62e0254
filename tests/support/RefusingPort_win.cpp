#include "RefusingPort.h"

#include <winsock2.h>

TRefusingPort::TRefusingPort()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return;
    // SO_EXCLUSIVEADDRUSE: on Windows another socket could otherwise bind the same port with
    // SO_REUSEADDR while this one only holds it.
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return;
    Fd = qintptr(s);
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        Port = ntohs(a.sin_port);
}

TRefusingPort::~TRefusingPort()
{
    if (Fd >= 0) {
        closesocket(SOCKET(Fd));
        WSACleanup();
    }
}
