// labels: connection proxy
// The same login-and-ping round trip against the demo server, directly and through a real
// SOCKS proxy (dante) in each mode, checking that the proxy really carried it; and the ways a
// proxy can turn us away. Then the main connection as Vesk.ini sets it up, through each kind
// of proxy and the tunnel (dante, tinyproxy), and what its status says when a way fails.

#include "Olvarra/feed/ConnectionTransport.h"
#include "Olvarra/feed/MainConnectionUnit.h"
#include "Platform/Clock.h"
#include "Shared/TalkWithServer.h"
#include "support/DemoServer.h"
#include "support/ProxyFixtures.h"
#include "support/RefusingPort.h"
#include "support/TestCertificates.h"

#include <QTest>
#include <QTimer>

namespace {

// Each list collects one (success, body) pair per callback call, so a size of 1 shows the callback
// ran exactly once; Connected counts OnConnected calls, which is 1 on a good round trip and 0 when
// a proxy refuses us.
struct TRoundTrip {
    QList<QPair<bool, QByteArray>> Login;
    QList<QPair<bool, QByteArray>> Ping;
    int Connected = 0;
};

// Logs in and pings; the caller waits for the answers.
void StartRoundTrip(TTalkWithServer& talk, TRoundTrip& trip)
{
    // The lambdas hold trip by reference. Callers declare trip before talk, and locals are
    // destroyed in reverse order, so trip outlives every callback talk can still make.
    talk.OnConnected = [&trip] { ++trip.Connected; };
    talk.SendMessage(MakeMessage({"command", "login", "username", "x", "password", "y", "session_id", ""}), true,
                     [&trip](bool success, const QByteArray& body, const TMessageToServer&) {
                         trip.Login.append({success, body});
                     });
    talk.SendMessage(MakeMessage({"command", "ping", "response", '1'}), false,
                     [&trip](bool success, const QByteArray& body, const TMessageToServer&) {
                         trip.Ping.append({success, body});
                     });
    // Both messages are queued before Connect is called. The answers come in later, which is why
    // the tests poll with QTRY macros.
    talk.Connect();
}

// Only the proxy address and SOCKS level are set here; the callers set SocksUserCode and
// SocksPassword themselves when the mode needs them.
void UseProxy(TTalkWithServer& talk, const TDanteProxy& proxy)
{
    talk.SocksServer = "127.0.0.1";
    talk.SocksPort = proxy.Port();
    talk.SocksLevel = proxy.Level().toInt();
}

// The proxies a case of the main connection needs, started on demand.
enum TWayProxy { NoProxy, Socks5, Socks5User, Socks4, Http, HttpUser };

// On failure, why and skip are filled and false is returned, and the caller then skips or fails
// the test. NoProxy leaves t untouched. The proxy is owned through the caller's unique_ptr, so it
// lives as long as the test. Only the user name goes into t; the matching password is passed later
// through TWayRig::Login.
bool StartWayProxy(TWayProxy kind, std::unique_ptr<TDanteProxy>& dante, std::unique_ptr<TTinyProxy>& tiny,
                   TConnectionTransport& t, QString& why, bool& skip)
{
    if (kind == NoProxy)
        return true;
    if (kind == Http || kind == HttpUser) {
        tiny = std::make_unique<TTinyProxy>();
        // HttpUser makes tinyproxy demand "ann" with "ann-pw-5", the same password
        // mainConnectionEachWayFromVeskIni hands to Login.
        if (!(kind == HttpUser ? tiny->Start("ann", "ann-pw-5") : tiny->Start())) {
            why = tiny->Why();
            skip = tiny->ShouldSkip();
            return false;
        }
        t.HttpProxyHost = "127.0.0.1";
        t.HttpProxyPort = tiny->Port();
        if (kind == HttpUser)
            t.HttpProxyUser = "ann";
        return true;
    }
    // By now only Socks5, Socks5User and Socks4 remain, because NoProxy and the HTTP kinds
    // returned earlier.
    dante = std::make_unique<TDanteProxy>(kind == Socks4 ? TDanteProxy::Socks4
                                          : kind == Socks5User ? TDanteProxy::Socks5UserName
                                                               : TDanteProxy::Socks5NoAuth);
    if (!dante->Start()) {
        why = dante->Why();
        skip = dante->ShouldSkip();
        return false;
    }
    t.SocksHost = "127.0.0.1";
    t.SocksPort = dante->Port();
    // Level 4 is used only for Socks4; both SOCKS 5 kinds get 5.
    t.SocksLevel = kind == Socks4 ? 4 : 5;
    if (kind == Socks5User)
        t.SocksUser = TDanteProxy::TestUserName;
    return true;
}

// The main connection on the manual clock, its own timer stopped.
struct TWayRig {
    // Members are initialised in declaration order before this body runs, so Clock and Scoped
    // already exist when the connection is built. Destruction runs in reverse, so Connection goes
    // first.
    TWayRig(const QByteArray& address, const TConnectionTransport& transport)
    {
        Connection = std::make_unique<TMainConnection>(address, nullptr, transport);
        Connection->GetTimer()->stop();
    }
    // The default empty proxy password is what the "needs a password" cases in waysThatFailSayWhy
    // rely on.
    void Login(const QByteArray& proxyPassword = {})
    {
        Connection->SetProxyPassword(proxyPassword);
        Connection->SetUserName("joe");
        Connection->SetPassword("secret");
    }
    // This stays false while GetServer() returns null, and becomes true only once that server
    // reaches Closed.
    bool Ended() const { return Connection->GetServer() && Connection->GetServer()->GetState() == TTalkWithServer::Closed; }
    TManualClock Clock;
    TScopedClock Scoped{&Clock};
    std::unique_ptr<TMainConnection> Connection;
};

} // namespace

