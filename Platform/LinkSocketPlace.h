#pragma once
// Where the linking socket lives, shared by the client and by the programs that link to it,
// so that both sides find the same place, and who is at the other end of a link. Needs Qt
// Core only.
//
// On Linux the socket is made in a folder that only the current user can enter, so another
// user of the machine can neither take the name first nor reach the socket:
//   1. $XDG_RUNTIME_DIR, when it is a real folder (not a symbolic link) owned by this user
//      with mode 0700;
//   2. otherwise "vesk-link-<uid>" in the temp folder, made with mode 0700 and used only when
//      it is still a real folder of this user with mode 0700;
//   3. when that name is taken by anything else, the client makes a fresh folder
//      "vesk-link-<uid>-XXXXXX" there (the linking window shows the full path).
// Names come from the numeric user id, never from environment variables such as $USER.
//
// On Windows it is the named pipe \\.\pipe\vesk-link-<user name>: pipes are one namespace for
// the whole machine, so the name says whose it is (the account name from the process's own
// token, not from the environment). The pipe's security descriptor lets only that user open
// it, and each side checks the other's process token besides.

#include <QString>
#include <optional>
#ifndef Q_OS_WIN
#include <sys/types.h>
#endif

// The two base folders the search starts from (Linux; on Windows nothing is searched).
struct TLinkPlaces {
    QString RuntimeFolder; // $XDG_RUNTIME_DIR; empty when unset
    QString TempFolder;    // the temp folder ($TMPDIR or /tmp)
    static TLinkPlaces FromEnvironment();
};

// Tests put the socket under folders of their own instead of the machine's; nullopt goes
// back to the environment.
void OverrideLinkPlaces(std::optional<TLinkPlaces> places);
TLinkPlaces CurrentLinkPlaces();

// The socket's name inside the folder: "vesk-link"; on Windows the pipe's name,
// "vesk-link-<user name>".
QString LinkSocketName();

#ifndef Q_OS_WIN
// "vesk-link-<uid>": the fixed fallback folder's name in the temp folder.
QString LinkFallbackFolderName();

// True when path is a real folder (lstat: no symbolic link) owned by uid with mode 0700.
// why, when given, receives the reason it is not.
bool IsPrivateFolder(const QString& path, uid_t uid, QString* why = nullptr);
#endif

struct TLinkFolder {
    QString Path;  // empty when no folder can be trusted
    QString Error; // why not, when Path is empty
    bool Fresh = false; // a fresh unique folder was made; its owner removes it when done
};

// The folder to listen in or to connect in. With create, the fixed fallback folder is made
// when missing, and a fresh unique one when the fixed one cannot be trusted; without it
// (the side that connects) only existing trusted folders are returned. On Windows it is the
// pipes' namespace, "\\.\pipe".
TLinkFolder FindLinkFolder(const TLinkPlaces& places, bool create);

// Whether a name given by the user is a full path (Linux: it holds "/"; Windows: it holds
// "\" or "/") rather than a name inside the folder.
bool IsLinkPath(const QString& name);

// A name that is no path is placed in the folder; a path is used as it is.
QString LinkSocketPath(const QString& folder, const QString& name);

// Whether a path given as a whole may be listened on: on Linux its folder must be private to
// this user (why says otherwise); on Windows it must be a pipe, whose own security
// descriptor keeps others out.
bool IsPrivateLinkPath(const QString& path, QString* why);

// The process at the other end of a connected local socket (a pipe handle on Windows).
struct TLinkPeer {
    bool Known = false;    // the system told who it is
    bool SameUser = false; // it runs as the current user
    QString User;          // for messages: "user 1000", or the account name
    qint64 ProcessId = 0;  // 0 when the system does not tell
};
TLinkPeer LinkPeer(qintptr socketDescriptor);
