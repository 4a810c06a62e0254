#pragma once
// An asynchronous HTTP request object: one request at a time, every notification delivered
// through the event loop.
//
//     THttpRequest get;
//     get.Url = "http://127.0.0.1:9339/tunnel";
//     get.OnBodyAvailable = [&] { ... get.TakeBody() ... };     // now, or whenever it suits
//     get.OnRequestDone = [&](int error) { ... get.GetStatusCode() ... };
//     get.Get();                                                  // may raise EHttpRequestError
//
// The body is read from the network only as far as the owner keeps up: at most
// ReadAheadLimit bytes wait in the request for TakeBody, and what the server sends beyond
// them stays with TCP, which holds the server back. A request without OnBodyAvailable reads
// its body and drops it.
//
// Proxies: an HTTP proxy (ProxyHost non-empty) forwards plain-HTTP requests; otherwise a
// SOCKS 5 proxy (SocksServer and SocksLevel "5"). SOCKS 4 cannot carry these requests here
// and is refused when the request starts.
//
// The error code of OnRequestDone is 0 when the transfer itself worked, whatever the status
// code says; a failed transfer gives a non-zero code, a status code of 0 (or that of the
// response, when one came) and the failure's description as the reason phrase.
//
// https: the server's certificate is checked against the system's certificate authorities
// and those of TlsCaFile, and its name against the URL's host; with TlsPins its public key
// must also be one of them, or the request is ended before anything is sent on it. Why a
// failed request failed, in kinds an owner can put into words, is GetFailure.
//
// After destruction no notification is delivered, and no reply outlives the object.

#include "Platform/VeskError.h"

#include <QByteArray>
#include <QObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

VESK_DECLARE_ERROR(EHttpRequestError, EVeskError);

class THttpRequest : public QObject {
    Q_OBJECT
public:
    // Name lookup and connecting happen inside the network stack, which does not report
    // them, so a request that has started reads as WaitingForHeader until its response header
    // has arrived. DnsLookupDone is part of the readable states all the same, so callers can
    // treat it as the harmless busy state it is.
    enum THttpState : int {
        Ready = 0,
        DnsLookupDone = 1,
        WaitingForHeader = 2,
        BodyReceiving = 3,
    };
    enum class TSocksAuthentication { None, UserCode };
    // Why the last request failed, beyond its status code.
    enum class TFailure {
        None,
        CertificateRejected, // the server's certificate failed verification or the pin
        TlsFailed,           // the TLS handshake broke down
        ProxyAuthentication, // the proxy wants (other) credentials
        ProxyFailed,         // the proxy could not be reached or refused
        Other,               // the network, or the server
    };

    // Body bytes read from the network ahead of the owner, at most.
    static constexpr qint64 ReadAheadLimit = 1024 * 1024;
    // Status and reason reported by Abort.
    static constexpr int AbortedStatus = 404;
    static const QByteArray AbortedReason; // "Connection aborted on request"
    // The error code of an aborted request.
    static constexpr int AbortedError = 5;

    explicit THttpRequest(QObject* parent = nullptr);
    ~THttpRequest() override;

    QByteArray Url;

    // HTTP proxy; empty host: none. The port is decimal text.
    QByteArray ProxyHost;
    QByteArray ProxyPort;
    QByteArray ProxyUserName;
    QByteArray ProxyPassword;

    // SOCKS proxy, used when there is no HTTP proxy and SocksServer and SocksLevel are set.
    QByteArray SocksServer;
    QByteArray SocksPort;
    QByteArray SocksUserName;
    QByteArray SocksPassword;
    QByteArray SocksLevel;   // "5"; "4" is refused
    TSocksAuthentication SocksAuthentication = TSocksAuthentication::None;

    // https: further certificate authorities (a PEM file) and acceptable public keys
    // (SHA-256 digests of their SubjectPublicKeyInfo; empty: any).
    QString TlsCaFile;
    QList<QByteArray> TlsPins;

    // Empty means unassigned. OnBodyAvailable: body bytes are waiting (also raised before
    // OnRequestDone when the last ones came with the end).
    std::function<void()> OnBodyAvailable;
    std::function<void(int error)> OnRequestDone;

    // Start a request. Raise EHttpRequestError when not Ready, when the URL is not an
    // absolute http URL or when the proxy settings cannot be used; nothing has started then.
    void Get();
    // The body is read from body's current position to its end at once; the caller keeps
    // the device.
    void Post(QIODevice* body);

    // Ends a running request now: OnRequestDone runs before Abort returns, with a non-zero
    // error, status 404 and "Connection aborted on request". What waited for TakeBody is
    // dropped. Does nothing when Ready.
    void Abort();

    // Takes every body byte that waits (ReadAheadLimit at most while the request runs, and
    // after its end what came last, until the next request starts); may be empty. Taking
    // them lets the next ones be read from the network.
    QByteArray TakeBody();
    qint64 BodyBytesWaiting() const;

    THttpState GetState() const { return State; }
    int GetStatusCode() const { return StatusCode; }
    const QByteArray& GetReasonPhrase() const { return ReasonPhrase; }
    // Why the last request failed (None while one runs, or when it worked), and the words of
    // the layer that said so.
    TFailure GetFailure() const { return Failure; }
    const QString& GetFailureText() const { return FailureText; }
    // The TLS version of the last https request ("TLS 1.3"), once it was encrypted.
    const QString& GetTlsProtocol() const { return TlsProtocol; }

private:
    void Start(bool post, QIODevice* body);
    void ApplyProxy();
    void ReadHeader();
    void ReplyReadyRead();
    void ReplyFinished();
    void ReplyEncrypted();
    void ApplyTls(class QNetworkRequest& request) const;
    void Finish(int error);
    void DropReply();

    QNetworkAccessManager* Manager = nullptr;
    QPointer<QNetworkReply> Reply;
    THttpState State = Ready;
    int StatusCode = 0;
    QByteArray ReasonPhrase;
    // Body bytes still untaken when the reply ended (bounded as the reply's buffer was).
    QByteArray Tail;
    TFailure Failure = TFailure::None;
    QString FailureText;
    QString TlsProtocol;
    QStringList CertificateProblems;
    bool PinRefused = false;
    // Nonzero while a reply's signal is being handled: the reply must then not be deleted
    // at once, since the code that emitted the signal still runs.
    int InReplySignal = 0;
    // Runs an owner's callback from inside a reply's signal (counted, shielded).
    template <typename Call>
    void NotifyOwner(const Call& call);
};
