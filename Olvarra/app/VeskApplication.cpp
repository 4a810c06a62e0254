/*
 * Catches any exception that escapes event delivery in notify and reports it through ShowError.
 * ShowError shows one error box at a time, using the caption held in file-level state. A second
 * error raised while that box's own loop runs goes to the debug output instead.
 */
#include "VeskApplication.h"

#include "Platform/PlainText.h"
#include "Platform/VeskError.h"
#include "Shared/MiscDebugWindows.h"

#include <exception>

namespace {
QString ErrorCaption;
bool ShowingError = false;
} // namespace

bool TVeskApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const EVeskError& error) {
        ShowError(error.GetMessage());
    } catch (const std::exception& error) {
        ShowError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowError(QStringLiteral("Unknown error."));
    }
    // Reached only after an exception was caught, so the event is reported as not handled.
    return false;
}

void TVeskApplication::SetCaption(const QString& caption)
{
    ErrorCaption = caption;
}

QString TVeskApplication::Caption()
{
    return ErrorCaption;
}

void TVeskApplication::ShowError(const QString& message)
{
    if (ShowingError) {
        DebugOutput(message);
        return;
    }
    ShowingError = true;
    try {
        // The message may carry anything: a server's text, a file name.
        ShowPlainMessage(QApplication::activeWindow(), QMessageBox::Critical, ErrorCaption, message);
    } catch (...) {
    }
    // Cleared even when the box throws, because the empty catch above swallows it, so the next
    // error can show a box again.
    ShowingError = false;
}
