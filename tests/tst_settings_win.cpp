// labels: shell settings
// The per-user settings store on Windows: the registry key under the current user, with the
// value kinds the store promises (whole numbers as 32-bit numbers, texts and the Booleans as
// texts, a number stored by hand as text kept as text).

#include "Platform/SettingsStore.h"

#include <QtTest>

#include <windows.h>

namespace {

// The key under HKEY_CURRENT_USER that the store is checked against; each section is a subkey of
// it, built by SubkeyPath.
const wchar_t* const KeyPath = L"Software\\Quorvex\\Dravin Alerts";

QString SubkeyPath(const QString& section)
{
    return QString::fromWCharArray(KeyPath) + QLatin1Char('\\') + section;
}

// A value as the registry returns it: its type code, REG_NONE until a read sets it, and its raw
// bytes.
struct TRegistryValue {
    DWORD Type = REG_NONE;
    QByteArray Data;
};

// The value as the registry holds it, read without Qt.
std::optional<TRegistryValue> RegistryValue(const QString& section, const QString& name)
{
    HKEY key = nullptr;
    const QString path = SubkeyPath(section);
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(path.utf16()), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    TRegistryValue value;
    DWORD size = 0;
    // The first query passes no buffer and learns only the type and byte size; the second fills a
    // buffer of that size. A missing value fails here and gives nullopt, with the key still
    // closed.
    LSTATUS status = ::RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name.utf16()), nullptr, &value.Type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        value.Data.resize(size);
        status = ::RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name.utf16()), nullptr, &value.Type,
                                    reinterpret_cast<BYTE*>(value.Data.data()), &size);
    }
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

QString TextOf(const TRegistryValue& value)
{
    // REG_SZ data is UTF-16 with its null counted in the size; halving the bytes gives the code
    // units, and cutting at the first null drops the terminator. "joe" is 8 bytes, 4 units, "joe".
    return QString::fromWCharArray(reinterpret_cast<const wchar_t*>(value.Data.constData()),
                                   value.Data.size() / 2).section(QChar(0), 0, 0);
}

quint32 DwordOf(const TRegistryValue& value)
{
    quint32 number = 0;
    // At most four bytes are copied, so shorter data leaves the high bytes zero; on Windows a
    // DWORD's bytes fall into place as they are.
    memcpy(&number, value.Data.constData(), qMin<qsizetype>(4, value.Data.size()));
    return number;
}

void SetText(const QString& section, const QString& name, const QString& text)
{
    HKEY key = nullptr;
    const QString path = SubkeyPath(section);
    // QVERIFY in a void helper leaves only the helper on failure; the test goes on with the
    // failure already recorded. The value below is written as REG_SZ, its byte count including the
    // terminating null.
    QVERIFY(::RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(path.utf16()), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr) == ERROR_SUCCESS);
    ::RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name.utf16()), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(text.utf16()), DWORD((text.size() + 1) * 2));
    ::RegCloseKey(key);
}

bool KeyExists()
{
    HKEY key = nullptr;
    // Only the top key is opened; if it is there, the current user already has settings.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

} // namespace

