#include "comm/sync/SyncReply.h"

#include "foundation/client/ClientLib.h"

#include <string_view>
#include <utility>
#include <vector>

namespace syncreply {

namespace {

// How much of a page in its file is read at a time.
constexpr qint64 kPageChunk = qint64(1) << 20;
// An escaped "msglist" key is never longer.
constexpr qint64 kLongestListKey = 64;

// Reads a page's text from an offset on, byte by byte: straight from memory,
// or a piece at a time from its file.
class TPageCursor {
public:
    TPageCursor(TSpillBuffer& aText, qint64 aFrom)
        : FText(aText)
    {
        if (!aText.Spilled()) {
            FView = std::string_view(aText.Bytes().constData(), size_t(aText.Bytes().size()));
            FAt = size_t(std::min<qint64>(aFrom, aText.Bytes().size()));
            FLast = true;
        } else {
            FBase = aFrom;
        }
    }

    // The byte at the cursor; -1 at the end of the text (or where it cannot be read).
    int Peek()
    {
        if (FAt == FView.size() && !Fill())
            return -1;
        return static_cast<unsigned char>(FView[FAt]);
    }
    void Next() { ++FAt; }
    qint64 Offset() const { return FBase + qint64(FAt); }

    void SkipSpace()
    {
        for (int c = Peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = Peek())
            Next();
    }
    // From an opening quote to past the closing one; false when the text ends first.
    bool SkipString()
    {
        Next();
        for (;;) {
            while (FAt < FView.size()) {
                const char c = FView[FAt++];
                if (c == '"')
                    return true;
                if (c == '\\') {
                    if (Peek() < 0)
                        return false;
                    Next();
                }
            }
            if (!Fill())
                return false;
        }
    }
    // Past the value at the cursor. Only its extent is found, without a stack
    // however deep it nests; whoever parses the value checks its form.
    bool SkipValue()
    {
        const int first = Peek();
        if (first < 0)
            return false;
        if (first == '"')
            return SkipString();
        if (first != '{' && first != '[') {
            qint64 length = 0;
            for (int c = Peek();
                 c >= 0 && std::string_view(",}] \t\r\n").find(char(c)) == std::string_view::npos;
                 c = Peek(), ++length)
                Next();
            return length > 0;
        }
        size_t depth = 0;
        for (int c = Peek(); c >= 0; c = Peek()) {
            if (c == '"') {
                if (!SkipString())
                    return false;
                continue;
            }
            Next();
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return true;
            }
        }
        return false;
    }
    // Walks the list at the cursor: aOnItem with where each item lies and
    // whether it is an object, until it answers false. False when the list
    // is malformed or aOnItem stopped it.
    bool WalkList(const std::function<bool(qint64 aFrom, qint64 aTo, bool aIsObject)>& aOnItem)
    {
        Next(); // "["
        SkipSpace();
        if (Peek() == ']') {
            Next();
            return true;
        }
        for (;;) {
            const qint64 from = Offset();
            const bool isObject = Peek() == '{';
            if (!SkipValue() || !aOnItem(from, Offset(), isObject))
                return false;
            SkipSpace();
            const int c = Peek();
            Next();
            if (c == ']')
                return true;
            if (c != ',')
                return false;
            SkipSpace();
        }
    }

private:
    bool Fill()
    {
        if (FLast)
            return false;
        FBase += qint64(FView.size());
        FAt = 0;
        FView = {};
        FChunk.resize(kPageChunk);
        const qint64 read = FText.seek(FBase) ? FText.read(FChunk.data(), kPageChunk) : -1;
        if (read <= 0) {
            FLast = true;
            return false;
        }
        FView = std::string_view(FChunk.constData(), size_t(read));
        return true;
    }

    TSpillBuffer& FText;
    QByteArray FChunk;
    std::string_view FView;
    size_t FAt = 0;
    qint64 FBase = 0; // the offset of FView's first byte
    bool FLast = false; // nothing follows FView
};

bool IsMsgListKey(const TSyncPage& aPage, qint64 aFrom, qint64 aTo)
{
    if (aTo - aFrom > kLongestListKey)
        return false;
    const QByteArray quoted = PageText(aPage, aFrom, aTo);
    if (!quoted.contains('\\'))
        return quoted == "\"msglist\"";
    const nlohmann::ordered_json key = nlohmann::ordered_json::parse(
        quoted.constData(), quoted.constData() + quoted.size(), nullptr, false);
    return key.is_string() && key.get_ref<const std::string&>() == "msglist";
}

} // namespace

