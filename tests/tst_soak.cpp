// labels: soak
// A long run of the whole receive path: a server on 127.0.0.1 (this program started a second
// time, plain sockets and zlib) sends a million alerts of every kind through the real
// conversation and the real main connection into one alert window of each display kind, shown
// offscreen. Every 50,000 alerts the server closes in the middle of a frame and the main
// connection reconnects on its next tick. Each alert carries "seq=": every frame the server
// wrote whole before a close must reach the listeners exactly once and in order, the
// half-written one must not, and the next conversation continues where the last whole frame
// ended. Resident memory between conversations must grow by less than 5 % from the second
// block of 50,000 to the last. The figures are printed.
//
// Under AddressSanitizer the run is cut to 200,000 alerts (four closes), chosen when the
// sanitizer is compiled in, so that it fits the suite's time limit; the plain build always
// sends the full million.

#include "Olvarra/windows/AlertWindowUnit.h"
#include "Olvarra/app/ConfigFile.h"
#include "Olvarra/feed/MainConnectionUnit.h"
#include "Platform/Clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VESK_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_SOAK_SANITIZED 1
#endif
#endif

namespace {

struct TConnectionRecord {
    long long First = 0;     // sequence number of the first alert written on this connection
    long long EndWhole = 0;  // one past the last alert written whole before the close
    bool CutFrame = false;
};

#ifdef VESK_SOAK_SANITIZED
// AddressSanitizer keeps freed blocks in quarantine and its resident size moves by several
// per cent from one block to the next without a leak; there the check uses the bytes the
// program holds allocated (leaks proper are LeakSanitizer's).
constexpr bool ResidentSizeMeaningful = false;
constexpr qint64 AlertCount = 200'000;
#else
constexpr bool ResidentSizeMeaningful = true;
constexpr qint64 AlertCount = 1'000'000;
#endif
constexpr qint64 CloseEvery = 50'000;
// The whole run gives up after this, well inside the suite's limit of 300 s.
constexpr qint64 RunLimitMs = 270'000;

} // namespace

#ifdef VESK_SOAK_SANITIZED
extern "C" size_t __sanitizer_get_current_allocated_bytes(); // the sanitizer's runtime has it
#endif

namespace {

// What the program holds allocated on the heap.
qint64 HeapInUseBytes()
{
#ifdef VESK_SOAK_SANITIZED
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    return qint64(mallinfo2().uordblks);
#endif
}

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Seconds this thread ran and seconds it was ready to run but waited for a CPU.
std::pair<double, double> ThreadSchedule()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> parts = stat.readAll().split(' ');
    return {parts.value(0).toDouble() / 1e9, parts.value(1).toDouble() / 1e9};
}

qint64 PeakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

qint64 ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> parts = statm.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// ---------------------------------------------------------------------------------------------
// Made-up alerts of a mix seen in a trading day: mostly single-row alerts, a whole list now and
// then. The Rook and Tamber windows keep every row they ever got, so their categories are the
// rare ones here; with an equal share they alone would grow memory by tens of megabytes.

class TAlertMaker {
public:
    explicit TAlertMaker(quint32 seed) : Rng(seed) {}

    std::string Body(qint64 seq)
    {
        const int roll = Pick(1000);
        std::string b;
        if (roll < 300)
            b = SingleRow("quickstrike");
        else if (roll < 470)
            b = SingleRow("symbols");
        else if (roll < 640)
            b = Simple();
        else if (roll < 938)
            b = Bollinger();
        else if (roll < 968)
            b = Points();
        else if (roll < 998)
            b = Wex();
        else if (roll < 999)
            b = Rook();
        else
            b = Tamber();
        b += "&seq=" + std::to_string(seq);
        return b;
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(Rng); }
    std::string Num(int scaled) // two decimals, sign included
    {
        const char* sign = scaled < 0 ? "-" : "";
        scaled = std::abs(scaled);
        char text[32];
        std::snprintf(text, sizeof text, "%s%d.%02d", sign, scaled / 100, scaled % 100);
        return text;
    }
    std::string Symbol() { return "SYM" + std::to_string(Pick(80)); }
    std::string Time() { return "09:" + std::to_string(10 + Pick(50)) + ":" + std::to_string(10 + Pick(50)); }

