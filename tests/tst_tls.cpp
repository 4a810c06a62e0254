// labels: connection tls
// TLS on the main connection, as Vesk.ini turns it on, against real parts: the demo server
// speaking TLS itself and stunnel in front of the plain demo server, with certificates made
// by openssl when the suite starts. What must connect connects and streams alerts; what must
// not (a certificate nobody vouches for, another host's, a key that is not the pinned one)
// never sends a byte of the login, says why in the status and on the feed, and is retried at
// the tick's pace, no faster.

#include "Olvarra/feed/ConnectionTransport.h"
#include "Olvarra/feed/MainConnectionUnit.h"
#include "Platform/AsyncSocket.h"
#include "Platform/Clock.h"
#include "Shared/SocketServerConnections.h"
#include "support/DemoServer.h"
#include "support/ProxyFixtures.h"
#include "support/TestCertificates.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

const QString Untrusted = QStringLiteral("The server's certificate is not trusted: ");

void Settle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The main connection with its own timer stopped: the test runs the ticks, on the manual
// clock.
struct TTlsRig {
    TTlsRig(const QByteArray& address, const TConnectionTransport& transport)
    {
        Connection = std::make_unique<TMainConnection>(address, nullptr, transport);
        Connection->GetTimer()->stop();
        Connection->AddCategory("quickstrike");
        Connection->AddAlertListener([this](const QByteArray& body) { Alerts.append(body); });
    }
    void Login()
    {
        Connection->SetUserName("joe");
        Connection->SetPassword("secret");
    }
    void Tick()
    {
        Clock.Advance(500);
        Connection->Tick();
        Settle();
    }
    QString Status() const { return Connection->GetStatus(); }
    bool Ended() const { return Connection->GetServer() && Connection->GetServer()->GetState() == TTalkWithServer::Closed; }

    TManualClock Clock;
    TScopedClock Scoped{&Clock};
    std::unique_ptr<TMainConnection> Connection;
    QList<QByteArray> Alerts;
};

TConnectionTransport TlsTo(const TTestCertificates& certs, bool withCa, const QList<QByteArray>& pins = {})
{
    TConnectionTransport t;
    t.Tls = true;
    if (withCa)
        t.TlsCaFile = certs.Path(QStringLiteral("ca.pem"));
    t.TlsPins = pins;
    return t;
}

} // namespace

class TestTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void LogsInAndStreamsAlertsOverTls_data();
    void LogsInAndStreamsAlertsOverTls();
    void RefusedCertificatesNeverCarryTheLogin_data();
    void RefusedCertificatesNeverCarryTheLogin();
    void TunnelOverHttps_data();
    void TunnelOverHttps();
    void ProxyBytesBeforeTheHandshakeAreRefused_data();
    void ProxyBytesBeforeTheHandshakeAreRefused();
    void CaFileWithoutACertificateSaysSo_data();
    void CaFileWithoutACertificateSaysSo();

private:
    TTestCertificates Certs;
};

void TestTls::initTestCase()
{
    if (!TAsyncSocket::TlsAvailable())
        QFAIL("Qt finds no TLS backend here (the OpenSSL library, libssl3, see scripts/setup)");
    VESK_MAKE_CERTIFICATES(Certs);
}

void TestTls::LogsInAndStreamsAlertsOverTls_data()
{
    QTest::addColumn<bool>("terminator"); // stunnel in front of the plain server
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("pinned");
    QTest::newRow("the demo server's own TLS, by name") << false << QByteArray("localhost") << false;
    QTest::newRow("the demo server's own TLS, by address, key pinned") << false << QByteArray("127.0.0.1") << true;
    QTest::newRow("stunnel in front of the plain demo server") << true << QByteArray("localhost") << false;
}

void TestTls::LogsInAndStreamsAlertsOverTls()
{
    QFETCH(bool, terminator);
    QFETCH(QByteArray, host);
    QFETCH(bool, pinned);
    QStringList arguments = {QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--rate"), QStringLiteral("50")};
    if (!terminator)
        arguments += Certs.ServerArguments();
    TDemoServer server(arguments);
    QVERIFY2(server.IsRunning(), server.Problem().constData());
    quint16 port = server.ServerPort();
    TStunnel stunnel;
    if (terminator) {
        if (!stunnel.Start(server.ServerPort(), Certs.Path(QStringLiteral("server.pem")), Certs.Path(QStringLiteral("server.key")))) {
            if (stunnel.ShouldSkip())
                QSKIP(qPrintable(stunnel.Why()));
            QFAIL(qPrintable(stunnel.Why()));
        }
        port = stunnel.Port();
    }
    // A wrong pin beside the right one: any of them may match.
    const QList<QByteArray> pins =
        pinned ? QList<QByteArray>{Certs.Pin(QStringLiteral("other.pem")), Certs.Pin(QStringLiteral("server.pem"))}
               : QList<QByteArray>{};
    TTlsRig rig(host + ':' + QByteArray::number(port), TlsTo(Certs, true, pins));
    rig.Login();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QStringLiteral("Connected!"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Alerts.size() >= 3, 10000);
    QVERIFY(rig.Alerts[0].startsWith("quickstrike\r\n"));
    const auto logins = server.RequestsWith("login");
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins[0].Value("username"), QByteArray("joe"));
    // The feed-health line names what carries the feed.
    const QString transport = rig.Connection->GetFeedHealth().Transport;
    QVERIFY2(transport == QStringLiteral("TLS 1.3") || transport == QStringLiteral("TLS 1.2"), qPrintable(transport));
    QVERIFY(FeedHealthText(rig.Connection->GetFeedHealth()).endsWith(u'\n' + transport));
    QVERIFY(!rig.Connection->GetFeedState().Stale);
    if (terminator)
        QTRY_VERIFY2(stunnel.Log().contains("accepted connection"), stunnel.Log().constData());
}

