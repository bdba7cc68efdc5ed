/*
 * Builds the person window out of a frameless dialog and an inner frame with fixed positions. The
 * frame rounds and shows whatever picture it is given and keeps the previous one when given an
 * empty image. ShowOrgPicture draws what is at hand and starts the download, whose end calls
 * DrawOrgPicture a second time for the same stored contact.
 */
#include "ui/buddy/UserInfo.h"

#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/RoundedPicture.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

constexpr int kCornerRadius = 7;
constexpr int kMemoFontPixels = 11;
const QString kDefaultPicture = QStringLiteral(":/buddy/default_profile.png");

} // namespace

TFrameUserInfo::TFrameUserInfo(QWidget* aParent)
    : QWidget(aParent)
{
    setObjectName(QStringLiteral("FrameUserInfo"));
    // A plain child widget does not paint its palette's Window colour unless this is set, so the
    // white below depends on it.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    imgUserProfile = new QLabel(this);
    imgUserProfile->setObjectName(QStringLiteral("imgUserProfile"));
    imgUserProfile->setGeometry(8, 8, kPictureSize, kPictureSize);
    imgUserProfile->setPixmap(RoundedPicture(QImage(kDefaultPicture), kPictureSize, kCornerRadius));
    // Created after the picture, so it is stacked above it where the two overlap.
    imgEEProf = new QLabel(this);
    imgEEProf->setObjectName(QStringLiteral("imgEEProf"));
    imgEEProf->setGeometry(11, 4, 27, 38);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setGeometry(121, 5, 224, 105);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setFocusPolicy(Qt::NoFocus);
    // Without wrapping each entry keeps to one row; with both scroll bars off, what runs past the
    // 224 pixels is cut off.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Six lines fit the text's 105 pixels.
    Memo1->setStyleSheet(QStringLiteral("QPlainTextEdit { font-size: %1px; }").arg(kMemoFontPixels));
    Memo1->document()->setDocumentMargin(2);

    imgPhoneOffice = new QLabel(this);
    imgPhoneOffice->setObjectName(QStringLiteral("imgPhoneOffice"));
    imgPhoneOffice->setGeometry(343, 56, 18, 18);
    imgPhoneMobile = new QLabel(this);
    imgPhoneMobile->setObjectName(QStringLiteral("imgPhoneMobile"));
    imgPhoneMobile->setGeometry(343, 85, 18, 18);
}

// A null aUserPic leaves the current picture in place. The phone labels are hidden on each call,
// whatever the lines hold.
void TFrameUserInfo::init(const QImage* aUserPic, const QStringList& aUserInfo)
{
    if (aUserPic)
        SetUserPic(*aUserPic);
    Memo1->setPlainText(aUserInfo.join(u'\n'));
    imgPhoneOffice->hide();
    imgPhoneMobile->hide();
}

void TFrameUserInfo::SetUserPic(const QImage& aUserPic)
{
    if (!aUserPic.isNull())
        imgUserProfile->setPixmap(RoundedPicture(aUserPic, kPictureSize, kCornerRadius));
}

TfrmUserInfo::TfrmUserInfo(QWidget* aOwner)
    : QDialog(aOwner, Qt::Dialog | Qt::FramelessWindowHint)
    , FPicture([this] { DrawOrgPicture(); })
{
    setObjectName(QStringLiteral("frmUserInfo"));
    setFixedSize(377, 153);
    FrameFormSubDefault1 = new TFrameFormSubDefault(this);
    FrameFormSubDefault1->init(QStringLiteral("사용자 정보"));
    FrameFormSubDefault1->setOnCloseClick([this] { reject(); });
    auto* content = new QVBoxLayout(FrameFormSubDefault1->ContentArea());
    content->setContentsMargins(0, 0, 0, 0);
    FrameUserInfo1 = new TFrameUserInfo(FrameFormSubDefault1->ContentArea());
    content->addWidget(FrameUserInfo1);
}

void TfrmUserInfo::setEEOrgProfBitmap(const QImage& aValue)
{
    FrameUserInfo1->imgEEProf->setPixmap(QPixmap::fromImage(aValue));
}

void TfrmUserInfo::ShowOrgPicture(const TContactRef& aContact)
{
    // Stored before drawing, because DrawOrgPicture reads the contact from here, now and again
    // when the download ends.
    FContact = aContact;
    DrawOrgPicture();
    // Returns false when there is nothing to fetch; the picture just drawn then simply stays.
    FPicture.Start(aContact);
}

void TfrmUserInfo::DrawOrgPicture()
{
    // The contact is looked up on each call, as it may have gone while the download ran; the
    // window then keeps the picture it shows.
    if (TBuddy* buddy = FContact.get())
        FrameUserInfo1->SetUserPic(TOrgPicFetch::PictureAtHand(*buddy));
}

// The base class is not called, so QDialog's own handling of Enter, which presses the default
// button, does not apply. Keys other than Escape are passed on as unhandled.
void TfrmUserInfo::keyPressEvent(QKeyEvent* aEvent)
{
    if (aEvent->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    aEvent->ignore();
}
