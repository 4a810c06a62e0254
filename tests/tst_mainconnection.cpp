// labels: shell connection
// The main connection against the demo server: what it sends, its status texts, reconnects
// and the watchdog. Time moves only through the manual clock and direct Tick() calls.

#include "Olvarra/feed/MainConnectionUnit.h"
#include "Platform/Clock.h"
#include "Shared/ZLibStreams.h"
#include "support/DemoServer.h"

#include <QHostAddress>
#include <QLocale>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <stdexcept>

namespace {

// A main connection whose own timer is stopped: the test runs its ticks.
struct TConnectionRig {
    // The members are built in declaration order, so the manual clock exists before Scoped takes
    // its address and the demo server starts after that; Connection is declared last, so it is
    // built in the body and destroyed first, before the server and clocks it may still use.
    explicit TConnectionRig(const QStringList& serverArguments = {"--no-alerts"})
        : Scoped(&ManualClock), Server(serverArguments)
    {
        Connection = std::make_unique<TMainConnection>(Server.Address().toLatin1(), nullptr);
        // Without this the connection's own timer could fire Tick during event processing, and the
        // tests that count exact ticks (24 against 25, or 11 without a ping) would drift.
        Connection->GetTimer()->stop();
    }

    // Setting the credentials is all a test does to start a login; the login and the requests
    // after it come from the connection itself.
    void Login(const QByteArray& user = "joe", const QByteArray& password = "secret")
    {
        Connection->SetUserName(user);
        Connection->SetPassword(password);
    }

    // Lets queued wake-ups and socket events run without waiting for anything.
    static void Settle()
    {
        // A fixed five rounds, not a wait: anything posted more than five rounds deep, or anything
        // still on the network, is not guaranteed to have run.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Keeps the server's arrival order and only the requests of conversation conn; for example,
    // CommandsOf(1) is the first conversation's command list.
    QList<QByteArray> CommandsOf(int conn)
    {
        QList<QByteArray> result;
        for (const TDemoRequest& r : Server.Requests())
            if (r.Conn == conn)
                result.append(r.Command());
        return result;
    }

    TManualClock ManualClock;
    TScopedClock Scoped;
    TDemoServer Server;
    std::unique_ptr<TMainConnection> Connection;
};

// "Working:  " and the local time of the answer in the user's long format, without the time
// zone that Qt's long format would add.
bool IsWorkingText(const QString& status, const TManualClock& clock)
{
    // Only minutes and seconds are matched, so the check holds whether the locale writes the hour
    // as 24-hour or with AM/PM.
    const QDateTime now = clock.LocalNow();
    return status.startsWith(QStringLiteral("Working:  ")) && status.contains(now.time().toString(QStringLiteral("mm:ss")))
           && !status.contains(now.timeZoneAbbreviation());
}

// A server scripted by the test, for answers the demo server never gives: late, or odd.
// It reads the opening command and the compressed requests, and answers only when told.
struct TScriptedServer {
    // One request as this server decodes it: only the message_id and command keys are kept, and
    // any other key is read past.
    struct TRequest {
        qint32 Id = 0; // 0: none asked for
        QByteArray Command;
    };

    TScriptedServer()
    {
        // Port 0 lets the system pick a free port, which Address then reports.
        Listener.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&Listener, &QTcpServer::newConnection, [this] {
            // Each new connection replaces Client, so only the latest connection is read and
            // answered.
            Client = Listener.nextPendingConnection();
            QObject::connect(Client, &QTcpSocket::readyRead, [this] { Read(); });
        });
    }
    QByteArray Address() const { return "127.0.0.1:" + QByteArray::number(Listener.serverPort()); }

    // The id of the n-th request (from 0) with this command, once it has arrived.
    qint32 IdOf(const QByteArray& command, int n = 0)
    {
        // qWaitFor runs the event loop while it polls, so Read can append requests meanwhile; on
        // timeout the method gives -1, which real ids (above 0) never equal.
        const bool arrived = QTest::qWaitFor([&] {
            int seen = 0;
            for (const TRequest& r : Requests)
                if (r.Command == command && seen++ == n)
                    return true;
            return false;
        });
        if (!arrived)
            return -1;
        // The scan is repeated because the wait predicate can only say yes or no; for example,
        // IdOf("ping", 1) is the id of the second ping received.
        int seen = 0;
        for (const TRequest& r : Requests)
            if (r.Command == command && seen++ == n)
                return r.Id;
        return -1;
    }
    int Count(const QByteArray& command) const
    {
        return int(std::count_if(Requests.begin(), Requests.end(), [&](const TRequest& r) { return r.Command == command; }));
    }

