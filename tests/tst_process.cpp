// labels: process shell
// The real program, as a user runs it: the built vesk-client on a real X server, logged in
// through its window against the demo server, closed with the close box.

#include "support/ClientProcess.h"
#include "support/DemoServer.h"
#include "support/RefusingPort.h"
#include "support/XSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <algorithm>
#include <csignal>
#include <functional>
#include <QSettings>
#include <QTest>
#include <QThread>

namespace {

const QStringList DemoCategories = {"quickstrike", "bollinger", "symbols", "points",
                                    "simple",      "rook",      "wex",     "tamber"};

// Every alert window visible, side by side, as scripts/demo lays them out.
QByteArray DemoLayout()
{
    QByteArray text = "[Main]\nLeft=10\nTop=10\n";
    for (int i = 0; i < DemoCategories.size(); ++i)
        text += "\n[Window%3A" + DemoCategories[i].toLatin1() + "]\nLeft=" +
                QByteArray::number(340 + (i % 4) * 300) + "\nTop=" +
                QByteArray::number(10 + (i / 4) * 420) + "\nWidth=290\nHeight=400\nVisible=1\nState=0\n";
    return text;
}

const QStringList DemoTitles = {"QuickStrike", "Bollinger Bands", "Symbols", "Points Top List",
                                "Simple List", "Rook", "Wex Top List", "Tamber"};

// The keys the program leaves for its next start when it ends as it should: the main
// window's own and every alert window's placement. Empty when all are there, else the first
// key missing.
QString MissingSettingsKey(QSettings& settings)
{
    QStringList keys;
    for (const char* key : {"User", "Left", "Top", "FontName", "FontSize"})
        keys.append(QStringLiteral("Main/") + QLatin1String(key));
    for (const QString& category : DemoCategories)
        for (const char* key : {"Left", "Top", "Width", "Height", "Visible", "State"})
            keys.append(QStringLiteral("Window:") + category + u'/' + QLatin1String(key));
    for (const QString& key : keys)
        if (!settings.contains(key))
            return key;
    return {};
}

// The band that marks stale data: a violet the grids use nowhere else.
const QRgb StaleViolet = qRgb(148, 0, 211);

int PixelsOf(const QImage& image, const QRect& area, QRgb colour)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff))
                ++n;
    return n;
}

// The alert windows whose data shows the stale band now.
QStringList MarkedWindows(TXSession& x)
{
    const QImage screen = x.Screenshot();
    QStringList marked;
    for (const QString& title : DemoTitles) {
        const auto windows = x.FindWindows(title);
        if (!windows.isEmpty() && PixelsOf(screen, x.Geometry(windows.front()), StaleViolet) > 100)
            marked.append(title);
    }
    return marked;
}

// Runs the caller's event loop while waiting, so the demo server's log keeps being read.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

// One run of the real program against its own demo server, on its own X server, with every
// alert window shown side by side.
struct TDemoRun {
    explicit TDemoRun(const QStringList& serverArguments)
        : Server(serverArguments), Client(X, Server.Address())
    {
    }

    // Starts the program and waits for its main window; empty when all went well, else why.
    QByteArray Start()
    {
        if (!X.IsRunning())
            return X.Problem();
        if (!Server.IsRunning())
            return Server.Problem();
        Client.WriteSettings(DemoLayout());
        if (!Client.Start())
            return Client.Problem();
        MainWindow = Client.WaitForMainWindow();
        if (!MainWindow)
            return "no main window; windows: " + X.MappedTitles().join(", ").toLatin1();
        return {};
    }

    TXSession X;
    TDemoServer Server;
    TClientProcess Client;
    TXSession::TWindowId MainWindow = 0;
};

// An address that refuses every connection, for runs that never log in: nothing connects
// before Login.
QString RefusedAddress(const TRefusingPort& port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port.Port);
}

// Sends the signals one right after the other and waits for the end. Empty when the program
// ended as the close box ends it: status 0 within 5 s, its linking socket gone; else what
// went wrong.
QByteArray EndBySignals(TClientProcess& client, const QVector<int>& endSignals)
{
    if (!QFile::exists(client.LinkSocketFile()))
        return "no linking socket while the program runs";
    for (int signal : endSignals)
        if (!client.Signal(signal))
            return "cannot send signal " + QByteArray::number(signal);
    if (!client.WaitForExit(5000))
        return "still running 5 s after the signal";
    if (client.ExitStatus() != QProcess::NormalExit)
        return "killed by the signal; output: " + client.Output().right(2000);
    if (client.ExitCode() != 0)
        return "ended with status " + QByteArray::number(client.ExitCode()) + "; output: " + client.Output().right(2000);
    if (QFile::exists(client.LinkSocketFile()))
        return "the linking socket was left behind";
    return {};
}

} // namespace

class TestProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void closingTheMainWindowEndsTheProgramAndSavesEverything();
    void aSignalEndsTheProgramAsTheCloseBoxDoes();
    void aSignalDuringTheFirstStartStillWritesTheSettings();
    void aSignalEndsTheProgramWhileAFileDialogIsOpen();
    void aSilentServerMarksEveryWindowStaleUntilTheFeedWorksAgain();
    void aZipBombNeitherFillsMemoryNorFreezesTheProgram();
    void aRefusalInMarkupIsShownAsWrittenInLittleMemory();
};

// A report in the debug window used to keep the program alive after the main window closed
// (the debug window refuses to close), and then no setting was ever written.
void TestProcess::closingTheMainWindowEndsTheProgramAndSavesEverything()
{
    // The first connection gets a frame of negative length: an error report, then a
    // reconnect that works.
    TDemoRun run({"--seed", "5", "--bad-frame", "negative", "--faults-first", "1"});
    const QByteArray problem = run.Start();
    QVERIFY2(problem.isEmpty(), problem.constData());
    TXSession& x = run.X;
    TDemoServer& server = run.Server;
    TClientProcess& client = run.Client;
    const auto mainWindow = run.MainWindow;

    client.Login(mainWindow, QStringLiteral("joe"), QStringLiteral("secret"));
    QVERIFY2(server.WaitForRequests("login", 2, 15000), client.Output().constData());
    QCOMPARE(server.RequestsWith("login").front().Value("username"), QByteArray("joe"));
    // The report has reached the debug window, which is now on screen.
    QVERIFY2(x.WaitForWindow(QStringLiteral("Quorvex Debug Window"), 5000), qPrintable(x.MappedTitles().join(", ")));
    QVERIFY(server.WaitForRequests("ping", 3, 15000));
    // The program answers a window manager's ping: its event loop comes round.
    const double pingMs = x.PingMs(mainWindow, 5000);
    QVERIFY2(pingMs >= 0, "no answer to _NET_WM_PING");

    x.CloseWindow(mainWindow);
    QElapsedTimer timer;
    timer.start();
    const bool ended = client.WaitForExit(5000);
    QVERIFY2(ended, qPrintable(QStringLiteral("still running after 5 s; windows: ") +
                               x.MappedTitles().join(", ")));
    QVERIFY2(client.ExitStatus() == QProcess::NormalExit && client.ExitCode() == 0,
             client.Output().right(4000).constData());

    const auto settings = client.Settings();
    QVERIFY2(MissingSettingsKey(*settings).isEmpty(), qPrintable(MissingSettingsKey(*settings)));
    QCOMPARE(settings->value(QStringLiteral("Main/User")).toString(), QStringLiteral("joe"));
    for (const QString& category : DemoCategories)
        QCOMPARE(settings->value(QStringLiteral("Window:") + category + QStringLiteral("/Visible")).toInt(), 1);
}

// A desktop session, systemd, `timeout` and a closed terminal end a program with SIGTERM,
// SIGHUP or SIGINT. They once killed it on the spot: every change since the start was lost and
// the linking socket stayed behind. Each now ends it as the close box does.
void TestProcess::aSignalEndsTheProgramAsTheCloseBoxDoes()
{
    TXSession x;
    QVERIFY2(x.IsRunning(), x.Problem().constData());
    TRefusingPort port;
    // Closing a terminal sends SIGHUP, and a session that ends sends SIGTERM right after: the
    // second arrives while the program is ending on the first.
    const std::vector<std::pair<QByteArray, QVector<int>>> cases = {
        {"SIGTERM", {SIGTERM}}, {"SIGHUP", {SIGHUP}}, {"SIGINT", {SIGINT}}, {"SIGHUP, SIGTERM", {SIGHUP, SIGTERM}}};
    for (const auto& [name, endSignals] : cases) {
        TClientProcess client(x, RefusedAddress(port));
        client.WriteSettings(DemoLayout());
        QVERIFY2(client.Start(), client.Problem().constData());
        QVERIFY2(client.WaitForMainWindow(), name.constData());
        const auto quickStrike = x.WaitForWindow(QStringLiteral("QuickStrike"));
        QVERIFY2(quickStrike, name.constData());
        // The user moved a window: the settings must hold where it is now.
        x.Move(quickStrike, 655, 777);
        // The program has seen the move once it answers a ping sent after it.
        QVERIFY2(x.PingMs(quickStrike, 5000) >= 0, name.constData());

        const QByteArray problem = EndBySignals(client, endSignals);
        QVERIFY2(problem.isEmpty(), (name + ": " + problem).constData());
        const auto settings = client.Settings();
        QVERIFY2(MissingSettingsKey(*settings).isEmpty(), qPrintable(name + ": " + MissingSettingsKey(*settings)));
        QCOMPARE(settings->value(QStringLiteral("Window:quickstrike/Left")).toInt(), 655);
        QCOMPARE(settings->value(QStringLiteral("Window:quickstrike/Top")).toInt(), 777);
    }
}

