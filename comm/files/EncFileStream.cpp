/*
 * Turns a file into its encrypted body, or a body back into the file, piece by piece in whatever
 * sizes the HTTP client asks for or delivers. On upload, readData encrypts runs of whole blocks in
 * the caller's buffer and goes through ReadBlock and FPending when a request or the file ends
 * inside a block. On download, writeData decrypts whole blocks through FScratch and holds an
 * incomplete one in FPending, where it stays until more bytes or Finish complete the work. Both
 * directions depend on blocks being counted from the first byte, so FPending and the file position
 * have to move together.
 */
#include "comm/files/EncFileStream.h"

#include "foundation/base/AppOption.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kKeyLength = 16;
// Decrypted bytes pass through this much memory on their way to the file.
constexpr qint64 kScratchSize = 64 * 1024;
// One EVP call never gets more than this (its lengths are int).
constexpr qint64 kMaxCipherCall = qint64(1) << 30;

} // namespace

QString MakeFileKey(const QString& aTalkPart, const QString& aMsgID, const QString& aSecretPart)
{
    // Base64url characters are plain ASCII, so 16 of them give exactly the 16 bytes the stream's
    // constructor demands.
    return TPelkoCryptoFmx::SHA256_hashbase64url(aTalkPart + aMsgID + aSecretPart).left(kKeyLength);
}

// AES-128-ECB without padding, in one direction.
struct TEncFileStream::TCipher {
    TCipher(const QByteArray& aKey, bool aEncrypt)
        : Ctx(EVP_CIPHER_CTX_new())
    {
        // ECB takes no IV, hence the null pointer. With padding left on, decryption would hold
        // back the last block of each call and the length check in Blocks would fail; without it
        // no final call is needed.
        if (!Ctx
            || EVP_CipherInit_ex2(Ctx, EVP_aes_128_ecb(),
                   reinterpret_cast<const unsigned char*>(aKey.constData()), nullptr, aEncrypt ? 1 : 0,
                   nullptr)
                != 1
            || EVP_CIPHER_CTX_set_padding(Ctx, 0) != 1) {
            // The destructor does not run for an object whose constructor throws, so the context
            // is freed here; freeing a null one does nothing.
            EVP_CIPHER_CTX_free(Ctx);
            throw EQuenzaError("Cannot set up the file cipher");
        }
    }
    ~TCipher() { EVP_CIPHER_CTX_free(Ctx); }
    TCipher(const TCipher&) = delete;
    TCipher& operator=(const TCipher&) = delete;

    // aSize whole blocks; aOut may be aIn (ECB works in place).
    void Blocks(unsigned char* aOut, const unsigned char* aIn, qint64 aSize)
    {
        while (aSize > 0) {
            // The limit, 2^30, is a multiple of 16, so splitting a long run never cuts a block.
            const int n = int(std::min(aSize, kMaxCipherCall));
            int written = 0;
            if (EVP_CipherUpdate(Ctx, aOut, &written, aIn, n) != 1 || written != n)
                throw EQuenzaError("File cipher failed");
            aOut += n;
            aIn += n;
            aSize -= n;
        }
    }

    EVP_CIPHER_CTX* Ctx;
};

TEncFileStream::TEncFileStream(const QString& aFileName, const QString& aFileKey, bool aIsUpload)
    : FFile(aFileName)
    , FIsUpload(aIsUpload)
    , FTailXorByte(FileTailXorByte())
{
    const QByteArray key = TPelkoCryptoFmx::AnsiBytes(aFileKey);
    // The key is checked and the cipher built before the file is opened, so a bad key cannot empty
    // an existing file in download mode.
    if (key.size() != kKeyLength)
        throw EQuenzaError("Invalid AES-Key size");
    FCipher = std::make_unique<TCipher>(key, aIsUpload);

    const QIODevice::OpenMode fileMode
        = aIsUpload ? QIODevice::ReadOnly : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!FFile.open(fileMode | QIODevice::Unbuffered))
        throw EQuenzaError(
            QStringLiteral("Cannot open file \"%1\" : %2").arg(aFileName, FFile.errorString()));
    // Bytes appended to the file after this point are not sent, which keeps the body at the size
    // already announced.
    if (aIsUpload)
        FFileSize = FFile.size();
    else
        FScratch = std::make_unique<unsigned char[]>(kScratchSize);
    // Unbuffered, so that QIODevice does not read ahead into a buffer of its own and readData
    // fills the caller's memory directly.
    open((aIsUpload ? QIODevice::ReadOnly : QIODevice::WriteOnly) | QIODevice::Unbuffered);
}

TEncFileStream::~TEncFileStream() = default;

qint64 TEncFileStream::size() const
{
    return FIsUpload ? FFileSize : FReceived;
}

bool TEncFileStream::seek(qint64 aPos)
{
    if (!FIsUpload || aPos < 0 || aPos > FFileSize)
        return false;
    // Encryption can only start at a block boundary. For seek(37) the file goes to 32, ReadBlock
    // encrypts bytes 32 to 47, and FPendingPos becomes 5, so the next byte handed out is number
    // 37.
    const qint64 blockStart = aPos - aPos % kBlockSize;
    if (!FFile.seek(blockStart))
        return false;
    FFilePos = blockStart;
    FPendingPos = FPendingLen = 0;
    if (aPos > blockStart) {
        if (!ReadBlock())
            return false;
        FPendingPos = int(aPos - blockStart);
    }
    // Keeps the base class's own position in step; done last, so an earlier failure leaves pos()
    // unchanged.
    return QIODevice::seek(aPos);
}

