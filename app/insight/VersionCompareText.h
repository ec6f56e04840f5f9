#pragma once

#include "app/insight/LineDiff.h"
#include "nextapi/NextVersions.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

// The texts of the comparison of two versions of a file, apart from its
// widgets: which kind of comparison a file gets, the statements shown instead
// of a comparison, the summary of a line difference and its rows' texts.
namespace nubo::versioncompare {

enum class Kind { text, image, pdf, other };

// The versions larger than this are not fetched for a comparison.
inline constexpr qint64 maxBytes = 40LL * 1024 * 1024;

// The comparison kind of a file by its extension (case does not matter).
Kind kindOf(const QString &extension);

// "Version 3 : 12 Ko, empreinte 0123456789ab…" for the old then the current
// version, on two lines.
QString fingerprints(const VersionInfo &old, const VersionInfo &current);

// The statement shown in place of a comparison that needs no download: the
// same content, a kind that does not compare, or versions too large; nothing
// when both versions must be fetched. Checked in this order; two empty
// fingerprints are not taken for the same content.
std::optional<QString> statementBeforeDownload(const VersionInfo &old, const VersionInfo &current,
                                               const QString &extension);

// Two fetched texts compared: the line difference, or the statement when
// either is not UTF-8 or has too many lines. Pure; runs off the GUI thread.
using TextOutcome = std::variant<std::vector<LineDiff::Line>, QString>;
TextOutcome compareTexts(const QByteArray &old, const QByteArray &current, const QString &fingerprints);

// "3 lignes ajoutées, 1 retirée", or "Aucune ligne ne diffère.".
QString summary(const std::vector<LineDiff::Line> &lines);

// The gutter sign of a row: "−" (U+2212), "+" or one space.
QString gutterSign(LineDiff::Kind kind);
// The text a row shows: the line, or one space for an empty line.
QString rowText(const LineDiff::Line &line);
// What assistive technologies read for a row.
QString rowAccessibleText(const LineDiff::Line &line);

} // namespace nubo::versioncompare
