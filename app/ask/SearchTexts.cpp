/*
 * Builds the French wording of the search results and the key that identifies a search. Each
 * function works from its arguments alone and keeps no state, so the same input gives the same
 * text, and an optional comes back empty where a row has nothing to show.
 */
#include "app/ask/SearchTexts.h"

namespace nubo {

namespace {

// French keeps the singular for 0 and 1, so the "s" starts at 2.
QString plural(qsizetype count) {
    return count >= 2 ? QStringLiteral("s") : QString();
}

} // namespace

QString searchKey(const QString &text, SearchScope scope, bool semantic) {
    return text + QStringLiteral("|") + rawValue(scope) + QStringLiteral("|") +
           (semantic ? QStringLiteral("true") : QStringLiteral("false"));
}

QString wordsSummary(const SearchResults &results) {
    const qsizetype found = qsizetype(results.folders.size() + results.files.size());
    // One folder and two files, one matched by "name" and one without a match, read "3 résultats ·
    // 1 dans le contenu".
    qsizetype inContent = 0;
    for (const NextFile &file : results.files)
        if (!file.match || file.match->where != u"name") ++inContent;
    QString text = QString::number(found) + QStringLiteral(" résultat") + plural(found);
    if (inContent != 0)
        text += QStringLiteral(" · ") + QString::number(inContent) + QStringLiteral(" dans le contenu");
    return text;
}

QString semanticSummary(const SemanticResults &results) {
    const qsizetype hits = qsizetype(results.hits.size());
    return QString::number(hits) + QStringLiteral(" passage") + plural(hits) + QStringLiteral(" proche") +
           plural(hits) + QStringLiteral(", du plus au moins proche");
}

QString noResultMessage(const QString &asked, bool semanticOffered) {
    return QStringLiteral("Ni un nom ni le contenu d’un document ne correspond à « ") + asked +
           QStringLiteral(" ». Essayez d’autres mots") +
           (semanticOffered ? QStringLiteral(", ou la recherche par le sens.") : QStringLiteral("."));
}

std::optional<QString> pageText(const std::optional<qint64> &page) {
    if (!page || *page < 0) return std::nullopt;
    return QStringLiteral("p. ") + QString::number(*page);
}

MatchLabel matchLabel(const NextFile &file) {
    if (!file.match) return {};
    MatchLabel label;
    label.page = pageText(file.match->page);
    // A `where` other than these two, "name" included, leaves the place empty but keeps the page.
    if (file.match->where == u"content")
        label.where = QStringLiteral("Dans le contenu");
    else if (file.match->where == u"both")
        label.where = QStringLiteral("Nom et contenu");
    return label;
}

} // namespace nubo
