#!/usr/bin/env python3
"""Keeps the client portable and its layers pointing one way.

  check_layering.py SOURCE_DIR [QT_WIDGETS_INCLUDE_DIR]
                                   check the tree; exit 1 and list every offence
  check_layering.py --self-test    check a made-up tree with one offence of each kind

Rules:
- Shared/, Olvarra/ and Vesk_Client.cpp include no header that exists only on POSIX
  systems, X11 or Windows, call no POSIX-only function, and ask no #if which system they are
  built for: such code belongs in Platform/, behind a Qt facility, an #ifdef of its own or a
  source of its own for each system (Name_unix.cpp, Name_win.cpp).
- Platform/ includes nothing of Shared/ or Olvarra/; Shared/ includes nothing of Olvarra/.
- Inside Olvarra/: lists/ (the records and list rules) includes nothing of the other folders
  and no Qt Widgets header, so a list rule runs and is tested without a widget; gridbase/ and
  grids/ include nothing of windows/ or app/: a view does not know who owns it.
- No two units (a .h with its .cpp) of Platform/, Shared/ and Olvarra/ include each other,
  directly or through others: a circle means neither can be read, nor moved, alone.

The Qt Widgets headers are the names in QT_WIDGETS_INCLUDE_DIR (the build passes Qt's own),
less those that the sibling QtCore and QtGui folders hold too (Qt 6 keeps forwarding headers
such as qaction.h there); without the folder, a short list of the usual ones stands in.
"""

import os
import re
import sys
import tempfile

PORTABLE_SCOPES = ["Shared", "Olvarra", "Vesk_Client.cpp"]
LAYER_RANK = {"Platform": 0, "Shared": 1, "Olvarra": 2}

# Folders of Olvarra/ and the folders of Olvarra/ each may not include. None: every other one.
OLVARRA_FORBIDDEN = {
    "lists": None,
    "gridbase": {"windows", "app"},
    "grids": {"windows", "app"},
}
# Folders of Olvarra/ whose code uses no Qt Widgets header.
WITHOUT_WIDGETS = {"lists"}

# When Qt's own folder is not at hand (the self-test, a tree checked by hand).
USUAL_WIDGETS_HEADERS = {
    "QWidget", "QApplication", "QLabel", "QMenu", "QPushButton", "QLineEdit", "QCheckBox",
    "QMainWindow", "QDialog", "QMessageBox", "QAbstractScrollArea", "QScrollBar", "QLayout",
    "QVBoxLayout", "QHBoxLayout", "QGridLayout", "QFileDialog", "QToolTip", "QStyle",
    "qwidget.h", "qapplication.h", "qlabel.h", "qmenu.h", "qabstractscrollarea.h",
}

SYSTEM_ONLY_HEADER = re.compile(
    r"^(unistd\.h|fcntl\.h|sys/.*|pthread\.h|dlfcn\.h|poll\.h|pwd\.h|grp\.h|termios\.h|"
    r"netdb\.h|netinet/.*|arpa/.*|dirent\.h|spawn\.h|syslog\.h|semaphore\.h|signal\.h|"
    r"X11/.*|xcb/.*|windows\.h|winsock2?\.h|ws2tcpip\.h|io\.h|direct\.h)$",
    re.IGNORECASE)

POSIX_CALLS = [
    "getuid", "geteuid", "getgid", "getegid", "getpid", "getppid", "getpwuid", "getpwnam",
    "fork", "vfork", "execv", "execvp", "execl", "execlp", "waitpid", "setsid", "kill",
    "fcntl", "ioctl", "pipe", "pipe2", "dup", "dup2", "mkfifo", "socketpair", "getsockopt",
    "setsockopt", "usleep", "nanosleep", "sysconf", "mmap", "munmap", "readlink", "symlink",
    "chown", "umask", "isatty", "ttyname", "XOpenDisplay", "XSendEvent", "XFlush",
]
CALL = re.compile(r"\b(" + "|".join(POSIX_CALLS) + r")\s*\(")
# A preprocessor condition on the system built for (Qt's Q_OS_ names or the compilers' own).
SYSTEM_CONDITION = re.compile(
    r"^[ \t]*#[ \t]*(?:if|ifdef|ifndef|elif)\b[^\n]*\b(Q_OS_\w+|_WIN32|_WIN64|WIN32|__linux__|__unix__|__APPLE__|"
    r"__MINGW32__|__MINGW64__|_MSC_VER|__CYGWIN__)\b", re.MULTILINE)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)


