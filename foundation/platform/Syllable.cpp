/*
 * Composes Hangul syllables from conjoining jamo and checks the form of e-mail addresses, two
 * independent jobs that share no state. JohabHangul walks the text once, computes each syllable
 * from the positions of its jamo and copies what does not fit. ValidEmail runs a state machine
 * over the characters, refuses at the first one its state does not allow and accepts only if the
 * text ends inside a domain label.
 */
#include "foundation/platform/Syllable.h"

namespace {

constexpr char16_t kLeadFirst = 0x1100, kLeadLast = 0x1112;
constexpr char16_t kVowelFirst = 0x1161, kVowelLast = 0x1175;
constexpr char16_t kTailFirst = 0x11A8, kTailLast = 0x11C2;
constexpr char16_t kSyllableBase = 0xAC00;
constexpr int kVowelCount = 21;
constexpr int kTailCount = 28; // no final consonant counts as the first

bool inRange(char16_t c, char16_t first, char16_t last)
{
    return c >= first && c <= last;
}

} // namespace

QString TSyllable::JohabHangul(const QString& text)
{
    QString result;
    result.reserve(text.size());
    const qsizetype length = text.size();
    qsizetype i = 0;
    while (i < length) {
        const char16_t lead = text[i].unicode();
        // The length test comes before text[i + 1] is read, so a leading consonant at the very end
        // is copied rather than read past.
        if (inRange(lead, kLeadFirst, kLeadLast) && i + 1 < length
            && inRange(text[i + 1].unicode(), kVowelFirst, kVowelLast)) {
            const char16_t vowel = text[i + 1].unicode();
            int tail = 0;
            // Both jamo are consumed before the final consonant is looked for, so a syllable
            // without one leaves i at the next character.
            i += 2;
            if (i < length && inRange(text[i].unicode(), kTailFirst, kTailLast)) {
                tail = text[i].unicode() - kTailFirst + 1;
                ++i;
            }
            // U+1112 U+1161 U+11AB has positions 18, 0 and tail 4: (18 * 21 + 0) * 28 + 4 = 10588,
            // added to 0xAC00 gives U+D55C.
            result += QChar(static_cast<char16_t>(kSyllableBase
                + ((lead - kLeadFirst) * kVowelCount + (vowel - kVowelFirst)) * kTailCount + tail));
        } else {
            result += text[i++];
        }
    }
    return result;
}

namespace {

enum class EmailState {
    Begin,
    Atom,
    QuotedText,
    QuotedPair,
    QuoteClosed,
    LocalPeriod,
    ExpectingLabel,
    Label,
    Hyphen
};

// Space and control characters fall below 33; 128 to 255 are accepted.
bool isAtomChar(char16_t c)
{
    if (c < 33 || c > 255 || c == 127)
        return false;
    switch (c) {
    case '"':
    case '(':
    case ')':
    case ',':
    case '.':
    case '/':
    case ':':
    case ';':
    case '<':
    case '>':
    case '@':
    case '[':
    case ']':
    case '\\':
        return false;
    default:
        return true;
    }
}

bool isQuotedChar(char16_t c)
{
    return c <= 255 && c != '\r' && c != '"' && c != '\\';
}
bool isLetter(char16_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isLetterOrDigit(char16_t c)
{
    return isLetter(c) || (c >= '0' && c <= '9');
}

} // namespace

bool ValidEmail(const QString& text)
{
    EmailState state = EmailState::Begin;
    int labels = 1;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (state) {
        case EmailState::Begin:
        case EmailState::LocalPeriod:
            if (isAtomChar(c))
                state = EmailState::Atom;
            else if (c == '"')
                state = EmailState::QuotedText;
            else
                return false;
            break;
        case EmailState::Atom:
            if (c == '@')
                state = EmailState::ExpectingLabel;
            else if (c == '.')
                state = EmailState::LocalPeriod;
            else if (!isAtomChar(c))
                return false;
            break;
        case EmailState::QuotedText:
            if (c == '\\')
                state = EmailState::QuotedPair;
            else if (c == '"')
                state = EmailState::QuoteClosed;
            else if (!isQuotedChar(c))
                return false;
            break;
        case EmailState::QuotedPair:
            // "Any character" of the address alphabet: nothing above 255 anywhere.
            if (c > 255)
                return false;
            state = EmailState::QuotedText;
            break;
        case EmailState::QuoteClosed:
            if (c == '@')
                state = EmailState::ExpectingLabel;
            else if (c == '.')
                state = EmailState::LocalPeriod;
            else
                return false;
            break;
        case EmailState::ExpectingLabel:
            if (!isLetter(c))
                return false;
            state = EmailState::Label;
            break;
        case EmailState::Label:
            if (c == '.') {
                ++labels;
                state = EmailState::ExpectingLabel;
            } else if (c == '-') {
                state = EmailState::Hyphen;
            } else if (!isLetterOrDigit(c)) {
                return false;
            }
            break;
        // Hyphens may repeat, but a period here is refused, so no label ends in one.
        case EmailState::Hyphen:
            if (isLetterOrDigit(c))
                state = EmailState::Label;
            else if (c != '-')
                return false;
            break;
        }
    }
    return state == EmailState::Label && labels >= 2;
}
