#pragma once
// Composition of decomposed Hangul (conjoining jamo) into precomposed
// syllables, and the e-mail address syntax check.
#include <QString>

class TSyllable {
public:
    TSyllable() = delete;
    // Replaces every leading consonant + vowel (+ final consonant) sequence of
    // conjoining jamo by its precomposed syllable; everything else is copied.
    // Narrower than NFC on purpose: a precomposed syllable followed by a final
    // jamo stays as it is.
    static QString JohabHangul(const QString& text);
};

// True when the whole text is a syntactically valid address: a local part of
// dot-separated atoms or quoted strings, "@", and at least two domain labels
// (letter first, letters, digits and inner hyphens).
bool ValidEmail(const QString& text);
