#pragma once
// How the main connection reaches the server, as the [Connection] section of Vesk.ini says:
// directly over TCP (the default, when none of these keys is there), through a SOCKS or an
// HTTP proxy, over the HTTP tunnel, each with or without TLS. Whoever installs the client
// chooses; the trader only types a proxy password when the proxy wants one, and it is never
// stored.

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class TConfigFile;
class TTalkWithServer;

struct TConnectionTransport {
    // "socks proxy" (host:port), "socks level" (4 or 5), "socks user".
    QByteArray SocksHost;
    quint16 SocksPort = 0;
    int SocksLevel = 5;
    QByteArray SocksUser;
    // "http proxy" (host:port), "http proxy user".
    QByteArray HttpProxyHost;
    quint16 HttpProxyPort = 0;
    QByteArray HttpProxyUser;
    // "tunnel url": the HTTP tunnel instead of the direct connection (http:// or https://).
    QByteArray TunnelUrl;
    // "tls", "tls ca file", "tls pin".
    bool Tls = false;
    QString TlsCaFile;
    QList<QByteArray> TlsPins; // SHA-256 digests of public keys

    // An upload through the tunnel that takes longer than this is given up and sent again.
    static constexpr qint32 TunnelUploadTimeoutMs = 30000;

    bool operator==(const TConnectionTransport& other) const = default;

    // None of it: the plain direct connection.
    bool IsDirect() const { return *this == TConnectionTransport(); }
    // Whether the proxy in use has a user who may need a password (SOCKS 4 takes none).
    bool AsksProxyPassword() const;
    // Sets a fresh conversation's options to go this way, with the password typed for the
    // proxy.
    void ApplyTo(TTalkWithServer& talk, const QByteArray& proxyPassword) const;
};

// Reads the transport keys of [Connection]. A value that cannot be used is left out, so its
// default stands, and note is told which key was ignored and why.
TConnectionTransport ReadConnectionTransport(const TConfigFile& config, const std::function<void(const QString&)>& note);

// One public-key pin as Vesk.ini may write it: "sha256/" and base64 (as tools print it),
// base64 alone, or 64 hexadecimal digits. The 32-byte digest, or nothing.
std::optional<QByteArray> ParsePin(const QByteArray& text);