    // Response frames, compressed and sync-flushed as one write.
    void Answer(const QList<QPair<qint32, QByteArray>>& frames)
    {
        // Each frame is a 4-byte id, a 4-byte body length and the body, all little-endian; several
        // frames in one call reach the client together.
        QByteArray plain;
        for (const auto& [id, body] : frames)
            plain += Int(id) + Int(qint32(body.size())) + body;
        Deflater.Write(plain);
        // The sync flush pushes every byte out now, so the client can inflate the whole answer
        // without the stream ending.
        Deflater.Flush();
        // Taking the output and leaving it empty keeps the next Answer from sending these bytes
        // again.
        Client->write(std::exchange(Deflater.Output, QByteArray()));
    }

    QTcpServer Listener;
    QTcpSocket* Client = nullptr;
    QList<TRequest> Requests;

private:
    static QByteArray Int(qint32 v)
    {
        // Little-endian, lowest byte first: 258 becomes 02 01 00 00.
        QByteArray out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[i] = char((quint32(v) >> (8 * i)) & 0xFF);
        return out;
    }
    static qint32 ReadInt(const QByteArray& b, qsizetype at)
    {
        quint32 v = 0;
        // Walking from the highest byte down puts byte at+3 in the top 8 bits: 02 01 00 00 gives
        // back 258.
        for (int i = 3; i >= 0; --i)
            v = v << 8 | quint8(b[at + i]);
        return qint32(v);
    }

    void Read()
    {
        // Raw keeps everything received; the opening command at its front is not compressed, and
        // only the bytes after it go to the inflater.
        Raw += Client->readAll();
        const qsizetype start = TTalkWithServer::OpeningCommand.size();
        // Until more than the opening command has arrived there is nothing to inflate, and
        // Inflated stays 0.
        if (Raw.size() <= start)
            return;
        // std::max skips the opening command on the first pass and, on later passes, the bytes
        // already fed in, so no compressed byte is inflated twice.
        Inflater.Write(Raw.mid(std::max(start, Inflated)));
        Inflated = Raw.size();
        // Inflater.Output grows across calls and is not cleared here; Parsed marks where the first
        // request not yet decoded begins.
        const QByteArray& in = Inflater.Output;
        for (;;) {
            TRequest request;
            qsizetype at = Parsed;
            bool whole = false;
            // A request is a run of key/value pairs, each a 4-byte key length, the key, a 4-byte
            // value length and the value, ended by a zero key length; for example, the pair
            // command/ping takes 4+7+4+4 = 19 bytes.
            while (at + 4 <= in.size()) {
                const qint32 keyLength = ReadInt(in, at);
                if (keyLength == 0) {
                    at += 4;
                    whole = true;
                    break;
                }
                // The key and the value-length field must both be present before anything is read;
                // the next check covers the value.
                if (at + 8 + keyLength > in.size())
                    break;
                const QByteArray key = in.mid(at + 4, keyLength);
                const qint32 valueLength = ReadInt(in, at + 4 + keyLength);
                if (at + 8 + keyLength + valueLength > in.size())
                    break;
                const QByteArray value = in.mid(at + 8 + keyLength, valueLength);
                // The id travels as decimal text; toInt gives 0 for text that is not a number, the
                // same as no id.
                if (key == "message_id")
                    request.Id = value.toInt();
                else if (key == "command")
                    request.Command = value;
                at += 8 + keyLength + valueLength;
            }
            // A request cut short leaves Parsed where it was, so the next Read decodes it again
            // from its first pair; the partly filled TRequest is dropped.
            if (!whole)
                return;
            Requests.append(request);
            Parsed = at;
        }
    }

