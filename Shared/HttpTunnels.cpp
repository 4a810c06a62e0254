#include "Shared/HttpTunnels.h"

#include "Shared/ByteSlices.h"
#include "Shared/MiscDebugWindows.h"
#include "Shared/P64.h"
#include "Shared/WakeMeSoon.h"

#include "Platform/Clock.h"
#include "Platform/HttpRequest.h"
#include "Platform/VeskError.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

const QString CheckForSendLocation = QStringLiteral("HttpTunnels, THttpTunnel.CheckForSend");

// Status code and reason phrase of a request's last response, as the diagnostics show them.
QByteArray StatusText(const THttpRequest& request)
{
    return QByteArray::number(request.GetStatusCode()) + ", " + request.GetReasonPhrase();
}

} // namespace

TTunnelHandshake ParseTunnelHandshake(const QByteArray& received, const QByteArray& tunnelUrl)
{
    TTunnelHandshake result;
    const qsizetype first = IndexOfLineBreak(received);
    if (first < 0)
        return result;
    const qsizetype second = IndexOfLineBreak(received, first + 2);
    if (second < 0)
        return result;
    const QByteArray line = received.mid(first + 2, second - first - 2).trimmed();
    // The server may name the upload place relative to the tunnel's own URL.
    const QUrl base(QString::fromLatin1(tunnelUrl));
    result.UploadUrl = base.resolved(QUrl(QString::fromLatin1(line))).toEncoded();
    result.Length = second + 2;
    result.Complete = true;
    return result;
}

THttpTunnel::THttpTunnel(const QByteArray& tunnelUrl, QObject* parent)
    : TGenericServerConnection(parent),
      TunnelURL(tunnelUrl),
      WakeUp(std::make_unique<TWakeMeSoon>()),
      Timer(new QTimer(this)),
      DownloadRequest(std::make_unique<THttpRequest>()),
      UploadRequest(std::make_unique<THttpRequest>())
{
    WakeUp->OnWakeUp = [this] { CheckForSend(); };
    UploadBody.open(QIODevice::ReadWrite);
    DownloadRequest->OnBodyAvailable = [this] {
        GuardedCall(QStringLiteral("HttpTunnels, THttpTunnel.DownloadData"), [this] { DownloadData(); });
    };
    DownloadRequest->OnRequestDone = [this](int error) { GuardedCall(QStringLiteral("HttpTunnels, THttpTunnel.DownloadDone"), [&] { DownloadDone(error); }); };
    UploadRequest->OnRequestDone = [this](int error) { GuardedCall(QStringLiteral("HttpTunnels, THttpTunnel.UploadDone"), [&] { UploadDone(error); }); };
    Timer->setInterval(TimerIntervalMs);
    connect(Timer, &QTimer::timeout, this, [this] { GuardedCall(QStringLiteral("HttpTunnels, THttpTunnel.UploadTimerTimer"), [this] { UploadTimerTimer(); }); });
    Timer->start();
}

THttpTunnel::~THttpTunnel()
{
    Close();
    Timer->stop();
    WakeUp->OnWakeUp = nullptr;
    // Requests first: their replies go with them, and nothing of theirs is delivered after.
    DownloadRequest.reset();
    UploadRequest.reset();
    WakeUp.reset();
}

void THttpTunnel::ConfigureRequest(THttpRequest& request) const
{
    request.ProxyHost.clear();
    request.ProxyPort.clear();
    request.ProxyUserName.clear();
    request.ProxyPassword.clear();
    request.SocksServer.clear();
    request.SocksPort.clear();
    request.SocksUserName.clear();
    request.SocksPassword.clear();
    request.SocksLevel.clear();
    request.SocksAuthentication = THttpRequest::TSocksAuthentication::None;
    request.TlsCaFile = TlsCaFile;
    request.TlsPins = TlsPins;

    if (!HttpProxyHost.isEmpty()) {
        request.ProxyHost = HttpProxyHost;
        request.ProxyPort = QByteArray::number(HttpProxyPort);
        request.ProxyUserName = HttpProxyUserName;
        request.ProxyPassword = HttpProxyPassword;
    } else if (!SocksLevel.isEmpty()) {
        request.SocksServer = SocksServer;
        request.SocksPort = SocksPort;
        request.SocksUserName = SocksUserCode;
        request.SocksPassword = SocksPassword;
        request.SocksLevel = SocksLevel;
        if (!SocksUserCode.isEmpty())
            request.SocksAuthentication = THttpRequest::TSocksAuthentication::UserCode;
    }
}

