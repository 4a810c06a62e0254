#include "RefusingPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TRefusingPort::TRefusingPort()
{
    // No SO_REUSEADDR: with it, another socket that also asks for reuse could bind the
    // same port as long as neither listens.
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (Fd >= 0 && bind(int(Fd), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(int(Fd), reinterpret_cast<sockaddr*>(&a), &len) == 0)
        Port = ntohs(a.sin_port);
}

TRefusingPort::~TRefusingPort()
{
    if (Fd >= 0)
        close(int(Fd));
}
