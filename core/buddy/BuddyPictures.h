#pragma once
// The contact pictures built into the program: masks, presence and period
// badges, the default profile picture and the system accounts' pictures.
// Decoded on first use and shared for the whole run; safe from any thread.
#include <QByteArray>
#include <QImage>
#include <QString>

class TBuddyPictures {
public:
    TBuddyPictures() = delete;

    // The PNG bytes of a named picture ("png_mask_36"); raises EQuenzaError
    // when the program has no picture of that name.
    static QByteArray LoadBytes(const QString& aName);
    // The same picture decoded.
    static QImage Load(const QString& aName);

    // The default profile picture (58 x 58) as Base64 text: what a contact
    // without a picture of its own shows and stores.
    static const QString& DefaultPictureBase64();

    // The period badges: laid over 36-pixel pictures, the 58-pixel overlay,
    // the organisation chart's profile pane and the profile detail window.
    static const QImage& EEBadge36();
    static const QImage& EEBadge58();
    static const QImage& EEOrgProf();
    static const QImage& EEDetailProf();
};
