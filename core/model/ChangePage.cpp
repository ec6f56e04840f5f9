/*
 * Turns the text of a change feed page into a ChangePage by two routes, and reads the feed's
 * position ahead of that decoding. decode() takes the members from a json::Reader, while
 * decodeText() pulls them straight from the bytes and answers nothing when it gives up, leaving
 * the page to decode(). peekPageHead() scans a whole body and PageStartReader a growing one, both
 * with the small TopLevel scanner. PageStartReader keeps its place between calls, so its caller
 * passes the same body from its beginning each time, and an empty one to start over.
 */
#include "core/model/ChangePage.h"

#include "core/model/RecordFields.h"

namespace nubo {

ChangePage::Deleted ChangePage::Deleted::decode(const json::Reader &r) {
    Deleted deleted;
    deleted.id = r.requiredId(QStringLiteral("id"));
    deleted.type = r.required<ItemKind>(QStringLiteral("type"));
    deleted.rev = r.required<qint64>(QStringLiteral("rev"));
    return deleted;
}

bool ChangePage::Deleted::operator==(const Deleted &other) const {
    return record::sameFields(fields(), other.fields());
}

// Hashes the same fields() tuple that operator== compares, so a member added to fields() reaches
// both at once.
size_t qHash(const ChangePage::Deleted &deleted, size_t seed) {
    return record::hashFields(seed, deleted.fields());
}

ChangePage ChangePage::decode(const json::Reader &r) {
    ChangePage page;
    page.items = r.required<std::vector<DriveItem>>(QStringLiteral("items"));
    page.deleted = r.required<std::vector<Deleted>>(QStringLiteral("deleted"));
    page.cursor = r.required<qint64>(QStringLiteral("cursor"));
    page.more = r.required<bool>(QStringLiteral("more"));
    page.head = r.required<qint64>(QStringLiteral("head"));
    page.rootId = r.requiredId(QStringLiteral("rootId"));
    return page;
}

// The members are gathered first and checked after the loop, because JSON leaves their order free:
// "rev" may come before "id". Keys other than these three are skipped, so further members do no
// harm.
ChangePage::Deleted ChangePage::Deleted::read(json::PullReader &reader) {
    json::PullReader::Member id, type, rev;
    reader.enterObject();
    QByteArrayView key;
    while (reader.nextKey(key)) {
        if (key == QByteArrayView("id"))
            reader.read(id);
        else if (key == QByteArrayView("type"))
            reader.read(type);
        else if (key == QByteArrayView("rev"))
            reader.read(rev);
        else
            reader.skip();
    }
    Deleted deleted;
    deleted.id = id.requiredId();
    const std::optional<ItemKind> kind = itemKindFromRawValue(type.requiredString());
    // A kind that itemKindFromRawValue() does not know gives up the whole page, not just this
    // removal: decodeText() catches Declined around its entire loop.
    if (!kind) throw json::PullReader::Declined{};
    deleted.type = *kind;
    deleted.rev = rev.requiredInteger();
    return deleted;
}

std::optional<ChangePage> ChangePage::decodeText(QByteArrayView body, json::DateProfile profile) {
    using Member = json::PullReader::Member;
    try {
        json::PullReader reader(body);
        ChangePage page;
        // These flags tell an absent array from an empty one, which the vectors, empty from the
        // start, could not do.
        bool items = false, deleted = false;
        Member cursor, more, head, rootId;
        reader.beginDocument();
        QByteArrayView key;
        while (reader.nextKey(key)) {
            if (key == QByteArrayView("items"))
                page.items = reader.readArray(items, [&] { return DriveItem::read(reader, profile); });
            else if (key == QByteArrayView("deleted"))
                page.deleted = reader.readArray(deleted, [&] { return Deleted::read(reader); });
            else if (key == QByteArrayView("cursor"))
                reader.read(cursor);
            else if (key == QByteArrayView("more"))
                reader.read(more);
            else if (key == QByteArrayView("head"))
                reader.read(head);
            else if (key == QByteArrayView("rootId"))
                reader.read(rootId);
            else
                reader.skip();
        }
        reader.endDocument();
        if (!items || !deleted) return std::nullopt;
        page.cursor = cursor.requiredInteger();
        page.more = more.requiredBool();
        page.head = head.requiredInteger();
        page.rootId = rootId.requiredId();
        return page;
    } catch (const json::PullReader::Declined &) {
        // Declined alone means "leave it to decode"; another exception, such as a failed
        // allocation, goes on to the caller. The half-filled page is dropped.
        return std::nullopt;
    }
}

namespace {

// Reads the top level of a JSON object a byte at a time, skipping the values
// it is not asked for without building them.
class TopLevel {
public:
    // Keeps pointers into `text` and copies nothing, so the bytes must outlive the scanner and the
    // keys that plainString() returns.
    explicit TopLevel(QByteArrayView text)
        : m_at(text.data())
        , m_end(text.data() + text.size()) {}