def without_comments_and_strings(text):
    """Blanks comments, string and character literals, keeping line breaks for line numbers."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.DOTALL)
    return pattern.sub(lambda match: re.sub(r"[^\n]", " ", match.group(0)), text)


def is_global_call(code, start):
    """A call of the system function itself: not a member, not a name in a namespace or class
    of ours, not a declaration of a function of that name."""
    keywords = ("return", "throw", "case", "else", "do", "co_return", "co_await")
    before = code[:start].rstrip()
    if before.endswith((".", "->")):
        return False
    if before.endswith("::"):
        before = before[:-2].rstrip()
        word = re.search(r"(\w+)$", before)
        return not word or word.group(1) in keywords
    if before.endswith(("&&", "||")):
        return True
    if before and (before[-1].isalnum() or before[-1] in "_*&>"):
        word = re.search(r"(\w+)\W*$", before)
        return bool(word) and word.group(1) in keywords
    return True


def layer_of(relpath):
    top = relpath.split("/", 1)[0]
    return top if top in LAYER_RANK else None


def olvarra_folder_of(relpath):
    """The folder of Olvarra/ a file lies in ("lists" for Olvarra/lists/RowLists.h)."""
    parts = relpath.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "Olvarra" else None


def widgets_headers(include_dir):
    """The header names that belong to Qt Widgets alone."""
    if not include_dir or not os.path.isdir(include_dir):
        return set(USUAL_WIDGETS_HEADERS)
    names = set(os.listdir(include_dir))
    parent = os.path.dirname(os.path.normpath(include_dir))
    for sibling in ("QtCore", "QtGui"):
        folder = os.path.join(parent, sibling)
        if os.path.isdir(folder):
            names -= set(os.listdir(folder))
    return names


def is_widgets_header(header, names):
    if header == "QtWidgets" or header.startswith("QtWidgets/"):
        return True
    return header in names


def unit_of(relpath):
    """A unit: a header and its source, named by the path without the extension."""
    return relpath.rsplit(".", 1)[0]


def circles(edges):
    """The sets of two or more units that reach each other through includes (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def check(root, widgets_include_dir=None):
    offences = []
    widgets = widgets_headers(widgets_include_dir)
    edges = {}
    files = []
    for scope in ["Platform", "Shared", "Olvarra", "Vesk_Client.cpp"]:
        path = os.path.join(root, scope)
        if os.path.isfile(path):
            files.append(scope)
        elif os.path.isdir(path):
            for folder, _, names in sorted(os.walk(path)):
                for name in sorted(names):
                    if name.endswith((".cpp", ".h")):
                        files.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))

    by_folder = {}
    by_name = {}
    for f in files:
        if "/" in f:
            by_folder.setdefault(f.rsplit("/", 1)[1], set()).add(f.split("/", 1)[0])
            by_name.setdefault(f.rsplit("/", 1)[1], []).append(f)
    known = set(files)

    for rel in files:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as handle:
            text = handle.read()
        code = without_comments_and_strings(text)
        portable = rel.split("/", 1)[0] in PORTABLE_SCOPES
        own_layer = layer_of(rel)
        own_folder = olvarra_folder_of(rel)

        for match in INCLUDE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            # An include inside a comment does not count.
            if not code[match.start():match.end()].lstrip().startswith("#"):
                continue
            header = match.group(1)
            if portable and SYSTEM_ONLY_HEADER.match(header):
                offences.append(f"{rel}:{line}: includes <{header}>, which exists only on some systems")
            if own_layer is None:
                continue
            # The files of the tree the include may name: by its path, or by its bare name.
            targets = [header] if header in known else by_name.get(header, []) if "/" not in header else []
            for target_file in targets:
                if unit_of(target_file) != unit_of(rel):
                    edges.setdefault(unit_of(rel), set()).add(unit_of(target_file))
            target_folders = {olvarra_folder_of(t) for t in targets} | {olvarra_folder_of(header)}
            if own_folder in WITHOUT_WIDGETS and is_widgets_header(header, widgets):
                offences.append(f"{rel}:{line}: Olvarra/{own_folder}/ includes the Qt Widgets header <{header}>")
            if own_folder in OLVARRA_FORBIDDEN:
                forbidden = OLVARRA_FORBIDDEN[own_folder]
                for target_folder in sorted(target_folders - {None, own_folder}):
                    if forbidden is None or target_folder in forbidden:
                        offences.append(f"{rel}:{line}: Olvarra/{own_folder}/ includes {header} of Olvarra/{target_folder}/")
            target = layer_of(header)
            if target is None and "/" not in header and header in by_folder:
                folders = by_folder[header]
                if own_layer not in folders:
                    target = sorted(folders, key=lambda f: LAYER_RANK[f])[-1]
            if target is not None and LAYER_RANK[target] > LAYER_RANK[own_layer]:
                offences.append(f"{rel}:{line}: {own_layer}/ includes {header} of the higher layer {target}/")

        if portable:
            for match in SYSTEM_CONDITION.finditer(code):
                line = code.count("\n", 0, match.start()) + 1
                offences.append(f"{rel}:{line}: asks #if {match.group(1)}: which system it is built for is Platform/'s business")
            for match in CALL.finditer(code):
                if is_global_call(code, match.start()):
                    line = code.count("\n", 0, match.start()) + 1
                    offences.append(f"{rel}:{line}: calls {match.group(1)}(), which exists only on POSIX or X11 systems")

    for circle in circles(edges):
        offences.append(f"{circle[0]}: includes and is included by {', '.join(circle[1:])}, directly or through others")
    return offences


