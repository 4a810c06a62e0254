// labels: shell proxy
// How Vesk.ini's [Connection] section chooses the way to the server: what each key gives, what
// a value that cannot be used gives (the default, and a line saying which key and why), what a
// conversation is told, and the main window's proxy password, which reaches the proxy and
// never the settings.

#include "Olvarra/app/ConfigFile.h"
#include "Olvarra/app/MainWindow.h"
#include "Olvarra/feed/ConnectionTransport.h"
#include "Olvarra/feed/MainConnectionUnit.h"
#include "Olvarra/windows/AlertWindowUnit.h"
#include "Platform/Clock.h"
#include "Shared/TalkWithServer.h"
#include "support/DemoServer.h"
#include "support/ProxyFixtures.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// Bundles the transport read from a section with the notes reported while reading it, so a test
// can check what was taken and what was said about it.
struct TRead {
    TConnectionTransport Transport;
    QStringList Notes;
};

// Callers pass only key lines; "[Connection]\n" is put in front here. Each note the reader reports
// is appended in the order it arrives.
TRead Read(const QByteArray& connectionSection)
{
    TRead r;
    r.Transport = ReadConnectionTransport(TConfigFile::FromText("[Connection]\n" + connectionSection),
                                          [&](const QString& note) { r.Notes.append(note); });
    return r;
}

// Both pins are 32 bytes long, the length the pin rows below accept. PinB is given as hex so that
// tests can write it as hex or as base64.
const QByteArray PinA(32, '\x11');
const QByteArray PinB = QByteArray::fromHex("00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff");

// The main window over a main connection that goes this way; its timer stopped.
struct TWindowRig {
    // Writes a minimal Vesk.ini and keeps the settings file inside the temporary directory, so the
    // user's real files are never touched. The connection is built before the form because the
    // setup hands the form a pointer to it.
    TWindowRig(const QByteArray& address, const TConnectionTransport& transport)
    {
        const QString config = Dir.filePath(QStringLiteral("Vesk.ini"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly))
            file.write("[General]\ntitle=Test\n");
        file.close();
        Connection = std::make_unique<TMainConnection>(address, nullptr, transport);
        Connection->GetTimer()->stop();
        TMainFormSetup setup;
        setup.ConfigPath = config;
        setup.SettingsPath = Dir.filePath(QStringLiteral("settings.ini"));
        setup.Connection = Connection.get();
        Form = std::make_unique<TMainForm>(setup);
    }
    // Destroys the form before reading the file, so the check sees the settings as they stand once
    // the window is gone; Form is null afterwards.
    QByteArray SavedSettings()
    {
        Form.reset();
        QFile file(Dir.filePath(QStringLiteral("settings.ini")));
        // A marker text instead of an empty array makes a missing file plain in a failure message.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no settings file)");
    }
    // Members are destroyed in reverse order: the form goes first, then the connection it points
    // at, and the temporary directory last.
    QTemporaryDir Dir;
    std::unique_ptr<TMainConnection> Connection;
    std::unique_ptr<TMainForm> Form;
};

} // namespace

// Each rig gets its own temporary directory, so window tests leave no settings behind for the next
// one.
class TestConnectionTransport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void NoKeyGivesThePlainDirectConnection();
    void EveryKeyRead();
    void UnusableValuesIgnoredWithAReason_data();
    void UnusableValuesIgnoredWithAReason();
    void OnlyOneWayIsTaken();
    void PinsAsToolsWriteThem_data();
    void PinsAsToolsWriteThem();
    void ConversationToldTheWay();
    void ProxyPasswordAskedOnlyWhenAProxyUserIsSet();
    void ProxyPasswordReachesTheProxyButNeverTheSettings();
};

