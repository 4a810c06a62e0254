/*
 * Sets up one listening socket, plain TCP or TLS depending on whether a certificate file is
 * configured, and hands every accepted connection to a new TClientSocket that is a child of this
 * server and shares its TServerState. Start must succeed before Port is read or any connection can
 * arrive. Start also writes the port actually bound into the state, which the tunnel later puts
 * into its upload URL. The destructor deletes the client sockets before the state member is
 * destroyed, because they hold a reference to it.
 */
#include "AlertsServer.h"

#include "ClientSocket.h"
#include "ServerLog.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace {

// The certificate (and any chain after it) and its key, or why not.
bool LoadTls(const TServerOptions& options, QSslConfiguration& tls, QString& error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(options.TlsCertFile, QSsl::Pem);
    if (chain.isEmpty()) {
        error = QStringLiteral("no certificate in %1").arg(options.TlsCertFile);
        return false;
    }
    QFile keyFile(options.TlsKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(options.TlsKeyFile, keyFile.errorString());
        return false;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // The file does not say which algorithm its key uses, so RSA, EC and DSA are tried in that
    // order, and the first one that parses to a non-null key is kept.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        error = QStringLiteral("no private key in %1").arg(options.TlsKeyFile);
        return false;
    }
    tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    // The server asks clients for no certificate, so any client that accepts the server's own
    // certificate can connect.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}

}  // namespace

TAlertsServer::TAlertsServer(TServerOptions options, QObject* parent)
    : QObject(parent), State(std::move(options))
{
}

TAlertsServer::~TAlertsServer()
{
    // The connections use the state as they go, so they go before it does.
    qDeleteAll(findChildren<TClientSocket*>(Qt::FindDirectChildrenOnly));
}

bool TAlertsServer::Start(QString& error)
{
    if (State.Options().TlsCertFile.isEmpty()) {
        Listener = std::make_unique<QTcpServer>();
    } else {
        if (!QSslSocket::supportsSsl()) {
            error = QStringLiteral("TLS is not available (no TLS backend could be loaded: the OpenSSL library, "
                                   "or on Windows the tls plugin folder beside the program)");
            return false;
        }
        QSslConfiguration tls;
        if (!LoadTls(State.Options(), tls, error))
            return false;
        auto ssl = std::make_unique<QSslServer>();
        ssl->setSslConfiguration(tls);
        // A client that refuses the certificate, or is no TLS client, shows in the log.
        connect(ssl.get(), &QSslServer::errorOccurred, this, [](QSslSocket* socket, QAbstractSocket::SocketError) {
            LogProblem("TLS: " + socket->errorString().toLatin1());
        });
        Listener = std::move(ssl);
    }
    // Once a connection is ready for us: with TLS, after its handshake.
    connect(Listener.get(), &QTcpServer::pendingConnectionAvailable, this, &TAlertsServer::Accept);
    if (!Listener->listen(State.Options().Listen, State.Options().Port)) {
        error = Listener->errorString();
        return false;
    }
    // With a port of 0 in the options, this records the one the system picked, so upload URLs
    // built later name the real port.
    State.SetPort(Listener->serverPort());
    return true;
}

void TAlertsServer::Accept()
{
    // One signal can stand for several waiting connections, so the loop takes them all; each
    // TClientSocket reparents its socket to itself.
    while (QTcpSocket* socket = Listener->nextPendingConnection())
        new TClientSocket(socket, State, this);
}
