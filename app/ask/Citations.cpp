/*
 * Turns the "[n]" markers of an answer into runs, and turns a clicked link back into the source it
 * names. Both directions use the same number parser and the same lookup, so text and links agree
 * on which source a number means.
 */
#include "app/ask/Citations.h"

#include <limits>

namespace nubo {

namespace {

const QString linkScheme = QStringLiteral("nbo-source");

// Returns the first match when numbers repeat, or null. The pointer refers into `sources` and
// lasts only as long as that vector is unchanged.
const AISource *sourceNumbered(const std::vector<AISource> &sources, qint64 number) {
    for (const AISource &source : sources)
        if (source.n == number) return &source;
    return nullptr;
}

// Extends the last run if it is plain, which keeps adjacent text in one run even when linkedText
// adds it in pieces.
void appendPlain(std::vector<CitedRun> &runs, QStringView text) {
    if (text.isEmpty()) return;
    if (!runs.empty() && !runs.back().source)
        runs.back().text += text;
    else
        runs.push_back({text.toString(), std::nullopt});
}

} // namespace

std::optional<qint64> parseCitationNumber(QStringView text) {
    qsizetype at = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        at = 1;
    }
    if (at == text.size()) return std::nullopt;
    // The magnitude, up to 2^63 for the most negative value.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 magnitude = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text.at(at).unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const quint64 digit = c - u'0';
        // Tests before multiplying, so the magnitude can't overflow. With the positive limit
        // ending in 5807, 922337203685477580 accepts a final 7 but rejects an 8, which only the
        // negative limit admits.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return qint64(magnitude);
    // 2^63 has no positive qint64, so the lowest value is returned directly instead of being
    // negated.
    if (magnitude == quint64(std::numeric_limits<qint64>::max()) + 1)
        return std::numeric_limits<qint64>::min();
    return -qint64(magnitude);
}

QString citationLink(qint64 number) {
    return linkScheme + QStringLiteral("://") + QString::number(number);
}

std::vector<CitedRun> linkedText(const QString &text, const std::vector<AISource> &sources) {
    std::vector<CitedRun> runs;
    QStringView rest(text);
    while (true) {
        const qsizetype open = rest.indexOf(u'[');
        if (open < 0) {
            appendPlain(runs, rest);
            break;
        }
        appendPlain(runs, rest.left(open));
        const qsizetype close = rest.indexOf(u']', open + 1);
        if (close < 0) {
            appendPlain(runs, rest.mid(open));
            break;
        }
        // In "[a [1]" the inside is "a [1", not a number, so the whole piece stays plain and the
        // inner marker is not looked at again.
        const QStringView inside = rest.mid(open + 1, close - open - 1);
        const std::optional<qint64> number = parseCitationNumber(inside);
        if (number && sourceNumbered(sources, *number))
            runs.push_back({QStringLiteral(" ") + QString::number(*number) + QStringLiteral(" "), number});
        else
            appendPlain(runs, rest.mid(open, close - open + 1));
        rest = rest.mid(close + 1);
    }
    return runs;
}

LinkOutcome openLink(const QString &url, const std::vector<AISource> &sources,
                     const std::function<void(const AISource &)> &open) {
    const qsizetype colon = url.indexOf(u':');
    if (colon <= 0 || QStringView(url).left(colon) != linkScheme) return LinkOutcome::system;
    const QStringView rest = QStringView(url).mid(colon + 1);
    if (!rest.startsWith(u"//")) return LinkOutcome::system;
    QStringView host = rest.mid(2);
    for (qsizetype at = 0; at < host.size(); ++at) {
        const QChar c = host.at(at);
        if (c == u'/' || c == u'?' || c == u'#') {
            host = host.left(at);
            break;
        }
    }
    const std::optional<qint64> number = parseCitationNumber(host);
    if (!number) return LinkOutcome::system;
    const AISource *source = sourceNumbered(sources, *number);
    if (!source) return LinkOutcome::system;
    if (open) open(*source);
    return LinkOutcome::handled;
}

} // namespace nubo