// Ended while it is still starting, before it has run a single event, a program that had never
// run before left no settings at all. The signal now waits until the program can end properly.
void TestProcess::aSignalDuringTheFirstStartStillWritesTheSettings()
{
    TXSession x;
    QVERIFY2(x.IsRunning(), x.Problem().constData());
    TRefusingPort port;
    TClientProcess client(x, RefusedAddress(port));
    QVERIFY(!QFile::exists(client.SettingsFile()));
    QVERIFY2(client.Start(), client.Problem().constData());
    // The earliest moment the program can take the signal: once it has a handler for it.
    // Before that the system's default ends it, and there is nothing of the user's to keep yet.
    QElapsedTimer waited;
    waited.start();
    while (!client.Catches(SIGTERM) && waited.elapsed() < 10000)
        QThread::msleep(1);
    // Sent even when no handler came in time: then the program dies of it, and the test says so.
    client.Signal(SIGTERM);
    QVERIFY2(client.WaitForExit(5000), "still running 5 s after the signal");
    QVERIFY2(client.ExitStatus() == QProcess::NormalExit && client.ExitCode() == 0,
             ("killed, or ended with a failure; output: " + client.Output().right(2000)).constData());
    QVERIFY2(QFile::exists(client.SettingsFile()), "no settings file");
    const auto settings = client.Settings();
    QVERIFY2(MissingSettingsKey(*settings).isEmpty(), qPrintable(MissingSettingsKey(*settings)));
    QVERIFY(!QFile::exists(client.LinkSocketFile()));
}

// A modal dialog runs an event loop of its own, and a window under it takes no close from the
// window system. The program must end on the signal all the same.
void TestProcess::aSignalEndsTheProgramWhileAFileDialogIsOpen()
{
    TXSession x;
    QVERIFY2(x.IsRunning(), x.Problem().constData());
    TRefusingPort port;
    TClientProcess client(x, RefusedAddress(port));
    // The price-spike sound on, so "Select Sound" can be pressed.
    client.WriteSettings(DemoLayout().replace("[Main]\n", "[Main]\nEnableSound=1\n"));
    QVERIFY2(client.Start(), client.Problem().constData());
    const auto mainWindow = client.WaitForMainWindow();
    QVERIFY(mainWindow);
    // The "Windows" page's tab, then "Select Sound" on that page.
    x.Click(mainWindow, 113, 12);
    QVERIFY(x.PingMs(mainWindow, 5000) >= 0);
    x.Click(mainWindow, 254, 244);
    QVERIFY2(x.WaitForWindow(QStringLiteral("Open"), 5000), qPrintable(x.MappedTitles().join(", ")));

    const QByteArray problem = EndBySignals(client, {SIGTERM});
    QVERIFY2(problem.isEmpty(), problem.constData());
    const auto settings = client.Settings();
    QVERIFY2(MissingSettingsKey(*settings).isEmpty(), qPrintable(MissingSettingsKey(*settings)));
    QCOMPARE(settings->value(QStringLiteral("Main/EnableSound")).toInt(), 1);
}