// With none of the new keys a conversation is set up exactly as before: nothing of its
// options changes, and the main window keeps its designed places.
void TestConnectionTransport::NoKeyGivesThePlainDirectConnection()
{
    // The three sections are empty, address only, and user, level and TLS keys that pick no proxy.
    // "tls=0" and an empty "tls=" give no note, unlike "tls=yes".
    for (const QByteArray& section : {QByteArray(), QByteArray("address=example.invalid:9339\n"),
                                      QByteArray("socks user=joe\nhttp proxy user=ann\nsocks level=4\ntls=0\ntls=\n")}) {
        const TRead r = Read(section);
        QVERIFY2(r.Transport.IsDirect(), section.constData());
        QVERIFY(r.Notes.isEmpty());
        QVERIFY(!r.Transport.AsksProxyPassword());
        // A default-made conversation is the reference: ApplyTo must leave every proxy field as it
        // was, and the typed password must land nowhere.
        TTalkWithServer before, after;
        r.Transport.ApplyTo(after, "typed");
        QCOMPARE(after.SocksServer, before.SocksServer);
        QCOMPARE(after.SocksLevel, before.SocksLevel);
        QCOMPARE(after.SocksPassword, before.SocksPassword);
        QCOMPARE(after.HttpProxyHost, before.HttpProxyHost);
        QCOMPARE(after.HttpProxyPassword, before.HttpProxyPassword);
        QCOMPARE(after.UseHttpTunnel, false);
        QCOMPARE(after.TunnelTimeout, 0);
        QCOMPARE(after.UseTls, false);
        QCOMPARE(after.ConnectThroughHttpProxy, false);
        QVERIFY(after.TlsCaFile.isEmpty() && after.TlsPins.isEmpty());
    }
    // A default transport keeps the window's designed geometry and hides the proxy password field.
    TWindowRig rig("127.0.0.1:1", TConnectionTransport());
    QCOMPARE(rig.Form->UsernameEdit->geometry(), QRect(8, 64, 121, 21));
    QCOMPARE(rig.Form->LoginButton->geometry(), QRect(24, 96, 75, 25));
    QVERIFY(rig.Form->ProxyPasswordEdit->isHidden());
}

// Checks that the key name ignores case and blanks around "=". The CA file must exist, so an empty
// one is created. Pins are separated by commas, may be followed by a blank, may mix sha256/base64
// with hex, and keep their order.
void TestConnectionTransport::EveryKeyRead()
{
    QTemporaryDir dir;
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    QFile file(ca);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    TRead r = Read("Socks Proxy = 10.0.0.5:1080\nsocks level=4\nsocks user=trader7\ntls=1\ntls ca file=" + ca.toLocal8Bit() +
                   "\ntls pin=sha256/" + PinA.toBase64() + ", " + PinB.toHex() + "\n");
    QVERIFY2(r.Notes.isEmpty(), qPrintable(r.Notes.join('\n')));
    QCOMPARE(r.Transport.SocksHost, QByteArray("10.0.0.5"));
    QCOMPARE(r.Transport.SocksPort, quint16(1080));
    QCOMPARE(r.Transport.SocksLevel, 4);
    QCOMPARE(r.Transport.SocksUser, QByteArray("trader7"));
    QVERIFY(r.Transport.Tls);
    QCOMPARE(r.Transport.TlsCaFile, ca);
    QCOMPARE(r.Transport.TlsPins, (QList<QByteArray>{PinA, PinB}));

    // The bracketed IPv6 host comes back without its brackets. Each Read starts from nothing, so
    // nothing carries over from the SOCKS read.
    r = Read("http proxy=[::1]:3128\nhttp proxy user=ann\ntunnel url=https://alerts.example.com/tunnel\n");
    QVERIFY2(r.Notes.isEmpty(), qPrintable(r.Notes.join('\n')));
    QCOMPARE(r.Transport.HttpProxyHost, QByteArray("::1"));
    QCOMPARE(r.Transport.HttpProxyPort, quint16(3128));
    QCOMPARE(r.Transport.HttpProxyUser, QByteArray("ann"));
    QCOMPARE(r.Transport.TunnelUrl, QByteArray("https://alerts.example.com/tunnel"));
}

