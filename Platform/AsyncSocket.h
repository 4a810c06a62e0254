#pragma once
// An asynchronous TCP client socket whose notifications all arrive through the event loop.
//
// Connect returns at once: bad settings raise ESocketError there and then; everything else
// (name lookup, the connection, a proxy handshake, success or failure) is told later by the
// notifications, never from inside the call that started it. Names are looked up without
// blocking the GUI thread.
//
// Proxies:
//  - SOCKS 5, with or without user-name/password authentication, through Qt's own SOCKS 5
//    client. The target name is handed to the proxy, which looks it up.
//  - SOCKS 4 with our own handshake. SOCKS 4 carries only a 4-byte IPv4 address, so the target
//    name is looked up here first (asynchronously) and its first IPv4 address is sent; the
//    user code goes into the request's user-id field. (SOCKS 4a, where the proxy looks the
//    name up, is not used: not every proxy supports it.)
//
//  - An HTTP proxy with CONNECT, with our own request (and "Basic" credentials when a user
//    name is set): the target name is handed to the proxy. The proxy's answer is read up to
//    a bounded length (ParseHttpConnectReply).
//
// A failed name lookup, whether ours, Qt's or the SOCKS 5 proxy's, ends with the error kind
// HostNotFound, so an owner can say it was a name problem.
//
// TLS (UseTls): once the TCP connection, and a proxy's tunnel, are up, the session is
// encrypted before OnSessionConnected says it is up. The server's certificate is checked
// against the system's certificate authorities and those of TlsCaFile, and its name against
// the host name given in Addr (not the address a SOCKS 4 lookup found); a certificate that
// fails is never accepted. With TlsPins, the certificate's public key must also be one of
// them. The decrypted bytes are read ahead as far as the plain socket's are.

#include "Platform/VeskError.h"

#include <QByteArray>
#include <QObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QTcpSocket;
class QHostInfo;

VESK_DECLARE_ERROR(ESocketError, EVeskError);

// The error code of the notifications; 0 is success.
enum class TSocketError : int {
    None = 0,
    HostNotFound = 1,       // a name (the server's or the proxy's) could not be looked up
    ConnectionRefused = 2,  // nothing listens there, or the proxy says so
    Timeout = 3,
    ProxyFailed = 4,        // the proxy refused, broke off or spoke nonsense
    ProxyAuthentication = 5,
    RemoteClosed = 6,       // the peer ended a working session
    Network = 7,
    Aborted = 8,            // Close before the session was up
    Other = 9,
    TlsFailed = 10,         // the TLS handshake broke down (not TLS, no common protocol)
    CertificateRejected = 11, // the server's certificate failed verification or the pin
};

class TAsyncSocket : public QObject {
    Q_OBJECT
public:
    enum TSocketState { Closed, Resolving, Connecting, SocksHandshake, Connected, HttpProxyHandshake, TlsHandshake };
    enum class TSocksAuthentication { None, UserCode };

    explicit TAsyncSocket(QObject* parent = nullptr);
    // Detaches from everything: no notification is delivered after this.
    ~TAsyncSocket() override;

    // The remote end: a host name or a numeric address, and the port as decimal text.
    QByteArray Addr;
    QByteArray Port;

    // SOCKS is used when SocksServer is not empty; SocksLevel is "4" or "5".
    QByteArray SocksServer;
    QByteArray SocksPort;
    QByteArray SocksUserCode;
    QByteArray SocksPassword;
    QByteArray SocksLevel;
    TSocksAuthentication SocksAuthentication = TSocksAuthentication::None;

    // HTTP proxy (CONNECT), used when HttpProxyHost is not empty and no SOCKS server is set.
    QByteArray HttpProxyHost;
    QByteArray HttpProxyPort;
    QByteArray HttpProxyUserName; // empty: no credentials are sent
    QByteArray HttpProxyPassword;

    // TLS on the session.
    bool UseTls = false;
    QString TlsCaFile;             // PEM file of further certificate authorities; empty: none
    QList<QByteArray> TlsPins;     // SHA-256 digests of acceptable public keys; empty: any

