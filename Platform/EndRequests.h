#pragma once
// TEndRequests: the system asking the program to end, told to the program as one signal on
// the GUI thread, so that it can end the way the user ends it and keep what the user changed.
//
// The requests it hears:
//   - on POSIX systems the signals SIGTERM (a desktop session or service manager ending the
//     program, `timeout`, `kill`), SIGHUP (its terminal closed) and SIGINT (Ctrl+C). The
//     signal handler only writes a byte to a pipe that the event loop watches; EndRequested
//     comes from the event loop, never from inside the handler. A signal that arrives before
//     the event loop runs waits for it. A signal the program was started with ignored (under
//     nohup, or as a background job of a script) stays ignored.
//   - the session manager's request to commit the user's data before the session ends
//     (QGuiApplication::commitDataRequest: a desktop logout on X11 with a session manager,
//     the session's end on Windows). EndRequested comes at once, inside that request, as a
//     system may end the process as soon as the request has been answered. Its request to
//     save state for a later session is not one to end: most session managers make it
//     right after a program starts, and again for checkpoints.
// A console's control events on Windows (Ctrl+C, its window closed) would be mapped here too;
// for now other systems hear only the session manager.
//
// One object at a time: the signals' handlers belong to the process. While it lives, the
// three signals never end the process by themselves; when it goes, each signal is handled
// as it was before. Should the system refuse the pipe, the signals are left as they are.

#include <QObject>
#include <memory>

class TEndRequests : public QObject {
    Q_OBJECT
public:
    explicit TEndRequests(QObject* parent = nullptr);
    ~TEndRequests() override;
    TEndRequests(const TEndRequests&) = delete;
    TEndRequests& operator=(const TEndRequests&) = delete;

Q_SIGNALS:
    // The system asks the program to end. Signals that arrive together come as one request;
    // a request that comes while the program is already ending comes again, and must be
    // harmless.
    void EndRequested();

private:
    void ReadSignals();

    struct TState;
    std::unique_ptr<TState> State;
};
