/*
 * Builds the tab-separated start of a kept message's line from the local time and a reason.
 */
#include "comm/sync/KeptMessages.h"

#include <QDateTime>

namespace keptmessages {

QByteArray LineHead(const QString& aReason)
{
    // Tabs and newlines in the reason become spaces, since they would split the line or its
    // fields.
    return QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + '\t'
        + aReason.toUtf8().replace('\t', ' ').replace('\n', ' ') + '\t';
}

} // namespace keptmessages
