/*
 * On Linux, the kernel sends the helper SIGKILL when its parent dies.
 */
#include "TiedProcess.h"

#include <QProcess>
#include <csignal>
#include <sys/prctl.h>

void TieToThisProcess(QProcess& process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}
