/*
 * Reads the [Connection] section of the config into a TConnectionTransport, checking each key and
 * reporting every rejected value through the optional note callback. It then resolves conflicts
 * between keys: SOCKS is dropped when an HTTP proxy is also set, and the tls flag is dropped when
 * a tunnel URL is set. ApplyTo later copies the result onto a TTalkWithServer. It gives the proxy
 * password to the HTTP proxy, and to SOCKS only at level 5. ParsePin turns one pin text into a
 * 32-byte digest.
 */
#include "Olvarra/feed/ConnectionTransport.h"

#include "Olvarra/app/ConfigFile.h"
#include "Platform/NumberText.h"
#include "Shared/TalkWithServer.h"

#include <QFileInfo>
#include <cctype>
#include <QUrl>

namespace {

const QByteArray Section = "Connection";

// "host:port", or "[v6 address]:port".
bool SplitHostPort(const QByteArray& text, QByteArray& host, quint16& port)
{
    QByteArray portText;
    if (text.startsWith('[')) {
        // In the bracketed form the address lies between the brackets, and a colon must follow the
        // closing bracket directly: "[::1]:80" gives host "::1" and port text "80".
        const qsizetype close = text.indexOf(']');
        if (close < 0 || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else {
        // The last colon splits the text; no colon, or a colon at position 0 (an empty host),
        // fails. "host:80" gives "host" and "80".
        const qsizetype colon = text.lastIndexOf(':');
        if (colon <= 0)
            return false;
        host = text.left(colon);
        portText = text.mid(colon + 1);
        if (host.contains(':'))
            return false; // an IPv6 address wants its brackets
    }
    port = ParsePortText(portText);
    if (host.isEmpty() || port == 0)
        return false;
    // Blanks, slashes and @ are refused in the host, so a URL or a user@host typed here fails as a
    // whole.
    for (char c : host)
        if (c == ' ' || c == '\t' || c == '/' || c == '@')
            return false;
    return true;
}

} // namespace

std::optional<QByteArray> ParsePin(const QByteArray& text)
{
    QByteArray pin = text.trimmed();
    if (pin.toLower().startsWith("sha256/"))
        pin = pin.mid(7);
    QByteArray digest;
    // Exactly 64 characters are read as hexadecimal, and only if every one is a hex digit; any
    // other length is tried as base64. Either way the digest must come to 32 bytes.
    if (pin.size() == 64) {
        for (char c : pin)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
        digest = QByteArray::fromHex(pin);
    } else {
        const auto decoded = QByteArray::fromBase64Encoding(pin, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        digest = *decoded;
    }
    if (digest.size() != 32)
        return std::nullopt;
    return digest;
}

bool TConnectionTransport::AsksProxyPassword() const
{
    // When SOCKS is set it alone decides: only level 5 with a user asks. Otherwise the HTTP proxy
    // asks only when it has a user.
    if (!SocksHost.isEmpty())
        return SocksLevel == 5 && !SocksUser.isEmpty();
    return !HttpProxyHost.isEmpty() && !HttpProxyUser.isEmpty();
}

void TConnectionTransport::ApplyTo(TTalkWithServer& talk, const QByteArray& proxyPassword) const
{
    if (!SocksHost.isEmpty()) {
        talk.SocksServer = SocksHost;
        talk.SocksPort = SocksPort;
        talk.SocksLevel = SocksLevel;
        talk.SocksUserCode = SocksUser;
        talk.SocksPassword = SocksLevel == 5 ? proxyPassword : QByteArray();
    }
    if (!HttpProxyHost.isEmpty()) {
        talk.HttpProxyHost = HttpProxyHost;
        talk.HttpProxyPort = HttpProxyPort;
        talk.HttpProxyUserName = HttpProxyUser;
        talk.HttpProxyPassword = proxyPassword;
        // The proxy fields are still filled when a tunnel is used; only the plain proxy connect is
        // switched off then.
        talk.ConnectThroughHttpProxy = TunnelUrl.isEmpty();
    }
    if (!TunnelUrl.isEmpty()) {
        talk.UseHttpTunnel = true;
        talk.HttpTunnelUrl = TunnelUrl;
        talk.TunnelTimeout = TunnelUploadTimeoutMs;
    }
    talk.UseTls = Tls && TunnelUrl.isEmpty();
    talk.TlsCaFile = TlsCaFile;
    talk.TlsPins = TlsPins;
}

TConnectionTransport ReadConnectionTransport(const TConfigFile& config, const std::function<void(const QString&)>& note)
{
    TConnectionTransport t;
    const auto ignored = [&](const char* key, const QByteArray& value, const QString& why) {
        if (note)
            note(QStringLiteral("Vesk.ini, [Connection] %1=%2 ignored: %3")
                     .arg(QLatin1String(key), QString::fromLatin1(value), why));
    };
    const auto read = [&](const char* key) { return config.ReadString(Section, key); };

    if (const QByteArray v = read("socks proxy"); !v.isEmpty()) {
        // On failure SplitHostPort may already have written part of the host, so both fields are
        // reset.
        if (!SplitHostPort(v, t.SocksHost, t.SocksPort)) {
            t.SocksHost.clear();
            t.SocksPort = 0;
            ignored("socks proxy", v, QStringLiteral("not host:port with a port from 1 to 65535"));
        }
    }
    if (const QByteArray v = read("socks level"); !v.isEmpty()) {
        // With WholeNumber's default of 0, a non-number falls to the ignored branch and leaves
        // SocksLevel as it was.
        const qint32 level = WholeNumber(v, 0);
        if (level == 4 || level == 5)
            t.SocksLevel = level;
        else
            ignored("socks level", v, QStringLiteral("only 4 and 5 are SOCKS levels; 5 is used"));
    }
    t.SocksUser = read("socks user");

    if (const QByteArray v = read("http proxy"); !v.isEmpty()) {
        if (!SplitHostPort(v, t.HttpProxyHost, t.HttpProxyPort)) {
            t.HttpProxyHost.clear();
            t.HttpProxyPort = 0;
            ignored("http proxy", v, QStringLiteral("not host:port with a port from 1 to 65535"));
        }
    }
    t.HttpProxyUser = read("http proxy user");

    if (const QByteArray v = read("tunnel url"); !v.isEmpty()) {
        const QUrl url(QString::fromLatin1(v), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
            t.TunnelUrl = v;
        else
            ignored("tunnel url", v, QStringLiteral("not an http:// or https:// URL"));
    }

    // Both "0" and an empty value leave TLS off without a note; only "1" turns it on.
    if (const QByteArray v = read("tls"); !v.isEmpty() && v != "0") {
        if (v == "1")
            t.Tls = true;
        else
            ignored("tls", v, QStringLiteral("only 1 turns TLS on"));
    }
    if (const QByteArray v = read("tls ca file"); !v.isEmpty()) {
        const QFileInfo file(QString::fromLocal8Bit(v));
        if (file.isFile() && file.isReadable())
            t.TlsCaFile = file.absoluteFilePath();
        else
            ignored("tls ca file", v, QStringLiteral("no readable file of that name"));
    }
    if (const QByteArray v = read("tls pin"); !v.isEmpty()) {
        // Commas and runs of whitespace both separate pins. "a, b" becomes "a  b" and splits into
        // "a", an empty item that is skipped, and "b"; a repeated pin is kept once.
        for (const QByteArray& item : v.simplified().replace(',', ' ').split(' ')) {
            if (item.isEmpty())
                continue;
            if (const auto pin = ParsePin(item)) {
                if (!t.TlsPins.contains(*pin))
                    t.TlsPins.append(*pin);
            } else {
                ignored("tls pin", item,
                        QStringLiteral("not a SHA-256 digest (sha256/ and base64, or 64 hexadecimal digits)"));
            }
        }
    }

    // Only one proxy carries a connection.
    if (!t.SocksHost.isEmpty() && !t.HttpProxyHost.isEmpty()) {
        // The note re-reads the raw key, since t.SocksHost holds only the parsed host.
        ignored("socks proxy", read("socks proxy"), QStringLiteral("http proxy is set too, and only one proxy is used"));
        t.SocksHost.clear();
        t.SocksPort = 0;
    }
    // Without SOCKS the level and user go back to 5 and empty, so AsksProxyPassword and ApplyTo
    // see no stale values.
    if (t.SocksHost.isEmpty()) {
        t.SocksLevel = 5;
        t.SocksUser.clear();
    }
    if (t.HttpProxyHost.isEmpty())
        t.HttpProxyUser.clear();
    if (!t.TunnelUrl.isEmpty() && t.Tls) {
        ignored("tls", "1", QStringLiteral("the tunnel url says whether the tunnel uses TLS (https://)"));
        t.Tls = false;
    }
    if (!t.TunnelUrl.isEmpty() && !t.SocksHost.isEmpty() && t.SocksLevel == 4 && note)
        note(QStringLiteral("Vesk.ini, [Connection]: HTTP tunnel cannot go through a SOCKS 4 proxy; use SOCKS 5 or "
                            "an HTTP proxy"));
    return t;
}