    // Notifications; empty means unassigned. Each one arrives through the event loop.
    // One attempt gives one OnSessionConnected: 0 when the session is up, otherwise the
    // error, followed at once by OnSessionClosed. A working session ends with
    // OnSessionClosed only.
    std::function<void(int error)> OnSessionConnected;
    std::function<void(int error)> OnSessionClosed;
    std::function<void()> OnDataAvailable;
    std::function<void(TSocketState oldState, TSocketState newState)> OnChangeState;

    // Starts the attempt. Raises ESocketError at once for settings that cannot work (no
    // address, a port that is not a number from 1 to 65535, an unknown SOCKS level, a
    // second Connect).
    void Connect();
    // Queues bytes for sending. Bytes sent when no session is up go nowhere: a session that
    // ended may not have told its owner yet.
    void Send(const QByteArray& data);
    // Up to maxCount received bytes into buffer; the count, or 0 when nothing is waiting.
    qint64 Receive(char* buffer, qint64 maxCount);
    // Ends the session (queued output is written first) or abandons the attempt.
    // OnSessionClosed follows through the event loop.
    void Close();

    TSocketState State() const { return SocketState; }
    TSocketError LastError() const { return Error; }
    const QString& LastErrorText() const { return ErrorText; }
    // Bytes received and not yet taken by Receive.
    qint64 BytesWaiting() const;
    // The TLS version of the working session ("TLS 1.3"); empty without TLS.
    QString TlsProtocolText() const;
    // Whether this system can do TLS at all (the TLS library could be loaded).
    static bool TlsAvailable();

private:
    void SetState(TSocketState state);
    void Post(std::function<void()> call);
    void PostDataAvailable();
    void Fail(TSocketError error, const QString& text);
    void DetachSocket();
    void StartSocket(const QString& host, quint16 port);
    void Socks4LookedUp(const QHostInfo& info);
    void SocketConnected();
    void SocketReadyRead();
    void SocketError();
    void SocketStateChanged();
    void TransportUp();
    void SendHttpConnect();
    void StartTls();
    void SocketEncrypted();
    void SessionUp();
    void TakeReceived(const QByteArray& bytes);
    bool ProxyHandshakeRead();

    QTcpSocket* Socket = nullptr;
    int LookupId = -1;
    bool Used = false;
    bool UseSocks4 = false;
    bool UseHttpProxy = false;
    QString VerifyName; // the host name the certificate must carry
    QStringList CertificateProblems; // as the TLS layer told them during the handshake
    quint16 TargetPort = 0;
    TSocketState SocketState = Closed;
    TSocketError Error = TSocketError::None;
    QString ErrorText;
    QByteArray Received;
    qsizetype ReceivedOffset = 0;
    bool DataNotificationPending = false;
    bool ClosedHere = false; // Close ended a working session: not an error
};

// The SOCKS 4 proxy's answer to CONNECT: 8 bytes (a zero, the result code, port and
// address). NeedMore until all 8 have arrived; Length is then 8 and whatever follows is the
// session's own data.
struct TSocks4Reply {
    enum TKind { NeedMore, Granted, Refused };
    TKind Kind = NeedMore;
    int Code = 0; // the result code, 0 to 255 (90 is granted)
    qsizetype Length = 0;
};
TSocks4Reply ParseSocks4Reply(const char* data, qsizetype size);

// The HTTP proxy's answer to CONNECT: a status line and header lines up to an empty line.
// NeedMore until the empty line has arrived; Invalid for what is not an HTTP answer, or no
// end within MaxHead bytes. Length is then the head's length; what follows it is the
// session's own data. Code is the status code (0 when Invalid), Reason the status line's
// text after it.
struct THttpConnectReply {
    enum TKind { NeedMore, Established, NeedsAuthentication, Refused, Invalid };
    static constexpr qsizetype MaxHead = 16 * 1024;
    TKind Kind = NeedMore;
    int Code = 0;
    QByteArray Reason;
    qsizetype Length = 0;
};
THttpConnectReply ParseHttpConnectReply(const char* data, qsizetype size);
