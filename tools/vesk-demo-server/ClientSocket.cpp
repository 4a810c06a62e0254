/*
 * Handles one accepted connection, which starts in Unknown mode until its first bytes decide its
 * role. Bytes that begin with an HTTP method are parsed as a tunnel request; any other bytes go
 * straight to a TConversation. A GET keeps the socket open as a tunnel's download side, registered
 * in the server state under a random id. A POST to /upload carries a session, a sequence number
 * and encoded client bytes; FinishPost routes those to the registered tunnel's Upload, answers and
 * closes. The conversation writes through WriteToClient and closes through CloseFromServer, and
 * Disconnected detaches it and deletes this object later.
 */
#include "ClientSocket.h"

#include "Conversation.h"
#include "ServerLog.h"
#include "WireFormat.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTimer>

namespace {

// Headers beyond this size are answered 431; POST bodies above MaxPostBody are answered 413.
constexpr qsizetype MaxHeaderBytes = 64 * 1024;
constexpr qint64 MaxPostBody = 1024 * 1024;
// A client that stops reading must not make the server hoard its output.
constexpr qint64 MaxUnsentBytes = 64 * 1024 * 1024;
constexpr qint64 ReadPiece = 64 * 1024;

// Each method ends in a space and the comparison is case-sensitive, so a conversation opening with
// lowercase "command=" matches no method and is not a prefix of any of them.
const char* const HttpMethods[] = {"GET ", "POST ", "HEAD ", "PUT ", "DELETE ", "OPTIONS ",
                                   "CONNECT "};

// A conn of 0 means no tunnel matched the session; it is logged as JSON null.
QByteArray JsonNumberOrNull(int n) { return n > 0 ? QByteArray::number(n) : QByteArray("null"); }

}  // namespace

TClientSocket::TClientSocket(QTcpSocket* socket, TServerState& state, QObject* parent)
    : QObject(parent), Socket(socket), Server(state)
{
    Socket->setParent(this);
    connect(Socket, &QTcpSocket::readyRead, this, &TClientSocket::ReadyRead);
    connect(Socket, &QTcpSocket::disconnected, this, &TClientSocket::Disconnected);
    // A socket that was already gone before these connections were made would never call
    // Disconnected, so the call is queued for the next pass of the event loop.
    if (Socket->state() != QAbstractSocket::ConnectedState)
        QTimer::singleShot(0, this, &TClientSocket::Disconnected);
}

TClientSocket::~TClientSocket()
{
    // Disconnected unregisters the tunnel and clears the id, so this only runs when the object is
    // deleted without that, for example by the server's destructor.
    if (!TunnelId.isEmpty())
        Server.UnregisterTunnel(TunnelId);
}

void TClientSocket::ReadyRead()
{
    while (Socket->bytesAvailable() > 0 && Mode != TMode::Done) {
        const QByteArray piece = Socket->read(ReadPiece);
        if (piece.isEmpty())
            break;
        switch (Mode) {
        case TMode::Unknown:
            Buffer += piece;
            Classify();
            break;
        case TMode::Conversation:
            Talk->Input(piece);
            break;
        case TMode::HttpHeaders:
            Buffer += piece;
            HandleHttpHeaders();
            break;
        case TMode::PostBody:
            Buffer += piece;
            // The body can arrive over several pieces; once at least ContentLength bytes are
            // buffered, FinishPost keeps only that many.
            if (Buffer.size() >= Request.ContentLength)
                FinishPost();
            break;
        case TMode::TunnelDownload:
        case TMode::Done:
            break;  // nothing more is read on these
        }
    }
}

void TClientSocket::Classify()
{
    bool couldBeHttp = false;
    for (const char* method : HttpMethods) {
        const QByteArray m(method);
        if (Buffer.startsWith(m)) {
            Mode = TMode::HttpHeaders;
            HandleHttpHeaders();
            return;
        }
        // A short buffer such as "PO" could still become "POST ", so more bytes are awaited before
        // deciding.
        if (m.startsWith(Buffer))
            couldBeHttp = true;
    }
    if (couldBeHttp)
        return;  // wait for the next bytes
    // Every byte seen so far, including those that ruled HTTP out, becomes the conversation's
    // first input.
    const QByteArray first = Buffer;
    Buffer.clear();
    StartConversation(first);
}

