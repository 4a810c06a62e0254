/*
 * Hosts the link broadcaster and its view in a window. Symbol hand-overs go either to a test hook
 * or to the first window constructed. That window is tracked by a guarded pointer, which becomes
 * null when the window is destroyed.
 */
#include "Olvarra/dialogs/ExternalLinkingUnit.h"

#include "Platform/LinkBroadcaster.h"
#include "Platform/WindowForward.h"

#include <QPointer>
#include <QVBoxLayout>

namespace {

TSendSymbolHook& Hook()
{
    static TSendSymbolHook hook;
    return hook;
}

QPointer<TExternalLinkingWindow>& StartWindow()
{
    static QPointer<TExternalLinkingWindow> window;
    return window;
}

} // namespace

TExternalLinkingWindow::TExternalLinkingWindow(const QString& socketName, QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("External Linking Window"));
    resize(443, 440);
    // Closing the main window ends the program even while this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    FormCreate(socketName);
    // Later windows never replace the first; only its destruction clears the pointer, and then the
    // next window constructed takes its place.
    if (!StartWindow())
        StartWindow() = this;
}

TExternalLinkingWindow::~TExternalLinkingWindow() = default;

void TExternalLinkingWindow::FormCreate(const QString& socketName)
{
    // The component and its user interface live inside this window and fill it.
    Linker = new TLinkBroadcaster(this);
    Linker->Listen(socketName);
    LinkerView = new TLinkBroadcasterView(*Linker, this);
    auto* layout = new QVBoxLayout(this);
    // Zero margins let the view fill the window right to its edges.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LinkerView);
}

void TExternalLinkingWindow::ShowLinkingWindow()
{
    BringWindowForward(this);
}

void TExternalLinkingWindow::SendSymbol(const QByteArray& symbol)
{
    Linker->SetSymbol(symbol);
    Linker->Link();
    if (Linker->Status() == 0)
        ShowLinkingWindow();
}

TExternalLinkingWindow* ExternalLinkingWindow()
{
    return StartWindow();
}

void SetSendSymbolHook(TSendSymbolHook hook)
{
    Hook() = std::move(hook);
}

void SendSymbol(const QByteArray& symbol)
{
    // While a hook is set it takes every symbol and the window sees none; setting an empty
    // function sends symbols to the window again.
    if (Hook()) {
        Hook()(symbol);
        return;
    }
    if (TExternalLinkingWindow* window = StartWindow())
        window->SendSymbol(symbol);
}
