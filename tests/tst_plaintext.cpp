// labels: shell
// Text the program did not write itself (the server's refusal, the titles of Vesk.ini, file
// names, error messages, reports) is shown as the characters it is, in every window. Read as
// markup it drew a heading and a link over the login fields, showed pictures from the user's
// disk, and with a picture of /dev/zero read until memory ran out.

#include "Olvarra/windows/AlertWindowUnit.h"
#include "Olvarra/dialogs/ExternalLinkingUnit.h"
#include "Olvarra/dialogs/FakeDataUnit.h"
#include "Olvarra/feed/MainConnectionUnit.h"
#include "Olvarra/app/MainWindow.h"
#include "Olvarra/dialogs/QuickstrikeExclude.h"
#include "Olvarra/app/VeskApplication.h"
#include "Platform/LinkSocketPlace.h"
#include "Shared/MiscDebugWindows.h"
#include "support/DemoServer.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

// A picture that markup would load and show: a field of pure red, which no window of the
// program paints.
QString RedPicture(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("red.png"));
    QImage red(160, 90, QImage::Format_RGB32);
    red.fill(Qt::red);
    return red.save(path) ? path : QString();
}

int RedPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60)
                ++n;
        }
    return n;
}

qint64 ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The main window over a configuration of the test's own, logging in to a demo server that
// refuses every login with the given text; the alert windows it made go with it.
struct TStopRig {
    TStopRig(const QByteArray& ini, const QString& folder, const QByteArray& stopText)
        : Server({"--stop", QString::fromLatin1(stopText), "--no-alerts"})
    {
        QFile file(folder + "/Vesk.ini");
        if (file.open(QIODevice::WriteOnly))
            file.write(ini);
        file.close();
        Connection = std::make_unique<TMainConnection>(Server.Address().toLatin1(), nullptr);
        TMainFormSetup setup;
        setup.ConfigPath = folder + "/Vesk.ini";
        setup.SettingsPath = folder + "/settings.ini";
        setup.Connection = Connection.get();
        Form = std::make_unique<TMainForm>(setup);
    }
    ~TStopRig()
    {
        const std::vector<TAlertForm*> windows = Form->GetAlertWindows();
        Form.reset();
        for (TAlertForm* window : windows)
            delete window;
    }

    // Logs in from the window and waits until the refusal is the status.
    bool Refused()
    {
        Form->UsernameEdit->setText("joe");
        Form->PasswordEdit->setText("secret");
        Form->LoginButtonClick();
        return Server.WaitFor([this] { return Connection->IsStopped() && !Connection->GetStatus().isEmpty(); });
    }

    TDemoServer Server;
    std::unique_ptr<TMainConnection> Connection;
    std::unique_ptr<TMainForm> Form;
};

// What a message box showed while it was up.
struct TBoxSeen {
    bool Seen = false;
    QString Title;
    QString Text;
    Qt::TextFormat Format = Qt::AutoText;
    Qt::TextFormat LabelFormat = Qt::AutoText;
    int Red = -1;
};

// Looks at the next message box from inside its own event loop, then dismisses it.
void WatchForBox(TBoxSeen& seen)
{
    auto* probe = new QTimer;
    probe->setInterval(10);
    QObject::connect(probe, &QTimer::timeout, probe, [&seen, probe] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.Seen = true;
        seen.Title = box->windowHandle() ? box->windowHandle()->title() : box->windowTitle();
        seen.Text = box->text();
        seen.Format = box->textFormat();
        // The text, not the box: the error icon is red itself.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            seen.LabelFormat = label->textFormat();
            seen.Red = RedPixels(label->grab().toImage());
        }
        box->done(QMessageBox::Ok);
        probe->deleteLater();
    });
    probe->start();
}

} // namespace

class TestPlainText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stopTextIsShownAsItsCharacters();
    void noWindowReadsOutsideTextAsMarkup();
    void errorBoxesShowMessagesAsWritten();
};

