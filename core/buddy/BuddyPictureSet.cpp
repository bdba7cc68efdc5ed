/*
 * Decodes the default picture, badges and masks once, in the constructor, so that drawing later
 * only takes references to images held here. Full-size downloads go through the callback the owner
 * sets: PrepareUserProfileDownload asks it for a job, and downloadUserProfile runs that job at
 * once on the calling thread. The settings are kept by reference and asked for the folder at each
 * call, so they must outlive the set.
 */
#include "core/buddy/BuddyPictureSet.h"

#include "core/buddy/BuddyPictures.h"
#include "foundation/platform/QtImgLib.h"
#include "foundation/settings/TalkClientSetting.h"

TBuddyPictureSet::TBuddyPictureSet(const TTalkClientSetting& aSetting)
    : FSetting(aSetting)
{
    FPicDefBitmap.loadFromData(TQtImgLib::Base64ToImageStream(TBuddyPictures::DefaultPictureBase64()));
    FStateBmpOffLine = TBuddyPictures::Load(QStringLiteral("png_pf_user_off"));
    FStateBmpLeftSeat = TBuddyPictures::Load(QStringLiteral("png_pf_user_on_busy"));
    FStateBmpShortTime = TBuddyPictures::Load(QStringLiteral("png_pf_user_on_shorttime"));
    FRoundMaskBitmap36 = TBuddyPictures::Load(QStringLiteral("png_mask_36"));
    FCircleMaskBitmap36 = TBuddyPictures::Load(QStringLiteral("png_mask_36_circle"));
    FRoundMaskBitmap54 = TBuddyPictures::Load(QStringLiteral("png_mask_54"));
    FRoundMaskBitmap58 = TBuddyPictures::Load(QStringLiteral("png_mask_58"));
}

const QImage& TBuddyPictureSet::MaskForSize(int aImgSize, bool aIsMaskCircle36) const
{
    // A size between two masks takes the larger: 40 gets the 54 mask, and 100 still gets the 58
    // one. The circle flag counts only up to 36.
    if (aImgSize <= 36)
        return aIsMaskCircle36 ? FCircleMaskBitmap36 : FRoundMaskBitmap36;
    if (aImgSize <= 54)
        return FRoundMaskBitmap54;
    return FRoundMaskBitmap58;
}

QString TBuddyPictureSet::getProfilePicStorePath() const
{
    return FSetting.GetDefaultProfilePicStorePath();
}

bool TBuddyPictureSet::downloadUserProfile(
    const QString& aTalkId, const QString& aPicUrl, int aPicVer, QString& aSavedFileName) const
{
    const TUserProfileJob job = PrepareUserProfileDownload(aTalkId, aPicUrl, aPicVer);
    // An empty job ends the && before the call, leaving aSavedFileName untouched.
    return job && job(aSavedFileName, nullptr);
}

TBuddyPictureSet::TUserProfileJob TBuddyPictureSet::PrepareUserProfileDownload(
    const QString& aTalkId, const QString& aPicUrl, int aPicVer) const
{
    return FOnPrepareUserProfileDownload ? FOnPrepareUserProfileDownload(aTalkId, aPicUrl, aPicVer)
                                         : TUserProfileJob();
}