class TstProxies : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loginAndPingRoundTrip_data();
    void loginAndPingRoundTrip();
    void proxyTurnsUsAway_data();
    void proxyTurnsUsAway();
    void mainConnectionEachWayFromVeskIni_data();
    void mainConnectionEachWayFromVeskIni();
    void waysThatFailSayWhy_data();
    void waysThatFailSayWhy();
};

void TstProxies::loginAndPingRoundTrip_data()
{
    // Any other value is a TDanteProxy::TMode cast to int.
    QTest::addColumn<int>("mode"); // -1: direct
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("direct") << -1 << QByteArray("127.0.0.1");
    QTest::newRow("SOCKS 5") << int(TDanteProxy::Socks5NoAuth) << QByteArray("127.0.0.1");
    // The "localhost" rows check name handling: SOCKS 5 passes the name to the proxy, while SOCKS
    // 4 needs it turned into an address on our side first.
    QTest::newRow("SOCKS 5, name looked up by the proxy") << int(TDanteProxy::Socks5NoAuth) << QByteArray("localhost");
    QTest::newRow("SOCKS 5 with user name") << int(TDanteProxy::Socks5UserName) << QByteArray("127.0.0.1");
    QTest::newRow("SOCKS 4") << int(TDanteProxy::Socks4) << QByteArray("127.0.0.1");
    QTest::newRow("SOCKS 4, name looked up here") << int(TDanteProxy::Socks4) << QByteArray("localhost");
}

