#pragma once

#include "platform/Date.h"

#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <functional>

namespace nubo {

// Everything the program decides about file and folder names, and the one
// place where texts are folded for search: everything that compares names
// (the mirror's name_key, the journal, local search, the second server family)
// goes through these functions so that all agree. Canonical composition
// itself lives in platform/Text.h, which nfc() and sameText() pass on to.
class NameRules {
public:
    static constexpr qsizetype maxNameBytes = 255;

    // ---- Text helpers shared by the whole program ----

    // Canonical composition (NFC): text::nfc.
    static QString nfc(const QString &text);
    // True when the two texts are canonically equivalent: text::sameText.
    static bool sameText(const QString &a, const QString &b);
    // Folds case, diacritics and width (then lower-cases): the search form.
    static QString fold(const QString &text);
    // Length in UTF-8 bytes.
    static qsizetype utf8Length(QStringView text);
    // The longest prefix of whole user-perceived characters (grapheme
    // clusters) that fits in `maxBytes` UTF-8 bytes.
    static QString truncateToBytes(const QString &text, qsizetype maxBytes);
    // The first `count` user-perceived characters.
    static QString prefixCharacters(const QString &text, qsizetype count);

    // ---- Name rules ----

    // NFC then lower case (composed again): two names are the same name when
    // their keys are equal. key(key(x)) == key(x).
    static QString key(const QString &name);
    // fold() without leading byte order marks: the mirror's name_key and the
    // form searches compare against. searchKey(searchKey(x)) == searchKey(x).
    static QString searchKey(const QString &name);

    struct Split {
        QString stem;
        QString ext; // with its leading "." and its case; empty when there is none
        bool operator==(const Split &) const = default;
    };
    // "archive.tar.gz" → ("archive", ".tar.gz"); "README" → ("README", "").
    static Split splitExtension(const QString &name);
    // The extension after its last ".", lower-cased; empty when there is none.
    static QString fileExtension(const QString &name);

    // The name cleaned for the server and the file system (controls and
    // reserved characters replaced, blanks merged, dots trimmed, reserved
    // stems prefixed, cut to 255 bytes); `fallback` when nothing is left.
    static QString sanitize(const QString &name, const QString &fallback);
    // `name` when free, else the first free " (n)" variant. `taken` receives
    // the key() of each candidate.
    static QString nextFree(const QString &name, const std::function<bool(const QString &key)> &taken);
    // "notes (conflit MacBook 2024-03-05 14.07).txt"
    static QString conflictCopyName(const QString &name, const QString &device, Date at,
                                    const QTimeZone &timeZone);
};

} // namespace nubo
