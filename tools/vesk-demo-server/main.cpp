// vesk-demo-server: an alerts server for demos and tests. Speaks the client's protocol over
// TCP and over the HTTP tunnel, with made-up market data, and logs every request it reads.

#include "AlertsServer.h"
#include "ServerLog.h"
#include "ServerOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace {

// Prints the message to stderr behind the program name and ends the process with status 2, so
// every bad option or unreadable file stops the server before it listens. Being noreturn lets
// callers use it where a value would otherwise have to be returned.
[[noreturn]] void Fail(const QString& text)
{
    std::fprintf(stderr, "vesk-demo-server: %s\n", qPrintable(text));
    std::exit(2);
}

// Reads an option that was already checked with isSet as an int and accepts it only inside the
// inclusive range low..high. A value that is not a whole number, such as "12abc", makes toInt
// clear ok. An out-of-range one, such as --port 70000 against 0..65535, fails the same way.
int IntOption(const QCommandLineParser& p, const QString& name, int low, int high)
{
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    if (!ok || v < low || v > high)
        Fail(QStringLiteral("--%1 wants a whole number from %2 to %3").arg(name).arg(low).arg(high));
    return v;
}

// Turns a script file into category/form pairs. It strips line endings, skips blank lines and
// lines starting with '#', and splits each other line at its first tab only. For example,
// "quick\tA\tB" gives category "quick" and form "A\tB". Bad lines are logged and dropped, but a
// file that leaves nothing to play ends the program.
QVector<TScriptLine> LoadScript(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QVector<TScriptLine> lines;
    int number = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        // Counted before any line is skipped, so the number in a problem message is the 1-based
        // line of the file, comments and blanks included.
        ++number;
        // A loop rather than one chop, so both characters of a CRLF ending go and Windows-edited
        // scripts read the same as Unix ones.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype tab = line.indexOf('\t');
        // -1 means there is no tab at all, and 0 means the category before the tab is empty; both
        // cases are logged and skipped.
        if (tab <= 0) {
            LogProblem(path.toLocal8Bit() + ":" + QByteArray::number(number) +
                       ": no <category><TAB><form text>; skipped");
            continue;
        }
        lines.append({line.left(tab), line.mid(tab + 1)});
    }
    if (lines.isEmpty())
        Fail(QStringLiteral("%1 holds no script lines").arg(path));
    return lines;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesk-demo-server"));

    QCommandLineParser p;
    // The help text is built by hand next to the parser, and the add lambda below extends it, so
    // the usage list keeps this order and layout.
    QByteArray help =
        "Usage: vesk-demo-server [options]\n"
        "Alerts server for demos and tests. The first stdout line is \"listening on ADDR:PORT\";\n"
        "then one line per event: CONN <n> open|close, OPEN/REQ/POST {json}.\n\n"
        "  --help                         This list.\n";
    // Registered as an ordinary option so that parse accepts --help; it is then answered below
    // with the hand-made text.
    p.addOption({QStringLiteral("help"), QStringLiteral("This list.")});
    // Adds the option to the parser and appends its help line. The left column, "  --name VALUE",
    // is padded to 33 characters. For example, "  --port N" has 10 characters and gets 23 spaces.
    // A longer left part is not cut; it just gets no padding.
    const auto add = [&p, &help](const char* name, const char* valueName, const char* text) {
        const QByteArray left =
            QByteArray("  --") + name + (valueName ? QByteArray(" ") + valueName : QByteArray());
        help += left.leftJustified(33, ' ') + text + '\n';
        if (valueName)
            p.addOption({QString::fromLatin1(name), QString::fromLatin1(text),
                         QString::fromLatin1(valueName)});
        else
            p.addOption({QString::fromLatin1(name), QString::fromLatin1(text)});
    };
    add("listen", "ADDR", "Address to listen on (default 127.0.0.1).");
    add("port", "N", "Port to listen on (default 9339; 0 picks a free one).");
    add("seed", "N", "Seed of the made-up market data (default: random).");
    add("category", "NAME=KIND", "Category NAME gets KIND's data (quickstrike, bollinger, symbols, points, simple, rook, tamber, wex); repeatable.");
    add("rate", "N", "Single-row alerts per second per subscribed category (default 4; 0: none).");
    add("list-interval", "MS", "Milliseconds between whole lists of points and wex categories (default 1000; 0: none).");
    add("burst", "N", "Send N alerts per category at once right after listen_for_alerts.");
    add("no-alerts", nullptr, "Send no alerts at all.");
    add("script", "FILE", "Play lines \"<category><TAB><form text>\" instead of made-up data.");
    add("script-interval", "MS", "Milliseconds between script lines (default 200).");
    add("script-once", nullptr, "Play the script once instead of looping.");
    add("script-unfiltered", nullptr, "Send script lines also for categories not subscribed.");
    add("stop", "TEXT", "Refuse every login with \"STOP\" and TEXT, then close.");
    add("close-after", "MS", "Close each connection MS milliseconds after its opening command.");
    add("no-ping-replies", nullptr, "Answer no pings.");
    add("no-ping-replies-after", "N", "Answer the first N pings of each connection, then none.");
    add("garbage", nullptr, "Send bytes that are not zlib right after the opening command.");
    add("zip-bomb", "MIB", "After the login reply send MIB MiB of valid empty frames (id 0, length 0), deflated (about 1 KiB on the wire per MiB), as fast as the client takes them; the conversation then goes on as usual.");
    add("huge-alert", "MIB", "After listen send one alert of about MIB MiB to the first category: a made-up row with a symbol of a fifth of it (at most 8 MiB) and up to 200,000 extra fields.");
    add("bad-frame", "negative|huge", "After the login reply send a good frame and then one of length -5 or 0x7fffff00, then nothing.");
    add("faults-first", "N", "Apply --garbage and --bad-frame only to the first N connections.");
    add("blast", "N", "Instead of the made-up alerts: after listen send N alerts of the realistic mix over the subscribed categories (98 % single-row alerts of the single-row kinds in turn, 2 % top lists of 20 rows of the list kinds), each carrying blast_seq (0, 1, ...) and blast_sent (microseconds since 1970 when made). Without --blast-rate (and up to 2,000,000 alerts) the whole blast is made and compressed first and then written as fast as the client takes it; logs BLAST {...} when all are written.");
    add("blast-rate", "N", "Alerts per second of --blast (default 0: no limit).");
    add("blast-flush", "MS", "With --blast-rate: write what is due and flush it every MS milliseconds, as a busy feed batches its writes (default 1).");
    add("post-fail", "N", "Answer the first N tunnel uploads with status 500.");
    add("post-delay", "MS", "Delay the answer to every tunnel upload.");
    add("tls-cert", "FILE", "Speak TLS on every connection (conversation and tunnel alike) with the certificate in FILE (PEM; a chain may follow it). Needs --tls-key.");
    add("tls-key", "FILE", "The private key (PEM) of --tls-cert.");
    add("log-passwords", nullptr, "Log password values as they came instead of \"********\" (for tests that check what a client sent; the log of a demo keeps them masked).");
    // Unknown options and options missing their value fail here with the parser's own message.
    if (!p.parse(app.arguments()))
        Fail(p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        std::fwrite(help.constData(), 1, size_t(help.size()), stdout);
        return 0;
    }
    // The server takes no positional arguments, so any leftover word is an error.
    if (!p.positionalArguments().isEmpty())
        Fail(QStringLiteral("unexpected argument %1").arg(p.positionalArguments().front()));

    TServerOptions o;
    // setAddress takes only a literal IP address; a host name makes it return false.
    if (p.isSet(QStringLiteral("listen")) && !o.Listen.setAddress(p.value(QStringLiteral("listen"))))
        Fail(QStringLiteral("--listen wants an IP address"));
    // Port 0 is allowed; the real port is read back from the server for the first stdout line.
    if (p.isSet(QStringLiteral("port")))
        o.Port = quint16(IntOption(p, QStringLiteral("port"), 0, 65535));
    if (p.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        // toULongLong rejects negative and non-numeric text, so only a valid seed is stored in the
        // optional.
        o.Seed = p.value(QStringLiteral("seed")).toULongLong(&ok);
        if (!ok)
            Fail(QStringLiteral("--seed wants a whole number"));
    }
    // The option can repeat. eq > 0 demands a non-empty NAME before '=', and a later mapping for
    // the same NAME replaces the earlier one in the hash. For example, "alpha=bollinger" maps
    // "alpha" to the bollinger kind.
    for (const QString& mapping : p.values(QStringLiteral("category"))) {
        const qsizetype eq = mapping.indexOf(QLatin1Char('='));
        const auto kind = eq > 0 ? AlertKindFromName(mapping.mid(eq + 1).toLatin1()) : std::nullopt;
        if (!kind)
            Fail(QStringLiteral("--category wants NAME=KIND with a known KIND, not \"%1\"").arg(mapping));
        o.CategoryKinds.insert(mapping.left(eq).toLatin1(), *kind);
    }
    if (p.isSet(QStringLiteral("rate"))) {
        bool ok = false;
        o.Rate = p.value(QStringLiteral("rate")).toDouble(&ok);
        if (!ok || o.Rate < 0 || o.Rate > 1e6)
            Fail(QStringLiteral("--rate wants a number from 0 to 1000000"));
    }
    if (p.isSet(QStringLiteral("list-interval")))
        o.ListIntervalMs = IntOption(p, QStringLiteral("list-interval"), 0, 86'400'000);
    if (p.isSet(QStringLiteral("burst")))
        o.Burst = IntOption(p, QStringLiteral("burst"), 0, 10'000'000);
    o.NoAlerts = p.isSet(QStringLiteral("no-alerts"));
    o.LogPasswords = p.isSet(QStringLiteral("log-passwords"));
    if (p.isSet(QStringLiteral("script")))
        o.Script = LoadScript(p.value(QStringLiteral("script")));
    if (p.isSet(QStringLiteral("script-interval")))
        o.ScriptIntervalMs = IntOption(p, QStringLiteral("script-interval"), 1, 86'400'000);
    o.ScriptOnce = p.isSet(QStringLiteral("script-once"));
    o.ScriptUnfiltered = p.isSet(QStringLiteral("script-unfiltered"));
    if (p.isSet(QStringLiteral("stop")))
        o.StopText = p.value(QStringLiteral("stop")).toLatin1();
    if (p.isSet(QStringLiteral("close-after")))
        o.CloseAfterMs = IntOption(p, QStringLiteral("close-after"), 0, 86'400'000);
    if (p.isSet(QStringLiteral("no-ping-replies")))
        o.PingRepliesLimit = 0;
    // Read after --no-ping-replies, so when both are given, N wins over 0.
    if (p.isSet(QStringLiteral("no-ping-replies-after")))
        o.PingRepliesLimit = IntOption(p, QStringLiteral("no-ping-replies-after"), 0, 1'000'000'000);
    o.Garbage = p.isSet(QStringLiteral("garbage"));
    if (p.isSet(QStringLiteral("bad-frame"))) {
        const QString v = p.value(QStringLiteral("bad-frame"));
        if (v == QLatin1String("negative"))
            o.BadFrame = TBadFrame::Negative;
        else if (v == QLatin1String("huge"))
            o.BadFrame = TBadFrame::Huge;
        else
            Fail(QStringLiteral("--bad-frame wants negative or huge"));
    }
    if (p.isSet(QStringLiteral("faults-first")))
        o.FaultConnections = IntOption(p, QStringLiteral("faults-first"), 0, 1'000'000'000);
    if (p.isSet(QStringLiteral("zip-bomb")))
        o.ZipBombMiB = IntOption(p, QStringLiteral("zip-bomb"), 0, 1'000'000);
    if (p.isSet(QStringLiteral("huge-alert")))
        o.HugeAlertMiB = IntOption(p, QStringLiteral("huge-alert"), 0, 1024);
    if (p.isSet(QStringLiteral("blast"))) {
        bool ok = false;
        // Read as a 64-bit value to match the qint64 field, then held to 0..1,000,000,000.
        o.Blast = p.value(QStringLiteral("blast")).toLongLong(&ok);
        if (!ok || o.Blast < 0 || o.Blast > 1'000'000'000)
            Fail(QStringLiteral("--blast wants a whole number from 0 to 1000000000"));
    }
    if (p.isSet(QStringLiteral("blast-rate"))) {
        bool ok = false;
        o.BlastRate = p.value(QStringLiteral("blast-rate")).toDouble(&ok);
        if (!ok || o.BlastRate < 0 || o.BlastRate > 1e7)
            Fail(QStringLiteral("--blast-rate wants a number from 0 to 10000000"));
    }
    // Accepted from 1 up, while the default of 0 stays in the options when the flag is absent.
    if (p.isSet(QStringLiteral("blast-flush")))
        o.BlastFlushMs = IntOption(p, QStringLiteral("blast-flush"), 1, 10'000);
    if (p.isSet(QStringLiteral("post-fail")))
        o.PostFail = IntOption(p, QStringLiteral("post-fail"), 0, 1'000'000'000);
    if (p.isSet(QStringLiteral("post-delay")))
        o.PostDelayMs = IntOption(p, QStringLiteral("post-delay"), 0, 86'400'000);

    // Compares the two isSet results: the certificate and its key must be given both or neither.
    if (p.isSet(QStringLiteral("tls-cert")) != p.isSet(QStringLiteral("tls-key")))
        Fail(QStringLiteral("--tls-cert and --tls-key go together"));
    o.TlsCertFile = p.value(QStringLiteral("tls-cert"));
    o.TlsKeyFile = p.value(QStringLiteral("tls-key"));

    // The options are moved into the server, so from here on they are read back through
    // server.Options(), not through o.
    TAlertsServer server(std::move(o));
    QString error;
    // Start fills error with the reason when it cannot listen, and the program then exits with
    // status 2.
    if (!server.Start(error))
        Fail(QStringLiteral("cannot listen: %1").arg(error));
    // The first stdout line, which the help text promises. It is written only after Start has
    // succeeded, and it gives the bound port, so a watcher sees the real port even when 0 was
    // asked for.
    LogLine("listening on " + server.Options().Listen.toString().toLatin1() + ':' +
            QByteArray::number(server.Port()));
    // From here the event loop serves connections until the process is stopped.
    return app.exec();
}