void TstProxies::loginAndPingRoundTrip()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, host);
    TDemoServer server;
    QVERIFY2(server.IsRunning(), server.Problem().constData());
    std::unique_ptr<TDanteProxy> proxy;
    if (mode >= 0) {
        proxy = std::make_unique<TDanteProxy>(TDanteProxy::TMode(mode));
        VESK_START_PROXY(*proxy);
    }

    TRoundTrip trip;
    TTalkWithServer talk;
    // For example, host "localhost" and server port 40123 give "localhost:40123".
    talk.ServerAddress = host + ':' + QByteArray::number(server.ServerPort());
    if (proxy) {
        UseProxy(talk, *proxy);
        // A user-name proxy accepts us only with the fixture's test credentials.
        if (proxy->GetMode() == TDanteProxy::Socks5UserName) {
            talk.SocksUserCode = TDanteProxy::TestUserName;
            talk.SocksPassword = TDanteProxy::TestPassword;
        }
    }
    StartRoundTrip(talk, trip);

    // The ping answer comes last, so once it is in, the login answer and the connect count can be
    // checked directly. If the ping failed, the disconnect reason becomes the failure message.
    QTRY_COMPARE_WITH_TIMEOUT(trip.Ping.size(), 1, 10000);
    QVERIFY2(trip.Ping[0].first, talk.GetDisconnectReason().constData());
    QCOMPARE(trip.Connected, 1);
    QCOMPARE(trip.Login.size(), 1);
    QVERIFY2(trip.Login[0].second.startsWith("SESSION ID\r\n"), trip.Login[0].second.constData());
    QCOMPARE(server.RequestsWith("login").size(), 1);
    // This is retried until the proxy's log shows it opened the server's port, and the whole log
    // is printed if it never does.
    if (proxy) {
        // The server was reached from the proxy, not from us.
        QTRY_VERIFY2(proxy->CarriedConnectionTo(server.ServerPort()), proxy->Log().constData());
    }
}

void TstProxies::proxyTurnsUsAway_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("userCode");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("reason");
    // A rejected password and missing credentials both end with the same generic reason; only name
    // lookups get their own reason.
    QTest::newRow("wrong password") << int(TDanteProxy::Socks5UserName) << QByteArray("127.0.0.1")
                                    << TDanteProxy::TestUserName << QByteArray("not it")
                                    << QByteArray("Error in server connection.");
    QTest::newRow("no credentials") << int(TDanteProxy::Socks5UserName) << QByteArray("127.0.0.1") << QByteArray()
                                    << QByteArray() << QByteArray("Error in server connection.");
    // Names under .invalid never resolve, so the lookup fails whether it runs here (SOCKS 4) or in
    // the proxy (SOCKS 5).
    QTest::newRow("SOCKS 4, unknown name") << int(TDanteProxy::Socks4) << QByteArray("no-such-host.invalid")
                                           << QByteArray() << QByteArray() << QByteArray("DNS error");
    QTest::newRow("SOCKS 5, name unknown to the proxy") << int(TDanteProxy::Socks5NoAuth)
                                                        << QByteArray("no-such-host.invalid") << QByteArray()
                                                        << QByteArray() << QByteArray("DNS error");
}

void TstProxies::proxyTurnsUsAway()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, userCode);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, reason);
    TDemoServer server;
    QVERIFY2(server.IsRunning(), server.Problem().constData());
    TDanteProxy proxy{TDanteProxy::TMode(mode)};
    VESK_START_PROXY(proxy);

    TRoundTrip trip;
    TTalkWithServer talk;
    talk.ServerAddress = host + ':' + QByteArray::number(server.ServerPort());
    UseProxy(talk, proxy);
    talk.SocksUserCode = userCode;
    talk.SocksPassword = password;
    StartRoundTrip(talk, trip);

    // The proxy handshake fails before OnConnected, so Connected stays 0. OpenedCount of 0 shows
    // nothing reached the server.
    QTRY_COMPARE_WITH_TIMEOUT(talk.GetState(), TTalkWithServer::Closed, 10000);
    QCOMPARE(trip.Connected, 0);
    QCOMPARE(talk.GetDisconnectReason(), reason);
    // Every waiting callback still got its one answer.
    QCOMPARE(trip.Login.size(), 1);
    QCOMPARE(trip.Ping.size(), 1);
    QVERIFY(!trip.Ping[0].first);
    QCOMPARE(server.OpenedCount(), 0);
}

