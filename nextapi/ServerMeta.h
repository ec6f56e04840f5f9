#pragma once

#include "platform/Json.h"

#include <QString>

#include <optional>
#include <vector>

namespace nubo {

// What a server of the second family says about itself at "/meta".
struct ServerMeta {
    // The optional features a server may switch on.
    enum class Feature {
        events,
        contentSearch,
        ocr,
        semantic,
        ai,
        collab,
        collections,
        activity,
        storage,
        similarImages,
        uploadHistory,
    };

    qint64 api = 1;                // version of the family the server speaks
    QString version;               // the server's own version text
    std::vector<QString> features; // switched-on features; unknown names are kept

    // A server that predates "/meta": API 1, version "1", no features.
    static ServerMeta v1();

    // The feature named exactly `rawValue`, if any.
    static std::optional<Feature> feature(const QString &rawValue);
    static QString rawValue(Feature feature);
    static std::vector<Feature> allFeatures();

    bool has(Feature feature) const;

    static constexpr const char *typeName = "ServerMeta";
    static ServerMeta decode(const json::Reader &reader);
    void encode(json::Writer &writer) const;
    bool operator==(const ServerMeta &) const = default;
};

} // namespace nubo
