/*
 * Parses a folder listing piece by piece and hands out each child as soon as its text is complete.
 * feed() alternates between two modes: step() follows the outer punctuation one byte at a time,
 * and capture() collects the raw text of one value. A finished value goes to captured(), which
 * decodes it as a child for the callback or passes it to member() for the listing itself. All
 * progress lives in members, so a piece may end anywhere, even inside an escape. finish() comes
 * after the last feed() and checks that nothing is lacking.
 */
#include "core/model/ListingReader.h"

#include "platform/JsonCodecs.h"
#include "platform/JsonPull.h"

namespace nubo {

namespace {

// Named as the record in the errors raised here, so they read as failures of the listing, not of
// this reader.
const QString readerRecord = QStringLiteral("FolderListing");

bool isListingBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// One value's text as the document path reads it, whatever its kind.
QJsonValue documentValue(QByteArrayView text, const QString &path) {
    try {
        // The brackets turn a lone value into a document, so that 12 is parsed as [12] and taken
        // out again. The text must hold a single value, since at(0) would drop a second one.
        const QJsonValue array = json::detail::parse('[' + text.toByteArray() + ']', readerRecord);
        return array.toArray().at(0);
    } catch (const json::DecodingError &error) {
        throw json::DecodingError(readerRecord, path, error.reason());
    }
}

// A value read straight from its text where the pull reader is sure of it,
// else through the document path, which gives the same value or the failure.
template <class T, class Read>
T decoded(QByteArrayView text, const QString &path, json::DateProfile profile, Read read) {
    // Declined isn't a failure, only a refusal to judge, so it is swallowed and the slower path
    // below decides.
    try {
        json::PullReader reader(text);
        return read(reader);
    } catch (const json::PullReader::Declined &) {
    }
    const QJsonValue value = documentValue(text, path);
    try {
        return json::decodeValue<T>(value, profile);
    } catch (const json::DecodingError &error) {
        // decodeValue sees the value alone and can't know where it stood, so its failure is
        // wrapped again with the path inside the listing.
        throw json::DecodingError(readerRecord, path, error.message());
    }
}

} // namespace

// onChild must hold a callable: it is invoked without a test, and an empty std::function throws
// std::bad_function_call at the first child.
FolderListingReader::FolderListingReader(json::DateProfile profile, OnChild onChild)
    : m_profile(profile)
    , m_onChild(std::move(onChild)) {}

void FolderListingReader::refuse(const QString &reason) const {
    throw json::DecodingError(readerRecord, QString(), reason);
}

// Both helpers return the next unread byte. capture() may return the byte it was given, when a
// scalar ends right at the start of a piece, but it has then left capture mode, so step() takes
// that byte and the loop still advances.
void FolderListingReader::feed(QByteArrayView bytes) {
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    while (at < end)
        at = m_capture != Capture::none ? capture(at, end) : step(at);
}

// One byte outside of any value being read (or the start of one).
const char *FolderListingReader::step(const char *at) {
    const char c = *at;
    // Keys are handled before blanks are skipped, because a blank inside a key is part of it.
    if (m_state == State::key) {
        if (m_keyEscape) {
            m_keyEscape = false;
        } else if (c == '\\') {
            // Two flags with different lifetimes: m_keyEscape covers only the next byte, so that
            // \" doesn't end the key, while m_keyEscaped remembers that the whole key needs
            // unescaping.
            m_keyEscape = m_keyEscaped = true;
        } else if (c == '"') {
            if (m_keyEscaped) {
                m_member = documentValue('"' + m_key + '"', QString()).toString();
            } else {
                const QByteArrayView raw(m_key);
                // fromUtf8 would quietly put replacement characters in place of bad bytes, so such
                // a key is left to the document parser's verdict.
                if (raw.isValidUtf8())
                    m_member = QString::fromUtf8(raw);
                else
                    m_member = documentValue('"' + m_key + '"', QString()).toString();
            }
            m_key.clear();
            m_state = State::colon;
            return at + 1;
        }
        m_key.append(c);
        return at + 1;
    }
    if (isListingBlank(c)) return at + 1;
    switch (m_state) {
    case State::begin:
        if (c != '{') refuse(QStringLiteral("not an object"));
        m_state = State::firstKey;
        return at + 1;
    // The closing brace is accepted only before the first key. After a comma the state is nextKey,
    // so {"a":1,} is refused.
    case State::firstKey:
        if (c == '}') {
            m_state = State::end;
            return at + 1;
        }
        [[fallthrough]];
    case State::nextKey:
        if (c != '"') refuse(QStringLiteral("a key is expected"));
        m_keyEscaped = m_keyEscape = false;
        m_state = State::key;
        return at + 1;
    case State::colon:
        if (c != ':') refuse(QStringLiteral("a colon is expected"));
        m_state = State::value;
        return at + 1;
    case State::value:
        // These two arrays are never captured whole. Only the opening bracket is consumed here,
        // and each element is then captured by itself, which lets children out early.
        if (m_member == QLatin1String("folders") || m_member == QLatin1String("files")) {
            const bool files = m_member == QLatin1String("files");
            bool &seen = files ? m_files : m_folders;
            if (seen) refuse(m_member + QStringLiteral(" given twice"));
            if (c != '[') refuse(m_member + QStringLiteral(" is not an array"));
            seen = true;
            m_part = files ? Part::files : Part::folders;
            m_index = 0;
            m_state = State::firstElement;
            return at + 1;
        }
        // The state stays at value until the text is complete, as captured() looks at it. A stray
        // byte such as } is captured as a scalar too and left for the decoding to judge.
        startCapture(c);
        return at + 1;
    case State::firstElement:
        if (c == ']') {
            m_state = State::afterMember;
            return at + 1;
        }
        [[fallthrough]];
    case State::element:
        // An empty array was dealt with above, so a bracket here follows a comma, as in [x,], and
        // a comma has no child before it.
        if (c == ']' || c == ',') refuse(QStringLiteral("a child is expected"));
        startCapture(c);
        return at + 1;
    case State::afterElement:
        if (c == ',') {
            m_state = State::element;
        } else if (c == ']') {
            m_state = State::afterMember;
        } else {
            refuse(QStringLiteral("a comma or the end of the children is expected"));
        }
        return at + 1;
    case State::afterMember:
        if (c == ',') {
            m_state = State::nextKey;
        } else if (c == '}') {
            m_state = State::end;
        } else {
            refuse(QStringLiteral("a comma or the end of the listing is expected"));
        }
        return at + 1;
    case State::end:
        // refuse() never returns, so control can't run on into the next case.
        refuse(QStringLiteral("garbage at the end of the document"));
    case State::key:
        break;
    }
    return at + 1;
}

void FolderListingReader::startCapture(char first) {
    m_buffer.clear();
    m_buffer.append(first);
    m_depth = 0;
    m_inString = false;
    m_escape = false;
    // The first byte is already consumed, so its effect is set up here: an opening bracket counts
    // as depth 1, and an opening quote puts the capture inside a string.
    if (first == '{' || first == '[') {
        m_capture = Capture::container;
        m_depth = 1;
    } else if (first == '"') {
        m_capture = Capture::string;
        m_inString = true;
    } else {
        m_capture = Capture::scalar;
    }
}

// Bytes of the value being read, up to its end when it is in this piece.
const char *FolderListingReader::capture(const char *at, const char *end) {
    const char *const from = at;
    bool done = false;
    if (m_capture == Capture::scalar) {
        for (; at < end; ++at) {
            const char c = *at;
            // The delimiter isn't consumed, because it belongs to the listing and step() must
            // still see it. A scalar has no end mark of its own, so one cut after "1" simply goes
            // on with the next piece.
            if (c == ',' || c == '}' || c == ']' || isListingBlank(c)) {
                done = true;
                break;
            }
        }
    } else {
        // Unlike the scalar loop, this one steps past the closing byte before it stops, so that
        // byte lands in the buffer. Brackets within strings don't count, so {"name":"a}b"} ends at
        // its last brace.
        for (; at < end && !done; ++at) {
            const char c = *at;
            if (m_inString) {
                if (m_escape)
                    m_escape = false;
                else if (c == '\\')
                    m_escape = true;
                else if (c == '"') {
                    m_inString = false;
                    // The closing quote ends the value only for a bare string; within a container
                    // the depth is at least 1.
                    done = m_depth == 0;
                }
            } else if (c == '"') {
                m_inString = true;
            } else if (c == '{' || c == '[') {
                ++m_depth;
            } else if (c == '}' || c == ']') {
                // Both bracket types share one counter: {"a":[1]} goes 1, 2, 1, 0. A mismatched
                // pair is left to the decoding.
                done = --m_depth == 0;
            }
        }
    }
    m_buffer.append(from, at - from);
    if (done) {
        m_capture = Capture::none;
        captured(m_buffer);
        // Cleared only after captured() returns, since the text passed to it is a view into this
        // buffer.
        m_buffer.clear();
    }
    return at;
}

void FolderListingReader::captured(QByteArrayView text) {
    if (m_state == State::value) {
        member(text);
        m_state = State::afterMember;
        return;
    }
    const bool files = m_part == Part::files;
    const QString path =
        json::detail::elementPath(files ? QStringLiteral("files") : QStringLiteral("folders"), m_index);
    DriveItem item = decoded<DriveItem>(
        text, path, m_profile, [&](json::PullReader &reader) { return DriveItem::read(reader, m_profile); });
    // Index and state move on before the callback runs, so the reader already stands past the
    // child. The path above needed the old index.
    ++m_index;
    m_state = State::afterElement;
    m_onChild(m_part, std::move(item));
}

void FolderListingReader::member(QByteArrayView text) {
    if (m_member == QLatin1String("folder")) {
        if (m_folder) refuse(QStringLiteral("folder given twice"));
        m_folder = true;
        m_listing.folder = decoded<DriveItem>(text, m_member, m_profile, [&](json::PullReader &reader) {
            return DriveItem::read(reader, m_profile);
        });
    } else if (m_member == QLatin1String("breadcrumbs")) {
        if (m_breadcrumbs) refuse(QStringLiteral("breadcrumbs given twice"));
        // readArray wants a flag of its own, but the fallback in decoded() never touches it.
        // m_breadcrumbs is therefore set separately once either route has succeeded.
        bool seen = false;
        m_listing.breadcrumbs =
            decoded<std::vector<Crumb>>(text, m_member, m_profile, [&](json::PullReader &reader) {
                return reader.readArray(seen, [&] { return Crumb::read(reader); });
            });
        m_breadcrumbs = true;
    } else {
        // Any other member is only checked.
        try {
            json::PullReader reader(text);
            reader.skip();
        } catch (const json::PullReader::Declined &) {
            // Called for its exception alone; the value is dropped. No flag tracks these members,
            // so they may repeat.
            documentValue(text, m_member);
        }
    }
}

FolderListing FolderListingReader::finish() {
    // Tested first: the flags for folders and files are set at the opening bracket, so only the
    // end state shows that the arrays were closed.
    if (m_state != State::end) refuse(QStringLiteral("the listing is cut short"));
    if (!m_folder)
        throw json::DecodingError(readerRecord, QStringLiteral("folder"), QStringLiteral("missing"));
    if (!m_breadcrumbs)
        throw json::DecodingError(readerRecord, QStringLiteral("breadcrumbs"), QStringLiteral("missing"));
    if (!m_folders)
        throw json::DecodingError(readerRecord, QStringLiteral("folders"), QStringLiteral("missing"));
    if (!m_files) throw json::DecodingError(readerRecord, QStringLiteral("files"), QStringLiteral("missing"));
    // Moves the listing out, so call this once. Its folders and files are empty, and children() on
    // it gives nothing.
    return std::move(m_listing);
}

} // namespace nubo