    QByteArray Raw;
    TZLibDecompressor Inflater;
    qsizetype Inflated = 0;
    qsizetype Parsed = 0;
    TZLibCompressor Deflater;
};

// A main connection logged in to a scripted server, its login ping answered.
struct TScriptedRig {
    // The same member order as TConnectionRig applies: the clock is installed before the scripted
    // server and the connection exist.
    TScriptedRig() : Scoped(&ManualClock)
    {
        Connection = std::make_unique<TMainConnection>(Server.Address(), nullptr);
        Connection->GetTimer()->stop();
        Connection->SetUserName("joe");
        Connection->SetPassword("secret");
        // Setting the credentials makes the connection send its login and ping; both ids are
        // waited for here.
        LoginId = Server.IdOf("login");
        const qint32 ping = Server.IdOf("ping");
        // Answered only when both requests arrived; otherwise Ready reports false and the test
        // using the rig fails at its first check.
        if (LoginId > 0 && ping > 0) {
            // The login reply carries the session id "first" after its line break, and the ping
            // gets an empty body; both go out in one write.
            Server.Answer({{LoginId, "SESSION ID\r\nfirst"}, {ping, {}}});
            (void)QTest::qWaitFor([&] { return Connection->GetStatus() == "Connected!"; });
        }
    }
    bool Ready() const { return Connection->GetStatus() == "Connected!" && Connection->GetSessionId() == "first"; }

    TManualClock ManualClock;
    TScopedClock Scoped;
    TScriptedServer Server;
    std::unique_ptr<TMainConnection> Connection;
    qint32 LoginId = -1;
};

} // namespace

// QtTest runs each private slot as a test function; the _data slot supplies rows to the function
// of the same name.
class TestMainConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void LoginListenSubscribePingInOrder();
    void AlertsReachEveryListener();
    void ListenerAddedWhileAlertsAreHandedOut();
    void ClosedConversationReplacedWithSessionId();
    void SilentServerGivenUpAfter25Ticks();
    void StopShowsTextAndHoldsUntilLogin();
    void UnchangedCredentialsDoNotReconnect();
    void ResetReconnectsWithoutSession();
    void WallClockSetBackKeepsPinging();
    void NoPasswordOpensOnlyTheConversation();
    void StatusTimeFormatLosesOnlyTheZone_data();
    void StatusTimeFormatLosesOnlyTheZone();
    void LateAnswerToACancelledPingChangesNothing();
    void SessionIdReplyWithoutIdKeepsTheSession();
};

void TestMainConnection::LoginListenSubscribePingInOrder()
{
    TConnectionRig rig({"--no-alerts", "--log-passwords"}); // to see the password sent
    QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
    TMainConnection& c = *rig.Connection;
    c.AddCategory("wex");
    c.AddCategory("ABC");
    c.AddCategory("abc"); // the same category: the first spelling stays
    c.AddCategory("");
    c.AddCategory("Bollinger");
    // The list comes back ordered, without the empty name and without the second spelling of ABC.
    QCOMPARE(c.GetCategories(), (QList<QByteArray>{"ABC", "Bollinger", "wex"}));

    int statusChanges = 0;
    c.OnStatusChange = [&] { ++statusChanges; };
    rig.Login("Xjoe", "pw");
    QVERIFY(rig.Server.WaitForRequests("ping", 1));
    QVERIFY(rig.Server.WaitFor([&] { return c.GetStatus() == "Connected!"; }));
    QVERIFY(statusChanges >= 1);

    const QVector<TDemoRequest> requests = rig.Server.Requests();
    // Login, listen, three category requests and one ping; no other request has been sent before
    // the clock moves.
    QCOMPARE(requests.size(), 6);
    QCOMPARE(rig.CommandsOf(1), (QList<QByteArray>{"login", "listen_for_alerts", "add_alert_category",
                                                  "add_alert_category", "add_alert_category", "ping"}));
    QCOMPARE(requests[0].Id, std::optional<qint64>(1));
    QCOMPARE(requests[0].Value("username"), QByteArray("Xjoe"));
    QCOMPARE(requests[0].Value("password"), QByteArray("pw"));
    // The first login already sends a session_id key, with an empty value.
    QVERIFY(requests[0].Has("session_id"));
    QCOMPARE(requests[0].Value("session_id"), QByteArray());
    QCOMPARE(requests[1].Id, std::optional<qint64>(8));
    QCOMPARE(requests[2].Value("category"), QByteArray("ABC"));
    QCOMPARE(requests[3].Value("category"), QByteArray("Bollinger"));
    QCOMPARE(requests[4].Value("category"), QByteArray("wex"));
    for (int i = 2; i <= 4; ++i)
        QVERIFY(!requests[i].Id.has_value());
    QCOMPARE(requests[5].Id, std::optional<qint64>(7));
    QCOMPARE(requests[5].Value("response"), QByteArray("1"));

    // No periodic ping before 4.5 s have passed.
    rig.ManualClock.Advance(4000);
    c.Tick();
    rig.ManualClock.Advance(600);
    c.Tick();
    QVERIFY(rig.Server.WaitForRequests("ping", 2));
    QVERIFY(rig.Server.WaitFor([&] { return c.GetStatus().startsWith("Working:  "); }));
    QVERIFY2(IsWorkingText(c.GetStatus(), rig.ManualClock), qPrintable(c.GetStatus()));
    // Exactly two pings, which shows the tick at 4000 ms sent none.
    QCOMPARE(rig.Server.RequestsWith("ping").size(), 2);
    QCOMPARE(c.GetTicksWithoutPing(), 0);
    QVERIFY(!c.GetSessionId().isEmpty());
}

