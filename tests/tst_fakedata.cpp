// labels: shell
// The Fake Data window: when it shows itself, what Send hands to the alert listeners, what a
// duplicate carries over, and the sound delay it holds.

#include "Olvarra/app/ConfigFile.h"
#include "Olvarra/dialogs/FakeDataUnit.h"
#include "Olvarra/feed/MainConnectionUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

namespace {

// The main connection lives for the whole process and keeps its listeners: one for all tests.
QList<QByteArray>& Received()
{
    // The list is static, so the one listener added in initTestCase keeps appending here across
    // every test, and init empties it before each test.
    static QList<QByteArray> received;
    return received;
}

// The default text turns debug on, so the form shows itself. A test that needs a hidden form
// passes other text: "debug=0" or an empty config.
TFakeDataForm* NewStartForm(const QByteArray& configText = "[General]\ndebug=1\n")
{
    return new TFakeDataForm(TConfigFile::FromText(configText));
}

// The QPointer turns null once the form is deleted. That lets QTRY_VERIFY spin the event loop
// until the deferred delete after close has run. The null check skips close when the form is
// already gone.
void CloseAndWait(QPointer<TFakeDataForm> form)
{
    if (form)
        form->close();
    QTRY_VERIFY(form.isNull());
}

} // namespace

class TestFakeData : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The listener is registered once. A second registration would put each sent body into
        // Received twice and break the exact list comparisons.
        MainConnection().AddAlertListener([](const QByteArray& body) { Received() << body; });
    }

    void init() { Received().clear(); }

    // Only the value 1 shows the window. Section and key names match in any case and with blanks
    // around "=", but "true", "0", an empty value or a missing key all keep it hidden.
    void debugFlagDecidesVisibility_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("visible");
        QTest::newRow("1") << QByteArray("[General]\ndebug=1\n") << true;
        QTest::newRow("case of names") << QByteArray("[general]\nDEBUG = 1\n") << true;
        QTest::newRow("true") << QByteArray("[General]\ndebug=true\n") << false;
        QTest::newRow("0") << QByteArray("[General]\ndebug=0\n") << false;
        QTest::newRow("empty") << QByteArray("[General]\ndebug=\n") << false;
        QTest::newRow("absent") << QByteArray("[General]\nsound=1\n") << false;
    }
    void debugFlagDecidesVisibility()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, visible);
        QPointer<TFakeDataForm> form = NewStartForm(config);
        QCOMPARE(form->isVisible(), visible);
        QCOMPARE(form->windowTitle(), QStringLiteral("Fake Data"));
        QCOMPARE(form->size(), QSize(297, 192));
        // The first form made is the start form. With its delay edit empty, the start delay reads
        // 0.
        QCOMPARE(StartFakeDataForm(), form.data());
        QCOMPARE(StartSoundDelay(), 0);
        CloseAndWait(form);
    }

    void sendHandsSubscriptionAndDataToListeners()
    {
        QPointer<TFakeDataForm> form = NewStartForm();
        form->SubscriptionEdit->setText(QStringLiteral("sub"));
        form->DataEdit->setText(QStringLiteral("symbol=MSFT&last=25.5"));
        QTest::mouseClick(form->SendButton, Qt::LeftButton);
        // Send joins the subscription text, CRLF and the data text into one body.
        QCOMPARE(Received(), QList<QByteArray> {"sub\r\nsymbol=MSFT&last=25.5"});

        // Enter in an edit is the default button.
        form->DataEdit->clear();
        QTest::keyClick(form->DataEdit, Qt::Key_Return);
        QCOMPARE(Received().size(), 2);
        // An empty data edit still sends, and the body is then the subscription followed by CRLF
        // alone.
        QCOMPARE(Received().last(), QByteArray("sub\r\n"));
        CloseAndWait(form);
    }

    void duplicateCopiesMessageNotDelay()
    {
        QPointer<TFakeDataForm> form = NewStartForm("[General]\ndebug=0\n");
        form->SubscriptionEdit->setText(QStringLiteral("wex"));
        form->DataEdit->setText(QStringLiteral("symbol=IBM"));
        form->SoundDelayEdit->setText(QStringLiteral("250"));
        QTest::mouseClick(form->DuplicateButton, Qt::LeftButton);

        // The copy is found among the top-level widgets as the one TFakeDataForm that is not the
        // start form. This relies on every earlier test having waited for its forms to be deleted.
        QPointer<TFakeDataForm> copy;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<TFakeDataForm*>(w); f && f != form)
                copy = f;
        QVERIFY(copy);
        QVERIFY(copy->isVisible());
        QCOMPARE(copy->SubscriptionEdit->text(), QStringLiteral("wex"));
        QCOMPARE(copy->DataEdit->text(), QStringLiteral("symbol=IBM"));
        // The delay text is not carried into the copy. The start delay still follows the start
        // form's edit, so it reads 250.
        QCOMPARE(copy->SoundDelayEdit->text(), QString());
        QCOMPARE(StartFakeDataForm(), form.data());
        QCOMPARE(StartSoundDelay(), 250);

        // The copy sends on its own; closing it leaves the start window alone.
        QTest::mouseClick(copy->SendButton, Qt::LeftButton);
        QCOMPARE(Received(), QList<QByteArray> {"wex\r\nsymbol=IBM"});
        CloseAndWait(copy);
        QCOMPARE(StartSoundDelay(), 250);
        CloseAndWait(form);
    }

    // Blanks around the number are trimmed. Any other character, a "$" prefix, or a value too
    // large for an int gives 0, as an empty edit does.
    void soundDelayText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("delay");
        QTest::newRow("250") << QStringLiteral("250") << 250;
        QTest::newRow("blanks") << QStringLiteral(" 250 ") << 250;
        QTest::newRow("abc") << QStringLiteral("abc") << 0;
        QTest::newRow("250ms") << QStringLiteral("250ms") << 0;
        QTest::newRow("hex is not decimal") << QStringLiteral("$FA") << 0;
        QTest::newRow("too large") << QStringLiteral("99999999999") << 0;
        QTest::newRow("empty") << QString() << 0;
    }
    void soundDelayText()
    {
        QFETCH(QString, text);
        QFETCH(int, delay);
        // The empty config has no debug key, so the form stays hidden. It is still the start form,
        // so StartSoundDelay tracks its edit.
        QPointer<TFakeDataForm> form = NewStartForm("");
        form->SoundDelayEdit->setText(text);
        QCOMPARE(form->SoundDelay(), delay);
        QCOMPARE(StartSoundDelay(), delay);
        CloseAndWait(form);
    }

    // Once the start form closes, there is no start form left, and the start delay falls back to
    // 0.
    void closingTheStartWindowZeroesTheDelay()
    {
        QPointer<TFakeDataForm> form = NewStartForm();
        form->SoundDelayEdit->setText(QStringLiteral("500"));
        QCOMPARE(StartSoundDelay(), 500);
        form->close();
        QTRY_VERIFY(form.isNull());
        QVERIFY(StartFakeDataForm() == nullptr);
        QCOMPARE(StartSoundDelay(), 0);
    }

    void editsStretchWithTheWindow()
    {
        QPointer<TFakeDataForm> form = NewStartForm();
        QCOMPARE(form->SubscriptionEdit->geometry(), QRect(8, 24, 281, 21));
        QCOMPARE(form->SendButton->geometry(), QRect(8, 104, 75, 25));
        QCOMPARE(form->DuplicateButton->geometry(), QRect(216, 104, 75, 25));
        // Widening the window by 100 px widens each edit from 281 to 381, so the edits are tied to
        // both the left and right edges.
        form->resize(397, 192);
        for (QLineEdit* edit : {form->SubscriptionEdit, form->DataEdit, form->SoundDelayEdit})
            QCOMPARE(edit->width(), 381);
        QCOMPARE(form->Label3->text(), QStringLiteral("Price Spike audible alert delay (milliseconds):"));
        CloseAndWait(form);
    }
};

QTEST_MAIN(TestFakeData)
#include "tst_fakedata.moc"
