#include "Platform/DesktopNotifier.h"

#include "Platform/Replaceable.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString ServiceName = QStringLiteral("org.freedesktop.Notifications");
const QString ServicePath = QStringLiteral("/org/freedesktop/Notifications");

class TSessionBusService : public TNotificationService {
public:
    bool Available() override { return QDBusConnection::sessionBus().isConnected(); }

    void AskCapabilities(TCapabilitiesAnswer answer) override
    {
        const QDBusMessage call =
            QDBusMessage::createMethodCall(ServiceName, ServicePath, ServiceName, QStringLiteral("GetCapabilities"));
        // The answer comes through the event loop; the GUI thread never waits for it.
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [watcher, answer = std::move(answer)] {
                             const QDBusPendingReply<QStringList> reply = *watcher;
                             watcher->deleteLater();
                             if (reply.isError())
                                 answer(false, {});
                             else
                                 answer(true, reply.value());
                         });
    }
    void Send(const QString& appName, const QString& summary, const QString& body) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ServiceName, ServicePath, ServiceName, QStringLiteral("Notify"));
        // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
        call << appName << quint32(0) << QString() << summary << body << QStringList() << QVariantMap()
             << qint32(-1);
        // Sent without waiting: when the service is missing the error answer is dropped.
        QDBusConnection::sessionBus().send(call);
    }
};

} // namespace

std::unique_ptr<TNotificationService> SessionBusNotificationService()
{
    return std::make_unique<TSessionBusService>();
}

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

namespace {
// The session bus's notification service.
class TSessionBusNotifier : public TFreedesktopNotifier {
public:
    TSessionBusNotifier() : TFreedesktopNotifier(SessionBusNotificationService()) {}
};

using TInstalledNotifier = TReplaceable<TDesktopNotifier, TSessionBusNotifier>;
} // namespace

TDesktopNotifier& DesktopNotifier()
{
    return TInstalledNotifier::Current();
}

void SetDesktopNotifier(TDesktopNotifier* notifier)
{
    TInstalledNotifier::Install(notifier);
}