void TestMainConnection::AlertsReachEveryListener()
{
    TConnectionRig rig({"--rate", "50", "--seed", "3"});
    QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
    TMainConnection& c = *rig.Connection;
    c.AddCategory("quickstrike");
    QList<QByteArray> first, second;
    // This listener throws after recording; the comparison below shows the listeners after it
    // still get every alert.
    c.AddAlertListener([&](const QByteArray& body) {
        first.append(body);
        throw std::runtime_error("a failing window");
    });
    c.AddAlertListener({}); // unassigned: skipped
    c.AddAlertListener([&](const QByteArray& body) { second.append(body); });
    rig.Login();
    QVERIFY(rig.Server.WaitFor([&] { return second.size() >= 3; }));
    QCOMPARE(first.mid(0, 3), second.mid(0, 3));
    QVERIFY(second[0].startsWith("quickstrike\r\n"));

    // A failure answer carries no alert.
    const int before = int(second.size());
    // The first argument marks the answer as failed, and such an answer reaches no listener.
    c.ListenResponse(false, "quickstrike\r\nsymbol=X", {});
    QCOMPARE(int(second.size()), before);
    // The fake-data window's way in.
    c.ListenResponse(true, "quickstrike\r\nsymbol=X", {});
    QCOMPARE(second.last(), QByteArray("quickstrike\r\nsymbol=X"));
}

void TestMainConnection::ListenerAddedWhileAlertsAreHandedOut()
{
    // Listeners are called in place; one that adds many others while it runs must still
    // run to its end, and the new ones take this alert too. (Its state is one pointer, so
    // it lives inside the list: a list that moved its listeners would pull it away.)
    TMainConnection c("127.0.0.1:1", nullptr);
    struct TState {
        TMainConnection* Connection;
        QList<QByteArray> Got;
        int Added = 0;
    } state{&c, {}, 0};
    // Every lambda captures only this pointer, so the listener objects stay one pointer in size.
    TState* s = &state;
    c.AddAlertListener([s](const QByteArray& body) {
        // At most 100 are added per call and 200 in all: the first alert adds 100 (Added 0 to 100)
        // and the second adds the other 100 (100 to 200).
        for (int i = 0; s->Added < 200 && i < 100; ++i, ++s->Added)
            s->Connection->AddAlertListener([s](const QByteArray& b) { s->Got.append(b); });
        s->Got.append("first " + body);
    });
    c.ListenResponse(true, "one", {});
    // One "first one" plus "one" from each of the 100 listeners added during that same call.
    QCOMPARE(state.Got.size(), 101);
    QCOMPARE(state.Got.first(), QByteArray("first one"));
    c.ListenResponse(true, "two", {});
    // The second alert reaches the original listener ("first two") and all 200 added ones, which
    // gives 201 more.
    QCOMPARE(state.Got.size(), 101 + 201);
    QCOMPARE(state.Got[101], QByteArray("first two"));
    QCOMPARE(state.Got.last(), QByteArray("two"));
}

