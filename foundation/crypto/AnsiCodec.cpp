// The 8-bit code page of the facade: CP949 through iconv, independent of the
// process locale (ko_KR.UTF-8 has no 8-bit page of its own).
#include "foundation/crypto/PelkoCryptoFmx.h"

#include "foundation/base/QuenzaError.h"

#include <cstring>
#include <iconv.h>

namespace {

constexpr const char* kCodePage = "CP949";
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr const char* kUtf16 = "UTF-16LE";
#else
constexpr const char* kUtf16 = "UTF-16BE";
#endif

// An iconv descriptor is not safe to share between threads; each thread opens
// its own pair once.
class TIconvPair {
public:
    TIconvPair()
        : toAnsi_(iconv_open(kCodePage, kUtf16))
        , fromAnsi_(iconv_open(kUtf16, kCodePage))
    {
    }
    ~TIconvPair()
    {
        if (toAnsi_ != invalid())
            iconv_close(toAnsi_);
        if (fromAnsi_ != invalid())
            iconv_close(fromAnsi_);
    }
    TIconvPair(const TIconvPair&) = delete;
    TIconvPair& operator=(const TIconvPair&) = delete;

    iconv_t toAnsi() const { return check(toAnsi_); }
    iconv_t fromAnsi() const { return check(fromAnsi_); }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    static iconv_t check(iconv_t cd)
    {
        if (cd == invalid())
            throw EQuenzaError("The CP949 code page is not available");
        return cd;
    }

    iconv_t toAnsi_;
    iconv_t fromAnsi_;
};

TIconvPair& iconvPair()
{
    thread_local TIconvPair pair;
    return pair;
}

bool isAscii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

bool isAscii(const QByteArray& bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

QByteArray TPelkoCryptoFmx::AnsiBytes(const QString& text)
{
    if (isAscii(text))
        return text.toLatin1();

    iconv_t cd = iconvPair().toAnsi();
    // At most two bytes per UTF-16 unit, so the output never runs short.
    QByteArray out(2 * text.size(), Qt::Uninitialized);
    char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.constData()));
    size_t inLeft = size_t(text.size()) * 2;
    char* dst = out.data();
    size_t outLeft = size_t(out.size());
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1))
            break;
        // Unmappable character, lone surrogate or cut-off pair: one "?" for it.
        const auto unit = reinterpret_cast<const QChar*>(in);
        const bool pair = inLeft >= 4 && unit[0].isHighSurrogate() && unit[1].isLowSurrogate();
        const size_t skip = pair ? 4 : 2;
        *dst++ = '?';
        --outLeft;
        in += skip;
        inLeft -= skip;
    }
    out.truncate(dst - out.data());
    return out;
}

QString TPelkoCryptoFmx::AnsiString(const QByteArray& bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);

    iconv_t cd = iconvPair().fromAnsi();
    // Every CP949 character is in the BMP: at most one UTF-16 unit per byte.
    QString out(bytes.size(), Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char* dst = reinterpret_cast<char*>(out.data());
    size_t outLeft = size_t(out.size()) * 2;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1))
            break;
        // An invalid or truncated sequence: U+FFFD for its first byte, then go on.
        const char16_t replacement = QChar::ReplacementCharacter;
        std::memcpy(dst, &replacement, 2);
        dst += 2;
        outLeft -= 2;
        ++in;
        --inLeft;
    }
    out.truncate(qsizetype(dst - reinterpret_cast<char*>(out.data())) / 2);
    return out;
}
