// labels: shell
// The system asking the program to end: the signals of a session, a service manager or a
// terminal, and the session manager's request, each arriving as one request in the event loop.

#include "Platform/EndRequests.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <memory>

namespace {

// What a signal's disposition is now, without changing it.
struct sigaction DispositionOf(int signal)
{
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current;
}

volatile sig_atomic_t OwnHandlerCalls = 0;
void OwnHandler(int)
{
    OwnHandlerCalls = OwnHandlerCalls + 1;
}

// Sets a signal's disposition for one test and puts the one before back at its end.
struct TDisposition {
    TDisposition(int signal, void (*handler)(int)) : Signal(signal)
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigaction(signal, &action, &Before);
    }
    ~TDisposition() { sigaction(Signal, &Before, nullptr); }
    int Signal;
    struct sigaction Before {};
};

#if QT_CONFIG(sessionmanager)
// Emits one of the application's session signals as Qt's session manager does. Qt makes no
// session manager for a test; none is needed, as the receiver never touches it.
void EmitSessionSignal(const char* signature)
{
    const QMetaObject& meta = QGuiApplication::staticMetaObject;
    const int index = meta.indexOfSignal(signature);
    QVERIFY(index >= 0);
    void* argv[] = {nullptr, nullptr};
    QMetaObject::activate(qApp, &meta, index - meta.methodOffset(), argv);
}
#endif

} // namespace

class TestEndRequests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aSignalArrivesAsOneRequestInTheEventLoop_data();
    void aSignalArrivesAsOneRequestInTheEventLoop();
    void aFloodOfSignalsNeitherBlocksNorDisturbsTheCodeItInterrupts();
    void signalsAreLeftAsTheyWereFound();
    void theSessionsEndIsARequestButASaveOfStateIsNot();
};

void TestEndRequests::aSignalArrivesAsOneRequestInTheEventLoop_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestEndRequests::aSignalArrivesAsOneRequestInTheEventLoop()
{
    QFETCH(int, signal);
    TEndRequests requests;
    QSignalSpy spy(&requests, &TEndRequests::EndRequested);
    // Without a handler the signal ends this test here.
    std::raise(signal);
    // Nothing happens inside the handler: the request waits for the event loop.
    QCOMPARE(spy.count(), 0);
    QTRY_COMPARE(spy.count(), 1);
    // Signals that come before the loop turns are one request; the next turn brings the next.
    std::raise(signal);
    std::raise(SIGTERM);
    QTRY_COMPARE(spy.count(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 2);
}

void TestEndRequests::aFloodOfSignalsNeitherBlocksNorDisturbsTheCodeItInterrupts()
{
    TEndRequests requests;
    QSignalSpy spy(&requests, &TEndRequests::EndRequested);
    // Far more than a pipe holds: a handler that waited for room would never return.
    for (int i = 0; i < 100000; ++i)
        std::raise(SIGTERM);
    // The handler runs between any two instructions; the code it interrupted must find errno
    // as it left it, even when the handler's write fails for want of room.
    errno = EDOM;
    std::raise(SIGTERM);
    QCOMPARE(errno, EDOM);
    QTRY_COMPARE(spy.count(), 1);
    // The pipe emptied, the next signal gets through.
    std::raise(SIGINT);
    QTRY_COMPARE(spy.count(), 2);
}

void TestEndRequests::signalsAreLeftAsTheyWereFound()
{
    // Started under nohup, the program ignores SIGHUP, and must go on ignoring it.
    TDisposition ignoredHangUp(SIGHUP, SIG_IGN);
    TDisposition ownInterrupt(SIGINT, OwnHandler);
    // The test framework's own handler, here.
    const auto terminateHandler = DispositionOf(SIGTERM).sa_handler;
    {
        TEndRequests requests;
        QSignalSpy spy(&requests, &TEndRequests::EndRequested);
        QVERIFY(DispositionOf(SIGHUP).sa_handler == SIG_IGN);
        std::raise(SIGHUP);
        std::raise(SIGINT);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(int(OwnHandlerCalls), 0);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        // Caught, but gone before the event loop has read it.
        std::raise(SIGTERM);
    }
    // Gone, it leaves each signal to the handling it found.
    QVERIFY(DispositionOf(SIGHUP).sa_handler == SIG_IGN);
    QVERIFY(DispositionOf(SIGINT).sa_handler == &OwnHandler);
    QVERIFY(DispositionOf(SIGTERM).sa_handler == terminateHandler);
    std::raise(SIGINT);
    QCOMPARE(int(OwnHandlerCalls), 1);
    // And a new one hears the signals afresh, without a request left over from before.
    TEndRequests again;
    QSignalSpy spy(&again, &TEndRequests::EndRequested);
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
    std::raise(SIGTERM);
    QTRY_COMPARE(spy.count(), 1);
}

void TestEndRequests::theSessionsEndIsARequestButASaveOfStateIsNot()
{
#if QT_CONFIG(sessionmanager)
    TEndRequests requests;
    QSignalSpy spy(&requests, &TEndRequests::EndRequested);
    // At once, inside the session manager's request: the system may end the process as soon
    // as the request has been answered.
    EmitSessionSignal("commitDataRequest(QSessionManager&)");
    QCOMPARE(spy.count(), 1);
    // Asked right after the start and at every checkpoint: not an end.
    EmitSessionSignal("saveStateRequest(QSessionManager&)");
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
#else
    QSKIP("Qt without session management");
#endif
}

QTEST_MAIN(TestEndRequests)
#include "tst_endrequests.moc"
