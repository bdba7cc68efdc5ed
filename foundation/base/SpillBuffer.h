#pragma once
// A buffer for a body whose size only its sender bounds: held in memory up to
// a threshold, then moved to a private temporary file (mode 0600, without a
// name on disk, so it is gone with the buffer and after a crash too). Written
// once, then read at any position.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QTemporaryFile>

#include <memory>

class TSpillBuffer : public QIODevice {
public:
    // aSpillAfter: the most bytes held in memory. aFolder: where the file goes
    // (empty: the system's temporary folder). Opens the buffer read-write.
    TSpillBuffer(qint64 aSpillAfter, const QString& aFolder);
    // The same holding aBytes already (not copied), at position 0.
    TSpillBuffer(QByteArray aBytes, qint64 aSpillAfter, const QString& aFolder);
    ~TSpillBuffer() override;

    bool isSequential() const override { return false; }
    qint64 size() const override;
    // True once the content lives in the file.
    bool Spilled() const { return FFile != nullptr; }
    // The whole content while it is held in memory; empty once spilled.
    const QByteArray& Bytes() const { return FBytes; }

protected:
    qint64 readData(char* aData, qint64 aMaxSize) override;
    qint64 writeData(const char* aData, qint64 aSize) override;

private:
    bool Spill();

    qint64 FSpillAfter;
    QString FFolder;
    QByteArray FBytes;
    std::unique_ptr<QTemporaryFile> FFile;
};
