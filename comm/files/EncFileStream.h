#pragma once
// The file body cipher. A file travels as one raw HTTP body of exactly its own
// size: every whole 16-byte block, counted from the first byte, AES-128-ECB
// encrypted on its own; the trailing partial block (size mod 16 bytes) XORed
// with the deployment's file tail byte (FileTailXorByte, option.ini). No
// padding, header or IV.
//
// TEncFileStream is the device the HTTP client reads the request body from
// (upload: it encrypts the file as it is read) or writes the reply body into
// (download: it decrypts into the file as the reply arrives). Only a block's
// worth of bytes and a fixed scratch buffer are held, whatever the file size.
#include <QFile>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <memory>

// The key of one file: the first 16 characters of SHA256_hashbase64url of the
// talk part, the message id and the secret part written one after the other.
// Built for every transfer and never stored.
QString MakeFileKey(const QString& aTalkPart, const QString& aMsgID, const QString& aSecretPart);

class TEncFileStream : public QIODevice {
public:
    static constexpr int kBlockSize = 16;

    // Upload mode opens an existing file for reading; download mode creates
    // (or empties) it. aFileKey must be 16 8-bit characters. Throws
    // EQuenzaError when the file cannot be opened or the key is not 16 bytes.
    TEncFileStream(const QString& aFileName, const QString& aFileKey, bool aIsUpload);
    ~TEncFileStream() override;
    TEncFileStream(const TEncFileStream&) = delete;
    TEncFileStream& operator=(const TEncFileStream&) = delete;

    bool IsUpload() const { return FIsUpload; }
    // Upload: the file's size, which is also the body's. Download: the bytes received.
    qint64 size() const override;
    // A download is written in arrival order; an upload can be rewound (the
    // HTTP client does so when it has to send the body again).
    bool isSequential() const override { return !FIsUpload; }
    bool seek(qint64 aPos) override;

    // Download: decrypts and writes the partial block held back so far and
    // closes the file. Called once, when the transfer ended complete (the
    // reply's size is only known then). False, with errorString(), when the
    // file could not be written.
    bool Finish();

protected:
    qint64 readData(char* aData, qint64 aMaxSize) override;
    qint64 writeData(const char* aData, qint64 aSize) override;

private:
    struct TCipher;

    // Upload: the next block of the file (whole or the tail) into FPending.
    bool ReadBlock();
    bool ReadFile(unsigned char* aOut, qint64 aSize);
    bool WriteFile(const unsigned char* aData, qint64 aSize);

    QFile FFile;
    bool FIsUpload;
    uint8_t FTailXorByte; // one value for the whole transfer
    std::unique_ptr<TCipher> FCipher;
    qint64 FFileSize = 0; // upload: fixed when opened
    qint64 FFilePos = 0; // upload: next byte of the file to read, on a block boundary
    qint64 FReceived = 0; // download
    // Upload: cipher bytes of one block not yet handed out (FPendingPos..FPendingLen).
    // Download: received bytes of an incomplete block (0..FPendingLen).
    unsigned char FPending[kBlockSize] = {};
    int FPendingPos = 0;
    int FPendingLen = 0;
    std::unique_ptr<unsigned char[]> FScratch; // download: decrypted bytes on their way to the file
};
