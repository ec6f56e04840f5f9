/*
 * Maps optional features between enum values and their wire names, and reads and writes the
 * server's description of itself. One table serves both directions of the mapping as well as the
 * listing, while the record itself stores features as text.
 */
#include "nextapi/ServerMeta.h"

#include <algorithm>

namespace nubo {

namespace {
// A new Feature needs a row here, or allFeatures() leaves it out. The texts are wire names and may
// differ from the enumerators, as "content-search" does for contentSearch.
constexpr json::EnumName<ServerMeta::Feature> featureNames[] = {
    {ServerMeta::Feature::events, "events"},
    {ServerMeta::Feature::contentSearch, "content-search"},
    {ServerMeta::Feature::ocr, "ocr"},
    {ServerMeta::Feature::semantic, "semantic"},
    {ServerMeta::Feature::ai, "ai"},
    {ServerMeta::Feature::collab, "collab"},
    {ServerMeta::Feature::collections, "collections"},
    {ServerMeta::Feature::activity, "activity"},
    {ServerMeta::Feature::storage, "storage"},
    {ServerMeta::Feature::similarImages, "similar-images"},
    {ServerMeta::Feature::uploadHistory, "upload-history"},
};
} // namespace

ServerMeta ServerMeta::v1() {
    return ServerMeta{1, QStringLiteral("1"), {}};
}

std::optional<ServerMeta::Feature> ServerMeta::feature(const QString &rawValue) {
    return json::enumFromText(rawValue, featureNames);
}

QString ServerMeta::rawValue(Feature feature) {
    return json::enumText(feature, featureNames);
}

std::vector<ServerMeta::Feature> ServerMeta::allFeatures() {
    std::vector<Feature> all;
    for (const auto &name : featureNames)
        all.push_back(name.value);
    return all;
}

bool ServerMeta::has(Feature feature) const {
    // The list holds raw names, so the feature is turned into text first: contentSearch is looked
    // up as "content-search".
    return std::find(features.begin(), features.end(), rawValue(feature)) != features.end();
}

ServerMeta ServerMeta::decode(const json::Reader &reader) {
    // The values are positional and must follow the member order api, version, features.
    return ServerMeta{reader.required<qint64>(QStringLiteral("api")),
                      reader.required<QString>(QStringLiteral("version")),
                      reader.required<std::vector<QString>>(QStringLiteral("features"))};
}

void ServerMeta::encode(json::Writer &writer) const {
    writer.add(QStringLiteral("api"), api)
        .add(QStringLiteral("version"), version)
        .add(QStringLiteral("features"), features);
}

} // namespace nubo