    std::string SingleRow(const char* category)
    {
        return std::string(category) + "\r\nsymbol=" + Symbol() + "&last=" + Num(200 + Pick(40000)) +
               "&prev_close=" + Num(200 + Pick(40000)) + "&time=" + Time() + "&sma_divergence=" +
               Num(Pick(600) - 300) + "&change=" + Num(Pick(800) - 400) +
               "&volume=" + std::to_string(10000 + Pick(2000000)) + "&vol_rate=" + Num(Pick(400));
    }
    std::string Simple()
    {
        return "simple\r\nsymbol=" + Symbol() + "&last=" + Num(200 + Pick(40000)) + "&change=" +
               Num(Pick(800) - 400);
    }
    std::string Bollinger()
    {
        if (Pick(100) < 15)
            return "bollinger\r\naction=delete&symbol=" + Symbol();
        return "bollinger\r\naction=add&symbol=" + Symbol() + "&last=" + Num(200 + Pick(40000)) +
               "&prev_close=" + Num(200 + Pick(40000)) + "&dist_from_bb=" + Num(Pick(800) - 400) +
               "&time=" + Time();
    }
    std::string Points()
    {
        std::string b = "points\r\n";
        const int rows = 10 + Pick(11);
        for (int r = 0; r < rows; ++r) {
            const std::string n = std::to_string(r);
            b += (r ? "&symbol" : "symbol") + n + "=" + Symbol() + "&last" + n + "=" + Num(200 + Pick(40000)) +
                 "&change" + n + "=" + Num(Pick(800) - 400) + "&percent_vol" + n + "=" + Num(Pick(30000));
        }
        return b;
    }
    std::string Rook()
    {
        return "rook\r\ntime=09:31&symbol=" + Symbol() + "&change=" + Num(Pick(800) - 400) +
               "&bb=" + Num(Pick(800) - 400) + "&volume=" + std::to_string(10000 + Pick(2000000)) +
               "&count=" + std::to_string(1 + Pick(15)) + "&rank=" + Num(Pick(150)) + "&rv=" + Num(Pick(500));
    }
    std::string Tamber()
    {
        return "tamber\r\ntime=09:31&symbol=" + Symbol() + "&last=" + Num(200 + Pick(40000)) +
               "&prev_close=" + Num(200 + Pick(40000)) + "&volume=" + std::to_string(10000 + Pick(2000000)) +
               "&count=" + std::to_string(1 + Pick(15));
    }
    std::string Wex()
    {
        static const char* const keys[] = {"price_spike", "vol_rate", "todays_range", "opening_range",
                                           "strength",    "up_trend", "near_high",    "near_low",
                                           "new_high",    "new_low",  "last",         "change"};
        std::string b = "wex\r\n";
        const int rows = 15 + Pick(26);
        // A whole top list: each symbol once, in an order that drifts between lists.
        const int first = Pick(80);
        for (int r = 0; r < rows; ++r) {
            const std::string n = std::to_string(r);
            b += (r ? "&symbol" : "symbol") + n + "=SYM" + std::to_string((first + r * 7) % 80);
            for (const char* key : keys)
                b += std::string("&") + key + n + "=" + Num(Pick(1200) - (key[0] == 'c' ? 600 : 0));
            b += "&volume" + n + "=" + std::to_string(10000 + Pick(2000000)) + "&count" + n + "=" +
                 std::to_string(1 + Pick(30));
        }
        return b;
    }

    std::mt19937 Rng;
};

