/*
 * Wraps one asynchronous socket attempt to a server. Connect builds the socket from host, port,
 * proxy and TLS settings and wires its events to private handlers, which move ConnectionState from
 * connecting to connected to closed and pass each event on through the Raise methods. Failures
 * leave ErrorMessage and FailureText, which the owner reads when the session-closed event follows.
 * Send acts only while connected, and Receive drains every waiting byte in one call. DetachSocket
 * clears the socket's callbacks before freeing it.
 */
#include "Shared/SocketServerConnections.h"

#include "Platform/AsyncSocket.h"
#include "Shared/MiscDebugWindows.h"

#include <QStringList>

// Splits at the first colon only, so "h:1:2" gives host "h" and port "1:2".
void SplitServerAddress(const QByteArray& address, QByteArray& host, QByteArray& port)
{
    const qsizetype colon = address.indexOf(':');
    if (colon < 0) {
        host = address;
        port = DefaultServerPort;
        return;
    }
    host = address.left(colon);
    port = address.mid(colon + 1);
}

TSocketServerConnection::TSocketServerConnection(const QByteArray& host, const QByteArray& port, QObject* parent)
    : TGenericServerConnection(parent), Host(host), PortText(port)
{
}

TSocketServerConnection::~TSocketServerConnection()
{
    if (ConnectionState != StateClosed) {
        // A destructor cannot let an owner's error through; report it instead.
        try {
            RaiseSessionClosed();
        } catch (const std::exception& e) {
            ReportException(e, QStringLiteral("SocketServerConnections, TSocketServerConnection.Destroy"));
        }
    }
    // Callbacks are cleared before the socket is freed, so nothing it raises while going away
    // reaches handlers of this object.
    DetachSocket();
}

void TSocketServerConnection::DetachSocket()
{
    if (!WSocket1)
        return;
    WSocket1->OnSessionConnected = nullptr;
    WSocket1->OnSessionClosed = nullptr;
    WSocket1->OnDataAvailable = nullptr;
    WSocket1->OnChangeState = nullptr;
    WSocket1.reset();
}

bool TSocketServerConnection::Connect()
{
    // One connection object is one attempt; the owner makes a new one to retry.
    VESK_ASSERT(!WSocket1);
    WSocket1 = std::make_unique<TAsyncSocket>();
    WSocket1->Addr = Host;
    WSocket1->Port = PortText;
    // SOCKS wins over an HTTP proxy and needs server, port and level all set; user-code
    // authentication is chosen only when a user code is given.
    if (!SocksServer.isEmpty() && !SocksPort.isEmpty() && !SocksLevel.isEmpty()) {
        WSocket1->SocksServer = SocksServer;
        WSocket1->SocksPort = SocksPort;
        WSocket1->SocksUserCode = SocksUserCode;
        WSocket1->SocksPassword = SocksPassword;
        WSocket1->SocksLevel = SocksLevel;
        if (!SocksUserCode.isEmpty())
            WSocket1->SocksAuthentication = TAsyncSocket::TSocksAuthentication::UserCode;
    } else if (ConnectThroughHttpProxy && !HttpProxyHost.isEmpty()) {
        WSocket1->HttpProxyHost = HttpProxyHost;
        WSocket1->HttpProxyPort = QByteArray::number(HttpProxyPort);
        WSocket1->HttpProxyUserName = HttpProxyUserName;
        WSocket1->HttpProxyPassword = HttpProxyPassword;
    }
    WSocket1->UseTls = UseTls;
    WSocket1->TlsCaFile = TlsCaFile;
    WSocket1->TlsPins = TlsPins;
    // Each lambda captures this, which holds only because DetachSocket clears them before this
    // object goes.
    WSocket1->OnSessionClosed = [this](int error) { WSocket1SessionClosed(error); };
    WSocket1->OnSessionConnected = [this](int error) { WSocket1SessionConnected(error); };
    WSocket1->OnDataAvailable = [this] { WSocket1DataAvailable(); };
    WSocket1->OnChangeState = [this](TAsyncSocket::TSocketState, TAsyncSocket::TSocketState) { WSocket1ChangeState(); };

    try {
        WSocket1->Connect();
        return true;
    } catch (const EVeskError& e) {
        ErrorMessage = "TSocketServerConnection.Connect, " + QByteArray(e.ClassName()) + ", " +
                       e.GetMessage().toLatin1();
        // Settings of TLS or a proxy that cannot work (a CA file without a certificate, no
        // TLS library) are the user's to hear of; the plain connection says what it always did.
        if (UseTls || !WSocket1->SocksServer.isEmpty() || !WSocket1->HttpProxyHost.isEmpty()) {
            QByteArray why = e.GetMessage().toLatin1();
            // Drops the nine-character prefix: "connect: timeout" becomes "Cannot connect:
            // timeout".
            if (why.startsWith("connect: "))
                why = why.mid(9);
            FailureText = "Cannot connect: " + why;
        }
        // An immediate failure still ends through the session-closed event, so the owner sees one
        // path for every end.
        RaiseSessionClosed();
        return false;
    }
}

