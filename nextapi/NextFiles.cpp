/*
 * Derives a lower-cased extension from a file's name and cuts a search snippet into plain and
 * matched runs. Both read only the record's own fields and leave it unchanged.
 */
#include "nextapi/NextFiles.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

namespace nubo {

QString NextFile::fileExtension() const {
    // Only the part after the last dot counts: "a.tar.GZ" gives "gz".
    return QFileInfo(name).suffix().toLower();
}

// "a⟦b⟧c" gives "a" plain, "b" matched, "c" plain.
std::vector<SearchMatch::Run> SearchMatch::snippetRuns() const {
    std::vector<Run> runs;
    if (!snippet) return runs;
    const QString &text = *snippet;
    static const QString open(QChar(0x27E6));
    static const QString close(QChar(0x27E7));

    QString buffer;
    bool matched = false;
    const auto flush = [&] {
        if (buffer.isEmpty()) return;
        runs.push_back({buffer, matched});
        buffer.clear();
    };
    // A mark counts only as a character of its own: one that a combining mark follows is text.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = graphemes.toNextBoundary();
        if (end < 0) end = text.size();
        const QStringView character = QStringView(text).mid(start, end - start);
        if (character == open) {
            flush();
            matched = true;
        } else if (character == close) {
            flush();
            matched = false;
        } else {
            buffer += character;
        }
        start = end;
    }
    // Emits what follows the last mark; after an opening mark that is never closed, that text
    // counts as matched.
    flush();
    return runs;
}

} // namespace nubo