void TestMainConnection::ClosedConversationReplacedWithSessionId()
{
    TConnectionRig rig({"--no-alerts", "--close-after", "800"});
    QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
    TMainConnection& c = *rig.Connection;
    rig.Login();
    QVERIFY(rig.Server.WaitFor([&] { return !c.GetSessionId().isEmpty(); }));
    const QByteArray session = c.GetSessionId();
    QVERIFY(rig.Server.WaitFor(
        [&] { return c.GetServer() && c.GetServer()->GetState() == TTalkWithServer::Closed; }));
    // The closed conversation is still held and not yet replaced; replacement waits for the next
    // Tick.
    QCOMPARE(rig.Server.OpenedCount(), 1);

    c.Tick(); // reaps the closed conversation and asks for a new one
    QVERIFY(rig.Server.WaitForRequests("login", 2));
    const QVector<TDemoRequest> logins = rig.Server.RequestsWith("login");
    QCOMPARE(logins[1].Conn, 2);
    // The reconnect sends the session id learned on the first conversation.
    QCOMPARE(logins[1].Value("session_id"), session);
    // Each new conversation starts its ids afresh.
    QCOMPARE(logins[1].Id, std::optional<qint64>(1));
}

void TestMainConnection::SilentServerGivenUpAfter25Ticks()
{
    TConnectionRig rig({"--no-alerts", "--no-ping-replies"});
    QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
    TMainConnection& c = *rig.Connection;
    rig.Login();
    QVERIFY(rig.Server.WaitForRequests("ping", 1));
    TTalkWithServer* const first = c.GetServer();
    // 24 ticks without a ping answer keep the same conversation; the status is already empty
    // because the first ping went unanswered.
    for (int i = 0; i < 24; ++i)
        c.Tick();
    QCOMPARE(c.GetServer(), first);
    QCOMPARE(c.GetStatus(), QString());
    c.Tick(); // the 25th
    QCOMPARE(c.GetStatus(), QString("Disconnected."));
    QCOMPARE(c.GetServer(), nullptr);
    // Giving up resets the watchdog count along with dropping the conversation.
    QCOMPARE(c.GetTicksWithoutPing(), 0);
    QVERIFY(rig.Server.WaitForRequests("login", 2));
    QCOMPARE(rig.Server.RequestsWith("login")[1].Conn, 2);
    QVERIFY(rig.Server.WaitFor([&] { return rig.Server.ClosedCount() == 1; }));
    // The status stays until a ping is answered again.
    QCOMPARE(c.GetStatus(), QString("Disconnected."));
}

void TestMainConnection::StopShowsTextAndHoldsUntilLogin()
{
    TConnectionRig rig({"--no-alerts", "--stop", "Account suspended", "--close-after", "800"});
    QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
    TMainConnection& c = *rig.Connection;
    rig.Login();
    QVERIFY(rig.Server.WaitFor([&] { return c.IsStopped(); }));
    QCOMPARE(c.GetStatus(), QString("Account suspended"));
    QVERIFY(rig.Server.WaitFor(
        [&] { return c.GetServer() && c.GetServer()->GetState() == TTalkWithServer::Closed; }));
    // Fifteen seconds of ticks with events let through: a stopped connection opens no new
    // conversation.
    for (int i = 0; i < 30; ++i) {
        rig.ManualClock.Advance(500);
        c.Tick();
        TConnectionRig::Settle();
    }
    QCOMPARE(c.GetServer(), nullptr);
    QCOMPARE(rig.Server.OpenedCount(), 1);
    QCOMPARE(c.GetStatus(), QString("Account suspended"));

    // The same credentials again: Login after a refusal tries once more.
    rig.Login();
    QVERIFY(!c.IsStopped());
    QVERIFY(rig.Server.WaitForRequests("login", 2));
    QCOMPARE(rig.Server.RequestsWith("login")[1].Conn, 2);
}