    // On failure the white space is passed but the character stays, so the caller can try another
    // one: peekPageHead() tests for '}' before it expects a key's quote.
    bool consume(char c) {
        skipSpace();
        if (m_at == m_end || *m_at != c) return false;
        ++m_at;
        return true;
    }

    // A string without escapes, the opening quote consumed.
    std::optional<QByteArrayView> plainString() {
        const char *start = m_at;
        for (; m_at != m_end; ++m_at) {
            if (*m_at == '\\') return std::nullopt;
            // The view leaves out the closing quote while m_at moves past it: from `head":5` the
            // key is `head` and the next byte is the colon.
            if (*m_at == '"') return QByteArrayView(start, m_at++ - start);
        }
        return std::nullopt;
    }

    std::optional<qint64> integer() {
        skipSpace();
        const char *start = m_at;
        if (m_at != m_end && *m_at == '-') ++m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        // Refuses 12.5 or 1e3 instead of reading 12 or 1, and leaves m_at on the dot or the
        // letter. An empty run of digits, a lone minus sign and a value beyond 64 bits fail in
        // toLongLong() below.
        if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E')) return std::nullopt;
        bool ok = false;
        const qint64 value = QByteArrayView(start, m_at - start).toLongLong(&ok);
        return ok ? std::optional<qint64>(value) : std::nullopt;
    }

    std::optional<bool> boolean() {
        skipSpace();
        for (const QByteArrayView word : {QByteArrayView("true"), QByteArrayView("false")}) {
            if (QByteArrayView(m_at, m_end - m_at).startsWith(word)) {
                m_at += word.size();
                // The length tells the words apart: "true" has 4 letters, "false" has 5.
                return word.size() == 4;
            }
        }
        return std::nullopt;
    }

    const char *at() const { return m_at; }
    bool atEnd() {
        skipSpace();
        return m_at == m_end;
    }

    // Skips one value of any kind; false when the text ends inside it.
    bool skipValue() {
        skipSpace();
        // Counts open brackets of both kinds. In `[1,{"a":"]"}],` the depth goes 1, 2, then 1 and
        // 0 at the closing brackets; the one inside the string is passed by skipString() and not
        // counted. The comma after the value is left for the caller.
        int depth = 0;
        for (; m_at != m_end; ++m_at) {
            switch (*m_at) {
            case '"':
                if (!skipString()) return false;
                if (depth == 0) return true;
                --m_at; // the loop steps past the closing quote
                break;
            case '{':
            case '[':
                ++depth;
                break;
            case '}':
            case ']':
                if (depth == 0) return true; // a number or a word ends here
                if (--depth == 0) {
                    ++m_at;
                    return true;
                }
                break;
            case ',':
                if (depth == 0) return true;
                break;
            default:
                break;
            }
        }
        // A bare number or word that runs into the end also lands here, since more of it could
        // follow.
        return false;
    }

private:
    void skipSpace() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    // At an opening quote: steps past the closing one.
    bool skipString() {
        for (++m_at; m_at != m_end; ++m_at) {
            if (*m_at == '\\') {
                if (++m_at == m_end) return false;
            } else if (*m_at == '"') {
                ++m_at;
                return true;
            }
        }
        return false;
    }