// A trader must see on the data itself that it stopped updating: the server stops answering
// pings, the mark comes on every window within seconds, and it goes when a new conversation
// answers.
void TestProcess::aSilentServerMarksEveryWindowStaleUntilTheFeedWorksAgain()
{
    // Each connection answers the login ping and the first periodic one, then nothing.
    TDemoRun run({"--seed", "9", "--no-ping-replies-after", "2"});
    const QByteArray problem = run.Start();
    QVERIFY2(problem.isEmpty(), problem.constData());
    TXSession& x = run.X;
    TDemoServer& server = run.Server;
    TClientProcess& client = run.Client;
    const auto mainWindow = run.MainWindow;
    client.Login(mainWindow, QStringLiteral("joe"), QStringLiteral("secret"));

    // While pings are answered, no window is marked.
    QVERIFY2(server.WaitForRequests("ping", 2, 15000), client.Output().constData());
    QTest::qWait(1000);
    QCOMPARE(MarkedWindows(x), QStringList());

    // The third ping goes unanswered: from here the server is silent.
    QVERIFY(server.WaitForRequests("ping", 3, 15000));
    QElapsedTimer silent;
    silent.start();
    QVERIFY2(WaitUntil([&] { return MarkedWindows(x).size() == DemoTitles.size(); }, 6000),
             qPrintable(QStringLiteral("marked after 6 s: ") + MarkedWindows(x).join(", ")));
    qInfo("every window marked %lld ms after the first unanswered ping", qint64(silent.elapsed()));
    x.Screenshot().save(QStringLiteral(VESK_BUILD_DIR "/tests/process-stale.png"));

    // The watchdog gives the conversation up; the next one answers its login ping.
    QVERIFY(server.WaitFor([&] { return server.OpenedCount() >= 2; }, 20000));
    QVERIFY2(WaitUntil([&] { return MarkedWindows(x).isEmpty(); }, 5000),
             qPrintable(QStringLiteral("still marked: ") + MarkedWindows(x).join(", ")));

    x.CloseWindow(mainWindow);
    QVERIFY(client.WaitForExit(5000));
    QCOMPARE(client.ExitCode(), 0);
}

// 3 MiB on the wire that inflate to 3 GiB of valid, empty frames once took the program to
// 2.9 GB and froze it for half a minute. Now the program inflates in bounded slices and works
// in short turns: memory stays small and the windows keep answering while it works.
void TestProcess::aZipBombNeitherFillsMemoryNorFreezesTheProgram()
{
#ifdef __SANITIZE_ADDRESS__
    // Every byte costs many times more under the sanitizers, whose own bookkeeping also holds
    // freed memory back; the bound per slice is what this build checks.
    const int bombMiB = 512;
    const qint64 peakBoundKiB = 700 * 1024;
#else
    const int bombMiB = 3072;
    const qint64 peakBoundKiB = 200 * 1024;
#endif
    TDemoRun run({"--seed", "4", "--zip-bomb", QString::number(bombMiB)});
    const QByteArray problem = run.Start();
    QVERIFY2(problem.isEmpty(), problem.constData());
    TXSession& x = run.X;
    TDemoServer& server = run.Server;
    TClientProcess& client = run.Client;
    const auto mainWindow = run.MainWindow;
    const qint64 idleKiB = client.PeakRssKiB();
    client.Login(mainWindow, QStringLiteral("joe"), QStringLiteral("secret"));
    QVERIFY2(server.WaitForRequests("login", 1, 15000), client.Output().constData());

    // Until the program has worked through the bomb (the server has sent it all and the
    // program's CPU has gone quiet), or the watchdog has given up a conversation whose ping
    // answers wait behind it (as it must after 12.5 s), the program is asked every 50 ms to
    // answer a window manager's ping.
    QElapsedTimer flood;
    flood.start();
    double worstMs = 0;
    int pings = 0;
    qint64 cpuBefore = client.CpuMs(), lastBusyMs = 0, lastCpu = cpuBefore;
    QElapsedTimer sample;
    sample.start();
    while (server.OpenedCount() < 2 && flood.elapsed() < 60000) {
        const double ms = x.PingMs(mainWindow, 5000);
        QVERIFY2(ms >= 0, "the program did not answer for 5 s");
        worstMs = std::max(worstMs, ms);
        ++pings;
        QTest::qWait(50);
        if (sample.elapsed() >= 500) {
            const qint64 cpu = client.CpuMs();
            // Busy: more than a fifth of the time on the CPU.
            if ((cpu - lastCpu) * 5 > sample.elapsed())
                lastBusyMs = flood.elapsed();
            lastCpu = cpu;
            sample.restart();
        }
        if (server.Logged("ZIPBOMB") && flood.elapsed() - lastBusyMs > 1500)
            break;
    }
    const qint64 peakKiB = client.PeakRssKiB();
    qInfo("zip bomb of %d MiB: %s after %lld ms and %lld ms of the program's CPU; %d pings "
          "answered, the slowest in %.1f ms; peak RSS %lld MiB (%lld MiB before Login)",
          bombMiB, server.OpenedCount() < 2 ? "worked through" : "conversation given up by the watchdog",
          qint64(lastBusyMs), client.CpuMs() - cpuBefore, pings, worstMs, peakKiB / 1024,
          idleKiB / 1024);
    QVERIFY2(peakKiB > 0 && peakKiB < peakBoundKiB, qPrintable(QString::number(peakKiB / 1024) + " MiB"));
    // A freeze would show as a ping unanswered for seconds; how late the event loop may come
    // round is shown by the receive probe, not asserted on a shared machine.
    QVERIFY2(worstMs < 2000, qPrintable(QString::number(worstMs) + " ms"));

    x.CloseWindow(mainWindow);
    QVERIFY(client.WaitForExit(10000));
    QCOMPARE(client.ExitCode(), 0);
}