void TstProxies::mainConnectionEachWayFromVeskIni_data()
{
    QTest::addColumn<int>("proxy");
    QTest::addColumn<int>("way"); // 0 direct, 1 TLS, 2 tunnel, 3 tunnel over https
    QTest::addColumn<QString>("transport"); // as the feed-health line names it; %1 the proxy's port
    // The expected transport strings keep %1 for the proxy's port, which is known only once the
    // proxy has started.
    QTest::newRow("SOCKS 5") << int(Socks5) << 0 << QStringLiteral("via SOCKS 5 proxy 127.0.0.1:%1");
    QTest::newRow("SOCKS 5 with user name and password") << int(Socks5User) << 0 << QStringLiteral("via SOCKS 5 proxy 127.0.0.1:%1");
    QTest::newRow("SOCKS 4") << int(Socks4) << 0 << QStringLiteral("via SOCKS 4 proxy 127.0.0.1:%1");
    QTest::newRow("HTTP proxy (CONNECT)") << int(Http) << 0 << QStringLiteral("via HTTP proxy 127.0.0.1:%1");
    QTest::newRow("HTTP proxy with user name and password") << int(HttpUser) << 0 << QStringLiteral("via HTTP proxy 127.0.0.1:%1");
    // These rows expect the health line to name the negotiated TLS 1.3 before the proxy part.
    QTest::newRow("TLS through SOCKS 5") << int(Socks5) << 1 << QStringLiteral("TLS 1.3 via SOCKS 5 proxy 127.0.0.1:%1");
    QTest::newRow("TLS through SOCKS 4") << int(Socks4) << 1 << QStringLiteral("TLS 1.3 via SOCKS 4 proxy 127.0.0.1:%1");
    QTest::newRow("TLS through an HTTP proxy") << int(Http) << 1 << QStringLiteral("TLS 1.3 via HTTP proxy 127.0.0.1:%1");
    // With no proxy the expected string has no %1 and is compared as written.
    QTest::newRow("tunnel") << int(NoProxy) << 2 << QStringLiteral("HTTP tunnel");
    QTest::newRow("tunnel through an HTTP proxy") << int(Http) << 2 << QStringLiteral("HTTP tunnel via HTTP proxy 127.0.0.1:%1");
    QTest::newRow("tunnel through SOCKS 5") << int(Socks5) << 2 << QStringLiteral("HTTP tunnel via SOCKS 5 proxy 127.0.0.1:%1");
    QTest::newRow("tunnel over https through an HTTP proxy")
        << int(HttpUser) << 3 << QStringLiteral("HTTP tunnel over TLS 1.3 via HTTP proxy 127.0.0.1:%1");
}