void TClientSocket::StartConversation(const QByteArray& firstBytes)
{
    Mode = TMode::Conversation;
    ConnNumber = Server.NextConn();
    LogLine("CONN " + QByteArray::number(ConnNumber) + " open");
    // The third callback reports unsent bytes, which the conversation checks to hold its output a
    // few MiB ahead of the client.
    Talk = new TConversation(
        ConnNumber, Server.Options(), [this](const QByteArray& b) { WriteToClient(b); },
        [this] { CloseFromServer(); }, [this] { return Socket->bytesToWrite(); }, this);
    Talk->Input(firstBytes);
}

void TClientSocket::WriteToClient(const QByteArray& bytes)
{
    if (Socket->state() != QAbstractSocket::ConnectedState)
        return;
    Socket->write(bytes);
    if (Socket->bytesToWrite() > MaxUnsentBytes) {
        LogProblem("conn " + QByteArray::number(ConnNumber) +
                   ": client does not read its alerts; dropping it");
        // Detach stops the conversation's timers before abort, and abort discards the queued
        // output instead of waiting to send it.
        if (Talk)
            Talk->Detach();
        Socket->abort();
    }
}

void TClientSocket::CloseFromServer()
{
    // Done makes ReadyRead ignore late bytes, while disconnectFromHost still sends what is queued
    // before closing.
    Mode = TMode::Done;
    Socket->disconnectFromHost();
}

void TClientSocket::Disconnected()
{
    if (Talk)
        Talk->Detach();
    // Only conversations and tunnels get a connection number, so other HTTP connections log no
    // close line.
    if (ConnNumber > 0 && !CloseLogged) {
        CloseLogged = true;
        LogLine("CONN " + QByteArray::number(ConnNumber) + " close");
    }
    if (!TunnelId.isEmpty()) {
        Server.UnregisterTunnel(TunnelId);
        TunnelId.clear();
    }
    Mode = TMode::Done;
    // Deleting is deferred because this runs from a signal of the child socket.
    deleteLater();
}

void TClientSocket::HandleHttpHeaders()
{
    switch (ReadRequestHead(Buffer, MaxHeaderBytes, Request)) {
    case THeadResult::Incomplete:
        return;
    case THeadResult::TooLarge:
        Answer(431, "Request Header Fields Too Large");
        return;
    case THeadResult::Bad:
        Answer(400, "Bad Request");
        return;
    case THeadResult::Complete:
        break;
    }
    const qint64 length = Request.ContentLength;

    if (Request.Method == "GET") {
        StartTunnel();
    } else if (Request.Method == "POST") {
        if (Request.Path != "/upload") {
            Answer(404, "Not Found");
        } else if (length == -1) {
            Answer(411, "Length Required");
        } else if (length < 0 || length > MaxPostBody) {
            Answer(413, "Payload Too Large");
        } else {
            Mode = TMode::PostBody;
            // The whole body may have come in with the headers, in which case no further read
            // would trigger FinishPost.
            if (Buffer.size() >= length)
                FinishPost();
        }
    } else {
        Answer(405, "Method Not Allowed");
    }
}

