#pragma once
// A small window that shows one person of the organisation: the picture
// (with the special-period badge over it) and a few lines of text. Main
// thread only.
#include <QDialog>
#include <QImage>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class TFrameFormSubDefault;

class TFrameUserInfo : public QWidget {
public:
    static constexpr int kPictureSize = 100;

    explicit TFrameUserInfo(QWidget* aParent = nullptr);
    // aUserPic replaces the default picture when it holds an image; the lines
    // go into the text, one per line.
    void init(const QImage* aUserPic, const QStringList& aUserInfo);

    QLabel* imgUserProfile;
    QLabel* imgEEProf;
    QPlainTextEdit* Memo1;
    QLabel* imgPhoneOffice;
    QLabel* imgPhoneMobile;
};

class TfrmUserInfo : public QDialog {
public:
    explicit TfrmUserInfo(QWidget* aOwner = nullptr);
    // The special-period badge over the picture; an empty image shows none.
    void setEEOrgProfBitmap(const QImage& aValue);

    TFrameFormSubDefault* FrameFormSubDefault1;
    TFrameUserInfo* FrameUserInfo1;

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;
};