bool THttpTunnel::Connect()
{
    VESK_ASSERT(TunnelState == TunnelIdle);
    TunnelState = TunnelConnecting;
    ConfigureRequest(*DownloadRequest);
    ConfigureRequest(*UploadRequest);
    DownloadRequest->Url = TunnelURL;
    if (HttpProxyHost.isEmpty() && SocksLevel.trimmed() == "4")
        FailureText = "HTTP tunnel cannot go through a SOCKS 4 proxy; use SOCKS 5 or an HTTP proxy";
    try {
        DownloadRequest->Get();
        return true;
    } catch (const EVeskError& e) {
        ErrorMessage = "THttpTunnel.Connect, " + QByteArray(e.ClassName()) + ", " + MessageOf(e).toLatin1() + ", " +
                       StatusText(*DownloadRequest);
        if (FailureText.isEmpty())
            FailureText = "The HTTP tunnel could not start: " + MessageOf(e).toLatin1();
        Close();
        return false;
    }
}

void THttpTunnel::DownloadData()
{
    // Only a successful response carries the stream. The body of an error page (a proxy's
    // refusal, a wrong path) is not a handshake, and taking its lines for one would report a
    // session that never existed: it is read and dropped.
    if (DownloadRequest->GetStatusCode() / 100 != 2 ||
        (TunnelState != TunnelConnecting && TunnelState != TunnelConnected)) {
        DownloadRequest->TakeBody();
        return;
    }

    if (TunnelState == TunnelConnecting) {
        // The handshake is read here: at most MaxHandshake and one read-ahead.
        ReceiveBuffer += DownloadRequest->TakeBody();
        const TTunnelHandshake handshake = ParseTunnelHandshake(ReceiveBuffer, TunnelURL);
        if (!handshake.Complete) {
            if (ReceiveBuffer.size() > MaxHandshake) {
                // None of it is stream data: nothing is handed out after the close.
                ReceiveBuffer.clear();
                QPointer<THttpTunnel> self(this);
                RaiseDiagnostic("Invalid tunnel handshake: no upload address in the first " +
                                QByteArray::number(MaxHandshake) + " bytes");
                if (self)
                    Close();
            }
            return;
        }
        UploadRequest->Url = handshake.UploadUrl;
        ReceiveBuffer.remove(0, handshake.Length);
        TunnelState = TunnelConnected;
        QPointer<THttpTunnel> self(this);
        RaiseSessionConnected();
        if (!self || TunnelState != TunnelConnected)
            return;
    }
    // The stream's bytes stay in the request until the owner asks for them, so that what the
    // server sends while the owner is busy waits with TCP, not here.
    if (BufferedReceiveBytes() > 0)
        RaiseDataAvailable();
}

void THttpTunnel::DownloadDone(int)
{
    // A tunnel that never came up says why, in the user's words; one that worked ends as a
    // direct connection does.
    if (TunnelState == TunnelConnecting)
        FailureText = DescribeFailure(*DownloadRequest);
    // The stream is over, whatever the reason; there is no second GET.
    Close();
}

