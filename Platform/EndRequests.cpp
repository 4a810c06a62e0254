#include "Platform/EndRequests.h"

#include "Platform/VeskError.h"

#include <QGuiApplication>
#include <QtGlobal>
#include <iterator>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool Living = false;

#ifdef Q_OS_UNIX

constexpr int EndSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe from the handler to the event loop. Made once and kept for the life of the
// process: a handler already running on another thread when the object goes may still write
// to it, so it is never closed, and its number never passes to another file.
int PipeEnds[2] = {-1, -1};
// The write end while an object lives, -1 otherwise. Read inside the handler, where a
// lock-free atomic is safe.
std::atomic<int> HandlerWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void OnEndSignal(int)
{
    // Only what is safe inside a signal handler: one write that never waits (when the pipe is
    // full, a request is waiting to be read already). The interrupted code keeps its errno.
    const int savedErrno = errno;
    const int fd = HandlerWriteEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

bool MakePipe()
{
    if (PipeEnds[0] >= 0)
        return true;
    int ends[2];
    if (::pipe(ends) != 0) {
        qWarning("No pipe for the signals that end the program: %s", std::strerror(errno));
        return false;
    }
    for (int fd : ends) {
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    PipeEnds[0] = ends[0];
    PipeEnds[1] = ends[1];
    return true;
}

// Empties the pipe; true when anything was in it.
bool DrainPipe()
{
    bool any = false;
    char bytes[256];
    for (;;) {
        const ssize_t n = ::read(PipeEnds[0], bytes, sizeof bytes);
        if (n > 0)
            any = true;
        else if (n == 0 || errno != EINTR)
            return any;
    }
}

#endif

} // namespace

struct TEndRequests::TState {
#ifdef Q_OS_UNIX
    bool Piped = false;
    struct sigaction Previous[std::size(EndSignals)] = {};
    bool Installed[std::size(EndSignals)] = {};
#endif
};

TEndRequests::TEndRequests(QObject* parent)
    : QObject(parent), State(std::make_unique<TState>())
{
    VESK_ASSERT_MSG(!Living, "Only one TEndRequests at a time");
    Living = true;
#ifdef Q_OS_UNIX
    State->Piped = MakePipe();
    if (State->Piped) {
        // A request that an object before this one left unread is not this one's.
        DrainPipe();
        auto* notifier = new QSocketNotifier(PipeEnds[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &TEndRequests::ReadSignals);
        HandlerWriteEnd.store(PipeEnds[1]);
        for (size_t i = 0; i < std::size(EndSignals); ++i) {
            struct sigaction current {};
            ::sigaction(EndSignals[i], nullptr, &current);
            // Ignored by whoever started the program (nohup, a script's background job): the
            // program is meant to outlive that signal.
            if (current.sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = OnEndSignal;
            sigemptyset(&action.sa_mask);
            // The calls a signal interrupts go on by themselves where the system can restart them.
            action.sa_flags = SA_RESTART;
            State->Installed[i] = ::sigaction(EndSignals[i], &action, &State->Previous[i]) == 0;
        }
    }
#endif
#if QT_CONFIG(sessionmanager)
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::commitDataRequest, this, [this] { Q_EMIT EndRequested(); });
#endif
}

TEndRequests::~TEndRequests()
{
#ifdef Q_OS_UNIX
    for (size_t i = 0; i < std::size(EndSignals); ++i)
        if (State->Installed[i])
            ::sigaction(EndSignals[i], &State->Previous[i], nullptr);
    HandlerWriteEnd.store(-1);
#endif
    Living = false;
}

void TEndRequests::ReadSignals()
{
#ifdef Q_OS_UNIX
    if (DrainPipe())
        Q_EMIT EndRequested();
#endif
}
