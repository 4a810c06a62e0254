// The HTTP proxy's answer to CONNECT, as it arrives in pieces of any size: nothing is decided
// before the head's empty line or the bound, the verdict never changes once made (the
// socket stops at it), the head's length lies within what arrived and the bound, and only a
// 2xx status lets the session start. The first input byte gives the piece size; the rest is
// what the proxy sends.
#include "FuzzCheck.h"
#include "Platform/AsyncSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TFuzzInput in(data, size);
    const size_t step = 1 + in.Byte() % 97;
    const QByteArray reply = in.Rest();

    QByteArray received;
    THttpConnectReply result;
    while (result.Kind == THttpConnectReply::NeedMore && received.size() < reply.size()) {
        received += reply.mid(received.size(), qsizetype(step));
        // A copy of exactly what has arrived, so a read past it is seen.
        const QByteArray exact(received.constData(), received.size());
        result = ParseHttpConnectReply(exact.constData(), exact.size());
        if (result.Kind == THttpConnectReply::NeedMore)
            FUZZ_CHECK(result.Length == 0 && exact.size() < THttpConnectReply::MaxHead);
    }
    if (result.Kind == THttpConnectReply::NeedMore || result.Kind == THttpConnectReply::Invalid) {
        FUZZ_CHECK(result.Length == 0);
        return 0;
    }
    FUZZ_CHECK(result.Length > 0 && result.Length <= received.size() && result.Length <= THttpConnectReply::MaxHead);
    FUZZ_CHECK(received.startsWith("HTTP/"));
    FUZZ_CHECK(result.Code >= 100 && result.Code <= 999);
    FUZZ_CHECK((result.Kind == THttpConnectReply::Established) == (result.Code / 100 == 2));
    // The same bytes whole give the same verdict.
    const QByteArray whole(received.constData(), received.size());
    const THttpConnectReply again = ParseHttpConnectReply(whole.constData(), whole.size());
    FUZZ_CHECK(again.Kind == result.Kind && again.Length == result.Length && again.Code == result.Code);
    return 0;
}
