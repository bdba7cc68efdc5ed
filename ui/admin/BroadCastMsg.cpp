/*
 * Takes a notice typed by the user and sends it on a worker thread. A click on the send button
 * checks the memo, asks for confirmation, has the service prepare the send on the main thread and
 * then starts it; the completion takes the sent text out of the memo. init has to supply the
 * service first, since a click does nothing without it. While a send is running the button is
 * disabled and reject is ignored.
 */
#include "ui/admin/BroadCastMsg.h"

#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/UiServices.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <memory>

namespace {

IUserPrompt& BroadCastPrompt()
{
    static TMessageBoxPrompt prompt;
    return prompt;
}

} // namespace

TfrmBroadCastMsg::TfrmBroadCastMsg(QWidget* aOwner, IUserPrompt* aPrompt)
    : QDialog(aOwner, Qt::Dialog | Qt::FramelessWindowHint)
    , FPrompt(aPrompt ? aPrompt : &BroadCastPrompt())
{
    setObjectName(QStringLiteral("frmBroadCastMsg"));
    setFixedSize(334, 339);
    FChrome = new TFrameFormSubDefault(this);
    FChrome->init(QStringLiteral("전체 메세지"));
    auto* layout = new QVBoxLayout(FChrome->ContentArea());
    layout->setContentsMargins(10, 10, 10, 10);
    mmMsg = new QPlainTextEdit(FChrome->ContentArea());
    mmMsg->setObjectName(QStringLiteral("mmMsg"));
    mmMsg->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(mmMsg, 1);
    btnSend = new QPushButton(QStringLiteral("전송"), FChrome->ContentArea());
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setFixedHeight(30);
    layout->addWidget(btnSend);

    connect(btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
    // Setting the shortened text fires textChanged again; the nested call finds the length within
    // the limit and returns. A paste that makes 8005 characters leaves the first 8000.
    // setPlainText puts the cursor at the start, so it is moved back to the end.
    connect(mmMsg, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = mmMsg->toPlainText();
        if (text.size() <= kMaxLength)
            return;
        mmMsg->setPlainText(text.left(kMaxLength));
        mmMsg->moveCursor(QTextCursor::End);
    });
}

void TfrmBroadCastMsg::init(TBroadCastServices aServices)
{
    FServices = std::move(aServices);
    FInited = true;
}

void TfrmBroadCastMsg::keyPressEvent(QKeyEvent* aEvent)
{
    if (aEvent->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(aEvent);
}

void TfrmBroadCastMsg::reject()
{
    // The notice's answer decides whether the text is kept: the dialog waits for it.
    if (Sending())
        return;
    QDialog::reject();
}

void TfrmBroadCastMsg::btnSendClick()
{
    // Read once, before the question, so the text sent is the one the user confirmed, and the
    // completion can compare the memo with it.
    const QString text = mmMsg->toPlainText();
    if (Sending() || text.trimmed().isEmpty() || !FServices.PrepareBroadCastMsg)
        return;
    if (FPrompt->ShowMessage(this, mtInformation, QStringLiteral("도메인 공지를 발송하시겠습니까?"), mbYesNo)
        != mrYes)
        return;
    TBroadCastServices::TSendNotice send = FServices.PrepareBroadCastMsg(text);
    if (!send)
        return;
    // Written by the worker and read by the completion. It stays false when the send fails or is
    // cut short, and the memo then keeps its text.
    auto taken = std::make_shared<bool>(false);
    btnSend->setEnabled(false);
    FSend.Start([send = std::move(send), taken, abort = &FSend.AbortFlag()] { *taken = send(abort); },
        [this, taken, text] {
            btnSend->setEnabled(true);
            if (!*taken)
                return;
            // The notice leaves the memo; what was typed after it while it
            // travelled stays (all of it, when the sent part was changed).
            const QString now = mmMsg->toPlainText();
            if (now.startsWith(text)) {
                mmMsg->setPlainText(now.mid(text.size()));
                mmMsg->moveCursor(QTextCursor::End);
            }
            FPrompt->ShowMessage(this, mtInformation, QStringLiteral("전송하였습니다."));
        });
}