// ---------------------------------------------------------------------------------------------
// The server: a second process (this program started again with "--soak-server"), so that its
// memory and its CPU are not the client's. One connection at a time. It answers the login and
// the pings, and streams alerts as responses to listen_for_alerts. At every CloseEvery
// boundary it writes the next frame only half, flushed, then shuts its side down and waits for
// the client to close; the next connection starts with the frame that was cut. It tells the
// test on its standard output: "port <n>", then "close <first> <end of whole frames> <cut>"
// before each close, and "problem <text>".

const char ServerFlag[] = "--soak-server";

class TSoakServer {
public:
    TSoakServer(qint64 total, qint64 closeEvery) : Total(total), CloseEvery(closeEvery) {}

    int Run()
    {
        const pid_t parent = getppid();
        const int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listenFd, 4) != 0 || getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return 1;
        Tell("port " + std::to_string(ntohs(a.sin_port)));
        // Ends by itself when the test that started it has gone.
        while (NextSeq < Total && getppid() == parent) {
            pollfd p{listenFd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                Serve(fd, parent);
                close(fd);
            }
        }
        close(listenFd);
        return 0;
    }

private:
    static void Tell(const std::string& line)
    {
        const std::string text = line + "\n";
        if (write(1, text.data(), text.size()) != ssize_t(text.size()))
            _exit(3); // the test has gone
    }

    static void PutInt(std::string& out, qint32 v)
    {
        const quint32 u = quint32(v);
        for (int i = 0; i < 4; ++i)
            out.push_back(char((u >> (8 * i)) & 0xff));
    }

    // Compresses raw frame bytes onto Out, flushed so that the client can read them whole.
    void Deflate(z_stream& z, const std::string& raw)
    {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        z.avail_in = uInt(raw.size());
        char chunk[16384];
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk);
            z.avail_out = sizeof chunk;
            deflate(&z, Z_SYNC_FLUSH);
            Out.append(chunk, sizeof chunk - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in > 0);
    }

    static std::string Frame(qint32 id, const std::string& body)
    {
        std::string f;
        PutInt(f, id);
        PutInt(f, qint32(body.size()));
        return f + body;
    }

    // Reads whole requests from the inflated client stream: pairs of length-prefixed fields, a
    // zero length ends one.
    bool NextRequest(std::vector<std::pair<std::string, std::string>>& pairs)
    {
        size_t at = ParsePos;
        pairs.clear();
        const auto field = [&](std::string& text) {
            if (Plain.size() - at < 4)
                return -1;
            qint32 n;
            std::memcpy(&n, Plain.data() + at, 4);
            if (n < 0 || n > (1 << 20))
                return -2;
            if (Plain.size() - at - 4 < size_t(n))
                return -1;
            text.assign(Plain, at + 4, size_t(n));
            at += 4 + size_t(n);
            return int(n);
        };
        for (;;) {
            std::string key, value;
            const int k = field(key);
            if (k < 0)
                return false;
            if (k == 0)
                break;
            if (field(value) < 0)
                return false;
            pairs.emplace_back(std::move(key), std::move(value));
        }
        ParsePos = at;
        return true;
    }

    void Answer(z_stream& z)
    {
        std::vector<std::pair<std::string, std::string>> pairs;
        while (NextRequest(pairs)) {
            qint32 id = 0;
            std::string command;
            for (const auto& [k, v] : pairs) {
                if (k == "message_id")
                    id = qint32(std::atol(v.c_str()));
                else if (k == "command")
                    command = v;
            }
            if (command == "login")
                Deflate(z, Frame(id, "SESSION ID\r\nsoak-session\r\n"));
            else if (command == "ping")
                Deflate(z, Frame(id, "pong"));
            else if (command == "listen_for_alerts")
                ListenId = id;
        }
    }

    void Serve(int fd, pid_t parent)
    {
        z_stream in{}, outz{};
        inflateInit(&in);
        // The fastest level: the server shares the machine's two cores with the client.
        deflateInit(&outz, Z_BEST_SPEED);
        static const std::string opening = "command=set_output&mode=zlib\r\ncommand=set_input&mode=zlib\r\n";
        std::string head;
        Plain.clear();
        ParsePos = 0;
        Out.clear();
        size_t sent = 0;
        ListenId = 0;
        qint64 seq = NextSeq;
        const qint64 boundary = std::min(Total, (seq / CloseEvery + 1) * CloseEvery);
        bool closing = false;
        bool clientGone = false;
        char buf[65536];

        while (getppid() == parent) {
            if (!closing && ListenId != 0 && Out.size() - sent < 256 * 1024 && seq < boundary) {
                std::string raw;
                for (int i = 0; i < 200 && seq < boundary; ++i, ++seq)
                    raw += Frame(ListenId, Maker.Body(seq));
                Deflate(outz, raw);
            }
            if (!closing && seq == boundary) {
                // Everything up to here goes out whole; the next frame goes out half.
                const bool cut = boundary < Total;
                if (cut) {
                    const std::string next = Frame(ListenId, Maker.Body(boundary));
                    Deflate(outz, next.substr(0, next.size() / 2));
                }
                Tell("close " + std::to_string(NextSeq) + " " + std::to_string(boundary) + " " + (cut ? "1" : "0"));
                closing = true;
            }
            if (closing && sent == Out.size())
                break;

            pollfd p{fd, short(POLLIN | (sent < Out.size() ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    clientGone = true;
                    break;
                }
                if (n > 0) {
                    size_t from = 0;
                    if (head.size() < opening.size()) {
                        from = std::min(size_t(n), opening.size() - head.size());
                        head.append(buf, from);
                        if (head.size() == opening.size() && head != opening) {
                            Tell("problem the conversation did not open with the opening command");
                            clientGone = true;
                            break;
                        }
                    }
                    in.next_in = reinterpret_cast<Bytef*>(buf + from);
                    in.avail_in = uInt(size_t(n) - from);
                    while (in.avail_in > 0) {
                        char plain[65536];
                        in.next_out = reinterpret_cast<Bytef*>(plain);
                        in.avail_out = sizeof plain;
                        const int rc = inflate(&in, Z_SYNC_FLUSH);
                        Plain.append(plain, sizeof plain - in.avail_out);
                        if (rc != Z_OK && rc != Z_BUF_ERROR)
                            break;
                    }
                    if (!closing)
                        Answer(outz);
                }
            }
            if (sent < Out.size()) {
                const ssize_t n = send(fd, Out.data() + sent, Out.size() - sent, MSG_NOSIGNAL);
                if (n > 0)
                    sent += size_t(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    clientGone = true;
                    break;
                }
            }
            // Compressed bytes already sent need not be kept.
            if (sent > (1 << 20)) {
                Out.erase(0, sent);
                sent = 0;
            }
        }
        if (clientGone && !closing)
            Tell("problem the client closed the conversation at alert " + std::to_string(seq));
        if (closing) {
            // Our side ends after the last byte; the client sees the end and closes, and only
            // then is the socket released, so no reset can overtake data still in flight.
            // A close before the client's would reset the connection and could take the
            // client's unread data with it, so a slow client is waited for (a minute at most).
            shutdown(fd, SHUT_WR);
            bool clientClosed = false;
            for (int waited = 0; waited < 600 && getppid() == parent && !clientClosed; ++waited) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    const ssize_t n = recv(fd, buf, sizeof buf, 0);
                    clientClosed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                }
            }
            if (!clientClosed)
                Tell("problem the client did not close within a minute after alert " + std::to_string(boundary));
            NextSeq = boundary;
        }
        inflateEnd(&in);
        deflateEnd(&outz);
    }

    const qint64 Total;
    const qint64 CloseEvery;
    TAlertMaker Maker{20260302};
    qint64 NextSeq = 0;
    qint32 ListenId = 0;
    std::string Plain;
    size_t ParsePos = 0;
    std::string Out;
};