void TestPlainText::stopTextIsShownAsItsCharacters()
{
    QTemporaryDir dir;
    const QString picture = RedPicture(dir);
    QVERIFY(!picture.isEmpty());
    const QByteArray page = "<h1 style=\"color:red\">Connected!</h1><a href=\"http://127.0.0.1/\">click to re-login</a>"
                            + ("<img src=\"" + picture.toLatin1() + "\">");
    {
        TStopRig rig("[General]\ntitle=Desk\n", dir.path(), page);
        QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
        TMainForm& form = *rig.Form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(rig.Refused());
        QCOMPARE(form.StatusLabel->text(), QString::fromLatin1(page));
        QCOMPARE(form.StatusLabel->textFormat(), Qt::PlainText);
        // One line of text as tall as its caption, not a heading over a link over a picture.
        QCOMPARE(form.StatusLabel->sizeHint().height(), form.Label3->sizeHint().height());
        QVERIFY(form.StatusLabel->width() >= form.StatusLabel->sizeHint().width());
        QCOMPARE(RedPixels(form.grab().toImage()), 0);
    }

    // Markup would read /dev/zero as a picture until memory ran out; the format is checked
    // above, before anything draws this text.
    const QByteArray endless = "<img src=\"/dev/zero\"> and <img src=\"/dev/zero\">";
    TStopRig rig("[General]\ntitle=Desk\n", dir.path(), endless);
    QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
    TMainForm& form = *rig.Form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.grab();
    const qint64 before = ResidentKiB();
    QVERIFY(rig.Refused());
    QCOMPARE(form.StatusLabel->text(), QString::fromLatin1(endless));
    QCOMPARE(form.StatusLabel->textFormat(), Qt::PlainText);
    const QImage drawn = form.grab().toImage();
    QVERIFY(!drawn.isNull());
    const qint64 grown = ResidentKiB() - before;
    QVERIFY2(grown < 16 * 1024, qPrintable(QString::number(grown) + " KiB"));
}

// A guard over the whole class of fault: every window the program opens at start-up, with
// markup in every text that comes from outside, shows none of it as markup.
void TestPlainText::noWindowReadsOutsideTextAsMarkup()
{
    QTemporaryDir dir;
    const QString picture = RedPicture(dir);
    QVERIFY(!picture.isEmpty());
    const QByteArray img = "<img src=\"" + picture.toLatin1() + "\">";
    // "[*]" is where Qt would put a window's modified mark, and took it out of a caption.
    const QByteArray title = "<b>Desk</b> [*] " + img;
    QByteArray ini = "[General]\ntitle=" + title + "\nwindow count=" + QByteArray::number(DisplayKindCount) + "\nsound=1\nexclude list=1\ndebug=1\n";
    QStringList titles;
    for (int i = 0; i < DisplayKindCount; ++i) {
        const QByteArray windowTitle = "<i>Window " + QByteArray::number(i) + "</i> [*][*] " + img;
        titles << QString::fromLatin1(windowTitle);
        ini += "[Alert Window " + QByteArray::number(i) + "]\nsubscription=c" + QByteArray::number(i)
               + "\ntitle=" + windowTitle + "\ndisplay=" + DisplayKindNames[i].Display + "\nextra_column_visible_name=<b>x</b>\n";
    }

    OverrideLinkPlaces(TLinkPlaces{dir.filePath("run"), dir.path()});
    const auto restore = qScopeGuard([] { OverrideLinkPlaces(std::nullopt); });
    QDir().mkpath(dir.filePath("run"));
    QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QByteArray stop = "<h1 style=\"color:red\">Connected!</h1>" + img;
    TStopRig rig(ini, dir.path(), stop);
    QVERIFY2(rig.Server.IsRunning(), rig.Server.Problem().constData());
    TMainForm& form = *rig.Form;
    QVERIFY(rig.Refused());
    TExternalLinkingWindow linking(QStringLiteral("vesk-<b>plain</b>-%1").arg(QCoreApplication::applicationPid()),
                                   nullptr);
    auto fakeData = std::make_unique<TFakeDataForm>(form.GetConfig());
    TQuickstrikeExcludeForm exclude;
    DebugOutput(QStringLiteral("Class=EVeskError, Message=<h1 style=\"color:red\">x</h1>%1, Location=here")
                    .arg(QString::fromLatin1(img)));
    SharedDebugWindow()->Timer1Timer();

    QList<QWidget*> windows {&form, &linking, fakeData.get(), &exclude, SharedDebugWindow()};
    for (TAlertForm* window : form.GetAlertWindows())
        windows << window;
    for (QWidget* window : windows) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    QStringList offenders;
    for (QWidget* window : windows) {
        const QString where = QString::fromLatin1(window->metaObject()->className());
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets.prepend(window);
        for (QWidget* widget : widgets) {
            if (auto* label = qobject_cast<QLabel*>(widget); label && label->textFormat() != Qt::PlainText)
                offenders << where + ": label \"" + label->text() + '"';
            if (auto* edit = qobject_cast<QTextEdit*>(widget))
                offenders << where + ": rich text edit " + edit->objectName();
            if (Qt::mightBeRichText(widget->toolTip()))
                offenders << where + ": tool tip \"" + widget->toolTip() + '"';
        }
        if (const int red = RedPixels(window->grab().toImage()); red > 0)
            offenders << where + QStringLiteral(": %1 red pixels").arg(red);
    }
    QVERIFY2(offenders.isEmpty(), qPrintable(offenders.join('\n')));

    // The captions and the list of windows carry the titles as written.
    QCOMPARE(form.windowHandle()->title(), QString::fromLatin1(title) + " 1.1.31");
    QStringList listed;
    for (int i = 0; i < form.AlertWindowsListBox->count(); ++i)
        listed << form.AlertWindowsListBox->item(i)->text();
    QCOMPARE(listed, titles);
    for (int i = 0; i < titles.size(); ++i)
        QCOMPARE(form.GetAlertWindows().at(size_t(i))->windowHandle()->title(), titles[i]);
    QCOMPARE(form.StatusLabel->text(), QString::fromLatin1(stop));
    QVERIFY(SharedDebugWindow()->Memo1->toPlainText().endsWith(QString::fromLatin1(img) + ", Location=here"));
}