void TestTls::RefusedCertificatesNeverCarryTheLogin_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<QByteArray>("pin"); // of this certificate; empty: none
    QTest::addColumn<QString>("why");
    QTest::newRow("self-signed") << QStringLiteral("selfsigned.pem") << QByteArray("localhost") << true << QByteArray()
                                 << QStringLiteral("self-signed");
    QTest::newRow("self-signed, its key pinned: the pin adds to the checks, it replaces none")
        << QStringLiteral("selfsigned.pem") << QByteArray("localhost") << true << QByteArray("selfsigned.pem")
        << QStringLiteral("self-signed");
    QTest::newRow("signed by an authority nobody told us of")
        << QStringLiteral("server.pem") << QByteArray("localhost") << false << QByteArray() << QStringLiteral("issuer");
    QTest::newRow("another host's certificate") << QStringLiteral("wronghost.pem") << QByteArray("localhost") << true
                                                << QByteArray() << QStringLiteral("host name");
    QTest::newRow("the pinned key is another") << QStringLiteral("server.pem") << QByteArray("localhost") << true
                                               << QByteArray("other.pem") << QStringLiteral("not the pinned one");
}

void TestTls::RefusedCertificatesNeverCarryTheLogin()
{
    QFETCH(QString, certificate);
    QFETCH(QByteArray, host);
    QFETCH(bool, withCa);
    QFETCH(QByteArray, pin);
    QFETCH(QString, why);
    TDemoServer server(QStringList{QStringLiteral("--no-alerts")} + Certs.ServerArguments(certificate));
    QVERIFY2(server.IsRunning(), server.Problem().constData());
    const QList<QByteArray> pins = pin.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{Certs.Pin(QString::fromLatin1(pin))};
    TTlsRig rig(host + ':' + QByteArray::number(server.ServerPort()), TlsTo(Certs, withCa, pins));
    rig.Login();
    QTRY_VERIFY2_WITH_TIMEOUT(rig.Ended(), qPrintable(rig.Status()), 10000);
    Settle();
    QVERIFY2(rig.Status().startsWith(Untrusted) && rig.Status().contains(why, Qt::CaseInsensitive), qPrintable(rig.Status()));
    qInfo("%s", qPrintable(rig.Status()));
    // The alert windows say so on their data, with the same words.
    const TFeedState& feed = rig.Connection->GetFeedState();
    QVERIFY(feed.Stale);
    QCOMPARE(feed.Reason, frCannotConnect);
    QCOMPARE(feed.Detail, rig.Status());
    QVERIFY(StaleMarkText(feed).endsWith(rig.Status()));

    // Retried on every tick, as a refused connection is, and no faster; the reason stays.
    constexpr int Ticks = 6;
    for (int i = 0; i < Ticks; ++i) {
        rig.Tick();
        QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), 10000);
    }
    Settle();
    const int attempts = rig.Connection->GetFeedHealth().ReconnectsToday;
    QVERIFY2(attempts >= Ticks - 1 && attempts <= Ticks, qPrintable(QString::number(attempts)));
    QVERIFY(rig.Status().startsWith(Untrusted));
    QCOMPARE(rig.Connection->GetFeedState().Reason, frCannotConnect);
    // Not one conversation reached the server: the login never left the client.
    QCOMPARE(server.OpenedCount(), 0);
    QVERIFY(server.Requests().isEmpty());

    // Login again (a new start) clears the reason until the attempt fails anew.
    rig.Connection->Reset();
    QCOMPARE(rig.Status(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(rig.Status().startsWith(Untrusted), 10000);
}

void TestTls::TunnelOverHttps_data()
{
    QTest::addColumn<QByteArray>("pin");     // of this certificate; empty: none
    QTest::addColumn<bool>("works");
    QTest::newRow("verified") << QByteArray() << true;
    QTest::newRow("verified and pinned") << QByteArray("server.pem") << true;
    QTest::newRow("the pinned key is another") << QByteArray("other.pem") << false;
}

void TestTls::TunnelOverHttps()
{
    QFETCH(QByteArray, pin);
    QFETCH(bool, works);
    TDemoServer server(QStringList{QStringLiteral("--seed"), QStringLiteral("4"), QStringLiteral("--rate"), QStringLiteral("50")} +
                       Certs.ServerArguments());
    QVERIFY2(server.IsRunning(), server.Problem().constData());
    TConnectionTransport transport;
    transport.TunnelUrl = "https://localhost:" + QByteArray::number(server.ServerPort()) + "/tunnel";
    transport.TlsCaFile = Certs.Path(QStringLiteral("ca.pem"));
    if (!pin.isEmpty())
        transport.TlsPins = {Certs.Pin(QString::fromLatin1(pin))};
    TTlsRig rig("unused:1", transport);
    rig.Login();
    if (works) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QStringLiteral("Connected!"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.Alerts.size() >= 2, 10000);
        QCOMPARE(server.RequestsWith("login").size(), 1);
        // The uploads went over TLS too, to where the GET went.
        QVERIFY(!server.Posts().isEmpty());
        const QString transportText = rig.Connection->GetFeedHealth().Transport;
        QVERIFY2(transportText.startsWith(QStringLiteral("HTTP tunnel over TLS 1.")), qPrintable(transportText));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), 10000);
    Settle();
    QVERIFY2(rig.Status().startsWith(Untrusted) && rig.Status().contains(QStringLiteral("not the pinned one")),
             qPrintable(rig.Status()));
    QCOMPARE(rig.Connection->GetFeedState().Reason, frCannotConnect);
    // The GET was never written: the server opened no tunnel.
    QTest::qWait(200);
    QCOMPARE(server.OpenedCount(), 0);
}