QByteArray THttpTunnel::DescribeFailure(const THttpRequest& request) const
{
    const QByteArray detail = request.GetFailureText().toLatin1();
    const QByteArray proxy = !HttpProxyHost.isEmpty() ? "HTTP proxy " + HttpProxyHost + ':' + QByteArray::number(HttpProxyPort)
                             : !SocksLevel.isEmpty()  ? "SOCKS " + SocksLevel + " proxy " + SocksServer + ':' + SocksPort
                                                      : QByteArray();
    const QByteArray user = !HttpProxyHost.isEmpty() ? HttpProxyUserName : SocksUserCode;
    const QByteArray password = !HttpProxyHost.isEmpty() ? HttpProxyPassword : SocksPassword;
    switch (request.GetFailure()) {
    case THttpRequest::TFailure::CertificateRejected:
        return "The server's certificate is not trusted: " + detail;
    case THttpRequest::TFailure::TlsFailed:
        return "The TLS handshake with the server failed: " + detail;
    case THttpRequest::TFailure::ProxyAuthentication:
        if (proxy.isEmpty())
            break;
        if (user.isEmpty())
            return "The " + proxy + " needs a user name and password.";
        if (password.isEmpty())
            return "The " + proxy + " needs a password.";
        return "The " + proxy + " did not accept the user name and password.";
    case THttpRequest::TFailure::ProxyFailed:
        if (proxy.isEmpty())
            break;
        return "The " + proxy + " refused the connection: " + detail;
    default:
        break;
    }
    // The proxy's own refusal comes as a status too (401 from some proxies).
    if ((request.GetStatusCode() == 407 || (request.GetStatusCode() == 401 && !HttpProxyHost.isEmpty())) && !proxy.isEmpty())
        return "The " + proxy + (user.isEmpty() ? QByteArray(" needs a user name and password.")
                                 : password.isEmpty() ? QByteArray(" needs a password.")
                                                      : QByteArray(" did not accept the user name and password."));
    if (request.GetStatusCode() / 100 == 2)
        return "The HTTP tunnel failed: the answer ended before the tunnel was set up";
    if (request.GetStatusCode() != 0)
        return "The HTTP tunnel failed: " + QByteArray::number(request.GetStatusCode()) + ' ' + request.GetReasonPhrase();
    return "The HTTP tunnel failed: " + (detail.isEmpty() ? request.GetReasonPhrase() : detail);
}

QString THttpTunnel::TransportText() const
{
    QString text = QStringLiteral("HTTP tunnel");
    const QString tls = DownloadRequest->GetTlsProtocol();
    if (!tls.isEmpty())
        text += QStringLiteral(" over ") + tls;
    if (!HttpProxyHost.isEmpty())
        text += QStringLiteral(" via HTTP proxy ") + QString::fromLatin1(HttpProxyHost) + u':' + QString::number(HttpProxyPort);
    else if (!SocksLevel.isEmpty())
        text += QStringLiteral(" via SOCKS ") + QString::fromLatin1(SocksLevel) + QStringLiteral(" proxy ") +
                QString::fromLatin1(SocksServer) + u':' + QString::fromLatin1(SocksPort);
    return text;
}

QByteArray THttpTunnel::Receive()
{
    if (TunnelState != TunnelConnected && TunnelState != TunnelClosed)
        return {};
    QByteArray data;
    data.swap(ReceiveBuffer);
    if (data.isEmpty())
        data = DownloadRequest->TakeBody();
    else
        data += DownloadRequest->TakeBody();
    return data;
}

qsizetype THttpTunnel::BufferedReceiveBytes() const
{
    return ReceiveBuffer.size() + qsizetype(DownloadRequest->BodyBytesWaiting());
}

void THttpTunnel::Send(const QByteArray& data)
{
    if (TunnelState == TunnelClosed)
        return;
    VESK_ASSERT(TunnelState == TunnelConnected);
    if (data.isEmpty())
        return;
    SendBuffer += data;
    WakeUp->Request();
}

