/*
 * This random-access QIODevice holds its content in a byte array until a write would end past the
 * threshold, then moves it to a temporary file and serves reads and writes from there. The move
 * goes one way: once FFile is set, FBytes is empty. QIODevice owns the position, so a transfer
 * starts at pos() and the file is first sought to it.
 */
#include "foundation/base/SpillBuffer.h"

#include <QDir>

#include <algorithm>

TSpillBuffer::TSpillBuffer(qint64 aSpillAfter, const QString& aFolder)
    : FSpillAfter(aSpillAfter)
    , FFolder(aFolder.isEmpty() ? QDir::tempPath() : aFolder)
{
    // Unbuffered stops QIODevice from reading ahead, so pos() inside readData is the place the
    // bytes are wanted from.
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

TSpillBuffer::TSpillBuffer(QByteArray aBytes, qint64 aSpillAfter, const QString& aFolder)
    : TSpillBuffer(aSpillAfter, aFolder)
{
    FBytes = std::move(aBytes);
}

TSpillBuffer::~TSpillBuffer() = default;

qint64 TSpillBuffer::size() const
{
    return FFile ? FFile->size() : FBytes.size();
}

bool TSpillBuffer::Spill()
{
    // Never asked for its name, the file is made unnamed where the system can.
    auto file = std::make_unique<QTemporaryFile>(QDir(FFolder).filePath(QStringLiteral("spill-XXXXXX")));
    if (!file->open() || file->write(FBytes) != FBytes.size()) {
        setErrorString(QStringLiteral("Cannot write a temporary file in ") + FFolder + QStringLiteral(": ")
            + file->errorString());
        return false;
    }
    // Set only after the whole array is written: a failed spill leaves the content readable in
    // memory.
    FFile = std::move(file);
    FBytes = QByteArray();
    return true;
}

qint64 TSpillBuffer::writeData(const char* aData, qint64 aSize)
{
    // With a threshold of 10 and pos() at 8, two more bytes stay in memory and three spill.
    if (!FFile && pos() + aSize > FSpillAfter && !Spill())
        return -1;
    if (FFile) {
        if (!FFile->seek(pos()))
            return -1;
        const qint64 written = FFile->write(aData, aSize);
        if (written < 0)
            setErrorString(FFile->errorString());
        return written;
    }
    const qint64 at = pos();
    // Grows only; overwriting bytes in the middle keeps the tail.
    if (at + aSize > FBytes.size())
        FBytes.resize(at + aSize);
    std::copy(aData, aData + aSize, FBytes.data() + at);
    return aSize;
}

qint64 TSpillBuffer::readData(char* aData, qint64 aMaxSize)
{
    if (FFile) {
        if (!FFile->seek(pos()))
            return -1;
        return FFile->read(aData, aMaxSize);
    }
    const qint64 n = std::max<qint64>(0, std::min(aMaxSize, FBytes.size() - pos()));
    std::copy(FBytes.constData() + pos(), FBytes.constData() + pos() + n, aData);
    return n;
}