def self_test():
    cases = {
        "Shared/A.cpp": '#include <unistd.h>\n',
        "Shared/B.cpp": '#include "Olvarra/app/MainWindow.h"\n',
        "Shared/C.cpp": '#include "MainWindow.h"\n',
        "Platform/D.cpp": '#include "Shared/P64.h"\n',
        "Olvarra/app/MainWindow.h": '#include <X11/Xlib.h>\n',
        "Olvarra/E.cpp": 'int f() { return ::getuid() + 1; }\n',
        "Vesk_Client.cpp": 'void g() { if (fork() == 0) {} }\n',
        # A list rule that leans on a grid, on a widget by its own name and by the module's.
        "Olvarra/lists/Rows.h": '#include "Olvarra/gridbase/CellText.h"\n',
        "Olvarra/lists/Label.cpp": '#include <QLabel>\n',
        "Olvarra/lists/Module.cpp": '#include <QtWidgets/QWidget>\n',
        # A view that knows its owner, by path and by bare name.
        "Olvarra/grids/Grid.cpp": '#include "Olvarra/windows/AlertWindowUnit.h"\n',
        "Olvarra/gridbase/Base.h": '#include "AlertWindowUnit.h"\n',
        # Two units including each other, one through its source.
        "Olvarra/feed/Health.h": '#include "Olvarra/feed/Link.h"\n',
        "Olvarra/feed/Link.h": 'struct L {};\n',
        "Olvarra/feed/Link.cpp": '#include "Olvarra/feed/Link.h"\n#include "Olvarra/feed/Health.h"\n',
        # A question which system this is, outside Platform/.
        "Olvarra/F.cpp": 'int v()\n{\n#if defined(Q_OS_WIN)\n    return 1;\n#endif\n    return 0;\n}\n',
        "Shared/G.h": '#ifdef _WIN32\nint w();\n#endif\n',
        # Fine: a member of ours, a call in a comment, a string, Platform's own system header.
        "Olvarra/Fine.cpp": ('#include "Shared/P64.h"\n// fork() here would be wrong\n'
                             'void h(T& t) { t.kill(1); p->pipe(2); Our::getpid(); auto s = "usleep(1)"; }\n'),
        "Platform/Fine.cpp": '#include <sys/socket.h>\n#ifdef Q_OS_WIN\n#endif\nint u() { return ::getuid(); }\n',
        # Fine: a condition on a compiler feature, and one in a comment.
        "Shared/Fine.cpp": '#if __has_include(<cxxabi.h>)\n#endif\n// #ifdef Q_OS_WIN would be wrong\n',
        # Fine: a list with Qt Core and a header that Qt Gui holds as well as Qt Widgets; a
        # grid over the lists and the grid base; a window over a grid; a unit and its header.
        "Olvarra/lists/Fine.h": ('#include "Olvarra/lists/Other.h"\n#include "Shared/P64.h"\n'
                                 '#include <QByteArray>\n#include <qaction.h>\n'),
        "Olvarra/lists/Other.h": '// a list of its own\n',
        "Olvarra/gridbase/CellText.h": '#include "Olvarra/lists/Fine.h"\n',
        "Olvarra/grids/Fine.h": '#include "Olvarra/gridbase/CellText.h"\n#include "Olvarra/lists/Other.h"\n',
        "Olvarra/grids/Fine.cpp": '#include "Olvarra/grids/Fine.h"\n',
        "Olvarra/windows/AlertWindowUnit.h": '#include "Olvarra/grids/Fine.h"\n',
        "qt/QtWidgets/QLabel": '', "qt/QtWidgets/QWidget": '', "qt/QtWidgets/qaction.h": '',
        "qt/QtGui/qaction.h": '', "qt/QtGui/QAction": '',
    }
    expected = {"Shared/A.cpp", "Shared/B.cpp", "Shared/C.cpp", "Platform/D.cpp",
                "Olvarra/app/MainWindow.h", "Olvarra/E.cpp", "Vesk_Client.cpp",
                "Olvarra/lists/Rows.h", "Olvarra/lists/Label.cpp", "Olvarra/lists/Module.cpp",
                "Olvarra/grids/Grid.cpp", "Olvarra/gridbase/Base.h", "Olvarra/feed/Health",
                "Olvarra/F.cpp", "Shared/G.h"}
    failed = False
    with tempfile.TemporaryDirectory() as root:
        for rel, content in cases.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as handle:
                handle.write(content)
        # With Qt's folder, and with the short list that stands in without it.
        for widgets_dir in (os.path.join(root, "qt", "QtWidgets"), None):
            offences = check(root, widgets_dir)
            found = {o.split(":", 1)[0] for o in offences}
            for o in offences:
                print("  found: " + o)
            if found != expected:
                print(f"self-test ({widgets_dir or 'no Qt folder'}): missed {sorted(expected - found)}, "
                      f"wrongly flagged {sorted(found - expected)}")
                failed = True
    if failed:
        return 1
    print(f"self-test: all {len(expected)} offences found, nothing else")
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) not in (2, 3):
        print(__doc__)
        return 2
    offences = check(argv[1], argv[2] if len(argv) == 3 else None)
    for o in offences:
        print(o)
    if offences:
        print(f"layering: {len(offences)} offence(s)")
        return 1
    print("layering: Shared/, Olvarra/ and Vesk_Client.cpp are portable; layers and Olvarra's folders point one way; no include circle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