void THttpTunnel::CheckForSend()
{
    bool resend;
    switch (UploadState) {
    case UploadIdle:
        if (PendingSendBytes() == 0)
            return;
        resend = false;
        break;
    case UploadResendDue:
        resend = true;
        break;
    default:
        return;
    }

    switch (UploadRequest->GetState()) {
    case THttpRequest::Ready:
        break;
    case THttpRequest::DnsLookupDone:
    case THttpRequest::WaitingForHeader:
        // Busy with the last one; its end requests another wake-up. Nothing has been taken
        // from SendBuffer yet, so nothing is lost meanwhile.
        return;
    default: {
        QPointer<THttpTunnel> self(this);
        RaiseDiagnostic("HTTP Not Ready on Write:  " + StatusText(*UploadRequest) + ", State=" +
                        QByteArray::number(int(UploadRequest->GetState())));
        if (!self)
            return;
        UploadState = UploadStopped;
        Close();
        return;
    }
    }

    if (!resend) {
        // Only now, with the request known to be ready, is the chunk taken out.
        const QByteArray chunk = SendBuffer.mid(SendOffset, MaxChunk);
        SendOffset += chunk.size();
        if (SendOffset == SendBuffer.size()) {
            SendBuffer.clear();
            SendOffset = 0;
        } else if (SendOffset >= SendBuffer.size() / 2) {
            SendBuffer.remove(0, SendOffset);
            SendOffset = 0;
        }
        QByteArray& body = UploadBody.buffer();
        body = "sequence=" + QByteArray::number(Sequence) + "&body=" + P64Encode(chunk);
    }
    StartPost();
}

void THttpTunnel::StartPost()
{
    Deadline = Clock().MonotonicMs() + TunnelTimeout;
    UploadState = UploadInFlight;
    UploadBody.seek(0);
    try {
        UploadRequest->Post(&UploadBody);
    } catch (const EVeskError& e) {
        ReportException(e, CheckForSendLocation);
        QPointer<THttpTunnel> self(this);
        RaiseDiagnostic("Unexpected Exception:  THttpTunnel.CheckForSend, " + QByteArray(e.ClassName()) + ", " +
                        MessageOf(e).toLatin1() + ", " + StatusText(*UploadRequest));
        if (!self)
            return;
        UploadState = UploadStopped;
        Close();
    }
}

QByteArray THttpTunnel::UploadDescription() const
{
    return StatusText(*UploadRequest) + ", state: " + QByteArray::number(int(UploadRequest->GetState()));
}

void THttpTunnel::UploadDone(int error)
{
    if (UploadRequest->GetState() != THttpRequest::Ready)
        return;
    UploadState = UploadIdle;
    if (error == 0 && UploadRequest->GetStatusCode() == 200) {
        if (FailureCount > 0)
            --FailureCount;
        ++Sequence;
        // What was queued meanwhile goes next.
        WakeUp->Request();
        return;
    }

    ++FailureCount;
    if (FailureCount < MaxFailures) {
        // Marked for resending before the owner hears of the failure, whatever it does then.
        UploadState = UploadResendDue;
        WakeUp->Request();
        if (error != 0 || UploadRequest->GetStatusCode() != 0)
            RaiseDiagnostic("Error sending data to server:  " + UploadDescription());
        return;
    }
    QPointer<THttpTunnel> self(this);
    RaiseDiagnostic("ERROR sending data to server:  " + UploadDescription());
    if (self)
        Close();
}

void THttpTunnel::UploadTimerTimer()
{
    if (UploadState != UploadInFlight || Clock().MonotonicMs() <= Deadline)
        return;
    try {
        // Completes at once through UploadDone, as a failure.
        UploadRequest->Abort();
    } catch (...) {
        // Giving up an upload can fail only in ways nobody could act on.
    }
}

void THttpTunnel::Close()
{
    if (TunnelState == TunnelClosed)
        return;
    // Stream bytes that had arrived are still handed out after the end (a bounded amount:
    // one read-ahead); the rest of the handshake is nobody's.
    if (TunnelState == TunnelConnected)
        ReceiveBuffer += DownloadRequest->TakeBody();
    TunnelState = TunnelClosed;
    DownloadRequest->OnBodyAvailable = nullptr;
    DownloadRequest->OnRequestDone = nullptr;
    DownloadRequest->Abort();
    UploadRequest->OnRequestDone = nullptr;
    UploadRequest->Abort();
    UploadState = UploadStopped;
    RaiseSessionClosed();
}
