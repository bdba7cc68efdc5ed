#pragma once
// What the contact records of one directory draw with and fetch their
// pictures through: the default picture, the masks and presence badges, the
// clock of the period badges, the folder of full-size pictures and the
// session's way of downloading one. The directory owns the set and hands it
// to every record it makes; the set comes with the stored records, which a
// worker may read and make before the directory takes them. Main thread only
// once the directory has it.
#include <QDateTime>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <utility>

class TTalkClientSetting;

class TBuddyPictureSet {
public:
    // A download of a contact's full-size picture, made ready on the main
    // thread and run later on any thread (it holds all it needs); false when
    // it fails. aSavedFileName: the path of the saved file. A set aStop (may
    // be null) cuts the transfer short.
    using TUserProfileJob = std::function<bool(QString& aSavedFileName, const std::atomic<bool>* aStop)>;
    using TPrepareUserProfileDownload
        = std::function<TUserProfileJob(const QString& aTalkId, const QString& aPicUrl, int aPicVer)>;

    // Raises EQuenzaError when a picture of the program is missing.
    explicit TBuddyPictureSet(const TTalkClientSetting& aSetting);
    TBuddyPictureSet(const TBuddyPictureSet&) = delete;
    TBuddyPictureSet& operator=(const TBuddyPictureSet&) = delete;

    const QImage& PicDefBitmap() const { return FPicDefBitmap; }
    const QImage& StateBmpOffLine() const { return FStateBmpOffLine; }
    const QImage& StateBmpLeftSeat() const { return FStateBmpLeftSeat; }
    const QImage& StateBmpShortTime() const { return FStateBmpShortTime; }
    const QImage& RoundMaskBitmap36() const { return FRoundMaskBitmap36; }
    const QImage& RoundMaskBitmap54() const { return FRoundMaskBitmap54; }
    const QImage& RoundMaskBitmap58() const { return FRoundMaskBitmap58; }
    const QImage& CircleMaskBitmap36() const { return FCircleMaskBitmap36; }
    // The mask for a picture of aImgSize: 36 (round or circle), 54 or 58.
    const QImage& MaskForSize(int aImgSize, bool aIsMaskCircle36) const;

    // The folder of full-size profile pictures.
    QString getProfilePicStorePath() const;

    void setOnPrepareUserProfileDownload(TPrepareUserProfileDownload aValue)
    {
        FOnPrepareUserProfileDownload = std::move(aValue);
    }
    // The prepared download run at once; false without a way to prepare one.
    bool downloadUserProfile(
        const QString& aTalkId, const QString& aPicUrl, int aPicVer, QString& aSavedFileName) const;
    // Null when no way to prepare one is set.
    TUserProfileJob PrepareUserProfileDownload(
        const QString& aTalkId, const QString& aPicUrl, int aPicVer) const;

    // The clock of the period badges.
    void SetClock(std::function<QDateTime()> aNow) { FNow = std::move(aNow); }
    QDateTime Now() const { return FNow ? FNow() : QDateTime::currentDateTime(); }

private:
    const TTalkClientSetting& FSetting;
    QImage FPicDefBitmap;
    QImage FStateBmpOffLine;
    QImage FStateBmpLeftSeat;
    QImage FStateBmpShortTime;
    QImage FRoundMaskBitmap36;
    QImage FCircleMaskBitmap36;
    QImage FRoundMaskBitmap54;
    QImage FRoundMaskBitmap58;
    std::function<QDateTime()> FNow;
    TPrepareUserProfileDownload FOnPrepareUserProfileDownload;
};