void TClientSocket::StartTunnel()
{
    Mode = TMode::TunnelDownload;
    Buffer.clear();
    ConnNumber = Server.NextConn();
    // The tunnel id is the hexadecimal form of 64 random bits, and POSTs find the tunnel through
    // it.
    TunnelId = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    Server.RegisterTunnel(TunnelId, this);
    LogLine("CONN " + QByteArray::number(ConnNumber) + " open");

    QHostAddress local = Socket->localAddress();
    QByteArray host = local.toString().toLatin1();
    // An IPv6 literal in a URL needs brackets, as in [::1].
    if (local.protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    // Over TLS the uploads go where the GET went, under the name the client checked the
    // certificate against: a place relative to the tunnel's URL.
    const QByteArray uploads = Server.Options().TlsCertFile.isEmpty()
                                   ? "http://" + host + ':' + QByteArray::number(Server.Port()) + "/upload?session="
                                   : QByteArray("/upload?session=");
    // No Content-Length: the body lasts as long as the conversation.
    Socket->write("HTTP/1.0 200 OK\r\n"
                  "Content-Type: application/octet-stream\r\n"
                  "Cache-Control: no-cache\r\n"
                  "Connection: close\r\n"
                  "\r\n"
                  "VESK TUNNEL 1\r\n" +
                  uploads + TunnelId + "\r\n");
    Talk = new TConversation(
        ConnNumber, Server.Options(), [this](const QByteArray& b) { WriteToClient(b); },
        [this] { CloseFromServer(); }, [this] { return Socket->bytesToWrite(); }, this);
}

// For example, with NextSequence at 3: sequence 3 gets 200 and is applied, sequence 1 gets 200 but
// is ignored as a resend, and sequence 5 gets 409. A connection that is not a tunnel download gets
// 404.
int TClientSocket::UploadStatus(qint64 sequence) const
{
    if (!Talk || Mode != TMode::TunnelDownload)
        return 404;
    if (sequence > NextSequence)
        return 409;  // an upload was skipped; applying this one would corrupt the stream
    return 200;      // the next one, or a resend of one already applied
}

void TClientSocket::Upload(qint64 sequence, const QByteArray& bytes)
{
    // Resends below NextSequence still get 200, but their bytes are not fed to the conversation a
    // second time.
    if (UploadStatus(sequence) != 200 || sequence < NextSequence)
        return;
    ++NextSequence;
    Talk->Input(bytes);
}

void TClientSocket::FinishPost()
{
    // Done makes ReadyRead ignore anything the client sends after the body.
    Mode = TMode::Done;
    const QByteArray body = Buffer.left(Request.ContentLength);
    Buffer.clear();
    QByteArray session;
    for (const auto& [key, value] : ParseUrlForm(Request.Query))
        if (key == "session")
            session = value;
    qint64 sequence = -1;
    QByteArray encoded;
    bool haveSequence = false;
    bool haveBody = false;
    for (const auto& [key, value] : ParseUrlForm(body)) {
        if (key == "sequence")
            sequence = value.toLongLong(&haveSequence);
        else if (key == "body") {
            encoded = value;
            haveBody = true;
        }
    }

    int status = 200;
    int conn = 0;
    std::optional<QByteArray> bytes;
    TTunnelEnd* tunnel = nullptr;
    // Posts whose count is within PostFail are answered 500, whatever they carry.
    if (Server.CountPost() <= Server.Options().PostFail) {
        status = 500;
    } else if (!haveSequence || sequence < 0 || !haveBody) {
        status = 400;
    } else if (bytes = P64Decode(encoded); !bytes) {
        status = 400;
    } else if (tunnel = Server.FindTunnel(session); !tunnel) {
        status = 404;
    } else {
        // The connection number is taken only for the log line.
        conn = tunnel->Conn();
        status = tunnel->UploadStatus(sequence);
    }
    const qsizetype size = bytes ? bytes->size() : 0;
    // Logged before the requests it carries are read, so the log keeps their order.
    LogLine("POST {\"conn\":" + JsonNumberOrNull(conn) + ",\"sequence\":" +
            (haveSequence ? QByteArray::number(sequence) : QByteArray("null")) +
            ",\"bytes\":" + QByteArray::number(size) + ",\"status\":" + QByteArray::number(status) +
            "}");
    if (tunnel && status == 200)
        tunnel->Upload(sequence, *bytes);
    static const QHash<int, QByteArray> reasons = {
        {200, "OK"}, {400, "Bad Request"}, {404, "Not Found"}, {409, "Conflict"},
        {500, "Internal Server Error"}};
    const int delay = Server.Options().PostDelayMs;
    // Only the reply is delayed: the uploaded bytes have already reached the conversation.
    if (delay > 0)
        QTimer::singleShot(delay, this, [this, status] { Answer(status, reasons.value(status)); });
    else
        Answer(status, reasons.value(status));
}

void TClientSocket::Answer(int status, const QByteArray& reason)
{
    // Done is set even when the socket has already gone, so nothing more is read either way.
    Mode = TMode::Done;
    if (Socket->state() != QAbstractSocket::ConnectedState)
        return;
    Socket->write("HTTP/1.0 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    Socket->disconnectFromHost();
}