void TestConnectionTransport::UnusableValuesIgnoredWithAReason_data()
{
    // Each row holds one unusable line and a fragment its note must contain. The "ignored"
    // fragments cover proxies without a port, ports above 65535 or with a sign, unbracketed IPv6
    // or URL proxies, levels other than 4 and 5, tunnels with another scheme or without a host,
    // TLS values other than 1, missing CA files and malformed pins.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("noted"); // the note names the key, the value and why
    QTest::newRow("proxy without a port") << QByteArray("socks proxy=10.0.0.5") << QStringLiteral("socks proxy=10.0.0.5 ignored: not host:port");
    QTest::newRow("port out of range") << QByteArray("socks proxy=h:70000") << QStringLiteral("socks proxy=h:70000 ignored");
    QTest::newRow("port with a sign") << QByteArray("http proxy=h:+80") << QStringLiteral("http proxy=h:+80 ignored");
    QTest::newRow("IPv6 without brackets") << QByteArray("http proxy=::1:3128") << QStringLiteral("http proxy=::1:3128 ignored");
    QTest::newRow("a URL for a proxy") << QByteArray("http proxy=http://h:3128") << QStringLiteral("http proxy=http://h:3128 ignored");
    QTest::newRow("SOCKS level 6") << QByteArray("socks proxy=h:1080\nsocks level=6") << QStringLiteral("socks level=6 ignored: only 4 and 5");
    QTest::newRow("tunnel of another scheme") << QByteArray("tunnel url=ftp://h/t") << QStringLiteral("tunnel url=ftp://h/t ignored");
    QTest::newRow("tunnel without a host") << QByteArray("tunnel url=/tunnel") << QStringLiteral("tunnel url=/tunnel ignored");
    QTest::newRow("tls=yes") << QByteArray("tls=yes") << QStringLiteral("tls=yes ignored: only 1 turns TLS on");
    QTest::newRow("missing CA file") << QByteArray("tls=1\ntls ca file=/no/such/ca.pem") << QStringLiteral("tls ca file=/no/such/ca.pem ignored");
    // "AAAA" decodes to 3 bytes, not the 32 a pin needs.
    QTest::newRow("pin of the wrong length") << QByteArray("tls=1\ntls pin=sha256/AAAA") << QStringLiteral("tls pin=sha256/AAAA ignored");
    // These are 64 characters, the length of a hex pin, but not hex. The note is matched only by
    // its start because the full value is long.
    QTest::newRow("pin that is not hex") << QByteArray("tls=1\ntls pin=") + QByteArray(64, 'g') << QStringLiteral("tls pin=gggg");
}

// Each row must give exactly one note, beginning with the file and section, and that note must
// contain the row's fragment.
void TestConnectionTransport::UnusableValuesIgnoredWithAReason()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, noted);
    const TRead r = Read(line + '\n');
    QCOMPARE(r.Notes.size(), 1);
    QVERIFY2(r.Notes[0].startsWith(QStringLiteral("Vesk.ini, [Connection] ")) && r.Notes[0].contains(noted),
             qPrintable(r.Notes[0]));
    // What was ignored is not half taken: its default stands.
    const TConnectionTransport& t = r.Transport;
    // The prefixes pick out only the two rows whose proxy itself is bad; the SOCKS level row
    // starts with a valid proxy, "socks proxy=h:1080", and is left out.
    if (line.startsWith("socks proxy=10") || line.startsWith("socks proxy=h:7"))
        QVERIFY(t.SocksHost.isEmpty() && t.SocksPort == 0);
    if (line.startsWith("http proxy"))
        QVERIFY(t.HttpProxyHost.isEmpty() && t.HttpProxyPort == 0);
    // A rejected level falls back to 5.
    if (line.contains("socks level"))
        QCOMPARE(t.SocksLevel, 5);
    if (line.startsWith("tunnel"))
        QVERIFY(t.TunnelUrl.isEmpty());
    if (line == "tls=yes")
        QVERIFY(!t.Tls);
    // Rejecting the CA file or a pin leaves "tls=1" in force: only the bad key is dropped.
    if (line.contains("ca file"))
        QVERIFY(t.Tls && t.TlsCaFile.isEmpty());
    if (line.contains("pin"))
        QVERIFY(t.Tls && t.TlsPins.isEmpty());
}

