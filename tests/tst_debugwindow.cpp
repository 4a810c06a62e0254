// labels: debugwindow
#include "Platform/VeskError.h"
#include "Shared/MiscDebugWindows.h"
#include "Shared/ZLibStreams.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

class TstDebugWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void FirstReportCreatesAndShowsWindow();
    void ReportsWithinOnePeriodArriveInOneAddition();
    void TimerDeliversWithoutBeingDriven();
    void ReportLineFormat();
    void ClosedWindowComesBackWithHistory();
    void AssertionNamesFileAndLine();
    void GuardReportsEveryKindOfThrow();
    void SwallowedListenerErrorLeavesNoLine();
    void NoteIsWrittenWithoutShowingTheWindow();
};

void TstDebugWindow::FirstReportCreatesAndShowsWindow()
{
    // Must run before every other slot, since QtTest runs them in declaration order and the shared
    // window is made lazily by the first report, so none exists yet.
    QVERIFY(!SharedDebugWindow());
    DebugOutput(QStringLiteral("first"));
    TMiscDebugWindow* window = SharedDebugWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!window->parent());
    QCOMPARE(window->windowTitle(), QStringLiteral("Quorvex Debug Window"));
    // A report arms a 250 ms flush timer rather than writing at once; the tick stops it again, so
    // it is idle between batches.
    QVERIFY(window->Timer1->isActive());
    QCOMPARE(window->Timer1->interval(), 250);
    // Calling the tick by hand flushes the pending text now instead of waiting out the period,
    // which keeps these checks deterministic.
    window->Timer1Timer();
    QVERIFY(!window->Timer1->isActive());
    QCOMPARE(window->Memo1->toPlainText(), QStringLiteral("first"));
    // The same window serves every report.
    DebugOutput(QStringLiteral("second"));
    QCOMPARE(SharedDebugWindow(), window);
    // Flushes "second" so the next slot starts with nothing pending.
    window->Timer1Timer();
}

void TstDebugWindow::ReportsWithinOnePeriodArriveInOneAddition()
{
    TMiscDebugWindow* window = SharedDebugWindow();
    QVERIFY(window);
    // blockCount is the memo's line count; a baseline is needed because history from earlier slots
    // stays in the memo.
    const int linesBefore = window->Memo1->blockCount();
    int additions = 0;
    // Counts textChanged emissions to prove two reports become one append, not two.
    auto counter = connect(window->Memo1, &QPlainTextEdit::textChanged, this, [&] { ++additions; });
    DebugOutput(QStringLiteral("alpha"));
    DebugOutput(QStringLiteral("beta"));
    QCOMPARE(window->Memo1->blockCount(), linesBefore); // nothing until the tick
    // Pending reports are joined with CRLF; once flushed, the memo holds them as separate blocks,
    // read back with "\n" in toPlainText.
    QCOMPARE(window->GetPendingText(), QStringLiteral("alpha\r\nbeta"));
    window->Timer1Timer();
    disconnect(counter);
    QCOMPARE(additions, 1);
    // Two reports add two blocks, e.g. a baseline of 3 becomes 5.
    QCOMPARE(window->Memo1->blockCount(), linesBefore + 2);
    const QStringList lines = window->Memo1->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(lines.size() - 2), (QStringList{"alpha", "beta"}));
    QVERIFY(window->GetPendingText().isEmpty());
    QVERIFY(!window->Timer1->isActive()); // idle until the next report
}

void TstDebugWindow::TimerDeliversWithoutBeingDriven()
{
    TMiscDebugWindow* window = SharedDebugWindow();
    DebugOutput(QStringLiteral("by the timer"));
    // Spins the event loop for up to 900 ms, more than three 250 ms periods, so the real timer has
    // to fire on its own.
    QTRY_VERIFY_WITH_TIMEOUT(window->Memo1->toPlainText().endsWith(QStringLiteral("by the timer")), 900);
    QVERIFY(!window->Timer1->isActive());
}

void TstDebugWindow::ReportLineFormat()
{
    TMiscDebugWindow* window = SharedDebugWindow();
    // The location text is written verbatim; the line takes the form Class=type, Message=text,
    // Location=where.
    ReportException(EZDecompressionError(QStringLiteral("data error")),
                    QStringLiteral("TalkWithServer, TTalkWithServer.ServerConnectionDataAvailable"));
    QCOMPARE(window->GetPendingText(), QStringLiteral("Class=EZDecompressionError, Message=data error, "
                                                      "Location=TalkWithServer, TTalkWithServer.ServerConnectionDataAvailable"));
    window->Timer1Timer();
    // An empty message still makes a line.
    ReportException(EVeskError(QString()), QStringLiteral("here"));
    QCOMPARE(window->GetPendingText(), QStringLiteral("Class=EVeskError, Message=, Location=here"));
    window->Timer1Timer();
    // Errors from outside the system's own family are reported by their type name.
    ReportException(std::runtime_error("disk on fire"), QStringLiteral("there"));
    QCOMPARE(window->GetPendingText(), QStringLiteral("Class=std::runtime_error, Message=disk on fire, Location=there"));
    window->Timer1Timer();
}