    const char *m_at;
    const char *m_end;
};

} // namespace

std::optional<PageHead> peekPageHead(QByteArrayView body) {
    TopLevel top(body);
    if (!top.consume('{')) return std::nullopt;
    std::optional<qint64> cursor, head;
    std::optional<bool> more;
    if (top.consume('}')) return std::nullopt;
    do {
        if (!top.consume('"')) return std::nullopt;
        const std::optional<QByteArrayView> key = top.plainString();
        if (!key || !top.consume(':')) return std::nullopt;
        // A value such as null or 1.5 leaves its optional empty and the scanner inside the member,
        // so no comma is found and the loop ends without an answer.
        if (*key == "cursor")
            cursor = top.integer();
        else if (*key == "head")
            head = top.integer();
        else if (*key == "more")
            more = top.boolean();
        else if (!top.skipValue())
            return std::nullopt;
        // Answers as soon as all three are held, so the rest of the body is neither scanned nor
        // checked. Until then a repeated key replaces its earlier value.
        if (cursor && head && more) return PageHead{*cursor, *more, *head};
    } while (top.consume(','));
    return std::nullopt;
}

std::optional<PageStartReader::Start> PageStartReader::read(QByteArrayView soFar) {
    // A member cut by the end of what arrived is read again from its start
    // next time, as long as it is this short.
    constexpr qsizetype waitedFor = 4096;
    // Resets every field, m_over included, so the same reader can serve the next body.
    if (soFar.isEmpty()) *this = {};
    if (m_over) return std::nullopt;
    // sliced() needs m_next to lie within `soFar`, which holds as long as the body only grows
    // between these calls.
    TopLevel top(soFar.sliced(m_next));
    const auto offset = [&] { return qsizetype(top.at() - soFar.data()); };
    // Whether the reading waits for more text rather than ending.
    const auto waits = [&] {
        // At the end of the text, offset() equals the size of `soFar`, so the difference is the
        // length of the unfinished member. With 100 bytes of it the next call retries from m_next;
        // with 4096 or more the reading is over, which bounds how often the same bytes are scanned
        // again. Text left at this point means something not plain, and ends the reading too.
        if (top.atEnd() && offset() - m_next < waitedFor) return true;
        m_over = true;
        return false;
    };
    if (!m_opened) {
        if (!top.consume('{')) {
            waits();
            return std::nullopt;
        }
        m_opened = true;
        m_next = offset();
    }
    for (;;) {
        if (!top.consume('"')) {
            waits();
            return std::nullopt;
        }
        const std::optional<QByteArrayView> key = top.plainString();
        if (!key || !top.consume(':')) {
            waits();
            return std::nullopt;
        }
        if (*key == "cursor" || *key == "head") {
            // If the text stops at `"cursor":12`, the 12 is not kept; when `34,` arrives, the
            // member is read again from its key and gives 1234.
            const std::optional<qint64> value = top.integer();
            // The digits go on unless something follows them.
            if (!value || top.atEnd()) {
                waits();
                return std::nullopt;
            }
            (*key == "cursor" ? m_cursor : m_head) = *value;
            if (m_cursor && m_head) {
                // The answer is given once: later calls return nothing until an empty `soFar`
                // starts over.
                m_over = true;
                return Start{*m_cursor, *m_head};
            }
        } else if (!top.skipValue() || top.atEnd()) {
            waits();
            return std::nullopt;
        }
        // Both branches above made sure that some text follows the value, so a missing comma here
        // is another character, such as the closing brace, and waits() ends the reading.
        if (!top.consume(',')) {
            waits();
            return std::nullopt;
        }
        // Moves on only after the comma, when the member is complete; a later call never returns
        // to it.
        m_next = offset();
    }
}

SyncCursor SyncCursor::decode(const json::Reader &r) {
    SyncCursor cursor;
    cursor.head = r.required<qint64>(QStringLiteral("head"));
    cursor.rootId = r.requiredId(QStringLiteral("rootId"));
    return cursor;
}

} // namespace nubo