void TestConnectionTransport::OnlyOneWayIsTaken()
{
    // Two proxies: the HTTP proxy, which the tunnel would take first as well.
    TRead r = Read("socks proxy=s:1080\nhttp proxy=h:3128\nsocks user=x\n");
    QCOMPARE(r.Notes.size(), 1);
    QVERIFY2(r.Notes[0].contains(QStringLiteral("socks proxy=s:1080 ignored: http proxy is set too")), qPrintable(r.Notes[0]));
    // The SOCKS user is dropped together with the SOCKS proxy it belongs to.
    QVERIFY(r.Transport.SocksHost.isEmpty() && r.Transport.SocksUser.isEmpty());
    QCOMPARE(r.Transport.HttpProxyHost, QByteArray("h"));

    // The tunnel's URL says whether it uses TLS.
    r = Read("tunnel url=http://h/t\ntls=1\n");
    QCOMPARE(r.Notes.size(), 1);
    QVERIFY2(r.Notes[0].contains(QStringLiteral("tls=1 ignored: the tunnel url says")), qPrintable(r.Notes[0]));
    // TLS stays off because the tunnel's URL is "http".
    QVERIFY(!r.Transport.Tls);

    // The tunnel cannot go through SOCKS 4: said at once, and again by the status later.
    r = Read("tunnel url=http://h/t\nsocks proxy=s:1080\nsocks level=4\n");
    // This clash is reported without a key=value, and unlike the other rejections nothing is
    // dropped: level 4 is kept.
    QCOMPARE(r.Notes, QStringList{QStringLiteral("Vesk.ini, [Connection]: HTTP tunnel cannot go through a SOCKS 4 proxy; "
                                                 "use SOCKS 5 or an HTTP proxy")});
    QCOMPARE(r.Transport.SocksLevel, 4);
}

void TestConnectionTransport::PinsAsToolsWriteThem_data()
{
    // Accepted forms are an optional "sha256/" prefix in any case, followed by base64 or by hex in
    // either case. The bytes must be exactly 32 long: 20 bytes, one stray character or 63 hex
    // digits reject the whole pin.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("digest"); // empty: not a pin
    QTest::newRow("sha256/ and base64") << "sha256/" + PinA.toBase64() << PinA;
    QTest::newRow("SHA256/ in capitals") << "SHA256/" + PinA.toBase64() << PinA;
    QTest::newRow("base64 alone") << PinB.toBase64() << PinB;
    QTest::newRow("hex") << PinB.toHex() << PinB;
    QTest::newRow("hex in capitals") << PinB.toHex().toUpper() << PinB;
    QTest::newRow("a SHA-1 digest") << QByteArray(20, 'a').toBase64() << QByteArray();
    QTest::newRow("base64 with a stray character") << "sha256/" + PinA.toBase64().insert(5, '*') << QByteArray();
    QTest::newRow("63 hex digits") << PinB.toHex().left(63) << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestConnectionTransport::PinsAsToolsWriteThem()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, digest);
    // ParsePin gives an optional; the row's empty digest means no value is expected.
    const auto pin = ParsePin(text);
    QCOMPARE(pin.has_value(), !digest.isEmpty());
    if (pin)
        QCOMPARE(*pin, digest);
}

