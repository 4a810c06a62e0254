/*
 * Runs the built client as a child process for tests. The constructor writes a Vesk.ini into a
 * temporary folder, with its address lines pointed at the test server, and derives from that text
 * the caption the main window should have. Start launches the program in that folder on the
 * session's X display, with its own config and runtime folders and an optional memory bound. The
 * remaining methods find and drive its window through the X session, send it signals, and read its
 * memory, CPU time, caught signals and descriptors from /proc by pid. LimitMemoryMiB, SetProgram
 * and WriteSettings must come before Start.
 */
#include "ClientProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// An unreadable file gives an empty array, so the /proc readers below fall back to 0 or false once
// the process is gone.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The caption the program gives its main window: the configured title and the version.
QString MainCaption(const QByteArray& configuration)
{
    // Section names are trimmed and lowercased, and so is the key. For example, "[General]"
    // followed by " Title = Foo" gives "Foo 1.1.31". A title line outside [general] is ignored,
    // and with no title the fixed default is used.
    QByteArray section;
    for (QByteArray line : configuration.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2).trimmed().toLower();
        } else if (section == "general" && line.contains('=')) {
            const qsizetype eq = line.indexOf('=');
            if (line.left(eq).trimmed().toLower() == "title")
                return QString::fromLatin1(line.mid(eq + 1).trimmed()) + QStringLiteral(" 1.1.31");
        }
    }
    return QStringLiteral("Reraduv Ezerid 1.1.31");
}

} // namespace