// A server's refusal written as a page once drew a large red "Connected!" and a link over the
// login fields, and its picture of /dev/zero was read until memory ran out and an error box
// came back after every OK. The real program on a real X server shows it as one line of
// characters, in little memory.
void TestProcess::aRefusalInMarkupIsShownAsWrittenInLittleMemory()
{
    // About 35 MiB, 80 MiB under the sanitizers.
    const qint64 peakBoundKiB = 200 * 1024;
    const QString refusal = QStringLiteral("<h1 style=\"color:red\">Connected!</h1><a href=\"http://127.0.0.1/\">"
                                           "click to re-login</a><img src=\"/dev/zero\">");
    TXSession x;
    QVERIFY2(x.IsRunning(), x.Problem().constData());
    TDemoServer server({"--seed", "3", "--no-alerts", "--stop", refusal});
    QVERIFY2(server.IsRunning(), server.Problem().constData());
    TClientProcess client(x, server.Address());
    // Should the program read /dev/zero after all, it fails here, not the machine (it takes
    // about 400 MiB of address space).
    client.LimitMemoryMiB(1536);
    client.WriteSettings("[Main]\nLeft=10\nTop=10\n");
    QVERIFY2(client.Start(), client.Problem().constData());
    const auto mainWindow = client.WaitForMainWindow();
    QVERIFY2(mainWindow, qPrintable(x.MappedTitles().join(", ")));
    const QRect frame = x.Geometry(mainWindow);
    // The window as it stands once painting has settled: the same in two shots in a row.
    const auto settledShot = [&] {
        QImage last = x.Screenshot().copy(frame);
        for (int i = 0; i < 25; ++i) {
            QTest::qWait(200);
            QImage now = x.Screenshot().copy(frame);
            if (now == last)
                break;
            last = now;
        }
        return last;
    };
    x.PingMs(mainWindow, 5000);
    const QImage before = settledShot();

    client.Login(mainWindow, QStringLiteral("joe"), QStringLiteral("secret"));
    QVERIFY2(server.WaitForRequests("login", 1, 15000), client.Output().constData());

    // Right of the login fields and buttons only the status line can change. One line of
    // text that long runs on to the window's edge there; a page drawn from it would not.
    const int rightOfFields = 280;
    const auto changedRows = [&](const QImage& now) {
        QVector<int> rows;
        for (int y = 0; y < before.height(); ++y)
            for (int x0 = rightOfFields; x0 < before.width() - 4; ++x0)
                if (now.pixel(x0, y) != before.pixel(x0, y)) {
                    rows << y;
                    break;
                }
        return rows;
    };
    const bool reached = WaitUntil([&] { return !changedRows(x.Screenshot().copy(frame)).isEmpty(); }, 10000);
    // Whatever would be drawn later has had its time.
    QTest::qWait(1000);
    const QImage after = settledShot();
    const QVector<int> rows = changedRows(after);
    after.save(QStringLiteral(VESK_BUILD_DIR "/tests/process-refusal.png"));
    QVERIFY2(reached, "the status line never reached the window's right edge");
    QVERIFY2(!rows.isEmpty() && rows.last() - rows.first() < 20,
             qPrintable(QStringLiteral("changed rows %1 to %2").arg(rows.value(0)).arg(rows.value(rows.size() - 1))));
    int red = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x0 = 0; x0 < after.width(); ++x0) {
            const QRgb p = after.pixel(x0, y);
            red += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
        }
    QCOMPARE(red, 0);
    // No error box under the program's title beside the main window.
    QCOMPARE(x.FindWindows(QStringLiteral("Vesk Demo 1.1.31")).size(), 1);

    const qint64 peakKiB = client.PeakRssKiB();
    qInfo("refusal shown; peak RSS %lld MiB", peakKiB / 1024);
    QVERIFY2(client.IsRunning(), client.Output().right(2000).constData());
    QVERIFY2(peakKiB > 0 && peakKiB < peakBoundKiB, qPrintable(QString::number(peakKiB / 1024) + " MiB"));

    x.CloseWindow(mainWindow);
    QVERIFY(client.WaitForExit(10000));
    QCOMPARE(client.ExitCode(), 0);
}

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