void TstProxies::mainConnectionEachWayFromVeskIni()
{
    QFETCH(int, proxy);
    QFETCH(int, way);
    QFETCH(QString, transport);
    TTestCertificates certs;
    QStringList serverArguments = {QStringLiteral("--seed"), QStringLiteral("2"), QStringLiteral("--log-passwords")};
    // Certificates are made, and their server arguments passed, only for the two ways that speak
    // TLS to the server.
    if (way == 1 || way == 3) {
        VESK_MAKE_CERTIFICATES(certs);
        serverArguments += certs.ServerArguments();
    }
    TDemoServer server(serverArguments);
    QVERIFY2(server.IsRunning(), server.Problem().constData());
    TConnectionTransport t;
    std::unique_ptr<TDanteProxy> dante;
    std::unique_ptr<TTinyProxy> tiny;
    QString why;
    bool skip = false;
    if (!StartWayProxy(TWayProxy(proxy), dante, tiny, t, why, skip)) {
        if (skip)
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    const QByteArray port = QByteArray::number(server.ServerPort());
    // By name where the proxy looks names up; SOCKS 4 carries addresses, which we look up.
    const QByteArray host = "localhost";
    // Way 0 adds nothing, so only the proxy settings from StartWayProxy shape the route. Way 3
    // sets the CA file and an https tunnel URL but does not set Tls.
    if (way == 1) {
        t.Tls = true;
        t.TlsCaFile = certs.Path(QStringLiteral("ca.pem"));
    } else if (way == 2) {
        t.TunnelUrl = "http://" + host + ':' + port + "/tunnel";
    } else if (way == 3) {
        t.TunnelUrl = "https://" + host + ':' + port + "/tunnel";
        t.TlsCaFile = certs.Path(QStringLiteral("ca.pem"));
    }
    // This must match what StartWayProxy configured: the dante test password for Socks5User,
    // "ann-pw-5" for HttpUser, and empty otherwise.
    const QByteArray password = proxy == Socks5User ? TDanteProxy::TestPassword : proxy == HttpUser ? "ann-pw-5" : "";
    TWayRig rig(host + ':' + port, t);
    rig.Login(password);
    QTRY_COMPARE_WITH_TIMEOUT(rig.Connection->GetStatus(), QStringLiteral("Connected!"), 15000);
    const auto logins = server.RequestsWith("login");
    QCOMPARE(logins.size(), 1);
    // The server was started with --log-passwords, which lets the test read the password out of
    // the login request.
    QCOMPARE(logins[0].Value("password"), QByteArray("secret"));
    const quint16 proxyPort = dante ? dante->Port() : tiny ? tiny->Port() : 0;
    const QString health = rig.Connection->GetFeedHealth().Transport;
    QCOMPARE(health, transport.contains(QStringLiteral("%1")) ? transport.arg(proxyPort) : transport);
    if (dante)
        QTRY_VERIFY2(dante->CarriedConnectionTo(server.ServerPort()), dante->Log().constData());
    if (tiny)
        QTRY_VERIFY2(tiny->Log().contains(way == 2 ? QByteArray("GET http://") : QByteArray("CONNECT")), tiny->Log().constData());
}

void TstProxies::waysThatFailSayWhy_data()
{
    QTest::addColumn<int>("proxy");
    QTest::addColumn<QByteArray>("tunnelPath"); // empty: the direct connection
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("status");         // %1: the proxy's port, %2: the refusing port
    // Besides real tunnel paths, this column holds the markers "user-proxy", "socks-refused",
    // "http-refused" and "refused", which pick the set-up steps below.
    QTest::newRow("SOCKS 5 wants a password") << int(Socks5User) << QByteArray() << QByteArray()
                                              << QStringLiteral("The SOCKS 5 proxy 127.0.0.1:%1 needs a password.");
    // Here StartWayProxy starts a no-auth dante first; the "user-proxy" branch then swaps in a
    // user-name dante.
    QTest::newRow("SOCKS 5 wants a user") << int(Socks5) << QByteArray("user-proxy") << QByteArray()
                                          << QStringLiteral("The SOCKS 5 proxy 127.0.0.1:%1 needs a user name and password.");
    QTest::newRow("HTTP proxy wants a password") << int(HttpUser) << QByteArray() << QByteArray()
                                                 << QStringLiteral("The HTTP proxy 127.0.0.1:%1 needs a password.");
    QTest::newRow("HTTP proxy does not take the password") << int(HttpUser) << QByteArray() << QByteArray("wrong")
                                                           << QStringLiteral("The HTTP proxy 127.0.0.1:%1 did not accept the user name and password.");
    QTest::newRow("tunnel, HTTP proxy wants a password") << int(HttpUser) << QByteArray("/tunnel") << QByteArray()
                                                         << QStringLiteral("The HTTP proxy 127.0.0.1:%1 needs a password.");
    // These rows point the proxy at the refusing port, so the status uses %2. Only its start is
    // compared, because text follows the colon.
    QTest::newRow("nothing listens where the SOCKS proxy should be") << int(NoProxy) << QByteArray("socks-refused") << QByteArray()
                                                                     << QStringLiteral("The SOCKS 5 proxy 127.0.0.1:%2 refused the connection: ");
    QTest::newRow("nothing listens where the HTTP proxy should be") << int(NoProxy) << QByteArray("http-refused") << QByteArray()
                                                                    << QStringLiteral("The HTTP proxy 127.0.0.1:%2 refused the connection: ");
    QTest::newRow("tunnel through SOCKS 4") << int(Socks4) << QByteArray("/tunnel") << QByteArray()
                                            << QStringLiteral("HTTP tunnel cannot go through a SOCKS 4 proxy; use SOCKS 5 or an HTTP proxy");
    // Without a proxy the tunnel URL itself points at the refusing port.
    QTest::newRow("tunnel to a port where nothing listens") << int(NoProxy) << QByteArray("refused") << QByteArray()
                                                            << QStringLiteral("The HTTP tunnel failed: Connection refused");
}

void TstProxies::waysThatFailSayWhy()
{
    QFETCH(int, proxy);
    QFETCH(QByteArray, tunnelPath);
    QFETCH(QByteArray, password);
    QFETCH(QString, status);
    TDemoServer server({"--no-alerts"});
    QVERIFY2(server.IsRunning(), server.Problem().constData());
    TRefusingPort refusing;
    TConnectionTransport t;
    std::unique_ptr<TDanteProxy> dante;
    std::unique_ptr<TTinyProxy> tiny;
    QString why;
    bool skip = false;
    if (!StartWayProxy(TWayProxy(proxy), dante, tiny, t, why, skip)) {
        if (skip)
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    // Replacing the unique_ptr destroys the first dante. The host and SOCKS level 5 it set stay in
    // t, so only the port needs changing.
    if (tunnelPath == "user-proxy") {
        // dante with user names, but Vesk.ini names no user.
        dante = std::make_unique<TDanteProxy>(TDanteProxy::Socks5UserName);
        VESK_START_PROXY(*dante);
        t.SocksPort = dante->Port();
    } else if (tunnelPath == "socks-refused") {
        t.SocksHost = "127.0.0.1";
        t.SocksPort = refusing.Port;
    } else if (tunnelPath == "http-refused") {
        t.HttpProxyHost = "127.0.0.1";
        t.HttpProxyPort = refusing.Port;
    } else if (tunnelPath == "refused") {
        t.TunnelUrl = "http://127.0.0.1:" + QByteArray::number(refusing.Port) + "/tunnel";
    } else if (!tunnelPath.isEmpty()) {
        t.TunnelUrl = "http://127.0.0.1:" + QByteArray::number(server.ServerPort()) + tunnelPath;
    }
    // The rig always gets the server's own address; the settings in t decide whether it goes
    // through a proxy, a tunnel or neither.
    TWayRig rig(server.Address().toLatin1(), t);
    rig.Login(password);
    const quint16 proxyPort = dante ? dante->Port() : tiny ? tiny->Port() : 0;
    const QString expected = QString(status)
                                 .replace(QStringLiteral("%1"), QString::number(proxyPort))
                                 .replace(QStringLiteral("%2"), QString::number(refusing.Port));
    QTRY_VERIFY2_WITH_TIMEOUT(rig.Connection->GetStatus().startsWith(expected), qPrintable(rig.Connection->GetStatus()), 15000);
    // The status may appear before the connection has finished closing, so Ended is waited for on
    // its own.
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), 10000);
    // Each failing way is reported as frCannotConnect, with the same text as the status line.
    QCOMPARE(rig.Connection->GetFeedState().Reason, frCannotConnect);
    QCOMPARE(rig.Connection->GetFeedState().Detail, rig.Connection->GetStatus());
    // Every failure happens before login, so the server must have seen no login request.
    QVERIFY(server.RequestsWith("login").isEmpty());
}

QTEST_MAIN(TstProxies)
#include "tst_proxies.moc"