void TSocketServerConnection::WSocket1SessionConnected(int error)
{
    // No event is raised here; the state stays connecting and the socket's own session-closed
    // event ends the attempt.
    if (error != 0) {
        // The name is looked up after Connect has returned, so its failure can only be told
        // here; the owner reads ErrorMessage when the session-closed event follows.
        if (error == int(TSocketError::HostNotFound))
            ErrorMessage = "DNS error";
        FailureText = DescribeFailure(error);
        return;
    }
    // A connected event after the session was closed, or a repeated one, is ignored.
    if (ConnectionState != StateConnecting)
        return;
    ConnectionState = StateConnected;
    RaiseSessionConnected();
}

QByteArray TSocketServerConnection::ProxyName() const
{
    if (!WSocket1)
        return {};
    if (!WSocket1->SocksServer.isEmpty())
        return "SOCKS " + WSocket1->SocksLevel + " proxy " + WSocket1->SocksServer + ':' + WSocket1->SocksPort;
    if (!WSocket1->HttpProxyHost.isEmpty())
        return "HTTP proxy " + WSocket1->HttpProxyHost + ':' + WSocket1->HttpProxyPort;
    return {};
}

QByteArray TSocketServerConnection::DescribeFailure(int error) const
{
    const QByteArray detail = WSocket1 ? WSocket1->LastErrorText().toLatin1() : QByteArray();
    // TLS errors are described whether or not a proxy is used; proxy errors only when ProxyName is
    // non-empty, which also implies the socket exists.
    switch (TSocketError(error)) {
    case TSocketError::CertificateRejected:
        return "The server's certificate is not trusted: " + detail;
    case TSocketError::TlsFailed:
        return "The TLS handshake with the server failed: " + detail;
    default:
        break;
    }
    const QByteArray proxy = ProxyName();
    if (proxy.isEmpty())
        return {};
    // Matches ProxyName's order: a SOCKS server, when set, takes precedence over the HTTP proxy.
    const bool http = WSocket1->SocksServer.isEmpty();
    const QByteArray user = http ? WSocket1->HttpProxyUserName : WSocket1->SocksUserCode;
    const QByteArray password = http ? WSocket1->HttpProxyPassword : WSocket1->SocksPassword;
    // For SOCKS 5 at "h:1080" with a user code but no password this gives "The SOCKS 5 proxy
    // h:1080 needs a password.".
    if (TSocketError(error) == TSocketError::ProxyAuthentication) {
        if (user.isEmpty())
            return "The " + proxy + " needs a user name and password.";
        if (password.isEmpty())
            return "The " + proxy + " needs a password.";
        return "The " + proxy + " did not accept the user name and password.";
    }
    if (TSocketError(error) == TSocketError::ProxyFailed)
        return "The " + proxy + " refused the connection: " + detail;
    return {};
}

QString TSocketServerConnection::TransportText() const
{
    if (!WSocket1)
        return {};
    QStringList parts;
    const QString tls = WSocket1->TlsProtocolText();
    if (!tls.isEmpty())
        parts.append(tls);
    const QByteArray proxy = ProxyName();
    if (!proxy.isEmpty())
        parts.append(QStringLiteral("via ") + QString::fromLatin1(proxy));
    // Joined by spaces, e.g. "TLS 1.3 via HTTP proxy h:8080".
    return parts.join(u' ');
}

void TSocketServerConnection::WSocket1SessionClosed(int)
{
    // Set before raising, so the destructor does not raise the end a second time.
    ConnectionState = StateClosed;
    RaiseSessionClosed();
}

void TSocketServerConnection::WSocket1DataAvailable() { RaiseDataAvailable(); }

void TSocketServerConnection::WSocket1ChangeState() {}

void TSocketServerConnection::Send(const QByteArray& data)
{
    // Sending before the session was ever up is the owner's mistake, not a network event.
    VESK_ASSERT(ConnectionState != StateConnecting);
    // After the session closed, data is dropped without error.
    if (ConnectionState == StateConnected)
        WSocket1->Send(data);
}

void TSocketServerConnection::Close()
{
    // Only asks the socket to close; ConnectionState turns closed when its session-closed event
    // arrives.
    if (WSocket1 && ConnectionState != StateClosed)
        WSocket1->Close();
}

QByteArray TSocketServerConnection::Receive()
{
    // Drain everything in one call, so a burst reaches the owner as one piece, in a buffer of
    // just what the socket says is waiting (the socket itself holds a bounded amount).
    QByteArray result;
    qsizetype fill = 0;
    if (WSocket1) {
        for (;;) {
            const qint64 waiting = WSocket1->BytesWaiting();
            if (waiting <= 0)
                break;
            if (result.isEmpty())
                result = QByteArray(waiting, Qt::Uninitialized); // exactly that: no room to spare
            else if (fill + waiting > result.size())
                result.resize(fill + waiting);
            const qint64 n = WSocket1->Receive(result.data() + fill, result.size() - fill);
            if (n <= 0)
                break;
            fill += n;
        }
    }
    // Drops room that was sized for bytes the socket then did not deliver.
    result.truncate(fill);
    return result;
}
