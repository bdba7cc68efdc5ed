#pragma once
// The drag of people between windows: the buddy list and the organisation
// chart put the dragged users' talk ids under one MIME type; a chat window
// that takes the drop invites them.
#include <QMimeData>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace talkidsdrag {

inline constexpr char kMimeType[] = "application/x-quenza-talkids";

inline bool HasTalkIds(const QMimeData& aMime)
{
    return aMime.hasFormat(QString::fromLatin1(kMimeType));
}

// The dragged talk ids joined by ";" (the lists put them one a line or
// joined by ";"); empty when the drag carries none.
inline QString InviteList(const QMimeData& aMime)
{
    static const QRegularExpression kSeparators(QStringLiteral("[;,\\s]+"));
    const QString ids = QString::fromUtf8(aMime.data(QString::fromLatin1(kMimeType)));
    return ids.split(kSeparators, Qt::SkipEmptyParts).join(u';');
}

} // namespace talkidsdrag
