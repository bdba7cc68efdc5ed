/*
 * Builds the script texts that call functions in the chat page, and takes apart the command texts
 * the page sends back. On the way out a message passes through the Page... helpers, which shape
 * name and body for display, then through JsString, which turns each text into a literal, and last
 * into a call text. On the way in ParseWebCall and ParseFindTextCallback check the prefix and
 * leave the splitting to SplitFields. Nothing here runs a script or keeps state, so the functions
 * can be called in any order.
 */
#include "ui/chat/ChatPageScript.h"

#include "foundation/base/ShownText.h"

#include <QRegularExpression>

namespace chatpage {

QString JsString(const QString& aText)
{
    QString result;
    result.reserve(aText.size() + 2);
    result += u'"';
    for (const QChar c : aText) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            result += QLatin1String("\\\"");
            break;
        case u'\\':
            result += QLatin1String("\\\\");
            break;
        case u'\n':
            result += QLatin1String("\\n");
            break;
        case u'\r':
            result += QLatin1String("\\r");
            break;
        case u'\t':
            result += QLatin1String("\\t");
            break;
        default:
            if (u < 0x20 || u == 0x2028 || u == 0x2029)
                result += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            else
                result += c;
        }
    }
    result += u'"';
    return result;
}

// Adds no quoting of its own: a text argument must have been through JsString, a number through
// QString::number. The name f with the arguments "a" and 1 gives f("a",1).
QString JsCall(const char* aFunction, std::initializer_list<QString> aArgs)
{
    QString result = QString::fromLatin1(aFunction) + u'(';
    bool first = true;
    for (const QString& arg : aArgs) {
        if (!first)
            result += u',';
        result += arg;
        first = false;
    }
    return result + u')';
}

namespace {

// The comparison is exact and minds case. PageText, PageBody and PagePreview all branch on this
// list, so a type added here is cut, escaped and previewed as text at once.
bool IsTextType(const QString& aMsgType)
{
    return aMsgType == QLatin1String("TEXT") || aMsgType == QLatin1String("VCARD")
        || aMsgType == QLatin1String("RVCARD") || aMsgType == QLatin1String("GWLINK");
}

} // namespace

QString PageText(const QString& aMsgType, const QString& aBodyText, bool aStartOnly)
{
    // A text of exactly kPageTextChars passes uncut. With aStartOnly even a short text goes on to
    // get the note, because the caller then holds only the beginning of the message.
    if (!IsTextType(aMsgType) || (!aStartOnly && aBodyText.size() <= kPageTextChars))
        return aBodyText;
    // The message menu's "복사" copies text messages alone; the room list's
    // export, named as its menu names it, writes every body.
    const QString exported = QStringLiteral("대화방 목록의 \"선택대화방 대화메시지 내보내기\"로");
    const QString whole = aMsgType == QLatin1String("TEXT")
        ? QStringLiteral("메시지 메뉴의 \"복사\" 또는 ") + exported
        : exported;
    return TextStart(aBodyText, kPageTextChars)
        + QStringLiteral("\n\n(메시지가 길어 앞부분만 표시합니다. 전체 내용은 ") + whole
        + QStringLiteral(" 볼 수 있습니다.)");
}

QString PageName(const QString& aTalkUserName)
{
    QString name = WithoutBidiControls(aTalkUserName);
    return name.replace(u'"', QLatin1String("&#34;"));
}

// Expects the text already shortened by the caller; it does not apply kPageTextChars itself.
QString PageBody(const QString& aMsgType, const QString& aBodyText)
{
    if (IsTextType(aMsgType)) {
        QString body = aBodyText;
        // CRLF has to go before the single LF, otherwise the CR would stay behind in front of each
        // <br>. The later replacements cannot harm the inserted tags, which hold neither a
        // backslash nor a quote.
        body.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
        body.replace(u'\n', QLatin1String("<br>"));
        body.replace(u'\\', QLatin1String("&#92;"));
        body.replace(u'"', QLatin1String("&#34;"));
        if (aMsgType == QLatin1String("VCARD") || aMsgType == QLatin1String("RVCARD"))
            body += QStringLiteral(" 모바일에서 확인하세요");
        return body;
    }
    if (aMsgType == QLatin1String("IMG") || aMsgType == QLatin1String("EMOTICON"))
        return aBodyText;
    return {};
}

QString PagePreview(const QString& aMsgType, const QString& aBodyText, const QString& aFileName)
{
    if (IsTextType(aMsgType))
        return aBodyText.left(256);
    if (aMsgType == QLatin1String("IMG") || aMsgType == QLatin1String("BIN"))
        return aFileName;
    if (aMsgType == QLatin1String("EMOTICON"))
        return QStringLiteral("이모티콘");
    return {};
}

