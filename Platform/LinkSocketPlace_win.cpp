// The linking socket's place on Windows: a named pipe whose name carries the user's name.
#include "Platform/LinkSocketPlace.h"

#include <vector>

#include <windows.h>

namespace {

const QString PipeFolder = QStringLiteral("\\\\.\\pipe");

struct THandle {
    HANDLE Value = nullptr;
    ~THandle()
    {
        if (Value)
            ::CloseHandle(Value);
    }
};

// The user a process runs as: the SID in its token. Empty when the system does not tell.
std::vector<BYTE> TokenUserOf(HANDLE process)
{
    THandle token;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token.Value))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token.Value, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token.Value, TokenUser, buffer.data(), size, &size))
        return {};
    return buffer;
}

PSID SidOf(std::vector<BYTE>& tokenUser)
{
    return reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

// "DOMAIN\name", or the SID's text when the account cannot be looked up.
QString AccountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return domainSize > 0 ? QString::fromWCharArray(domain) + QLatin1Char('\\') + QString::fromWCharArray(name)
                              : QString::fromWCharArray(name);
    return QStringLiteral("an account that cannot be named");
}

// The account name of this process's own token (not %USERNAME%, which anyone can set).
QString OwnUserName()
{
    std::vector<BYTE> own = TokenUserOf(::GetCurrentProcess());
    if (own.empty())
        return QStringLiteral("unknown");
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!::LookupAccountSidW(nullptr, SidOf(own), name, &nameSize, domain, &domainSize, &use))
        return QStringLiteral("unknown");
    // A pipe's name may hold anything but "\"; an account name holds none anyway.
    return QString::fromWCharArray(name).replace(QLatin1Char('\\'), QLatin1Char('_'));
}

} // namespace

QString LinkSocketName()
{
    static const QString name = QStringLiteral("vesk-link-") + OwnUserName();
    return name;
}

TLinkFolder FindLinkFolder(const TLinkPlaces&, bool)
{
    return {PipeFolder, {}, false};
}

bool IsLinkPath(const QString& name)
{
    return name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/'));
}

QString LinkSocketPath(const QString& folder, const QString& name)
{
    if (IsLinkPath(name))
        return name;
    return folder + QLatin1Char('\\') + name;
}

bool IsPrivateLinkPath(const QString& path, QString* why)
{
    if (path.startsWith(PipeFolder + QLatin1Char('\\'), Qt::CaseInsensitive) && path.size() > PipeFolder.size() + 1)
        return true;
    if (why)
        *why = QStringLiteral("%1: not a pipe name (\\\\.\\pipe\\...)").arg(path);
    return false;
}

TLinkPeer LinkPeer(qintptr socketDescriptor)
{
    TLinkPeer peer;
    const HANDLE pipe = reinterpret_cast<HANDLE>(socketDescriptor);
    if (!pipe || pipe == INVALID_HANDLE_VALUE)
        return peer;
    // The server's end asks for the client's process, the client's end for the server's.
    DWORD flags = 0;
    if (!::GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr))
        return peer;
    ULONG processId = 0;
    const BOOL told = (flags & PIPE_SERVER_END) ? ::GetNamedPipeClientProcessId(pipe, &processId)
                                                : ::GetNamedPipeServerProcessId(pipe, &processId);
    if (!told || processId == 0)
        return peer;
    peer.ProcessId = processId;

    THandle process;
    process.Value = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process.Value)
        return peer;
    std::vector<BYTE> theirs = TokenUserOf(process.Value);
    std::vector<BYTE> own = TokenUserOf(::GetCurrentProcess());
    if (theirs.empty() || own.empty())
        return peer;
    peer.Known = true;
    peer.SameUser = ::EqualSid(SidOf(theirs), SidOf(own)) != 0;
    peer.User = AccountName(SidOf(theirs));
    return peer;
}
