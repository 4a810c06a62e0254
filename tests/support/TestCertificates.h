#pragma once
// Certificates for the TLS tests, made with the openssl program when a test starts, in a
// temporary folder that goes with the object: nothing secret lies in the source tree.
//
//   TTestCertificates certs;
//   VESK_MAKE_CERTIFICATES(certs);              // QSKIP without openssl, QFAIL when it broke
//   server: --tls-cert certs.Path("server.pem") --tls-key certs.Path("server.key")
//   client: TlsCaFile = certs.Path("ca.pem"), TlsPins = {certs.Pin("server.pem")}
//
// Made, all valid from now for two days, with P-256 keys:
//   ca.pem / ca.key            a certificate authority of the test's own
//   server.pem / server.key    signed by it, for the names localhost and 127.0.0.1
//   wronghost.pem              signed by it, same key, for wrong-host.invalid only
//   selfsigned.pem             signed by server.key itself, for localhost and 127.0.0.1
//   other.pem / other.key      signed by the CA for localhost and 127.0.0.1, another key
// Pin digests are computed by openssl too, not by the client's own code.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class QTemporaryDir;

class TTestCertificates {
public:
    TTestCertificates();
    ~TTestCertificates();

    // False when something could not be made; Why() says what, ShouldSkip() whether the
    // machine lacks openssl rather than something being broken.
    bool Make();
    const QString& Why() const { return Reason; }
    bool ShouldSkip() const { return Skip; }

    QString Path(const QString& name) const;
    // The SHA-256 digest of the certificate's public key (its DER SubjectPublicKeyInfo).
    QByteArray Pin(const QString& certificateName) const;
    // The same as Vesk.ini may write it: "sha256/" and base64.
    QByteArray PinText(const QString& certificateName) const;
    // The demo server's arguments for TLS with server.pem, or with another certificate of
    // the server key.
    QStringList ServerArguments(const QString& certificateName = QStringLiteral("server.pem"),
                                const QString& keyName = QStringLiteral("server.key")) const;

    // Runs openssl with arguments (and input); its standard output, or nothing with Why().
    bool RunOpenssl(const QStringList& arguments, const QByteArray& input, QByteArray& output);

private:
    std::unique_ptr<QTemporaryDir> Folder;
    QString Program;
    QString Reason;
    bool Skip = false;
};

#define VESK_MAKE_CERTIFICATES(certs)                                                 \
    do {                                                                              \
        if (!(certs).Make()) {                                                        \
            if ((certs).ShouldSkip())                                                 \
                QSKIP(qPrintable((certs).Why()));                                     \
            QFAIL(qPrintable((certs).Why()));                                         \
        }                                                                             \
    } while (0)
