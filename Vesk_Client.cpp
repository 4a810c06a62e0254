// The alerts client: creates its windows and runs the event loop until the main window is
// closed. It takes no command-line arguments of its own and reads no environment variables.

#include "Olvarra/dialogs/ExternalLinkingUnit.h"
#include "Olvarra/dialogs/FakeDataUnit.h"
#include "Olvarra/app/MainWindow.h"
#include "Olvarra/dialogs/QuickstrikeExclude.h"
#include "Olvarra/app/VeskApplication.h"
#include "Platform/EndRequests.h"
#include "Platform/LinkBroadcaster.h"
#include "Platform/PlainText.h"
#include "Platform/VeskError.h"
#include "Shared/MiscDebugWindows.h"

#include <QPointer>
#include <memory>

int main(int argc, char** argv)
{
    TVeskApplication app(argc, argv);
    // Only closing the main window ends the program; alert windows left open do not keep
    // it running, and closing the last of them does not end it.
    app.setQuitOnLastWindowClosed(false);

    // The system asking the program to end (a signal of the session, a service manager or the
    // terminal; the session manager at logout) ends it as the close box does, so that the
    // settings are written and the linking socket goes. Heard from here on, before any window
    // exists: a request that comes during start-up waits for the event loop, which then finds
    // the main window. It outlives the windows, so that a signal during the ending cannot cut
    // it short.
    TEndRequests endRequests;
    QPointer<TMainForm> mainWindow;
    QObject::connect(&endRequests, &TEndRequests::EndRequested, &app, [&mainWindow] {
        // Not the close box's road through the window system, which does not close a window
        // under a modal dialog: the close itself. A second request while closing does the
        // same again, and ends whatever event loop is running then.
        if (mainWindow)
            mainWindow->close();
        else
            QCoreApplication::exit(1); // start-up failed and its error box is up
    });

    try {
        auto mainForm = std::make_unique<TMainForm>();
        mainWindow = mainForm.get();
        // Closing the main window ends the program whatever the other windows say. quit()
        // would first ask every window to close and give up at the first that refuses (the
        // debug window only tucks itself away), leaving the process running with the
        // settings never written; exit() ends the event loop (nested ones too) at once.
        QObject::connect(mainForm.get(), &TMainForm::Closed, &app, [] { QCoreApplication::exit(0); });
        TVeskApplication::SetCaption(PlainWindowTitle(mainForm.get()));
        auto linkingWindow = std::make_unique<TExternalLinkingWindow>(TLinkBroadcaster::DefaultName(), nullptr);
        // Reports go to a window of their own, made on the first report; this one stays hidden.
        auto debugWindow = std::make_unique<TMiscDebugWindow>();
        // Closing the fake-data window destroys it.
        QPointer<TFakeDataForm> fakeDataForm = new TFakeDataForm(mainForm->GetConfig());
        auto excludeForm = std::make_unique<TQuickstrikeExcludeForm>();
        mainForm->SetQuickStrikeExcludeForm(excludeForm.get());

        mainForm->show();
        const int result = app.exec();

        excludeForm.reset();
        delete fakeDataForm.data();
        debugWindow.reset();
        linkingWindow.reset();
        // Writes the user's settings.
        mainForm.reset();
        return result;
    } catch (const EVeskError& error) {
        TVeskApplication::ShowError(error.GetMessage());
    } catch (const std::exception& error) {
        TVeskApplication::ShowError(QString::fromLocal8Bit(error.what()));
    }
    return 1;
}
