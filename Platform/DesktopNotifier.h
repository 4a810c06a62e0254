#pragma once
// Desktop notifications: a short message that the desktop shows beside the windows.
//
// On Linux the system notifier speaks to the freedesktop notification service on the session
// bus; on Windows it shows a balloon from the client's icon in the system tray. It starts on
// first use only, never waits for an answer, and does nothing at all when there is no bus, no
// service or no tray: a notification is a convenience, never a reason to fail.
// Tests install a recording notifier, or give the freedesktop notifier a service of their own.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TDesktopNotifier {
public:
    virtual ~TDesktopNotifier() = default;
    // Shows summary and body, both plain text: whatever the service needs done to them (the
    // escaping of a service that reads markup in the body) the notifier does. Returns at once.
    virtual void Notify(const QString& appName, const QString& summary, const QString& body) = 0;
};

// The notifier in force: the system notifier unless a test installed another.
TDesktopNotifier& DesktopNotifier();
// The system's own notifier.
TDesktopNotifier& SystemDesktopNotifier();

// Installs a notifier (not owned); nullptr restores the system notifier.
void SetDesktopNotifier(TDesktopNotifier* notifier);

class TScopedDesktopNotifier {
public:
    explicit TScopedDesktopNotifier(TDesktopNotifier* notifier) { SetDesktopNotifier(notifier); }
    ~TScopedDesktopNotifier() { SetDesktopNotifier(nullptr); }
    TScopedDesktopNotifier(const TScopedDesktopNotifier&) = delete;
    TScopedDesktopNotifier& operator=(const TScopedDesktopNotifier&) = delete;
};

// The notification service as the system notifier uses it: the session bus, or a stand-in.
class TNotificationService {
public:
    using TCapabilitiesAnswer = std::function<void(bool answered, const QStringList& capabilities)>;
    virtual ~TNotificationService() = default;
    // Whether there is a bus to reach a service on at all.
    virtual bool Available() = 0;
    // Asks what the service can do (GetCapabilities) without waiting: answer runs later,
    // from the event loop, with answered false when no service answered.
    virtual void AskCapabilities(TCapabilitiesAnswer answer) = 0;
    // Sends one notification as it stands, without waiting for the service.
    virtual void Send(const QString& appName, const QString& summary, const QString& body) = 0;
};

#ifndef Q_OS_WIN
// The freedesktop notification service on the session bus (Qt D-Bus).
std::unique_ptr<TNotificationService> SessionBusNotificationService();
#endif

// The system notifier on Linux. A service may read a small markup subset in the body, and says so
// with the capability "body-markup"; only then is the body escaped, so that neither a "<"
// of a symbol becomes markup nor a service that shows text as it is shows "&lt;". The
// capabilities are asked once, on the first notification; the notifications of the
// meantime (MaxWaiting at most) wait for the answer. Without an answer they are dropped and
// the next notification asks again.
class TFreedesktopNotifier : public TDesktopNotifier {
public:
    static constexpr int MaxWaiting = 16;

    explicit TFreedesktopNotifier(std::unique_ptr<TNotificationService> service);
    ~TFreedesktopNotifier() override;

    void Notify(const QString& appName, const QString& summary, const QString& body) override;

private:
    struct TWaiting {
        QString AppName, Summary, Body;
    };
    void Answered(bool answered, const QStringList& capabilities);
    void Send(const TWaiting& notification);

    std::unique_ptr<TNotificationService> Service;
    enum class TKnown { No, Asking, Yes } Known = TKnown::No;
    bool ReadsMarkup = false;
    QList<TWaiting> Waiting;
    // An answer that comes after the notifier has gone finds this expired.
    std::shared_ptr<int> Alive = std::make_shared<int>(0);
};