void TestConnectionTransport::ConversationToldTheWay()
{
    // SOCKS 5 with a user: the typed password goes with it; SOCKS 4 takes none.
    TTalkWithServer socks5, socks4, tunnel, connect;
    // With no level given, the level is 5. The user goes into SocksUserCode and the typed password
    // into SocksPassword.
    Read("socks proxy=p:1080\nsocks user=u\n").Transport.ApplyTo(socks5, "pw");
    QCOMPARE(socks5.SocksServer, QByteArray("p"));
    QCOMPARE(socks5.SocksPort, 1080);
    QCOMPARE(socks5.SocksLevel, 5);
    QCOMPARE(socks5.SocksUserCode, QByteArray("u"));
    QCOMPARE(socks5.SocksPassword, QByteArray("pw"));
    QVERIFY(!socks5.UseHttpTunnel && !socks5.ConnectThroughHttpProxy);
    // At level 4 the typed password is dropped, so SocksPassword stays empty.
    Read("socks proxy=p:1080\nsocks level=4\nsocks user=u\n").Transport.ApplyTo(socks4, "pw");
    QCOMPARE(socks4.SocksLevel, 4);
    QCOMPARE(socks4.SocksPassword, QByteArray());

    // An HTTP proxy carries the direct connection (CONNECT) unless there is a tunnel, which
    // then goes through it; the tunnel's uploads may take their time, not none.
    Read("http proxy=h:3128\nhttp proxy user=a\ntls=1\n").Transport.ApplyTo(connect, "pw");
    // The typed password reaches the HTTP proxy's password field in the CONNECT case too.
    QVERIFY(connect.ConnectThroughHttpProxy && connect.UseTls && !connect.UseHttpTunnel);
    QCOMPARE(connect.HttpProxyPassword, QByteArray("pw"));
    // The https tunnel sets no UseTls, since the URL's scheme decides that. TunnelTimeout takes
    // the class's upload limit where a direct conversation has 0, and the proxy host is still
    // passed so the tunnel goes through it.
    Read("http proxy=h:3128\ntunnel url=https://s/t\n").Transport.ApplyTo(tunnel, "");
    QVERIFY(tunnel.UseHttpTunnel && !tunnel.ConnectThroughHttpProxy && !tunnel.UseTls);
    QCOMPARE(tunnel.HttpTunnelUrl, QByteArray("https://s/t"));
    QCOMPARE(tunnel.TunnelTimeout, TConnectionTransport::TunnelUploadTimeoutMs);
    QCOMPARE(tunnel.HttpProxyHost, QByteArray("h"));
}

void TestConnectionTransport::ProxyPasswordAskedOnlyWhenAProxyUserIsSet()
{
    struct TCase {
        QByteArray Section;
        bool Asks;
    };
    // Only a proxy with a user asks for a password. A SOCKS 4 user does not, because SOCKS 4 takes
    // no password, and TLS alone never does.
    for (const TCase& c : {TCase{"socks proxy=p:1080\nsocks user=u\n", true}, TCase{"socks proxy=p:1080\n", false},
                           TCase{"socks proxy=p:1080\nsocks level=4\nsocks user=u\n", false},
                           TCase{"http proxy=h:3128\nhttp proxy user=a\n", true}, TCase{"http proxy=h:3128\n", false},
                           TCase{"tls=1\n", false}}) {
        const TConnectionTransport t = Read(c.Section).Transport;
        QCOMPARE(t.AsksProxyPassword(), c.Asks);
        // A fresh rig for each case gives each its own window and settings directory.
        TWindowRig rig("127.0.0.1:1", t);
        TMainForm& form = *rig.Form;
        QCOMPARE(form.ProxyPasswordEdit->isHidden(), !c.Asks);
        QCOMPARE(form.ProxyPasswordLabel->isHidden(), !c.Asks);
        // The field masks what is typed whether it is shown or hidden.
        QCOMPARE(form.ProxyPasswordEdit->echoMode(), QLineEdit::Password);
        // The health line has a second line for the transport; nothing overlaps it.
        QVERIFY(form.Label1->geometry().top() > form.FeedHealthLabel->geometry().top() +
                                                    form.FeedHealthLabel->fontMetrics().lineSpacing() * 2 - 2);
        // The password field sits below the login button, never over it.
        QVERIFY(form.ProxyPasswordEdit->geometry().top() >= form.LoginButton->geometry().bottom());
    }
}

