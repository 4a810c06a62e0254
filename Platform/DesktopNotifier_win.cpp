// Notifications as a balloon from the client's icon in the system tray.
#include "Platform/DesktopNotifier.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

// The program's own icon when it has one; otherwise a plain mark, since a tray icon without
// a picture is not shown at all.
QIcon TrayPicture()
{
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        return icon;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1f, 0x6f, 0xb5));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 14, 14);
    return QIcon(pixmap);
}

class TTrayNotifier : public TDesktopNotifier {
public:
    void Notify(const QString& appName, const QString& summary, const QString& body) override
    {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !QSystemTrayIcon::isSystemTrayAvailable())
            return;
        if (!Icon) {
            // Owned by the application: it leaves the tray before the application goes.
            Icon = new QSystemTrayIcon(TrayPicture(), qApp);
            Icon->setToolTip(appName);
            Icon->show();
        }
        // The balloon shows both texts as they are.
        Icon->showMessage(summary, body, QSystemTrayIcon::Information);
    }

private:
    QPointer<QSystemTrayIcon> Icon;
};

} // namespace

TDesktopNotifier& SystemDesktopNotifier()
{
    static TTrayNotifier system;
    return system;
}