TClientProcess::TClientProcess(TXSession& x, const QString& serverAddress, QByteArray configuration)
    : X(x)
{
    if (configuration.isEmpty())
        configuration = ReadFile(QStringLiteral(VESK_SOURCE_DIR "/demo/Vesk.ini"));
    QByteArray text;
    // Only lines whose trimmed text starts with exactly "address=" are replaced, in any section.
    // Every line, replaced or not, gets a '\n' back.
    for (const QByteArray& line : configuration.split('\n')) {
        if (line.trimmed().startsWith("address="))
            text += "address=" + serverAddress.toLatin1() + '\n';
        else
            text += line + '\n';
    }
    // The caption comes from the rewritten text, so WaitForMainWindow looks for exactly the title
    // this file configures.
    Title = MainCaption(text);
    QFile file(Dir.filePath(QStringLiteral("Vesk.ini")));
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

TClientProcess::~TClientProcess()
{
    // Kills a still-running program and waits up to 5 s, so the QProcess is not destroyed while
    // its child is running.
    if (Process.state() != QProcess::NotRunning) {
        Process.kill();
        Process.waitForFinished(5000);
    }
}

QString TClientProcess::SettingsFile() const
{
    return Dir.filePath(QStringLiteral("config/Quorvex/Dravin Alerts.conf"));
}

void TClientProcess::WriteSettings(const QByteArray& text)
{
    // The settings file lies under config, the folder Start gives as XDG_CONFIG_HOME, so the
    // program reads it as its own per-user settings.
    QDir().mkpath(QFileInfo(SettingsFile()).path());
    QFile file(SettingsFile());
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

bool TClientProcess::Start()
{
    if (!Dir.isValid() || !X.IsRunning()) {
        StartProblem = "no folder or no X server: " + X.Problem();
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), X.DisplayName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Qt keeps per-user settings under XDG_CONFIG_HOME: this run's own.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Dir.filePath(QStringLiteral("runtime")));
    QDir().mkpath(Dir.filePath(QStringLiteral("runtime")));
    // The runtime folder is made owner-only, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(Dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // This stays 0 under the address sanitizer, so the RLIMIT_AS below is skipped there. Otherwise
    // 512 MiB, for example, becomes 536870912 bytes.
    rlim_t addressSpace = 0;
#ifdef __SANITIZE_ADDRESS__
    if (MemoryLimitMiB > 0) {
        QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
        // Appends to any sanitizer options already set, separated by ':', instead of replacing
        // them.
        if (!options.isEmpty())
            options += u':';
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   options + QStringLiteral("hard_rss_limit_mb=%1").arg(MemoryLimitMiB));
    }
#else
    addressSpace = rlim_t(MemoryLimitMiB) * 1024 * 1024;
#endif
    Process.setProcessEnvironment(env);
    Process.setWorkingDirectory(Dir.path());
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.setProgram(Program);
    // Runs in the child between fork and exec. PR_SET_PDEATHSIG kills the program if the test
    // process dies first.
    Process.setChildProcessModifier([addressSpace] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // As a desktop or a terminal starts it, whatever this test's own parent ignores (a
        // test run under nohup ignores SIGHUP, and the program would keep ignoring it).
        for (int signal : {SIGHUP, SIGINT, SIGTERM})
            ::signal(signal, SIG_DFL);
        if (addressSpace > 0) {
            // Soft and hard limits are set alike, so the program cannot raise its own bound.
            const rlimit limit {addressSpace, addressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
    });
    Process.start();
    if (!Process.waitForStarted(10000)) {
        StartProblem = "cannot start vesk-client: " + Process.errorString().toLocal8Bit();
        return false;
    }
    return true;
}

TXSession::TWindowId TClientProcess::WaitForMainWindow(int timeoutMs)
{
    return X.WaitForWindow(Title, timeoutMs);
}

void TClientProcess::Login(TXSession::TWindowId mainWindow, const QString& user, const QString& password, int fieldsLower)
{
    // A click on the user name field gives the window the keyboard (there is no window
    // manager to do so) and the field the focus; the field stands at its designed place on
    // the first page, below the page tabs.
    X.Click(mainWindow, 70, 99 + fieldsLower);
    // The pause lets the click's focus take effect before typing. The tab moves to the password
    // field, and the newline presses Login.
    QThread::msleep(300);
    X.Type(user + u'\t' + password + u'\n');
}

bool TClientProcess::Signal(int signal)
{
    // Fails when the program is not running or kill() reports an error.
    return Process.state() != QProcess::NotRunning && ::kill(pid_t(Process.processId()), signal) == 0;
}

bool TClientProcess::Catches(int signal) const
{
    // SigCgt of /proc/<pid>/status: the caught signals, a hexadecimal mask, signal n at bit n-1.
    const QByteArray status = ReadFile(QStringLiteral("/proc/%1/status").arg(Process.processId()));
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

QString TClientProcess::LinkSocketFile() const
{
    return Dir.filePath(QStringLiteral("runtime/vesk-link"));
}

bool TClientProcess::WaitForExit(int timeoutMs)
{
    const bool ended = Process.waitForFinished(timeoutMs);
    // readAll consumes what it reads, so output is gathered in Out and kept across calls.
    Out += Process.readAll();
    return ended;
}

QByteArray TClientProcess::Output()
{
    Out += Process.readAll();
    return Out;
}

qint64 TClientProcess::PeakRssKiB() const
{
    const QByteArray status = ReadFile(QStringLiteral("/proc/%1/status").arg(Process.processId()));
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

qint64 TClientProcess::CpuMs() const
{
    // Fields 14 and 15 of /proc/<pid>/stat, after the command name in brackets.
    const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(Process.processId()));
    // Cutting after ") " keeps a command name with spaces or brackets from shifting the fields.
    // The state, field 3, is then index 0, so fields 14 and 15 are indices 11 and 12.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    // For example, 250 ticks at 100 ticks per second give 2500 ms.
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

int TClientProcess::OpenDescriptors() const
{
    // QDir::System is needed for the count to include fd links to sockets and pipes, which point
    // at no ordinary file.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(Process.processId()))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                   .size());
}

std::unique_ptr<QSettings> TClientProcess::Settings() const
{
    // A new object opens the file in INI format on each call.
    return std::make_unique<QSettings>(SettingsFile(), QSettings::IniFormat);
}