// The test's side of the server process.
class TSoakServerProcess {
public:
    TSoakServerProcess(qint64 total, qint64 closeEvery)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        const std::string totalText = std::to_string(total), everyText = std::to_string(closeEvery);
        char* const argv[] = {const_cast<char*>("tst_soak"), const_cast<char*>(ServerFlag),
                              const_cast<char*>(totalText.c_str()), const_cast<char*>(everyText.c_str()), nullptr};
        if (posix_spawn(&Pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        ReadFd = fds[0];
        while (Port == 0 && Pid > 0 && ReadLine(10'000)) {
        }
    }
    ~TSoakServerProcess()
    {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
        if (ReadFd >= 0)
            close(ReadFd);
    }

    quint16 GetPort() const { return Port; }

    // Waits for the server to end by itself (it does once every alert is out) and gives the
    // CPU time it used; -1 when it did not end within timeoutMs.
    double EndAndCpuSeconds(int timeoutMs)
    {
        QElapsedTimer wait;
        wait.start();
        while (Pid > 0 && wait.elapsed() < timeoutMs) {
            rusage usage{};
            int status = 0;
            if (wait4(Pid, &status, WNOHANG, &usage) == Pid) {
                Pid = -1;
                return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            }
            QThread::msleep(10);
        }
        return -1;
    }
    const std::vector<TConnectionRecord>& Records() const { return Log; }
    const QByteArray& Problem() const { return Trouble; }

    // Takes in what the server has said, waiting up to timeoutMs for at least one line.
    bool ReadLine(int timeoutMs)
    {
        for (;;) {
            const size_t eol = Partial.find('\n');
            if (eol != std::string::npos) {
                const std::string line = Partial.substr(0, eol);
                Partial.erase(0, eol + 1);
                Take(line);
                return true;
            }
            pollfd p{ReadFd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return false;
            char buf[4096];
            const ssize_t n = read(ReadFd, buf, sizeof buf);
            if (n <= 0)
                return false;
            Partial.append(buf, size_t(n));
        }
    }

private:
    void Take(const std::string& line)
    {
        if (line.rfind("port ", 0) == 0) {
            Port = quint16(std::atoi(line.c_str() + 5));
        } else if (line.rfind("close ", 0) == 0) {
            TConnectionRecord r;
            int cut = 0;
            std::sscanf(line.c_str() + 6, "%lld %lld %d", &r.First, &r.EndWhole, &cut);
            r.CutFrame = cut != 0;
            Log.push_back(r);
        } else if (Trouble.isEmpty()) {
            Trouble = QByteArray::fromStdString(line);
        }
    }

    pid_t Pid = -1;
    int ReadFd = -1;
    quint16 Port = 0;
    std::string Partial;
    std::vector<TConnectionRecord> Log;
    QByteArray Trouble;
};

// The sequence number of an alert body ("...&seq=<n>" on its form line); -1 without one.
qint64 SequenceOf(const QByteArray& body)
{
    const qsizetype at = body.lastIndexOf("&seq=");
    if (at < 0)
        return -1;
    qint64 v = 0;
    qsizetype i = at + 5;
    if (i >= body.size())
        return -1;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i)
        v = v * 10 + (body[i] - '0');
    return v;
}

qsizetype RowsShown(const TAlertForm& window) { return window.GetGrid()->EntryCount(); }

} // namespace

class TestSoak : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void MillionAlertsWithDisconnects();
};

