// labels: shell linking
// External linking on Windows: the named pipe, its owner-only security descriptor, the token
// check of whoever connects, and vesk-link-listen at the other end.

#include "Olvarra/dialogs/ExternalLinkingUnit.h"
#include "Platform/LinkBroadcaster.h"
#include "Platform/LinkSocketPlace.h"
#include "support/ListenerProcess.h"

#include <QLocalSocket>
#include <QProcess>
#include <QUuid>
#include <QtTest>

#include <windows.h>
#include <aclapi.h>

#include <vector>

namespace {

QString UniqueName()
{
    return QStringLiteral("vesk-link-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

std::vector<BYTE> OwnTokenUser()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool ok = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    return ok ? buffer : std::vector<BYTE>{};
}

// vesk-link-listen.exe, started and stopped by the test.
class TListener : public TListenerProcess {
public:
    explicit TListener(const QStringList& arguments)
        : TListenerProcess(QStringLiteral(VESK_BUILD_DIR "/vesk-link-listen.exe"), arguments)
    {
    }
};

} // namespace

class TestLinkingWin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultPipeIsNamedForTheUserAndOpenToTheUserOnly()
    {
        // The default name carries the account name, so two users' clients never meet.
        wchar_t user[256];
        DWORD size = 256;
        QVERIFY(::GetUserNameW(user, &size));
        QCOMPARE(LinkSocketName(), QStringLiteral("vesk-link-") + QString::fromWCharArray(user));

        TLinkBroadcaster linker;
        QVERIFY2(linker.Listen(), qPrintable(linker.GetError()));
        QCOMPARE(linker.GetFullServerName(), QStringLiteral("\\\\.\\pipe\\") + LinkSocketName());

        // The pipe's access list names this user, and nobody else, as allowed in.
        const HANDLE pipe = ::CreateFileW(reinterpret_cast<LPCWSTR>(linker.GetFullServerName().utf16()),
                                          GENERIC_READ | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        QVERIFY(pipe != INVALID_HANDLE_VALUE);
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD got = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            &dacl, nullptr, &descriptor);
        ::CloseHandle(pipe);
        QCOMPARE(got, DWORD(ERROR_SUCCESS));
        QVERIFY2(dacl, "no access list: everybody may open the pipe");
        std::vector<BYTE> own = OwnTokenUser();
        QVERIFY(!own.empty());
        const PSID ownSid = reinterpret_cast<TOKEN_USER*>(own.data())->User.Sid;
        int allowedForUser = 0;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACE_HEADER* header = nullptr;
            QVERIFY(::GetAce(dacl, i, reinterpret_cast<void**>(&header)));
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            const PSID sid = &allowed->SidStart;
            QVERIFY2(::EqualSid(sid, ownSid), "the pipe lets another account in");
            ++allowedForUser;
        }
        ::LocalFree(descriptor);
        QCOMPARE(allowedForUser, 1);
    }

    void aLinkedApplicationIsCheckedByItsTokenAndGetsEverySymbol()
    {
        TLinkBroadcaster linker;
        QVERIFY2(linker.Listen(UniqueName()), qPrintable(linker.GetError()));
        QLocalSocket app;
        app.connectToServer(linker.GetFullServerName());
        QVERIFY(app.waitForConnected(5000));
        app.write("HELLO chart\n");
        app.flush();
        QTRY_COMPARE(linker.Status(), 1);
        QTRY_COMPARE(linker.GetPeers().first().Name, QStringLiteral("chart"));
        // The token check found this very process at the other end.
        QCOMPARE(linker.GetPeers().first().ProcessId, qint64(::GetCurrentProcessId()));
        QCOMPARE(linker.GetRefused(), 0);

        // And the application's side sees the client's process, of the same user.
        const TLinkPeer server = LinkPeer(app.socketDescriptor());
        QVERIFY(server.Known);
        QVERIFY(server.SameUser);
        QCOMPARE(server.ProcessId, qint64(::GetCurrentProcessId()));

        linker.SetSymbol("MSFT");
        linker.Link();
        linker.SetSymbol("IB\r\nM");
        linker.Link();
        QByteArray received;
        QTRY_VERIFY((received += app.readAll()) == QByteArray("MSFT\nIBM\n"));
        QCOMPARE(linker.GetRecent().first().Receivers, 1);
    }

    void aSecondClientUnderTheSameNameIsRefused()
    {
        // Windows lets a second server take a pipe name that is in use; the client must not.
        const QString name = UniqueName();
        auto first = std::make_unique<TLinkBroadcaster>();
        QVERIFY(first->Listen(name));
        TLinkBroadcaster second;
        QVERIFY(!second.Listen(name));
        QVERIFY2(second.GetError().contains(QStringLiteral("another client is linking under this name")),
                 qPrintable(second.GetError()));
        QCOMPARE(second.Status(), 0);

        // Once the first has gone the name is free again.
        first.reset();
        QVERIFY2(second.Listen(name), qPrintable(second.GetError()));
    }

    void onlyPipesAreTakenAsWholePaths()
    {
        QVERIFY(IsLinkPath(QStringLiteral("\\\\.\\pipe\\elsewhere")));
        QVERIFY(!IsLinkPath(QStringLiteral("vesk-link-joe")));
        QString why;
        QVERIFY(IsPrivateLinkPath(QStringLiteral("\\\\.\\pipe\\elsewhere"), &why));
        QVERIFY(!IsPrivateLinkPath(QStringLiteral("C:\\temp\\vesk-link"), &why));
        QVERIFY(why.contains(QStringLiteral("not a pipe")));
        TLinkBroadcaster linker;
        QVERIFY(!linker.Listen(QStringLiteral("C:\\temp\\vesk-link")));
        QVERIFY(!linker.IsListening());
    }

    void linkListenPrintsSymbolsAndEndsWithTheClient()
    {
        const QString name = UniqueName();
        auto window = std::make_unique<TExternalLinkingWindow>(name, nullptr);
        QVERIFY(window->GetLinker().IsListening());
        TListener listener({QStringLiteral("--name"), QStringLiteral("charting app"), name});
        QTRY_COMPARE_WITH_TIMEOUT(window->GetLinker().Status(), 1, 10000);
        QTRY_COMPARE(window->GetLinker().GetPeers().first().Name, QStringLiteral("charting app"));
        QVERIFY(window->GetLinker().GetPeers().first().ProcessId > 0);

        window->SendSymbol("AAPL");
        window->SendSymbol("\xC9TAL"); // server bytes are handed on unchanged
        // A Windows console program ends its lines with CR LF.
        QTRY_COMPARE(listener.Output(), QByteArray("AAPL\r\n\xC9TAL\r\n"));
        QVERIFY(!window->isVisible()); // a link is in place: the window stays as it was

        window.reset();
        QVERIFY(listener.Process.waitForFinished(10000));
        QCOMPARE(listener.Process.exitCode(), 0);
    }

    void linkListenWithoutAClientSaysSo()
    {
        TListener listener({UniqueName()});
        QVERIFY(listener.Process.waitForFinished(10000));
        QCOMPARE(listener.Process.exitCode(), 1);
        QVERIFY(!listener.Process.readAllStandardError().isEmpty());
    }
};

QTEST_MAIN(TestLinkingWin)
#include "tst_linking_win.moc"
