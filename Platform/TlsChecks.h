#pragma once
// How a TLS client here checks its server, the same for the main connection's socket and for
// an https request: the system's certificate authorities together with those of a CA file, a
// public key against its pins, and the protocol's name as the status line shows it.
//
// A CA file that cannot be used comes back as a problem in words without a prefix, so that
// each caller raises its own kind of error with its own start.

#include <QByteArray>
#include <QSsl>
#include <QSslConfiguration>
#include <QString>

class QSslCertificate;

// A configuration that verifies the peer, over the secure protocols only. Without a CA file
// the system's authorities stand alone; with one its certificates are added to them, and a
// file that cannot be read or holds none leaves *problem non-empty.
QSslConfiguration VerifyingTlsConfiguration(const QString& caFile, QString* problem);

// The SHA-256 digest of a certificate's public key (its SubjectPublicKeyInfo), what pins are.
QByteArray KeyDigest(const QSslCertificate& certificate);

// "sha256/" followed by base64 of the SHA-256 digest of a DER SubjectPublicKeyInfo, as
// public-key pins are usually written.
QByteArray PinText(const QByteArray& digest);

// Why a certificate whose key digest is no pin was refused, as the status line says it.
QString UnpinnedKeyProblem(const QByteArray& digest);

// "TLS 1.3", "TLS 1.2", or "TLS" for anything older.
QString TlsProtocolName(QSsl::SslProtocol protocol);
