#pragma once

// Citation markers in an answer: "[n]" names the source numbered n. Pure
// functions; the answer's view draws the runs (CitedText).

#include "nextapi/AIAsk.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace nubo {

// A decimal integer in its standard form: an optional "+" or "-", then ASCII
// digits and nothing else, within the signed 64-bit range.
std::optional<qint64> parseCitationNumber(QStringView text);

// The link of a citation: "nbo-source://" and the number in decimal.
QString citationLink(qint64 number);

// A piece of an answer: plain text, or a citation shown as " n " that links
// to the source numbered `source`.
struct CitedRun {
    QString text;
    std::optional<qint64> source;
    bool operator==(const CitedRun &) const = default;
};

// The answer as runs: each "[…]" whose inside is a number that one of
// `sources` carries becomes a citation; every other character stays as it
// is, brackets included. A marker runs from a "[" to the first "]" after it.
// Adjacent plain text is one run.
std::vector<CitedRun> linkedText(const QString &text, const std::vector<AISource> &sources);

// What became of a link: a citation of a received source was opened, or the
// link is the system's to open.
enum class LinkOutcome { handled, system };

// Opens a link as the answer's view does: a "nbo-source" link (the scheme
// exactly so) whose host is the number of one of `sources` calls `open` with
// the first such source; anything else goes to the system. `url` is the
// link's text as written, not parsed into a URL first.
LinkOutcome openLink(const QString &url, const std::vector<AISource> &sources,
                     const std::function<void(const AISource &)> &open);

} // namespace nubo
