/*
 * Walks JSON text with a single cursor, m_at, that moves towards m_end and never back. Each read
 * skips blanks, checks the token and steps past it, or throws Declined through decline, after
 * which the reader's position is of no further use. Containers are entered and then advanced by
 * nextKey or nextElement, with the flag m_first telling whether a comma is due. Strings come out
 * as views into the caller's text, so that text must outlive every Text, key and Member taken from
 * it. Members hold values read earlier, and their getters apply the kind checks later.
 */
#include "platform/JsonPull.h"

#include "platform/IsoDate.h"

#include <limits>
#include <utility>

namespace nubo::json {

namespace {

// Containers nested deeper than this are left to the document path.
constexpr int deepest = 64;

// Marked noreturn so that functions with a result, such as peek, may end in a call to it.
[[noreturn]] void decline() {
    throw PullReader::Declined{};
}

// Continuation bytes have the bit pattern 10xxxxxx, 0x80 to 0xBF: 0xA9 & 0xC0 is 0x80, while the
// letter 0x41 gives 0x40.
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at `at` (lead byte >= 0x80),
// or 0. Surrogates, overlong forms and code points past U+10FFFF are not
// well-formed.
int sequenceLength(const unsigned char *at, const unsigned char *end) {
    const unsigned char lead = at[0];
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    // 0xC0 and 0xC1 are left out because they could only spell code points below 0x80 in overlong
    // form. The narrowed second-byte ranges below do the same for longer forms: E0 80 80 is
    // refused, since three bytes are first needed at U+0800, written E0 A0 80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the text is refused before
    // at[1] is read. For E2 82 AC the length is 3, 82 lies in 80 to BF, AC is a continuation byte,
    // and the result is 3.
    if (end - at < length || at[1] < low || at[1] > high) return 0;
    for (int i = 2; i < length; ++i) {
        if (!isContinuation(at[i])) return 0;
    }
    return length;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

QString PullReader::Text::toString() const {
    if (!escaped) return ascii ? QString::fromLatin1(raw) : QString::fromUtf8(raw);
    QString result;
    // Enough for the whole result: no UTF-8 sequence or escape yields more UTF-16 units than it
    // has bytes.
    result.reserve(raw.size());
    const char *at = raw.data();
    const char *const end = at + raw.size();
    while (at != end) {
        const char *run = at;
        // Cutting at a backslash byte cannot split a character, because every byte of a multi-byte
        // UTF-8 sequence is 0x80 or above.
        while (at != end && *at != '\\')
            ++at;
        if (at != run) result += QString::fromUtf8(run, at - run);
        if (at == end) break;
        // The scan checked every escape: one letter, or u and four hex digits.
        const char letter = at[1];
        at += 2;
        switch (letter) {
        case 'b':
            result += u'\b';
            break;
        case 'f':
            result += u'\f';
            break;
        case 'n':
            result += u'\n';
            break;
        case 'r':
            result += u'\r';
            break;
        case 't':
            result += u'\t';
            break;
        case 'u': {
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i)
                unit = char16_t(unit << 4 | hexValue(at[i]));
            at += 4;
            result += QChar(unit); // a lone surrogate stays as it is, as in the document path
            break;
        }
        default: // '"', '\\' and '/' stand for themselves
            result += QLatin1Char(letter);
            break;
        }
    }
    return result;
}

void PullReader::expect(char c) {
    skipBlanks();
    if (m_at == m_end || *m_at != c) decline();
    ++m_at;
}

void PullReader::beginDocument() {
    enterObject();
}

void PullReader::endDocument() {
    skipBlanks();
    if (m_at != m_end) decline();
}

// Looks at the first byte only and consumes nothing but blanks. Text such as "tru" is still
// reported as boolean here and declines when it is read.
PullReader::Kind PullReader::peek() {
    skipBlanks();
    if (m_at == m_end) decline();
    switch (*m_at) {
    case '{':
        return Kind::object;
    case '[':
        return Kind::array;
    case '"':
        return Kind::string;
    case 't':
    case 'f':
        return Kind::boolean;
    case 'n':
        return Kind::null;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return Kind::number;
    default:
        decline();
    }
}

void PullReader::enterObject() {
    expect('{');
    m_first = true;
}

void PullReader::enterArray() {
    expect('[');
    m_first = true;
}

bool PullReader::nextEntry(char closing) {
    skipBlanks();
    if (m_at == m_end) decline();
    // One flag serves all nesting levels. In [[],1] the inner bracket sets it again, but the inner
    // call that finds the end clears it, so the outer array correctly expects a comma next. After
    // [1, the comma is consumed and true returned, so a closing bracket there declines when the
    // element is read.
    const bool first = std::exchange(m_first, false);
    if (*m_at == closing) {
        ++m_at;
        return false;
    }
    if (!first) expect(',');
    return true;
}

bool PullReader::nextKey(QByteArrayView &key) {
    // At the closing brace key keeps its previous value, so use it only after a true result.
    if (!nextEntry('}')) return false;
    skipBlanks();
    if (m_at == m_end || *m_at != '"') decline();
    const Text text = scanString();
    if (text.escaped) decline(); // "i\u0064" is the key "id": left to the document path
    key = text.raw;
    expect(':');
    return true;
}

bool PullReader::nextElement() {
    return nextEntry(']');
}

PullReader::Text PullReader::scanString() {
    ++m_at; // the opening quote
    Text text;
    const char *const start = m_at;
    for (;;) {
        if (m_at == m_end) decline();
        // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and fall
        // under the control character test.
        const auto byte = static_cast<unsigned char>(*m_at);
        if (byte == '"') break;
        if (byte < 0x20) decline(); // raw control characters: left to the document path
        if (byte == '\\') {
            text.escaped = true;
            // Makes sure that m_at[1] exists. The escape is then consumed as a unit, so the quote
            // in \" does not end the string.
            if (m_end - m_at < 2) decline();
            switch (m_at[1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                m_at += 2;
                break;
            case 'u':
                // Six bytes are the backslash, the u and four hex digits. Text::toString relies on
                // this check and decodes the digits without testing them again.
                if (m_end - m_at < 6) decline();
                for (int i = 2; i < 6; ++i) {
                    if (hexValue(m_at[i]) < 0) decline();
                }
                m_at += 6;
                break;
            default:
                decline();
            }
        } else if (byte < 0x80) {
            ++m_at;
        } else {
            const int length = sequenceLength(reinterpret_cast<const unsigned char *>(m_at),
                                              reinterpret_cast<const unsigned char *>(m_end));
            if (length == 0) decline();
            text.ascii = false;
            m_at += length;
        }
    }
    text.raw = QByteArrayView(start, m_at - start);
    ++m_at; // the closing quote
    return text;
}

PullReader::Text PullReader::string() {
    skipBlanks();
    if (m_at == m_end || *m_at != '"') decline();
    return scanString();
}

qint64 PullReader::integer() {
    skipBlanks();
    const bool negative = m_at != m_end && *m_at == '-';
    if (negative) ++m_at;
    if (m_at == m_end || *m_at < '0' || *m_at > '9') decline();
    // Counted towards the negative side, which holds one more than the positive one.
    qint64 value = 0;
    if (*m_at == '0') {
        ++m_at;
    } else {
        for (; m_at != m_end && *m_at >= '0' && *m_at <= '9'; ++m_at) {
            // Digits are subtracted: "120" goes 0, -1, -12, -120 and is negated at the end. This
            // way -9223372036854775808 is reached without overflow.
            if (__builtin_mul_overflow(value, 10, &value) ||
                __builtin_sub_overflow(value, *m_at - '0', &value))
                decline(); // past 64 bits: the document path reads it as a floating-point number
        }
    }
    // A fraction, an exponent or a leading zero: left to the document path.
    if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E' || (*m_at >= '0' && *m_at <= '9')))
        decline();
    if (negative) return value;
    // The text was 9223372036854775808 without a minus sign, one more than qint64 can hold, so
    // negating it would overflow.
    if (value == std::numeric_limits<qint64>::min()) decline();
    return -value;
}

void PullReader::word(const char *text, qsizetype size) {
    // Checks the size first to stay inside the text. What follows the word is not examined: in
    // "truex" the x declines at the next step, where a comma, a closing bracket or the end is
    // expected.
    if (m_end - m_at < size || QByteArrayView(m_at, size) != QByteArrayView(text, size)) decline();
    m_at += size;
}

bool PullReader::boolean() {
    skipBlanks();
    // Whatever does not start with t is tried as "false", so other text and the end of the input
    // decline in word.
    if (m_at != m_end && *m_at == 't') {
        word("true", 4);
        return true;
    }
    word("false", 5);
    return false;
}

void PullReader::null() {
    skipBlanks();
    word("null", 4);
}

void PullReader::skip() {
    skipValue(0);
}

// Depth counts from the value being skipped, not from the top of the document. Containers at
// depths 0 to 63 are entered, so 64 nested levels pass and the 65th declines, which bounds the
// recursion.
void PullReader::skipValue(int depth) {
    switch (peek()) {
    case Kind::null:
        null();
        return;
    case Kind::boolean:
        boolean();
        return;
    case Kind::number:
        // Skipped numbers follow the same rules as read ones: a 1.5 in a member that nobody uses
        // still declines the whole text.
        integer();
        return;
    case Kind::string:
        // Called without string() because peek has already skipped the blanks and seen the opening
        // quote that scanString steps over.
        scanString();
        return;
    case Kind::array:
        if (depth == deepest) decline();
        enterArray();
        while (nextElement())
            skipValue(depth + 1);
        return;
    case Kind::object: {
        if (depth == deepest) decline();
        enterObject();
        QByteArrayView key;
        while (nextKey(key))
            skipValue(depth + 1);
        return;
    }
    }
}

void PullReader::read(Member &member) {
    // A null also counts as given, since it moves the state away from absent. Use fresh Members
    // for every object, or its first key would look like a repeat.
    if (member.state != Member::State::absent) decline();
    switch (peek()) {
    case Kind::null:
        null();
        member.state = Member::State::null;
        return;
    case Kind::boolean:
        member.flag = boolean();
        member.state = Member::State::boolean;
        return;
    case Kind::number:
        member.number = integer();
        member.state = Member::State::integer;
        return;
    case Kind::string:
        member.text = scanString();
        member.state = Member::State::string;
        return;
    case Kind::array:
    case Kind::object:
        skip();
        // Containers are checked and passed over, and their content is not kept. The member counts
        // as present, yet no typed getter accepts this state, so asking for a string or a number
        // declines.
        member.state = Member::State::other;
        return;
    }
}

// ---- Member ----

QString PullReader::Member::requiredString() const {
    if (state != State::string) decline();
    return text.toString();
}

QString PullReader::Member::stringOr(const QString &fallback) const {
    // The fallback covers absent and null only; a value of another kind declines in
    // requiredString. The other getters with a fallback work alike.
    return present() ? requiredString() : fallback;
}

QString PullReader::Member::requiredId() const {
    QString id = requiredString();
    if (text.escaped && id.contains(QChar(0))) decline();
    return id;
}

std::optional<QString> PullReader::Member::optionalId() const {
    if (!present()) return std::nullopt;
    return requiredId();
}

qint64 PullReader::Member::requiredInteger() const {
    if (state != State::integer) decline();
    // Gives the full 64-bit value. The limits that Codec<int> applies are not checked here, so a
    // decoder that stores the result in an int has to test the range itself.
    return number;
}

qint64 PullReader::Member::integerOr(qint64 fallback) const {
    return present() ? requiredInteger() : fallback;
}

bool PullReader::Member::requiredBool() const {
    if (state != State::boolean) decline();
    return flag;
}

bool PullReader::Member::boolOr(bool fallback) const {
    return present() ? requiredBool() : fallback;
}

Date PullReader::Member::requiredDate(DateProfile profile) const {
    if (state != State::string) decline();
    std::optional<Date> date;
    // The size limit keeps the loop within units, and pure ASCII means that each byte is exactly
    // one UTF-16 unit. Longer, escaped or non-ASCII strings take the QString route to the same
    // parser.
    if (!text.escaped && text.ascii && text.raw.size() <= 64) {
        // The usual case, read without a string of its own.
        char16_t units[64];
        for (qsizetype i = 0; i < text.raw.size(); ++i)
            units[i] = char16_t(static_cast<unsigned char>(text.raw[i]));
        date = parseIsoDate(QStringView(units, text.raw.size()), profile);
    } else {
        date = parseIsoDate(text.toString(), profile);
    }
    // Text that is no valid date for the profile declines like a wrong kind, so the document path
    // gets to report the failure.
    if (!date) decline();
    return *date;
}

std::optional<Date> PullReader::Member::optionalDate(DateProfile profile) const {
    if (!present()) return std::nullopt;
    return requiredDate(profile);
}

Date PullReader::Member::dateOr(Date fallback, DateProfile profile) const {
    return present() ? requiredDate(profile) : fallback;
}

} // namespace nubo::json
