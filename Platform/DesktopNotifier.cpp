#include "Platform/DesktopNotifier.h"

#include "Platform/Replaceable.h"

#include <utility>

namespace {

// The system's own notifier is in the source for the system built for
// (SystemDesktopNotifier); this hands every call on to it, so it too is made only when first
// asked for.
class TSystemNotifierOnDemand : public TDesktopNotifier {
public:
    void Notify(const QString& appName, const QString& summary, const QString& body) override
    {
        SystemDesktopNotifier().Notify(appName, summary, body);
    }
};

using TInstalledNotifier = TReplaceable<TDesktopNotifier, TSystemNotifierOnDemand>;

} // namespace

TFreedesktopNotifier::TFreedesktopNotifier(std::unique_ptr<TNotificationService> service) : Service(std::move(service)) {}

TFreedesktopNotifier::~TFreedesktopNotifier() = default;

void TFreedesktopNotifier::Notify(const QString& appName, const QString& summary, const QString& body)
{
    if (!Service->Available())
        return; // no session bus: nobody to show it
    if (Known == TKnown::Yes) {
        Send({appName, summary, body});
        return;
    }
    // Whether the body is read as markup is not known yet: it waits for the answer.
    if (Waiting.size() < MaxWaiting)
        Waiting.append({appName, summary, body});
    if (Known == TKnown::Asking)
        return;
    Known = TKnown::Asking;
    const std::weak_ptr<int> alive = Alive;
    Service->AskCapabilities([this, alive](bool answered, const QStringList& capabilities) {
        if (!alive.expired())
            Answered(answered, capabilities);
    });
}

void TFreedesktopNotifier::Answered(bool answered, const QStringList& capabilities)
{
    const QList<TWaiting> waiting = std::exchange(Waiting, {});
    if (!answered) {
        // No service: nobody to show them. One that starts later is asked then.
        Known = TKnown::No;
        return;
    }
    Known = TKnown::Yes;
    ReadsMarkup = capabilities.contains(QStringLiteral("body-markup"));
    for (const TWaiting& notification : waiting)
        Send(notification);
}

void TFreedesktopNotifier::Send(const TWaiting& notification)
{
    // The summary is plain text for every service; only the body may be read as markup.
    Service->Send(notification.AppName, notification.Summary,
                  ReadsMarkup ? notification.Body.toHtmlEscaped() : notification.Body);
}

TDesktopNotifier& DesktopNotifier()
{
    return TInstalledNotifier::Current();
}

void SetDesktopNotifier(TDesktopNotifier* notifier)
{
    TInstalledNotifier::Install(notifier);
}
