// labels: process tls
// The real program over TLS, as an operator sets it up: stunnel in front of a plain alerts
// server, Vesk.ini turning TLS on and naming the authority that signed stunnel's certificate.
// The built vesk-client runs on a real X server, is logged in through its window, and its
// alert windows fill with rows that came through the terminator.

#include "support/ClientProcess.h"
#include "support/DemoServer.h"
#include "support/ProxyFixtures.h"
#include "support/TestCertificates.h"
#include "support/XSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTest>

namespace {

// demo/Vesk.ini with TLS turned on.
QByteArray TlsConfiguration(const QString& caFile)
{
    QFile file(QStringLiteral(VESK_SOURCE_DIR "/demo/Vesk.ini"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    text.replace("[Connection]\n", "[Connection]\ntls=1\ntls ca file=" + caFile.toLocal8Bit() + "\n");
    return text;
}

// The QuickStrike window shown beside the main window; everything else hidden.
const QByteArray Layout = "[Main]\nLeft=10\nTop=10\n\n[Window%3Aquickstrike]\nLeft=340\nTop=10\nWidth=400\nHeight=300\n"
                          "Visible=1\nState=0\n";

// How far the login fields move down: the health line's second line, one line of the main
// window's 8-point font.
constexpr int SecondHealthLine = 14;

} // namespace

class TestProcessTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void logsInOverTlsThroughATerminatorAndStreamsAlerts();
};

void TestProcessTls::logsInOverTlsThroughATerminatorAndStreamsAlerts()
{
    TTestCertificates certs;
    VESK_MAKE_CERTIFICATES(certs);
    TXSession x;
    QVERIFY2(x.IsRunning(), x.Problem().constData());
    TDemoServer server({QStringLiteral("--seed"), QStringLiteral("6"), QStringLiteral("--rate"), QStringLiteral("20")});
    QVERIFY2(server.IsRunning(), server.Problem().constData());
    TStunnel stunnel;
    if (!stunnel.Start(server.ServerPort(), certs.Path(QStringLiteral("server.pem")), certs.Path(QStringLiteral("server.key")))) {
        if (stunnel.ShouldSkip())
            QSKIP(qPrintable(stunnel.Why()));
        QFAIL(qPrintable(stunnel.Why()));
    }

    TClientProcess client(x, QStringLiteral("localhost:%1").arg(stunnel.Port()),
                          TlsConfiguration(certs.Path(QStringLiteral("ca.pem"))));
    client.WriteSettings(Layout);
    QVERIFY2(client.Start(), client.Problem().constData());
    const auto mainWindow = client.WaitForMainWindow();
    QVERIFY2(mainWindow, qPrintable(x.MappedTitles().join(", ")));
    const auto quickStrike = x.WaitForWindow(QStringLiteral("QuickStrike"));
    QVERIFY(quickStrike);
    QVERIFY(x.PingMs(quickStrike, 5000) >= 0);
    const QRect area = x.Geometry(quickStrike);
    const QImage empty = x.Screenshot().copy(area);

    client.Login(mainWindow, QStringLiteral("joe"), QStringLiteral("secret"), SecondHealthLine);
    QVERIFY2(server.WaitForRequests("login", 1, 15000), (client.Output() + stunnel.Log()).constData());
    QCOMPARE(server.RequestsWith("login").front().Value("username"), QByteArray("joe"));
    // The conversation came through the terminator: it is stunnel's, seen from the server.
    QVERIFY2(stunnel.Log().contains("accepted connection"), stunnel.Log().constData());
    QVERIFY(server.WaitForRequests("add_alert_category", 8));

    // Rows arrive and are drawn.
    QElapsedTimer waited;
    waited.start();
    bool drawn = false;
    while (!drawn && waited.elapsed() < 15000) {
        QTest::qWait(200);
        drawn = x.Screenshot().copy(area) != empty;
    }
    x.Screenshot().save(QStringLiteral(VESK_BUILD_DIR "/tests/process-tls.png"));
    QVERIFY2(drawn, "no row reached the QuickStrike window");
    // One conversation did it all: nothing was refused and retried.
    QCOMPARE(server.OpenedCount(), 1);

    x.CloseWindow(mainWindow);
    QVERIFY(client.WaitForExit(10000));
    QCOMPARE(client.ExitCode(), 0);
}

QTEST_GUILESS_MAIN(TestProcessTls)
#include "tst_processtls.moc"
