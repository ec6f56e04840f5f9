#pragma once

// Reading JSON text a token at a time, for the hand-written decoders of large
// answers (a folder's listing, a page of changes) that would otherwise build
// the whole document before reading it.
//
// The reader takes a strict part of JSON, the part the server writes: an
// object at the top, keys without escapes, integers that fit 64 bits, strings
// of well-formed UTF-8 without raw control characters. On anything else, and
// wherever a decoder is not sure to read a value exactly as the document path
// would (json::decode: parse, then Reader), it gives up with PullReader::Declined
// and the caller decodes the same text through the document path, which gives
// the same value or the exact failure. A decoder built on it therefore never
// fails by itself: it either gives the document path's value, or declines.

#include "platform/IsoDate.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace nubo::json {

class PullReader {
public:
    // Thrown where the text or a value leaves what the reader is sure of.
    struct Declined {};

    enum class Kind { null, boolean, number, string, array, object };

    // One string value as it stands in the text, quotes left out.
    struct Text {
        QByteArrayView raw;
        bool escaped = false; // holds a backslash escape
        bool ascii = true;    // every byte below 0x80

        QString toString() const;
        bool operator==(QByteArrayView plain) const { return !escaped && raw == plain; }
    };

    // One member of an object, kept for a decoder that reads the keys in an
    // order of its own. The getters behave as Reader's required, optional and
    // value (missing and null alike), and decline where Reader would fail.
    struct Member {
        enum class State { absent, null, string, integer, boolean, other };
        State state = State::absent;
        Text text;
        qint64 number = 0;
        bool flag = false;

        bool present() const { return state != State::absent && state != State::null; }

        QString requiredString() const;
        QString stringOr(const QString &fallback) const;
        // Identifiers: a NUL inside one declines too.
        QString requiredId() const;
        std::optional<QString> optionalId() const;
        qint64 requiredInteger() const;
        qint64 integerOr(qint64 fallback) const;
        bool requiredBool() const;
        bool boolOr(bool fallback) const;
        Date requiredDate(DateProfile profile) const;
        std::optional<Date> optionalDate(DateProfile profile) const;
        Date dateOr(Date fallback, DateProfile profile) const;
    };

    explicit PullReader(QByteArrayView text)
        : m_at(text.data())
        , m_end(text.data() + text.size()) {}

    // The text's one value is an object, whose members follow (nextKey);
    // endDocument checks that only blanks come after it.
    void beginDocument();
    void endDocument();

    // The kind of the next value.
    Kind peek();

    // Containers: enter, then call nextKey / nextElement until it gives false
    // (the closing brace or bracket, consumed).
    void enterObject();
    void enterArray();
    bool nextKey(QByteArrayView &key); // the key, its colon consumed
    bool nextElement();

    // One value of the kind named; another kind declines.
    Text string();
    qint64 integer();
    bool boolean();
    void null();
    // One value of any kind, checked as the others are.
    void skip();
    // The next value into `member`: a key given twice declines (which of the
    // two the document path keeps is its own affair).
    void read(Member &member);
    // An array whose elements `element` reads, one call each: as a required
    // array, missing, null or another kind declines. `seen` is the key's own
    // flag, so that a key given twice declines.
    template <class Element> auto readArray(bool &seen, Element element) -> std::vector<decltype(element())> {
        if (seen || peek() != Kind::array) throw Declined{};
        seen = true;
        std::vector<decltype(element())> values;
        enterArray();
        while (nextElement())
            values.push_back(element());
        return values;
    }

private:
    void skipBlanks() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    void expect(char c);
    // A container's next entry: false at its end (`closing` consumed), else
    // true with the comma before the entry consumed.
    bool nextEntry(char closing);
    Text scanString(); // at the opening quote
    void skipValue(int depth);
    void word(const char *text, qsizetype size);

    const char *m_at;
    const char *m_end;
    bool m_first = false; // the container just entered has given nothing yet
};

} // namespace nubo::json