void TestMainConnection::UnchangedCredentialsDoNotReconnect()
{
    TConnectionRig rig({"--no-alerts", "--log-passwords"}); // to see the password sent
    QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
    TMainConnection& c = *rig.Connection;
    rig.Login();
    QVERIFY(rig.Server.WaitFor([&] { return c.GetStatus() == "Connected!"; }));
    TTalkWithServer* const server = c.GetServer();
    // The same user name and password again keep the conversation that is already open.
    rig.Login();
    TConnectionRig::Settle();
    QCOMPARE(c.GetServer(), server);
    QCOMPARE(c.GetStatus(), QString("Connected!"));
    QCOMPARE(rig.Server.OpenedCount(), 1);

    // A changed password is a new login on a new conversation.
    rig.Login("joe", "other");
    QVERIFY(rig.Server.WaitForRequests("login", 2));
    QCOMPARE(rig.Server.RequestsWith("login")[1].Value("password"), QByteArray("other"));
    QCOMPARE(rig.Server.OpenedCount(), 2);
}

void TestMainConnection::ResetReconnectsWithoutSession()
{
    TConnectionRig rig;
    QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
    TMainConnection& c = *rig.Connection;
    rig.Login();
    QVERIFY(rig.Server.WaitFor([&] { return c.GetStatus() == "Connected!" && !c.GetSessionId().isEmpty(); }));
    QStringList statuses;
    c.OnStatusChange = [&] { statuses.append(c.GetStatus()); };
    c.Reset();
    // Reset reports two status changes in this order before any reconnect: the disconnect text,
    // then an empty status.
    QCOMPARE(statuses, (QStringList{"Disconnected.", ""}));
    QVERIFY(c.GetSessionId().isEmpty());
    QVERIFY(rig.Server.WaitForRequests("login", 2));
    QCOMPARE(rig.Server.RequestsWith("login")[1].Value("session_id"), QByteArray());
    QVERIFY(rig.Server.WaitFor([&] { return c.GetStatus() == "Connected!"; }));
}

void TestMainConnection::WallClockSetBackKeepsPinging()
{
    TConnectionRig rig;
    QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
    TMainConnection& c = *rig.Connection;
    rig.Login();
    QVERIFY(rig.Server.WaitFor([&] { return c.GetStatus() == "Connected!"; }));
    // Only the local time is set back an hour; the pings below still follow the 4600 ms steps
    // given to Advance.
    rig.ManualClock.SetLocal(rig.ManualClock.LocalNow().addSecs(-3600));
    for (int ping = 2; ping <= 4; ++ping) {
        rig.ManualClock.Advance(4600);
        c.Tick();
        QVERIFY(rig.Server.WaitForRequests("ping", ping));
    }
    QVERIFY(rig.Server.WaitFor([&] { return IsWorkingText(c.GetStatus(), rig.ManualClock); }));
    QCOMPARE(c.GetTicksWithoutPing(), 0);
}

void TestMainConnection::NoPasswordOpensOnlyTheConversation()
{
    TConnectionRig rig;
    QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
    TMainConnection& c = *rig.Connection;
    // A failing status display is swallowed.
    c.OnStatusChange = [] { throw std::runtime_error("display"); };
    c.SetUserName("joe");
    QVERIFY(rig.Server.WaitFor([&] { return rig.Server.OpenedCount() == 1; }));
    QVERIFY(c.GetServer());
    // Fifteen seconds of ticks with no password: no request is sent and the watchdog never counts.
    for (int i = 0; i < 30; ++i) {
        rig.ManualClock.Advance(500);
        c.Tick();
    }
    TConnectionRig::Settle();
    QCOMPARE(c.GetTicksWithoutPing(), 0);
    QCOMPARE(rig.Server.Requests().size(), 0);
    QCOMPARE(c.GetStatus(), QString());
}

