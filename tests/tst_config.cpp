// labels: shell
// Vesk.ini reading and the per-user settings store.

#include "Olvarra/app/ConfigFile.h"
#include "Platform/NumberText.h"
#include "Platform/SettingsStore.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Each slot builds its own input from text or a fresh temporary directory, so no test depends on
// another's files; Qt Test feeds every row of a slot ending in _data to the slot of the same name
// without it.
class TestConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void SyntaxBlanksCaseAndComments();
    void EmptyValueIsNotTheDefault();
    void WholeNumbers_data();
    void WholeNumbers();
    void PortTexts_data();
    void PortTexts();
    void FlagIsOnlyExactOne();
    void MissingFileReadsAsEmpty();
    void SettingsKindsAndDefaults();
    void IntegerStoredAsTextStaysText();
    void SettingsTakeOnlyTheConfigurationsHexPrefixes();
};

// Section and key names are compared without regard to case, and blanks around section names, keys
// and values are dropped. A key line before the first section belongs to no section and is
// dropped. Lines starting with ";" and lines with no "=" are skipped.
void TestConfig::SyntaxBlanksCaseAndComments()
{
    // The text mixes CRLF, LF and bare CR endings in one input, so each kind of line end is
    // checked against the same parser.
    const TConfigFile config = TConfigFile::FromText(
        "stray=before any section\r\n"
        "  [ General ]  \r\n"
        "  window count =  3 \r\n"
        "; title=commented out\r\n"
        "no equals sign here\n"
        "address = a=b\n"
        "\n"
        "[general]\n"
        "Prefix=X\n"
        "[Alert Window 0]\r\n"
        "subscription=wex\r\n"
        "[Connection]\r"
        "address=host:1\r");
    // "  window count =  3 " yields "3": outer blanks of key and value go, while the blank inside
    // the key stays part of its name.
    QCOMPARE(config.ReadString("General", "window count"), QByteArray("3"));
    // ReadInteger goes through the same lookup, so "GENERAL" and "Window Count" still find the
    // key.
    QCOMPARE(config.ReadInteger("GENERAL", "Window Count", 0), 3);
    // The ";" line leaves no key behind, even though it has the form key=value.
    QVERIFY(!config.HasKey("General", "title"));
    // The stray line before any section is not carried into the first section that follows.
    QVERIFY(!config.HasKey("General", "stray"));
    // Only the first "=" splits: the value may hold more.
    QCOMPARE(config.ReadString("General", "address"), QByteArray("a=b"));
    // "[General]" and "[general]" are one section.
    QCOMPARE(config.ReadString("General", "prefix"), QByteArray("X"));
    // A section name holding blanks and a digit is matched as a whole, in any case.
    QCOMPARE(config.ReadString("alert window 0", "SUBSCRIPTION"), QByteArray("wex"));
    // Lone CR line ends too.
    QCOMPARE(config.ReadString("Connection", "address"), QByteArray("host:1"));
    // A missing section gives the caller's default, just as a missing key does.
    QCOMPARE(config.ReadString("Nowhere", "address", "fallback"), QByteArray("fallback"));

    // A file saved with a UTF-8 byte-order mark still starts with its first section.
    const TConfigFile marked = TConfigFile::FromText("\xEF\xBB\xBF[General]\r\nwindow count=2\r\n");
    // Getting 2 shows that the mark was not glued onto "[General]"; had it been, the section
    // header would not be recognised and the key would be lost.
    QCOMPARE(marked.ReadInteger("General", "window count", 0), 2);
}

// An empty value counts as present: HasKey is true and the string default is not used.
void TestConfig::EmptyValueIsNotTheDefault()
{
    const TConfigFile config = TConfigFile::FromText("[General]\ntitle=\nwindow count=\n");
    QVERIFY(config.HasKey("General", "title"));
    // The key exists, so the default text is ignored and an empty array comes back.
    QCOMPARE(config.ReadString("General", "title", "Reraduv Ezerid"), QByteArray());
    // An empty number is malformed, so the number's default stands.
    QCOMPARE(config.ReadInteger("General", "window count", 7), 7);
}

