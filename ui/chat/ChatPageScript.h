#pragma once
// The texts of the chat page's script calls and the page's commands.
//
// Every value reaches the page as a JSON string or number literal, so no field
// of a message (sender name, body, file name, id, date) can end a literal and
// run script of its own. Bodies of text messages keep the page's small HTML
// form (entities and <br>); every other field is shown by the page as text.
#include "foundation/base/TalkTypes.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>

namespace chatpage {

// aText as a JSON string literal; line and paragraph separators are escaped
// too, which older script engines do not accept inside a literal.
QString JsString(const QString& aText);
// aFunction(aArgs...), the arguments being literals already.
QString JsCall(const char* aFunction, std::initializer_list<QString> aArgs = {});

// One message for the page, fields as the talk view hands them over.
struct TTalkMessage {
    QString TalkID;
    QString TalkUserName;
    QString MsgID;
    QString MsgType;
    QString DLFlag; // "Y" or "N"
    QString BodyText;
    int Wid = 0;
    int Hei = 0;
    QString FileName; // or the title of a groupware link
    QString FileKBSize; // or the URL of a groupware link
    QString Date;
    int ReadCnt = 0;
    EShowWay ShowWay = swBottom;
    EMsgStatus MsgStatus = msSendOK;
    QString SubCMD;
};

// The characters of a text the page carries: several screens of a bubble. A
// longer text shows its start and a note; the stored message keeps it whole,
// and the HTML export gives it whole, the message menu's "복사" too for a
// text message (the note names what works for the message's type).
inline constexpr qsizetype kPageTextChars = 10000;
// What the page shows of a message's decrypted body: a text cut to
// kPageTextChars with the note after it, the note also when aBodyText is
// only the start of the text already; any other body as given.
QString PageText(const QString& aMsgType, const QString& aBodyText, bool aStartOnly = false);
// The sender's name as the page receives it: double quotes as "&#34;".
QString PageName(const QString& aTalkUserName);
// The body as the page receives it: text types as entities and <br>, pictures
// and emoticons as given, other types empty.
QString PageBody(const QString& aMsgType, const QString& aBodyText);
// What the scroll-hold notice previews of a message.
QString PagePreview(const QString& aMsgType, const QString& aBodyText, const QString& aFileName);
// AddTalkMessage([...]) or AddTalkMessageAtTop([...]) with the 15 elements.
QString AddTalkMessageCall(const TTalkMessage& aMsg);
// showScrollHoldMsg(talk id, name, preview cut at its first line break, flag).
QString ScrollHoldCall(const QString& aTalkID, const QString& aName, const QString& aPreview);
// showEmoticonPreview(image, width, 74); no image for a missing or empty bitmap.
QString EmoticonPreviewCall(const QString& aPngBase64, int aWidth, int aHeight);
// findForward(text) or findBackward(text).
QString SearchCall(const QString& aText, bool aForward);

// A page command: the command and up to three arguments.
struct TPageCommand {
    QString Cmd;
    QString A1;
    QString A2;
    QString A3;
    // Everything after the first "," (the selection of "getselection").
    QString Rest;
};

// The text after the first ":" split at ",": blanks are kept, a field that
// begins with a double quote runs to its closing quote, "" inside standing for one.
QStringList SplitFields(const QString& aText);
// A command text "webcall:cmd,a1,a2,a3"; none when it is not one.
std::optional<TPageCommand> ParseWebCall(const QString& aText);
// The count of a "callback:findtext,<x>,<count>" text (0 when the count is not
// a number); none for other callbacks and for "findtext" with fewer arguments.
std::optional<int> ParseFindTextCallback(const QString& aText);

} // namespace chatpage
