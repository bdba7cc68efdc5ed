#pragma once
// A small window that shows one person of the organisation: the picture
// (with the special-period badge over it) and a few lines of text. Main
// thread only.
#include "ui/buddy/OrgPicFetch.h"

#include <QDialog>
#include <QImage>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class TBuddy;
class TFrameFormSubDefault;

class TFrameUserInfo : public QWidget {
public:
    static constexpr int kPictureSize = 100;

    explicit TFrameUserInfo(QWidget* aParent = nullptr);
    // aUserPic replaces the default picture when it holds an image; the lines
    // go into the text, one per line.
    void init(const QImage* aUserPic, const QStringList& aUserInfo);
    // Replaces the picture when aUserPic holds an image.
    void SetUserPic(const QImage& aUserPic);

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
    // The contact's full-size picture: at once when it is cached, else the
    // thumbnail until the download brings it.
    void ShowOrgPicture(const TContactRef& aContact);

    TFrameFormSubDefault* FrameFormSubDefault1;
    TFrameUserInfo* FrameUserInfo1;

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    void DrawOrgPicture();

    TContactRef FContact;
    TOrgPicFetch FPicture;
};