// Rows give the number rules: decimal, "$", "0x" and lower-case "x" hex prefixes, a sign before
// the prefix, and a 32-bit signed range. Any stray, inner or trailing character, a capital X
// prefix or an overflow rejects the whole value, shown by the default -99.
void TestConfig::WholeNumbers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("decimal") << QByteArray("2") << 2;
    QTest::newRow("negative") << QByteArray("-3") << -3;
    QTest::newRow("dollar hex") << QByteArray("$FF") << 255;
    QTest::newRow("0x hex") << QByteArray("0x00FF00") << 0xFF00;
    // The sign comes before the prefix and applies to the hex value: "-$10" is -16.
    QTest::newRow("negative hex") << QByteArray("-$10") << -16;
    QTest::newRow("letters") << QByteArray("abc") << -99;
    QTest::newRow("trailing junk") << QByteArray("12abc") << -99;
    QTest::newRow("inner blank") << QByteArray("1 2") << -99;
    QTest::newRow("hex prefix only") << QByteArray("0x") << -99;
    QTest::newRow("max") << QByteArray("2147483647") << 2147483647;
    // The lowest int is written as -2147483647 - 1 because the literal 2147483648 is not an int.
    QTest::newRow("min") << QByteArray("-2147483648") << int(-2147483647 - 1);
    // One above the largest int is rejected rather than wrapped to a negative number.
    QTest::newRow("above 32 bits") << QByteArray("2147483648") << -99;
    // "$100000000" is 2^32, one past what 32 bits hold, so it is rejected too.
    QTest::newRow("hex above 32 bits") << QByteArray("$100000000") << -99;
    QTest::newRow("x hex") << QByteArray("x1f") << 31;
    // The leading blank is trimmed off with the rest of the value when the line is parsed, so the
    // number parser sees "-0x10".
    QTest::newRow("signed 0x hex") << QByteArray(" -0x10") << -16;
    // Capital prefixes are rejected, although "x" and "0x" in lower case are taken.
    QTest::newRow("capital X") << QByteArray("X10") << -99;
    QTest::newRow("capital 0X") << QByteArray("0X00FF00") << -99;
    QTest::newRow("signed capital 0X") << QByteArray("-0X10") << -99;
}

// Each row becomes a one-key file; -99 is the default, so a valid row must never expect -99.
void TestConfig::WholeNumbers()
{
    QFETCH(QByteArray, text);
    QFETCH(int, expected);
    const TConfigFile config = TConfigFile::FromText("[General]\nn=" + text + "\n");
    QCOMPARE(config.ReadInteger("General", "n", -99), expected);
}

// The server address, the SOCKS port and the HTTP proxy port all read a port this one way.
void TestConfig::PortTexts_data()
{
    // A port is taken only as one to five ASCII digits with a value of at most 65535. No sign,
    // blank, hex form or extra colon is allowed, and 0 means rejected. So "0080" gives 80, while
    // "008080" is refused for its six digits even though 8080 would fit.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << QByteArray("9339") << 9339;
    QTest::newRow("lowest") << QByteArray("1") << 1;
    QTest::newRow("highest") << QByteArray("65535") << 65535;
    QTest::newRow("leading zeros") << QByteArray("0080") << 80;
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("above 16 bits") << QByteArray("65536") << 0;
    QTest::newRow("six digits") << QByteArray("008080") << 0;
    // An empty text gives 0, the same as a rejected one.
    QTest::newRow("empty") << QByteArray() << 0;
    // Unlike config values, the port text is not trimmed, so a blank on either side rejects it.
    QTest::newRow("blank before") << QByteArray(" 80") << 0;
    QTest::newRow("blank after") << QByteArray("80 ") << 0;
    QTest::newRow("sign") << QByteArray("+80") << 0;
    QTest::newRow("negative") << QByteArray("-80") << 0;
    QTest::newRow("second colon") << QByteArray("9339:1") << 0;
    QTest::newRow("hex") << QByteArray("0x50") << 0;
}

void TestConfig::PortTexts()
{
    QFETCH(QByteArray, text);
    QFETCH(int, expected);
    // The result is cast to int so that it compares against the int column.
    QCOMPARE(int(ParsePortText(text)), expected);
}

// Only a value equal to "1" after trimming is true. "yes", "true" and "01" are false, as is a
// missing key.
void TestConfig::FlagIsOnlyExactOne()
{
    const TConfigFile config = TConfigFile::FromText(
        "[General]\nsound = 1 \nexclude list=yes\ndebug=true\npreprocess password=01\n");
    QVERIFY(config.ReadFlag("General", "sound"));
    QVERIFY(!config.ReadFlag("General", "exclude list"));
    QVERIFY(!config.ReadFlag("General", "debug"));
    QVERIFY(!config.ReadFlag("General", "preprocess password"));
    QVERIFY(!config.ReadFlag("General", "absent"));
}

