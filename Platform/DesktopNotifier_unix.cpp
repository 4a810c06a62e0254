// Notifications through the freedesktop service on the session bus.
#include "Platform/DesktopNotifier.h"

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

TDesktopNotifier& SystemDesktopNotifier()
{
    static TFreedesktopNotifier system(SessionBusNotificationService());
    return system;
}
