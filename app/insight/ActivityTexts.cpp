/*
 * Turns journal events into what the activity views show: day groups, the two lines of a row and
 * the id of the item to reveal. The functions keep no state, and those that need the present
 * moment take it as `now`, so one call judges its events against a single instant.
 */
#include "app/insight/ActivityTexts.h"

#include "app/ui/Formatting.h"
#include "app/ui/SecondFamily.h"
#include "core/model/ShownText.h"

#include <QDateTime>

namespace nubo::activity {

std::vector<DayGroup> dayGroups(const std::vector<ActivityEvent> &events, Date now) {
    const QDate today = now.toQDateTime().toLocalTime().date();
    std::vector<DayGroup> groups;
    for (const ActivityEvent &event : events) {
        const QDate day = event.at.toQDateTime().toLocalTime().date();
        const QString label = day == today               ? QStringLiteral("Aujourd’hui")
                              : day == today.addDays(-1) ? QStringLiteral("Hier")
                                                         : formatCompleteDate(event.at);
        // Compares with the last group alone, which keeps the order of the events: two from today,
        // one from yesterday, then one from today give three groups of 2, 1 and 1.
        if (groups.empty() || groups.back().first != label) groups.push_back({label, {}});
        groups.back().second.push_back(event);
    }
    return groups;
}

QString mainLine(const ActivityEvent &event, bool showsTarget) {
    const QString sentence = activityPresentation(event).text;
    if (showsTarget && event.target && event.target->name)
        return quotedName(*event.target->name) + QStringLiteral(" — ") + sentence;
    return sentence;
}

QString detailLine(const ActivityEvent &event, bool compact, Date now) {
    QString text = actorLabel(event);
    if (event.viaGrant()) text += QStringLiteral(" · par le partage");
    text += QStringLiteral(" · ") +
            (compact ? formatRelativeDate(event.at, now) : formatAbbreviatedDateTime(event.at));
    return text;
}

std::optional<QString> revealID(const ActivityEvent &event) {
    if (event.target &&
        (event.target->type == QLatin1String("file") || event.target->type == QLatin1String("folder")))
        return event.target->id;
    if (!event.meta || event.meta->isEmpty()) return std::nullopt;
    // Files go before folders; a missing or empty list, or a first entry that is no string, falls
    // through to the next key.
    for (const char *key : {"fileIds", "folderIds"}) {
        const auto ids = event.meta->value(QString::fromLatin1(key)).array();
        if (ids && !ids->isEmpty())
            if (const auto first = ids->first().string()) return first;
    }
    return std::nullopt;
}

} // namespace nubo::activity