// Load on a path where no file exists gives an empty configuration instead of failing, so every
// read returns its default.
void TestConfig::MissingFileReadsAsEmpty()
{
    QTemporaryDir dir;
    const TConfigFile missing = TConfigFile::Load(dir.filePath("Vesk.ini"));
    QCOMPARE(missing.ReadString("General", "title", "Reraduv Ezerid"), QByteArray("Reraduv Ezerid"));
    QCOMPARE(missing.ReadInteger("General", "window count", 0), 0);

    QFile file(dir.filePath("Vesk.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is written with CRLF line ends, as a Windows editor would save it.
    file.write("[General]\r\ntitle=Desk\r\n");
    file.close();
    QCOMPARE(TConfigFile::Load(dir.filePath("Vesk.ini")).ReadString("General", "title"), QByteArray("Desk"));
}

// The first scope ends its store before the second opens the same path, so the second reads only
// what the first left in the file.
void TestConfig::SettingsKindsAndDefaults()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    {
        TSettingsStore store(path);
        QCOMPARE(store.ReadString("Main", "User", "nobody"), QString("nobody"));
        QCOMPARE(store.ReadInteger("Main", "Left", 226), 226);
        QCOMPARE(store.ReadBool("Main", "EnableSound", false), false);
        // A non-ASCII string checks that text survives the write and the later read.
        store.WriteString("Main", "User", QString::fromUtf8("jo\u00e9"));
        store.WriteInteger("Main", "Left", -40);
        store.WriteBool("Main", "EnableSound", true);
        // A group name with a colon is kept as a group of its own and read back in the second
        // scope.
        store.WriteBool("Window:wex", "Visible", false);
    }
    {
        TSettingsStore store(path);
        QCOMPARE(store.ReadString("Main", "User"), QString::fromUtf8("jo\u00e9"));
        QCOMPARE(store.ReadInteger("Main", "Left", 226), -40);
        QVERIFY(store.ReadBool("Main", "EnableSound", false));
        QVERIFY(!store.ReadBool("Window:wex", "Visible", true));
        // Booleans are the texts "0" and "1".
        QCOMPARE(store.RawValue("Main", "EnableSound").toString(), QString("1"));
        QCOMPARE(store.RawValue("Window:wex", "Visible").toString(), QString("0"));
    }
    // Hand-edited values: a Boolean is any whole number, non-zero meaning true; a
    // non-number falls back to the default.
    {
        // Raw QSettings writes the values as text, standing in for a hand edit. Its scope ends
        // before the store reopens the file, so the edits are on disk by then.
        QSettings raw(path, QSettings::IniFormat);
        raw.setValue("Main/EnableSound", QString("2"));
        raw.setValue("Main/Top", QString("abc"));
    }
    TSettingsStore store(path);
    // "2" reads as true, since any non-zero whole number counts as true.
    QVERIFY(store.ReadBool("Main", "EnableSound", false));
    // "abc" is not a number, so the default 197 stands.
    QCOMPARE(store.ReadInteger("Main", "Top", 197), 197);
}

// WriteInteger keeps a value's stored kind. A value held as text is rewritten as text, while a
// value that never existed is written as an Int; RawValue shows the stored variant.
void TestConfig::IntegerStoredAsTextStaysText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    {
        QSettings raw(path, QSettings::IniFormat);
        raw.setValue("Main/FontSize", QString("120"));
    }
    TSettingsStore store(path);
    QCOMPARE(store.ReadInteger("Main", "FontSize", 8), 120);
    store.WriteInteger("Main", "FontSize", 121);
    QCOMPARE(store.RawValue("Main", "FontSize").typeId(), int(QMetaType::QString));
    QCOMPARE(store.RawValue("Main", "FontSize").toString(), QString("121"));
    // A value that was never text is written as a number.
    store.WriteInteger("Main", "Left", 5);
    QCOMPARE(store.RawValue("Main", "Left").typeId(), int(QMetaType::Int));
}

// The store accepts only the "0x" hex prefix here: "0x20" reads as 32, while "0X20" and "X20" fall
// back to their defaults.
void TestConfig::SettingsTakeOnlyTheConfigurationsHexPrefixes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    {
        QSettings raw(path, QSettings::IniFormat);
        raw.setValue("Main/Left", QString("0x20"));
        raw.setValue("Main/Top", QString("0X20"));
        raw.setValue("Main/FontSize", QString("X20"));
    }
    TSettingsStore store(path);
    QCOMPARE(store.ReadInteger("Main", "Left", 226), 32);
    QCOMPARE(store.ReadInteger("Main", "Top", 197), 197);
    QCOMPARE(store.ReadInteger("Main", "FontSize", 8), 8);
}

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