void TstDebugWindow::ClosedWindowComesBackWithHistory()
{
    TMiscDebugWindow* window = SharedDebugWindow();
    DebugOutput(QStringLiteral("before close"));
    window->Timer1Timer();
    // close() only hides the window, so the shared pointer still names the same object with its
    // memo intact.
    window->close();
    QVERIFY(!window->isVisible());
    QCOMPARE(SharedDebugWindow(), window); // hidden, not destroyed
    DebugOutput(QStringLiteral("after close"));
    QVERIFY(window->isVisible());
    // A report after a close shows the window again, but minimized rather than in front.
    QVERIFY(window->windowState() & Qt::WindowMinimized);
    window->Timer1Timer();
    const QString text = window->Memo1->toPlainText();
    QVERIFY(text.contains(QStringLiteral("first")));
    // Text from the first slot survives the close, and the order of lines is kept.
    QVERIFY(text.indexOf(QStringLiteral("before close")) < text.indexOf(QStringLiteral("after close")));
}

void TstDebugWindow::AssertionNamesFileAndLine()
{
    QString message;
    int line = 0;
    try {
        // __LINE__ + 1 is the line of VESK_ASSERT, which the message must name, so these two
        // statements must stay next to each other.
        line = __LINE__ + 1;
        VESK_ASSERT(1 + 1 == 3);
    } catch (const EAssertionFailed& e) {
        message = e.GetMessage();
        ReportException(e, QStringLiteral("test"));
    }
    // The message carries the file's base name only, with no directory.
    QCOMPARE(message, QStringLiteral("Assertion failure (tst_debugwindow.cpp, line %1)").arg(line));
    QCOMPARE(SharedDebugWindow()->GetPendingText(),
             QStringLiteral("Class=EAssertionFailed, Message=%1, Location=test").arg(message));
    SharedDebugWindow()->Timer1Timer();
}

void TstDebugWindow::GuardReportsEveryKindOfThrow()
{
    TMiscDebugWindow* window = SharedDebugWindow();
    // Flushes whatever earlier slots left, so the emptiness checks below mean nothing was queued
    // here.
    window->Timer1Timer();
    bool ran = false;
    GuardedCall(QStringLiteral("quiet"), [&] { ran = true; });
    QVERIFY(ran);
    QVERIFY(window->GetPendingText().isEmpty());
    GuardedCall(QStringLiteral("AlertWindowUnit, TAlertForm.X"),
                [] { throw EZDecompressionError(QStringLiteral("data error")); });
    QCOMPARE(window->GetPendingText(),
             QStringLiteral("Class=EZDecompressionError, Message=data error, Location=AlertWindowUnit, TAlertForm.X"));
    window->Timer1Timer();
    // A throw of no error class at all is reported too, never dropped.
    GuardedCall(QStringLiteral("there"), [] { throw 42; });
    QCOMPARE(window->GetPendingText(), QStringLiteral("Class=EVeskError, Message=Unknown exception, Location=there"));
    window->Timer1Timer();
    // MessageOf gives the plain message text for both a standard exception and an own error.
    QCOMPARE(MessageOf(std::runtime_error("plain")), QStringLiteral("plain"));
    QCOMPARE(MessageOf(EVeskError(QStringLiteral("own"))), QStringLiteral("own"));
}

void TstDebugWindow::SwallowedListenerErrorLeavesNoLine()
{
    TMiscDebugWindow* window = SharedDebugWindow();
    window->Timer1Timer();
    int calls = 0;
    // SwallowListenerError runs the callable and drops any throw, of any type, without queueing a
    // report; the idle timer below shows nothing was armed.
    SwallowListenerError([&] {
        ++calls;
        throw EVeskError(QStringLiteral("listener"));
    });
    SwallowListenerError([&] {
        ++calls;
        throw 7;
    });
    QCOMPARE(calls, 2);
    QVERIFY(window->GetPendingText().isEmpty());
    QVERIFY(!window->Timer1->isActive());
}

// A note (a count worth keeping, not a fault) goes into the memo like a report, batched the
// same way, but brings no window up over the trader's windows; the next real report does.
void TstDebugWindow::NoteIsWrittenWithoutShowingTheWindow()
{
    // A separate window rather than the shared one, so its visibility starts untouched.
    TMiscDebugWindow fresh;
    fresh.AddNote(QStringLiteral("a count"));
    QVERIFY(!fresh.isVisible());
    // A note still arms the flush timer, though the window stays hidden.
    QVERIFY(fresh.Timer1->isActive());
    fresh.Timer1Timer();
    QCOMPARE(fresh.Memo1->toPlainText(), QStringLiteral("a count"));
    QVERIFY(!fresh.isVisible());

    TMiscDebugWindow* window = SharedDebugWindow();
    QVERIFY(window);
    window->Timer1Timer();
    // Hidden first, to show notes do not bring a closed window back.
    window->close();
    QVERIFY(!window->isVisible());
    DebugNote(QStringLiteral("quiet one"));
    DebugNote(QStringLiteral("quiet two"));
    QVERIFY(!window->isVisible());
    // Notes batch with CRLF exactly like reports.
    QCOMPARE(window->GetPendingText(), QStringLiteral("quiet one\r\nquiet two"));
    window->Timer1Timer();
    QVERIFY(!window->isVisible());
    QVERIFY(window->Memo1->toPlainText().endsWith(QStringLiteral("quiet one\nquiet two")));
    // A fault is still shown, with the notes before it in the history.
    DebugOutput(QStringLiteral("a fault"));
    // Unlike a note, DebugOutput brings the hidden window back.
    QVERIFY(window->isVisible());
    window->Timer1Timer();
    QVERIFY(window->Memo1->toPlainText().endsWith(QStringLiteral("quiet two\na fault")));
}

QTEST_MAIN(TstDebugWindow)
#include "tst_debugwindow.moc"
