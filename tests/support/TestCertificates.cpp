#include "support/TestCertificates.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

TTestCertificates::TTestCertificates() = default;
TTestCertificates::~TTestCertificates() = default;

// Without a folder the name comes back unchanged.
QString TTestCertificates::Path(const QString& name) const { return Folder ? Folder->filePath(name) : name; }

bool TTestCertificates::RunOpenssl(const QStringList& arguments, const QByteArray& input, QByteArray& output)
{
    QProcess p;
    // Folder must already exist; relative file names in the arguments resolve inside it.
    p.setWorkingDirectory(Folder->path());
    p.start(Program, arguments);
    if (!p.waitForStarted(5000)) {
        Reason = QStringLiteral("openssl did not start: ") + p.errorString();
        return false;
    }
    if (!input.isEmpty())
        p.write(input);
    // Closing stdin lets an openssl command that reads its input see the end of it.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        Reason = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.join(u' '), QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    output = p.readAllStandardOutput();
    return true;
}

bool TTestCertificates::Make()
{
    Program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (Program.isEmpty()) {
        Reason = QStringLiteral("openssl is not installed (package openssl, see scripts/setup)");
        // A missing openssl means a skip, not a failure.
        Skip = true;
        return false;
    }
    Folder = std::make_unique<QTemporaryDir>();
    if (!Folder->isValid()) {
        Reason = QStringLiteral("no temporary folder");
        return false;
    }
    // stunnel reads these as whatever user it runs as.
    QFile::setPermissions(Folder->path(), QFile::permissions(Folder->path()) | QFile::ReadOther | QFile::ExeOther);

    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile f(Path(name));
        // A short write counts as failure.
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    const QByteArray names = "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    if (!write(QStringLiteral("server.ext"), names + "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") ||
        !write(QStringLiteral("wronghost.ext"),
               "subjectAltName=DNS:wrong-host.invalid\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")) {
        Reason = QStringLiteral("cannot write into %1").arg(Folder->path());
        return false;
    }
    // P-256 EC keys, written without a passphrase so servers can load them unattended.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QByteArray out;
    // Signs a request with the CA, valid for two days, with extensions from the given file;
    // -CAcreateserial creates the serial file on first use.
    const auto sign = [&](const QString& csr, const QString& pem, const QString& ext) {
        return RunOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                           QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"),
                           QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                           QStringLiteral("2"), QStringLiteral("-out"), pem, QStringLiteral("-extfile"), ext},
                          {}, out);
    };
    // The && chain stops at the first failing step and leaves that step's Reason. The CA comes
    // first because sign needs ca.pem and ca.key. server.key must exist before wronghost.csr
    // reuses it, so wronghost.pem has the same pin as server.pem but other names, while other.pem
    // has the same names but a different key.
    return RunOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                          QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                      QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=Vesk Test CA"),
                                      QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                      QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                      {}, out) &&
           RunOpenssl(QStringList{QStringLiteral("req")} + ec +
                          QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                      QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                      {}, out) &&
           sign(QStringLiteral("server.csr"), QStringLiteral("server.pem"), QStringLiteral("server.ext")) &&
           // Its own request: the TLS layer also takes the common name for a host name.
           RunOpenssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"), QStringLiteral("server.key"),
                       QStringLiteral("-out"), QStringLiteral("wronghost.csr"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=wrong-host.invalid")},
                      {}, out) &&
           sign(QStringLiteral("wronghost.csr"), QStringLiteral("wronghost.pem"), QStringLiteral("wronghost.ext")) &&
           RunOpenssl(QStringList{QStringLiteral("req")} + ec +
                          QStringList{QStringLiteral("-keyout"), QStringLiteral("other.key"), QStringLiteral("-out"),
                                      QStringLiteral("other.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                      {}, out) &&
           sign(QStringLiteral("other.csr"), QStringLiteral("other.pem"), QStringLiteral("server.ext")) &&
           RunOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-key"), QStringLiteral("server.key"),
                       QStringLiteral("-out"), QStringLiteral("selfsigned.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")},
                      {}, out);
}

QByteArray TTestCertificates::Pin(const QString& certificateName) const
{
    // Public key of the certificate, then its DER form, by openssl.
    auto* self = const_cast<TTestCertificates*>(this);
    QByteArray pem, der;
    // The public key of a certificate in the folder is extracted as PEM, then piped back into
    // openssl to get its DER form; either step failing gives an empty result.
    if (!self->RunOpenssl({QStringLiteral("x509"), QStringLiteral("-in"), certificateName, QStringLiteral("-pubkey"),
                           QStringLiteral("-noout")},
                          {}, pem) ||
        !self->RunOpenssl({QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-outform"), QStringLiteral("der")},
                          pem, der))
        return {};
    // The pin is 32 bytes.
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256);
}

QByteArray TTestCertificates::PinText(const QString& certificateName) const
{
    // A failed Pin gives "sha256/" with nothing after it; otherwise 32 bytes become 44 base64
    // characters.
    return "sha256/" + Pin(certificateName).toBase64();
}

QStringList TTestCertificates::ServerArguments(const QString& certificateName, const QString& keyName) const
{
    // Full paths let the server run from any working directory.
    return {QStringLiteral("--tls-cert"), Path(certificateName), QStringLiteral("--tls-key"), Path(keyName)};
}