// A proxy that answers and then sends bytes of its own before the server's TLS handshake: had
// they been taken for the session, they would have reached the conversation unchecked.
void TestTls::ProxyBytesBeforeTheHandshakeAreRefused_data()
{
    QTest::addColumn<QByteArray>("level"); // SOCKS level, or empty for an HTTP proxy
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("SOCKS 4") << QByteArray("4") << QByteArray("\x00\x5a\x00\x00\x00\x00\x00\x00INJECTED", 16);
    QTest::newRow("HTTP CONNECT") << QByteArray() << QByteArray("HTTP/1.1 200 Connection established\r\n\r\nINJECTED");
}

void TestTls::ProxyBytesBeforeTheHandshakeAreRefused()
{
    QFETCH(QByteArray, level);
    QFETCH(QByteArray, answer);
    QTcpServer proxy;
    QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
    QByteArray request;
    QTcpSocket* peer = nullptr;
    connect(&proxy, &QTcpServer::newConnection, this, [&] {
        peer = proxy.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, this, [&] {
            request += peer->readAll();
            if ((level == "4" && request.size() >= 9) || request.contains("\r\n\r\n"))
                peer->write(answer);
        });
    });
    TSocketServerConnection connection("127.0.0.1", "9339");
    if (!level.isEmpty()) {
        connection.SocksServer = "127.0.0.1";
        connection.SocksPort = QByteArray::number(proxy.serverPort());
        connection.SocksLevel = level;
    } else {
        connection.HttpProxyHost = "127.0.0.1";
        connection.HttpProxyPort = proxy.serverPort();
        connection.ConnectThroughHttpProxy = true;
    }
    connection.UseTls = true;
    connection.TlsCaFile = Certs.Path(QStringLiteral("ca.pem"));
    int connected = 0, closed = 0;
    connection.OnSessionConnected = [&](TGenericServerConnection*) { ++connected; };
    connection.OnSessionClosed = [&](TGenericServerConnection*) { ++closed; };
    QVERIFY(connection.Connect());
    QTRY_COMPARE_WITH_TIMEOUT(closed, 1, 10000);
    QCOMPARE(connected, 0);
    QVERIFY2(connection.FailureText.contains("sent bytes of its own before the TLS handshake"),
             connection.FailureText.constData());
    QVERIFY(connection.Receive().isEmpty());
}

void TestTls::CaFileWithoutACertificateSaysSo_data()
{
    QTest::addColumn<bool>("tunnel");
    QTest::newRow("direct") << false;
    QTest::newRow("tunnel over https") << true;
}

// A CA file that holds no certificate (a key, an empty file) cannot make any server trusted:
// the status says what is wrong with it rather than nothing at all.
void TestTls::CaFileWithoutACertificateSaysSo()
{
    QFETCH(bool, tunnel);
    TConnectionTransport t;
    // The server's key, not its certificate: a slip easily made.
    t.TlsCaFile = Certs.Path(QStringLiteral("server.key"));
    if (tunnel)
        t.TunnelUrl = "https://localhost:1/tunnel";
    else
        t.Tls = true;
    TTlsRig rig("localhost:1", t);
    rig.Login();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), 10000);
    Settle();
    QVERIFY2(rig.Status().contains(QStringLiteral("no certificate in the CA file ")) ||
                 rig.Status().contains(QStringLiteral("No certificate in the CA file ")),
             qPrintable(rig.Status()));
    QCOMPARE(rig.Connection->GetFeedState().Reason, frCannotConnect);
}

QTEST_MAIN(TestTls)
#include "tst_tls.moc"
