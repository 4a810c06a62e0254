// vesk-demo: the demo as the Start menu runs it. Starts the demo server that sits beside this
// program on a free port of 127.0.0.1 (its log goes to server.log in the current folder), points
// the current folder's Vesk.ini at it (made from the installed demo configuration the first
// time), runs the client there, and stops the server when the client has ended. The current
// folder is the demo's own (the entry starts it in %APPDATA%\Vesk Demo).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace {

// The port of the server's first line, "listening on 127.0.0.1:<port>"; 0 while not there.
int ListeningPort(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray first = file.readLine();
    if (!first.startsWith("listening on "))
        return 0;
    return first.mid(first.lastIndexOf(':') + 1).trimmed().toInt();
}

// The configuration with its "address" pointed at the server; every other line as it was.
QByteArray PointedAt(QByteArray configuration, int port)
{
    static const QRegularExpression address(QStringLiteral("^[ \\t]*address[ \\t]*=.*$"),
                                            QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromLatin1(configuration);
    const QString line = QStringLiteral("address=127.0.0.1:%1").arg(port);
    if (text.contains(address))
        return QString(text).replace(address, line).toLatin1();
    return configuration + "\r\n[Connection]\r\n" + line.toLatin1() + "\r\n";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QDir here(QCoreApplication::applicationDirPath());
    const QString log = QDir::current().filePath(QStringLiteral("server.log"));
    QFile::remove(log);

    QProcess server;
    server.setProgram(here.filePath(QStringLiteral("vesk-demo-server.exe")));
    server.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")});
    server.setStandardOutputFile(log);
    server.setStandardErrorFile(QDir::current().filePath(QStringLiteral("server.err")));
    server.start();
    if (!server.waitForStarted(10000))
        return 1;
    int port = 0;
    for (QDeadlineTimer deadline(10000); port == 0 && !deadline.hasExpired() && server.state() == QProcess::Running;) {
        QThread::msleep(50);
        port = ListeningPort(log);
    }
    if (port == 0) {
        server.kill();
        return 1;
    }

    QFile existing(QStringLiteral("Vesk.ini"));
    QByteArray configuration;
    if (existing.open(QIODevice::ReadOnly))
        configuration = existing.readAll();
    else if (QFile installed(here.filePath(QStringLiteral("demo/Vesk.ini"))); installed.open(QIODevice::ReadOnly))
        configuration = installed.readAll();
    existing.close();
    QFile out(QStringLiteral("Vesk.ini"));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(PointedAt(configuration, port));
    out.close();

    const int status = QProcess::execute(here.filePath(QStringLiteral("vesk-client.exe")), {});
    server.kill();
    server.waitForFinished(5000);
    return status < 0 ? 1 : status;
}