void TestMainConnection::StatusTimeFormatLosesOnlyTheZone_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    // Each row removes the zone field t and the blanks or brackets around it, and leaves the rest
    // of the format as it was.
    QTest::newRow("zone in brackets") << "H:mm:ss (t)" << "H:mm:ss";
    QTest::newRow("after AM/PM") << "h:mm:ss AP t" << "h:mm:ss AP";
    QTest::newRow("after the seconds") << "HH:mm:ss t" << "HH:mm:ss";
    QTest::newRow("first") << "t HH:mm:ss" << "HH:mm:ss";
    QTest::newRow("quoted t stays") << "H 'at' mm" << "H 'at' mm";
    QTest::newRow("quoted t and a zone") << "H 'at' mm t" << "H 'at' mm";
    // Two quotes inside quoted text stand for one quote, so "it''s t" stays one quoted piece and
    // only the last t is removed.
    QTest::newRow("doubled quote in quoted text") << "HH 'it''s t' mm t" << "HH 'it''s t' mm";
    QTest::newRow("between fields") << "h:mm t AP" << "h:mm AP";
    QTest::newRow("square brackets, blanks inside") << "HH:mm:ss [ t ]" << "HH:mm:ss";
    QTest::newRow("narrow no-break space") << QString::fromUtf8("h:mm:ss\u202fAP\u202ft")
                                           << QString::fromUtf8("h:mm:ss\u202fAP");
    QTest::newRow("no zone") << "HH:mm:ss" << "HH:mm:ss";
    // A format made only of the zone becomes empty.
    QTest::newRow("only a zone") << "t" << "";
}

void TestMainConnection::StatusTimeFormatLosesOnlyTheZone()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(TimeFormatWithoutZone(format), expected);
}

void TestMainConnection::LateAnswerToACancelledPingChangesNothing()
{
    TScriptedRig rig;
    QVERIFY(rig.Ready());
    TMainConnection& c = *rig.Connection;

    // A periodic ping that the server leaves unanswered, then the next one, which cancels it.
    rig.ManualClock.Advance(4600);
    c.Tick();
    const qint32 first = rig.Server.IdOf("ping", 1);
    QVERIFY(first > 0);
    for (int i = 0; i < 10; ++i) {
        rig.ManualClock.Advance(500);
        c.Tick();
    }
    // During the ten ticks (5000 ms more) ping 2 goes out; the watchdog count is not reset by
    // sending it: the tick that sent ping 1 plus these ten gives 11.
    const qint32 second = rig.Server.IdOf("ping", 2);
    QVERIFY(second > 0 && second != first);
    const int ticks = c.GetTicksWithoutPing();
    QCOMPARE(ticks, 11);

    // The late answer comes, and behind it a new session id to show that it has been read.
    rig.Server.Answer({{first, {}}, {rig.LoginId, "SESSION ID\r\nsecond"}});
    QVERIFY(QTest::qWaitFor([&] { return c.GetSessionId() == "second"; }));
    QCOMPARE(c.GetStatus(), QString("Connected!"));
    QCOMPARE(c.GetTicksWithoutPing(), ticks);

    // The answer to the ping in force counts.
    rig.Server.Answer({{second, {}}});
    QVERIFY(QTest::qWaitFor([&] { return c.GetTicksWithoutPing() == 0; }));
    QVERIFY2(IsWorkingText(c.GetStatus(), rig.ManualClock), qPrintable(c.GetStatus()));
}

void TestMainConnection::SessionIdReplyWithoutIdKeepsTheSession()
{
    TScriptedRig rig;
    QVERIFY(rig.Ready());
    TMainConnection& c = *rig.Connection;
    // The login callback stays registered, so the server may answer it again. Each odd reply
    // is followed by the answer to a ping, whose status shows the reply has been read.
    const QByteArray odd[] = {"SESSION ID", "SESSION ID\r\n", "SESSION ID\r\n\0next", "SESSION"};
    // Starts at 1 because ping 0 was answered while the rig logged in.
    int pings = 1;
    for (const QByteArray& reply : odd) {
        rig.ManualClock.Advance(4600);
        c.Tick();
        const qint32 ping = rig.Server.IdOf("ping", pings++);
        QVERIFY(ping > 0);
        bool answered = false;
        // The ping answer that follows each odd reply changes the status, which shows both frames
        // have been read.
        c.OnStatusChange = [&] { answered = true; };
        rig.Server.Answer({{rig.LoginId, reply}, {ping, {}}});
        QVERIFY(QTest::qWaitFor([&] { return answered; }));
        QVERIFY2(c.GetSessionId() == "first", reply.constData());
        QVERIFY(!c.IsStopped());
    }
    // The callback holds a reference to answered, which no longer exists once the loop has ended;
    // clearing it keeps later status changes away from it.
    c.OnStatusChange = nullptr;
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with an event loop but no GUI.
QTEST_GUILESS_MAIN(TestMainConnection)
#include "tst_mainconnection.moc"
