/*
 * Fetches the administration status as a raw JSON object and then picks the known parts out one by
 * one, so a part that does not fit leaves the others intact. Plain strings are read directly,
 * structured parts through part().
 */
#include "nextapi/NextAdmin.h"

namespace nubo {

namespace {

// The part under `key` written back to JSON text and read as T; nothing when the key is
// missing or the part does not fit.
template <class T> std::optional<T> part(const NextJSON::Object &raw, const QString &key) {
    const auto it = raw.constFind(key);
    if (it == raw.constEnd()) return std::nullopt;
    try {
        return json::decode<T>(json::encode(*it));
    } catch (const json::DecodingError &) {
        return std::nullopt;
    } catch (const json::EncodingError &) {
        return std::nullopt;
    }
}

} // namespace

AdminSystem AdminSystem::fromRaw(NextJSON::Object raw) {
    AdminSystem system;
    const NextJSON none;
    const auto value = [&](const char *key) { return raw.value(QString::fromLatin1(key), none); };

    system.version = value("version").string();
    if (const auto features = value("features").array()) {
        // Entries that are not strings are skipped one at a time: ["a", 5, "b"] gives "a" and "b".
        for (const NextJSON &feature : *features) {
            if (const auto text = feature.string()) system.features.append(*text);
        }
    }
    system.worker = part<Worker>(raw, QStringLiteral("worker"));
    // Read as a whole, unlike the features: one job without "count" leaves the entire list empty.
    system.jobs = part<std::vector<Job>>(raw, QStringLiteral("jobs")).value_or(std::vector<Job>{});
    system.previewFailures = part<std::vector<PreviewFailure>>(raw, QStringLiteral("previewFailures"))
                                 .value_or(std::vector<PreviewFailure>{});
    // Must come last, because value() and part() read from `raw` up to here.
    system.raw = std::move(raw);
    return system;
}

} // namespace nubo

namespace nubo::next {

QCoro::Task<AdminSystem> adminSystem(NextClient client, Token token) {
    const NextQuery noQuery;
    co_return AdminSystem::fromRaw(
        co_await client.get<NextJSON::Object>("/admin/system", noQuery, true, std::move(token)));
}

} // namespace nubo::next