// The password typed for the proxy opens it, end to end, and is never written anywhere.
void TestConnectionTransport::ProxyPasswordReachesTheProxyButNeverTheSettings()
{
    // Runs end to end against a demo server sending no alerts and a SOCKS 5 proxy that needs a
    // user name and password.
    TDemoServer server({"--no-alerts"});
    QVERIFY2(server.IsRunning(), server.Problem().constData());
    TDanteProxy proxy(TDanteProxy::Socks5UserName);
    VESK_START_PROXY(proxy);
    // The transport is filled in directly rather than read from Vesk.ini; the port is the proxy's
    // own.
    TConnectionTransport transport;
    transport.SocksHost = "127.0.0.1";
    transport.SocksPort = proxy.Port();
    transport.SocksUser = TDanteProxy::TestUserName;
    TWindowRig rig(server.Address().toLatin1(), transport);
    TMainForm& form = *rig.Form;
    QTest::keyClicks(form.UsernameEdit, "joe");
    QTest::keyClicks(form.PasswordEdit, "secret");
    // Without the proxy's password the proxy turns us away, and the status says what it needs.
    QTest::mouseClick(form.LoginButton, Qt::LeftButton);
    // Without the password the proxy refuses, the status says what it needs, and the server has
    // seen no connection.
    QTRY_COMPARE_WITH_TIMEOUT(form.StatusLabel->text(),
                              QStringLiteral("The SOCKS 5 proxy 127.0.0.1:%1 needs a password.").arg(proxy.Port()), 10000);
    QCOMPARE(server.OpenedCount(), 0);
    // A wrong one.
    QTest::keyClicks(form.ProxyPasswordEdit, "not it");
    // Return in the proxy password field starts a login just as the button does.
    QTest::keyClick(form.ProxyPasswordEdit, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(form.StatusLabel->text(),
                              QStringLiteral("The SOCKS 5 proxy 127.0.0.1:%1 did not accept the user name and password.")
                                  .arg(proxy.Port()),
                              10000);
    // The right one: one new connection, through the proxy.
    form.ProxyPasswordEdit->clear();
    QTest::keyClicks(form.ProxyPasswordEdit, QString::fromLatin1(TDanteProxy::TestPassword));
    QTest::mouseClick(form.LoginButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.StatusLabel->text(), QStringLiteral("Connected!"), 10000);
    // Exactly one login request reached the server: the refused attempts never got through the
    // proxy.
    QCOMPARE(server.RequestsWith("login").size(), 1);
    QTRY_VERIFY2(proxy.CarriedConnectionTo(server.ServerPort()), proxy.Log().constData());
    // Refreshes the health line so its second line, naming the way taken, can be checked against
    // the proxy's address.
    rig.Form->ShowFeedHealth();
    QVERIFY2(form.FeedHealthLabel->text().endsWith(QStringLiteral("\nvia SOCKS 5 proxy 127.0.0.1:%1").arg(proxy.Port())),
             qPrintable(form.FeedHealthLabel->text()));

    // The settings file is read after the window is gone. It holds the user name but neither the
    // wrong nor the right proxy password.
    const QByteArray saved = rig.SavedSettings();
    QVERIFY(saved.contains("User=joe"));
    QVERIFY2(!saved.contains(TDanteProxy::TestPassword) && !saved.contains("not it"), saved.constData());
}

// The test needs widgets, so it runs under a full GUI application.
QTEST_MAIN(TestConnectionTransport)
#include "tst_connectiontransport.moc"