class TestSettingsWin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Skips the whole case, because cleanup deletes the key tree and would take the user's
    // settings with it.
    void initTestCase()
    {
        // The key is the user's own: a machine where the client has run keeps its settings.
        if (KeyExists())
            QSKIP("the current user's settings key exists already; these tests run in a scratch Wine prefix");
    }
    // Runs after each test function, so every function starts without the key; RegDeleteTreeW
    // removes the key with all its subkeys.
    void cleanup() { ::RegDeleteTreeW(HKEY_CURRENT_USER, KeyPath); }

    void valuesLandUnderTheUsersKeyInTheirKinds()
    {
        {
            // The store lives only in this block, so it is gone before the registry is read
            // directly.
            TSettingsStore store;
            QVERIFY2(store.FileName().startsWith(QStringLiteral("\\HKEY_CURRENT_USER\\Software\\Quorvex\\Dravin Alerts")),
                     qPrintable(store.FileName()));
            store.WriteString(QStringLiteral("Main"), QStringLiteral("User"), QStringLiteral("joe"));
            store.WriteInteger(QStringLiteral("Main"), QStringLiteral("FontSize"), 8);
            // A Boolean is written as the text "1" or "0" in a REG_SZ value, not as a DWORD.
            store.WriteBool(QStringLiteral("Main"), QStringLiteral("EnableSound"), true);
            store.WriteInteger(QStringLiteral("Window:quickstrike"), QStringLiteral("Left"), -8);
            store.WriteBool(QStringLiteral("Window:quickstrike"), QStringLiteral("Visible"), false);
        }
        // Read back without Qt: one subkey per section, named as the section.
        const auto user = RegistryValue(QStringLiteral("Main"), QStringLiteral("User"));
        QVERIFY(user);
        QCOMPARE(user->Type, DWORD(REG_SZ));
        QCOMPARE(TextOf(*user), QStringLiteral("joe"));
        const auto fontSize = RegistryValue(QStringLiteral("Main"), QStringLiteral("FontSize"));
        QVERIFY(fontSize);
        QCOMPARE(fontSize->Type, DWORD(REG_DWORD));
        QCOMPARE(DwordOf(*fontSize), 8u);
        const auto sound = RegistryValue(QStringLiteral("Main"), QStringLiteral("EnableSound"));
        QVERIFY(sound);
        QCOMPARE(sound->Type, DWORD(REG_SZ));
        QCOMPARE(TextOf(*sound), QStringLiteral("1"));
        const auto left = RegistryValue(QStringLiteral("Window:quickstrike"), QStringLiteral("Left"));
        QVERIFY(left);
        QCOMPARE(left->Type, DWORD(REG_DWORD));
        // -8 held as a 32-bit value in two's complement reads as 0xFFFFFFF8; read back through the
        // store below it gives -8 again.
        QCOMPARE(DwordOf(*left), 0xFFFFFFF8u);
        const auto visible = RegistryValue(QStringLiteral("Window:quickstrike"), QStringLiteral("Visible"));
        QVERIFY(visible);
        QCOMPARE(TextOf(*visible), QStringLiteral("0"));

        // And a new store reads them back as they were written.
        TSettingsStore again;
        QCOMPARE(again.ReadString(QStringLiteral("Main"), QStringLiteral("User")), QStringLiteral("joe"));
        QCOMPARE(again.ReadInteger(QStringLiteral("Main"), QStringLiteral("FontSize"), 0), 8);
        QCOMPARE(again.ReadBool(QStringLiteral("Main"), QStringLiteral("EnableSound"), false), true);
        QCOMPARE(again.ReadInteger(QStringLiteral("Window:quickstrike"), QStringLiteral("Left"), 0), -8);
        QCOMPARE(again.ReadBool(QStringLiteral("Window:quickstrike"), QStringLiteral("Visible"), true), false);
        // A name never written gives the caller's default, 321.
        QCOMPARE(again.ReadInteger(QStringLiteral("Window:quickstrike"), QStringLiteral("Width"), 321), 321);
    }

    void aNumberStoredByHandAsTextStaysText()
    {
        // Written directly as REG_SZ, as a value entered by hand would be.
        SetText(QStringLiteral("Window:rook"), QStringLiteral("Width"), QStringLiteral("120"));
        SetText(QStringLiteral("Window:rook"), QStringLiteral("Height"), QStringLiteral("tall"));
        {
            TSettingsStore store;
            QCOMPARE(store.ReadInteger(QStringLiteral("Window:rook"), QStringLiteral("Width"), 0), 120);
            // "tall" is not a number, so the default 77 comes back.
            QCOMPARE(store.ReadInteger(QStringLiteral("Window:rook"), QStringLiteral("Height"), 77), 77);
            store.WriteInteger(QStringLiteral("Window:rook"), QStringLiteral("Width"), 130);
        }
        const auto width = RegistryValue(QStringLiteral("Window:rook"), QStringLiteral("Width"));
        QVERIFY(width);
        QCOMPARE(width->Type, DWORD(REG_SZ));
        // Rewriting a value that is text keeps it text, now with the new number.
        QCOMPARE(TextOf(*width), QStringLiteral("130"));
    }
};

// No window is used, so the test needs no GUI application.
QTEST_GUILESS_MAIN(TestSettingsWin)
#include "tst_settings_win.moc"