bool TEncFileStream::ReadFile(unsigned char* aOut, qint64 aSize)
{
    while (aSize > 0) {
        const qint64 n = FFile.read(reinterpret_cast<char*>(aOut), aSize);
        if (n <= 0) {
            // The file shrank since it was opened: its announced size can no
            // longer be sent, so the upload fails instead of sending garbage.
            setErrorString(
                n < 0 ? FFile.errorString() : QStringLiteral("The file became shorter while it was sent"));
            return false;
        }
        aOut += n;
        aSize -= n;
        FFilePos += n;
    }
    return true;
}

bool TEncFileStream::ReadBlock()
{
    // In a file of 100 bytes this gives 16 six times and then 4 for the tail, which the block
    // cipher cannot take and which is XORed instead.
    const int length = int(std::min<qint64>(kBlockSize, FFileSize - FFilePos));
    if (!ReadFile(FPending, length))
        return false;
    if (length == kBlockSize) {
        FCipher->Blocks(FPending, FPending, kBlockSize);
    } else {
        for (int i = 0; i < length; ++i)
            FPending[i] ^= FTailXorByte;
    }
    FPendingPos = 0;
    FPendingLen = length;
    return true;
}

// Hands out whole blocks straight from the file into the caller's buffer,
// encrypted in place. A request that ends inside a block gets that block's
// first bytes and the rest waits in FPending, so a read of any size returns
// data while data is left: 0 means the end of the file.
qint64 TEncFileStream::readData(char* aData, qint64 aMaxSize)
{
    if (!FIsUpload)
        return -1;
    auto* out = reinterpret_cast<unsigned char*>(aData);
    qint64 done = 0;
    try {
        while (done < aMaxSize) {
            if (FPendingPos < FPendingLen) {
                const int take = int(std::min<qint64>(FPendingLen - FPendingPos, aMaxSize - done));
                std::memcpy(out + done, FPending + FPendingPos, size_t(take));
                FPendingPos += take;
                done += take;
                continue;
            }
            const qint64 left = FFileSize - FFilePos;
            if (left <= 0)
                break;
            // Rounded down to whole blocks. With 50 bytes wanted and 100 left this is 48; the next
            // pass wants 2, gets 0 here and calls ReadBlock, and the pass after it copies 2 bytes
            // and leaves 14 for the next call.
            const qint64 whole = std::min(aMaxSize - done, left) / kBlockSize * kBlockSize;
            if (whole > 0) {
                if (!ReadFile(out + done, whole))
                    return -1;
                FCipher->Blocks(out + done, out + done, whole);
                done += whole;
            } else if (!ReadBlock()) {
                return -1;
            }
        }
    } catch (const EQuenzaError& e) {
        setErrorString(e.message());
        return -1;
    }
    return done;
}

bool TEncFileStream::WriteFile(const unsigned char* aData, qint64 aSize)
{
    if (FFile.write(reinterpret_cast<const char*>(aData), aSize) != aSize) {
        setErrorString(FFile.errorString());
        return false;
    }
    return true;
}

// Decrypts every block that is complete and keeps the bytes of an incomplete
// one, whatever sizes the reply arrives in.
qint64 TEncFileStream::writeData(const char* aData, qint64 aSize)
{
    if (FIsUpload)
        return -1;
    auto* in = reinterpret_cast<const unsigned char*>(aData);
    qint64 left = aSize;
    try {
        if (FPendingLen > 0) {
            // Completes the block left over from the last call. If 10 bytes came first and 30 come
            // now, 6 fill that block, 16 are decrypted below and 8 are held back.
            const int take = int(std::min<qint64>(kBlockSize - FPendingLen, left));
            std::memcpy(FPending + FPendingLen, in, size_t(take));
            FPendingLen += take;
            in += take;
            left -= take;
            if (FPendingLen == kBlockSize) {
                FCipher->Blocks(FScratch.get(), FPending, kBlockSize);
                if (!WriteFile(FScratch.get(), kBlockSize))
                    return -1;
                FPendingLen = 0;
            }
        }
        while (left >= kBlockSize) {
            // With 70010 bytes left the passes take 65536 and 4464, and the last 10 are held back.
            const qint64 n = std::min(left, kScratchSize) / kBlockSize * kBlockSize;
            FCipher->Blocks(FScratch.get(), in, n);
            if (!WriteFile(FScratch.get(), n))
                return -1;
            in += n;
            left -= n;
        }
    } catch (const EQuenzaError& e) {
        setErrorString(e.message());
        return -1;
    }
    if (left > 0) {
        // FPendingLen is 0 here, because a block still incomplete after the first step has used up
        // all the input. Fewer than 16 bytes remain, so they fit.
        std::memcpy(FPending + FPendingLen, in, size_t(left));
        FPendingLen += int(left);
    }
    // Counts held-back bytes too, and only once the whole piece was handled without error.
    FReceived += aSize;
    return aSize;
}

bool TEncFileStream::Finish()
{
    if (FIsUpload || !FFile.isOpen())
        return false;
    // Only now is it certain that these bytes are the tail and not the start of a block. XOR with
    // the same byte undoes the upload's XOR; for a size divisible by 16 there is nothing to do.
    for (int i = 0; i < FPendingLen; ++i)
        FPending[i] ^= FTailXorByte;
    const bool written = WriteFile(FPending, FPendingLen);
    FPendingLen = 0;
    FFile.close();
    // Some write errors are reported only on closing, so a good write alone does not prove the
    // file complete.
    if (written && FFile.error() != QFileDevice::NoError) {
        setErrorString(FFile.errorString());
        return false;
    }
    return written;
}