void TestSoak::MillionAlertsWithDisconnects()
{
    TManualClock clock;
    TScopedClock scoped(&clock);
    TSoakServerProcess server(AlertCount, CloseEvery);
    QVERIFY(server.GetPort() != 0);

    auto connection = std::make_unique<TMainConnection>("127.0.0.1:" + QByteArray::number(server.GetPort()), nullptr);
    // The test runs the ticks on the manual clock: one right after each close, as the next
    // 500 ms tick would. Ticks on the wall clock would also send pings that reach the server
    // while it closes, which it never answers; the watchdog's count carries over from one
    // conversation to the next, and with a close every few seconds it would give up a
    // healthy one.
    connection->GetTimer()->stop();

    std::vector<std::unique_ptr<TAlertForm>> windows;
    int index = 0;
    // One window of each display kind, as the windows end-to-end suite sets them up.
    for (const TDisplayKindName& kind : DisplayKindNames) {
        const QByteArray section = "Alert Window " + QByteArray::number(index++);
        auto window = std::make_unique<TAlertForm>(*connection);
        window->LoadSettings(TConfigFile::FromText("[" + section + "]\nsubscription=" + kind.DemoCategory + "\ntitle="
                                                   + kind.DemoCategory + "\ndisplay=" + kind.Display + "\n"),
                             section);
        connection->AddCategory(window->GetSubscription());
        window->resize(393, 480);
        window->show();
        windows.push_back(std::move(window));
    }

    // Counted after the windows, in the order the main connection hands bodies out.
    qint64 received = 0;
    qint64 outOfOrder = 0;
    QByteArray firstFault;
    std::vector<qint64> floodResident; // in the middle of the flood, at each CloseEvery alerts
    connection->AddAlertListener([&](const QByteArray& body) {
        const qint64 seq = SequenceOf(body);
        if (seq != received) {
            ++outOfOrder;
            if (firstFault.isEmpty())
                firstFault = "expected alert " + QByteArray::number(received) + ", got " + QByteArray::number(seq);
            if (seq < received)
                return; // a duplicate: the count stays where it was
        }
        received = seq + 1;
        if (received % CloseEvery == 0)
            floodResident.push_back(ResidentBytes());
    });

    QElapsedTimer wall;
    wall.start();
    const double cpuStart = ProcessCpuSeconds();
    const auto scheduleStart = ThreadSchedule();
    int reaped = 0;
    const int conversations = int((AlertCount + CloseEvery - 1) / CloseEvery);
    // Between two conversations, with the old one freed and free heap handed back to the
    // system: what the process holds, not what the allocator keeps cached or what a large read
    // of the conversation that just ended happened to need.
    std::vector<qint64> settledResident;
    std::vector<qint64> settledHeap;
    int ticks = 0;
    QByteArray reapFault;
    QByteArray disconnectReason;
    QEventLoop loop;
    QTimer pump;
    pump.setInterval(5);
    const auto tick = [&] {
        clock.Advance(500);
        connection->Tick();
        ++ticks;
    };
    qint64 lastPumpAt = 0;
    qint64 longestGapMs = 0; // between two runs of the pump: how long the event loop was held
    QObject::connect(&pump, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, wall.elapsed() - lastPumpAt);
        lastPumpAt = wall.elapsed();
        while (server.ReadLine(0)) {
        }
        TTalkWithServer* talk = connection->GetServer();
        if (talk && talk->GetState() == TTalkWithServer::Closed) {
            // The close the server made: every alert it wrote whole has arrived, the half one not.
            // The server said so before it closed; the line may still be on its way.
            while (int(server.Records().size()) <= reaped && server.ReadLine(2000)) {
            }
            const std::vector<TConnectionRecord>& records = server.Records();
            if (reaped < int(records.size())) {
                const TConnectionRecord& r = records[size_t(reaped)];
                if (received != r.EndWhole && reapFault.isEmpty())
                    reapFault = "conversation " + QByteArray::number(reaped + 1) + " (alerts " +
                                QByteArray::number(r.First) + " to " + QByteArray::number(r.EndWhole) +
                                "): " + QByteArray::number(received) + " arrived; " + talk->GetDisconnectReason();
            } else if (reapFault.isEmpty()) {
                reapFault = "a conversation closed that the server did not close: " + talk->GetDisconnectReason();
            }
            disconnectReason = talk->GetDisconnectReason();
            ++reaped;
            tick(); // the tick that replaces the conversation
            malloc_trim(0);
            settledResident.push_back(ResidentBytes());
            settledHeap.push_back(HeapInUseBytes());
        }
        if (reaped >= conversations || wall.elapsed() > RunLimitMs || !server.Problem().isEmpty())
            loop.quit();
    });
    // The watchdog must not give up a conversation: every close is the server's.
    int watchdogCloses = 0;
    connection->OnStatusChange = [&] {
        if (connection->GetStatus() == QLatin1String("Disconnected."))
            ++watchdogCloses;
    };
    pump.start();
    // Login the way the main window does it.
    connection->SetUserName("soak");
    connection->SetPassword("secret");
    loop.exec();
    pump.stop();
    const qint64 elapsedMs = wall.elapsed();
    const double cpuSeconds = ProcessCpuSeconds() - cpuStart;
    const auto scheduleEnd = ThreadSchedule();
    const double serverCpu = server.EndAndCpuSeconds(5000);

    qInfo("soak: %lld alerts in %.1f s: %.0f alerts/s, %.2f us per alert; %d conversations closed by the "
          "server, %d ticks; client CPU %.1f s, %.2f us per alert",
          received, elapsedMs / 1000.0, received * 1000.0 / std::max<qint64>(1, elapsedMs),
          elapsedMs * 1000.0 / std::max<qint64>(1, received), reaped, ticks, cpuSeconds,
          cpuSeconds * 1e6 / double(std::max<qint64>(1, received)));
    const auto mib = [](const std::vector<qint64>& values) {
        QByteArray line;
        for (size_t i = 0; i < values.size(); ++i)
            line += QByteArray::number((i + 1) * CloseEvery / 1000) + "k=" +
                    QByteArray::number(values[i] / (1024.0 * 1024.0), 'f', 1) + " ";
        return line;
    };
    qInfo("soak: the client's thread ran %.1f s and waited %.1f s for a CPU; the server used %.1f s of CPU; "
          "longest wait of the 5 ms pump timer %lld ms",
          scheduleEnd.first - scheduleStart.first, scheduleEnd.second - scheduleStart.second, serverCpu, longestGapMs);
    qInfo("soak: RSS (MiB) during the flood: %s", mib(floodResident).constData());
    qInfo("soak: RSS (MiB) between conversations: %s", mib(settledResident).constData());
    qInfo("soak: heap in use (MiB) between conversations: %s", mib(settledHeap).constData());
    qInfo("soak: peak RSS %.1f MiB", PeakResidentBytes() / (1024.0 * 1024.0));
    QByteArray rowsLine;
    for (size_t i = 0; i < windows.size(); ++i)
        rowsLine += QByteArray(DisplayKindNames[i].DemoCategory) + "=" + QByteArray::number(RowsShown(*windows[i])) + " ";
    qInfo("soak: rows shown: %s", rowsLine.constData());

    QVERIFY2(server.Problem().isEmpty(), server.Problem().constData());
    QCOMPARE(watchdogCloses, 0);
    QVERIFY2(reapFault.isEmpty(), reapFault.constData());
    QVERIFY2(firstFault.isEmpty(), (firstFault + ", " + QByteArray::number(outOfOrder) + " out of order").constData());
    QCOMPARE(received, AlertCount);
    QCOMPARE(reaped, conversations);
    QCOMPARE(int(server.Records().size()), conversations);
    QCOMPARE(disconnectReason, QByteArray("Unexpected disconnect from server."));
    for (const auto& w : windows)
        QVERIFY2(RowsShown(*w) > 0, w->GetSubscription().constData());

    QVERIFY(settledResident.size() >= 3);
    const auto growth = [](const std::vector<qint64>& v) { return double(v.back() - v[1]) / double(v[1]); };
    qInfo("soak: from the second block to the last: RSS %+.2f %%, heap in use %+.2f %%",
          growth(settledResident) * 100, growth(settledHeap) * 100);
    const double checked = ResidentSizeMeaningful ? growth(settledResident) : growth(settledHeap);
    QVERIFY2(checked < 0.05, QByteArray::number(checked * 100, 'f', 2).constData());

    connection.reset();
    windows.clear();
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], ServerFlag) == 0)
        return TSoakServer(std::atoll(argv[2]), std::atoll(argv[3])).Run();
    QApplication app(argc, argv);
    TestSoak test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_soak.moc"