nlohmann::ordered_json ReadSyncPage(
    std::unique_ptr<TSpillBuffer> aText, TSyncPage& aPage, qint64 aMaxRestBytes)
{
    aPage = TSyncPage();
    aPage.Text = std::move(aText);
    TPageCursor cursor(*aPage.Text, 0);
    // The other members are gathered as text, each "key":value.
    QByteArray rest = "{";
    cursor.SkipSpace();
    if (cursor.Peek() != '{')
        return nullptr;
    cursor.Next();
    cursor.SkipSpace();
    if (cursor.Peek() == '}')
        cursor.Next();
    else {
        for (;;) {
            if (cursor.Peek() != '"')
                return nullptr;
            const qint64 keyFrom = cursor.Offset();
            if (!cursor.SkipString())
                return nullptr;
            const qint64 keyTo = cursor.Offset();
            cursor.SkipSpace();
            if (cursor.Peek() != ':')
                return nullptr;
            cursor.Next();
            cursor.SkipSpace();
            const qint64 valueFrom = cursor.Offset();
            if (IsMsgListKey(aPage, keyFrom, keyTo)) {
                aPage.ListFrom = valueFrom;
                aPage.MessageCount = 0;
                if (cursor.Peek() == '[') {
                    bool objects = true;
                    if (!cursor.WalkList([&](qint64, qint64, bool aIsObject) {
                            objects = objects && aIsObject;
                            ++aPage.MessageCount;
                            return true;
                        }))
                        return nullptr;
                    aPage.ListForm = objects ? TSyncPage::lfObjects : TSyncPage::lfOther;
                } else {
                    if (!cursor.SkipValue())
                        return nullptr;
                    aPage.ListForm = TSyncPage::lfOther;
                }
                aPage.ListTo = cursor.Offset();
            } else {
                if (!cursor.SkipValue() || rest.size() + (cursor.Offset() - keyFrom) > aMaxRestBytes)
                    return nullptr;
                if (rest.size() > 1)
                    rest += ',';
                rest += PageText(aPage, keyFrom, cursor.Offset());
            }
            cursor.SkipSpace();
            const int c = cursor.Peek();
            cursor.Next();
            if (c == '}')
                break;
            if (c != ',')
                return nullptr;
            cursor.SkipSpace();
        }
    }
    cursor.SkipSpace();
    if (cursor.Peek() >= 0)
        return nullptr; // more than one object
    rest += '}';
    nlohmann::ordered_json reply = ParseOutsideJson(rest, "sync reply");
    if (reply.is_discarded() || !reply.is_object())
        return nullptr;
    return reply;
}

bool ForEachMessage(const TSyncPage& aPage, const std::function<bool(qint64 aFrom, qint64 aTo)>& aOnMessage)
{
    if (aPage.ListForm == TSyncPage::lfNone)
        return true;
    TPageCursor cursor(*aPage.Text, aPage.ListFrom);
    if (cursor.Peek() != '[')
        return false;
    return cursor.WalkList([&](qint64 aFrom, qint64 aTo, bool) { return aOnMessage(aFrom, aTo); });
}

QByteArray PageText(const TSyncPage& aPage, qint64 aFrom, qint64 aTo)
{
    TSpillBuffer& text = *aPage.Text;
    if (!text.Spilled())
        return text.Bytes().mid(aFrom, aTo - aFrom);
    if (!text.seek(aFrom))
        return {};
    return text.read(aTo - aFrom);
}

bool CopyPageLine(const TSyncPage& aPage, qint64 aFrom, qint64 aTo, QIODevice& aTarget)
{
    for (qint64 at = aFrom; at < aTo; at += kPageChunk) {
        QByteArray piece = PageText(aPage, at, std::min(aTo, at + kPageChunk));
        piece.replace('\n', ' ').replace('\r', ' ');
        if (piece.isEmpty() || aTarget.write(piece) != piece.size())
            return false;
    }
    return true;
}

} // namespace syncreply
