#include "Platform/TlsChecks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace {

// The system's certificate authorities, read once: a configuration given CAs of its own no
// longer loads the system's when it needs them, so they are added to the CA file's.
const QList<QSslCertificate>& SystemAuthorities()
{
    static const QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    return authorities;
}

} // namespace

QSslConfiguration VerifyingTlsConfiguration(const QString& caFile, QString* problem)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    problem->clear();
    if (caFile.isEmpty())
        return tls;
    QFile file(caFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read the CA file %1: %2").arg(caFile, file.errorString());
        return tls;
    }
    // A certificate file is a few KiB; more is not one.
    const QList<QSslCertificate> own = QSslCertificate::fromData(file.read(4 * 1024 * 1024), QSsl::Pem);
    if (own.isEmpty()) {
        *problem = QStringLiteral("no certificate in the CA file %1").arg(caFile);
        return tls;
    }
    tls.setCaCertificates(SystemAuthorities() + own);
    return tls;
}

QByteArray KeyDigest(const QSslCertificate& certificate)
{
    // A public key's DER form is its SubjectPublicKeyInfo, which pins are made of.
    return QCryptographicHash::hash(certificate.publicKey().toDer(), QCryptographicHash::Sha256);
}

QByteArray PinText(const QByteArray& digest) { return "sha256/" + digest.toBase64(); }

QString UnpinnedKeyProblem(const QByteArray& digest)
{
    return QStringLiteral("its public key (%1) is not the pinned one").arg(QString::fromLatin1(PinText(digest)));
}

QString TlsProtocolName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    default:
        return QStringLiteral("TLS");
    }
}
