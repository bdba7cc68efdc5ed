// The handshake answer and what follows it in the same read, as the client
// takes them: the answer ends at the first empty line, the rest is frames.
#include "foundation/websock/WebSockFrame.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray received(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype answerLen = 0;
    if (!TWebSocketPub::CheckResponse(received, &answerLen))
        return 0;
    if (answerLen < 4 || answerLen > received.size() || received.mid(answerLen - 4, 4) != "\r\n\r\n")
        __builtin_trap();
    TWebSocketPub::ParseResponse(received.left(answerLen));
    TWebSockFrameReader reader;
    reader.Feed(received.constData() + answerLen, received.size() - answerLen, [](QByteArray&&) {});
    return 0;
}
