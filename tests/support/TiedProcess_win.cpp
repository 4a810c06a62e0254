#include "TiedProcess.h"

#include <QProcess>

#include <windows.h>

namespace {

// One job for every helper of this test process; the system ends them all when the last
// handle to the job goes, that is, when this process ends however it ends.
HANDLE TestJob()
{
    static const HANDLE job = [] {
        const HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made)
            ::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return made;
    }();
    return job;
}

} // namespace

void TieToThisProcess(QProcess& process)
{
    QObject::connect(&process, &QProcess::started, &process, [&process] {
        const HANDLE job = TestJob();
        if (!job)
            return;
        const HANDLE child = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process.processId()));
        if (child) {
            ::AssignProcessToJobObject(job, child);
            ::CloseHandle(child);
        }
    });
}
