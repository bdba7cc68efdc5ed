#pragma once
// A reply body that must stay small (a picture, a manifest): a write past the
// limit fails, and with it the transfer.
#include <QBuffer>

class TCappedBuffer : public QBuffer {
public:
    TCappedBuffer(QByteArray* aData, qint64 aLimit)
        : QBuffer(aData)
        , FLimit(aLimit)
    {
    }

protected:
    qint64 writeData(const char* aData, qint64 aSize) override
    {
        if (size() + aSize > FLimit) {
            setErrorString(QStringLiteral("larger than %1 bytes").arg(FLimit));
            return -1;
        }
        return QBuffer::writeData(aData, aSize);
    }

private:
    const qint64 FLimit;
};