void TestPlainText::errorBoxesShowMessagesAsWritten()
{
    QTemporaryDir dir;
    const QString picture = RedPicture(dir);
    QVERIFY(!picture.isEmpty());

    // The error box: an error's message may carry anything (a server's text, a file name).
    const QString caption = QStringLiteral("<b>Desk</b> [*] 1.1.31");
    TVeskApplication::SetCaption(caption);
    const QString message = QStringLiteral("<h1 style=\"color:red\">Failed</h1><img src=\"%1\">").arg(picture);
    TBoxSeen error;
    WatchForBox(error);
    TVeskApplication::ShowError(message);
    QVERIFY(error.Seen);
    QCOMPARE(error.Text, message);
    QCOMPARE(error.Format, Qt::PlainText);
    QCOMPARE(error.LabelFormat, Qt::PlainText);
    QCOMPARE(error.Title, caption);
    QCOMPARE(error.Red, 0);

    // "Save As CSV" into a folder that is not there: the box names the file as it is.
    QFile ini(dir.filePath("Vesk.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Alert Window 0]\nsubscription=c\ntitle=<b>Rows</b>\ndisplay=simplelist\n");
    ini.close();
    TMainConnection connection("127.0.0.1:1", nullptr);
    connection.GetTimer()->stop();
    TAlertForm window(connection, nullptr);
    window.LoadSettings(TConfigFile::Load(dir.filePath("Vesk.ini")), "Alert Window 0");
    const QString missing = dir.filePath(QStringLiteral("<b>missing")) + QStringLiteral("/rows.csv");
    TBoxSeen failed;
    WatchForBox(failed);
    // Past the file dialog, whose file-system model answers from a thread of its own and made
    // a test that typed into it flaky under load.
    window.SaveRowsAsCsvOrSayWhy(missing);
    QVERIFY(failed.Seen);
    QVERIFY2(failed.Text.contains(QDir::toNativeSeparators(missing)), qPrintable(failed.Text));
    QCOMPARE(failed.Format, Qt::PlainText);
    QCOMPARE(failed.LabelFormat, Qt::PlainText);
}

QTEST_MAIN(TestPlainText)
#include "tst_plaintext.moc"