QString AddTalkMessageCall(const TTalkMessage& aMsg)
{
    // The page gets an array without names, so the order of these elements is the contract with
    // its script. Numbers go in bare, texts as literals.
    const QString elements = QStringList {
        QStringLiteral("0"),
        JsString(aMsg.MsgType),
        JsString(aMsg.MsgID),
        JsString(aMsg.TalkID),
        JsString(PageName(aMsg.TalkUserName)),
        JsString(PageBody(aMsg.MsgType, aMsg.BodyText)),
        QString::number(aMsg.Wid),
        QString::number(aMsg.Hei),
        JsString(aMsg.Date),
        JsString(aMsg.DLFlag),
        QString::number(aMsg.ReadCnt),
        QString::number(int(aMsg.MsgStatus)),
        JsString(aMsg.SubCMD),
        JsString(aMsg.FileName),
        JsString(aMsg.FileKBSize),
    }.join(u',');
    // Both values go into one arg() call, which fills the places in a single pass. With chained
    // calls a "%1" typed in a message body, now part of the text, would be taken for a place to
    // fill.
    return QStringLiteral("AddTalkMessage%1([%2])")
        .arg(aMsg.ShowWay == swTop ? QStringLiteral("AtTop") : QString(), elements);
}

QString ScrollHoldCall(const QString& aTalkID, const QString& aName, const QString& aPreview)
{
    // The body is already one line break form (LF) here; the notice shows its first line.
    QString preview = aPreview;
    // Looks for CR as well as LF, so the cut works on either: "ab\ncd" becomes "ab".
    const qsizetype lineBreak = preview.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (lineBreak > 0)
        preview.truncate(lineBreak);
    // Must be read before the replacement below, after which no double quote is left to find.
    const bool hasQuote = preview.contains(u'"');
    preview.replace(u'"', QLatin1String("&#34;"));
    return JsCall("showScrollHoldMsg",
        { JsString(aTalkID), JsString(PageName(aName)), JsString(preview),
            QString::number(hasQuote ? 1 : 0) });
}

QString EmoticonPreviewCall(const QString& aPngBase64, int aWidth, int aHeight)
{
    // The height test also keeps the division below from dividing by zero.
    const bool hasImage = !aPngBase64.isEmpty() && aHeight > 0;
    const QString image
        = hasImage ? QStringLiteral("url('data:image/png;base64,%1')").arg(aPngBase64) : QString();
    // Scales the width to a height of 74 with the proportions kept: 200 x 100 gives 200 * 74 / 100
    // = 148. The product is taken in 64 bits so that a large width cannot overflow.
    const int width = hasImage ? int(qint64(aWidth) * 74 / aHeight) : 0;
    return JsCall("showEmoticonPreview", { JsString(image), QString::number(width), QStringLiteral("74") });
}

QString SearchCall(const QString& aText, bool aForward)
{
    QString text = aText;
    // Double quotes are dropped, not escaped, so a search for a"b looks for ab.
    text.remove(u'"');
    return JsCall(aForward ? "findForward" : "findBackward", { JsString(text) });
}

// Each round of the outer loop reads one field and stops at its comma or at the end. An empty text
// gives one empty field, and "a," gives two, the second empty. The input "x,y""z"w,v gives the
// fields x,y"zw and v.
QStringList SplitFields(const QString& aText)
{
    QStringList fields;
    QString field;
    qsizetype i = 0;
    const qsizetype n = aText.size();
    while (true) {
        field.clear();
        if (i < n && aText[i] == u'"') {
            ++i;
            while (i < n) {
                if (aText[i] == u'"') {
                    // Two quotes in a row stand for one and the field goes on; a single quote
                    // closes it. A field whose closing quote never comes runs to the end of the
                    // text.
                    if (i + 1 < n && aText[i + 1] == u'"') {
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += aText[i++];
            }
            // Text between the closing quote and the next "," belongs to the field.
            while (i < n && aText[i] != u',')
                field += aText[i++];
        } else {
            while (i < n && aText[i] != u',')
                field += aText[i++];
        }
        fields.append(field);
        if (i >= n)
            break;
        ++i; // the ","
    }
    return fields;
}

namespace {

// The fields after the first ":" of aText.
QStringList FieldsAfterColon(const QString& aText, QString* aRest = nullptr)
{
    // A text without a colon is split whole. The rest is cut at the first comma of the raw text,
    // with quotes and later commas left in it, so "webcall:getselection,a,b" gives the rest "a,b".
    const qsizetype colon = aText.indexOf(u':');
    const QString body = colon < 0 ? aText : aText.mid(colon + 1);
    if (aRest) {
        const qsizetype comma = body.indexOf(u',');
        *aRest = comma < 0 ? QString() : body.mid(comma + 1);
    }
    return SplitFields(body);
}

} // namespace

std::optional<TPageCommand> ParseWebCall(const QString& aText)
{
    if (!aText.startsWith(QLatin1String("webcall:")))
        return std::nullopt;
    TPageCommand command;
    const QStringList fields = FieldsAfterColon(aText, &command.Rest);
    // value() returns an empty text for a field that is not there, so a command with fewer
    // arguments needs no size check. Arguments past the third are found only in Rest.
    command.Cmd = fields.value(0);
    command.A1 = fields.value(1);
    command.A2 = fields.value(2);
    command.A3 = fields.value(3);
    return command;
}

std::optional<int> ParseFindTextCallback(const QString& aText)
{
    if (!aText.startsWith(QLatin1String("callback:")))
        return std::nullopt;
    const QStringList fields = FieldsAfterColon(aText);
    // The size test must come before fields[2] is read, as indexing past the end of the list is
    // not allowed.
    if (fields.value(0) != QLatin1String("findtext") || fields.size() < 3)
        return std::nullopt;
    bool ok = false;
    const int count = fields[2].toInt(&ok);
    return ok ? count : 0;
}

} // namespace chatpage
