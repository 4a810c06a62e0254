#pragma once
// vesk-link-listen, the outside application of the linking suites, started by a test and
// killed when the test is done with it (it also ends by itself when the client goes away).

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class TListenerProcess {
public:
    TListenerProcess(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        Process.setProcessEnvironment(environment);
        Process.setProgram(program);
        Process.setArguments(arguments);
        Process.start();
    }
    ~TListenerProcess()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    TListenerProcess(const TListenerProcess&) = delete;
    TListenerProcess& operator=(const TListenerProcess&) = delete;

    // Everything it printed so far.
    QByteArray Output()
    {
        Received += Process.readAllStandardOutput();
        return Received;
    }
    QProcess Process;

private:
    QByteArray Received;
};
