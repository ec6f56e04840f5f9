#pragma once

#include "core/model/DriveItem.h"

#include <QByteArrayView>

#include <optional>
#include <tuple>
#include <vector>

namespace nubo {

// One page of the server's change feed.
struct ChangePage {
    // One removal inside a page.
    struct Deleted {
        QString id;
        ItemKind type = ItemKind::file;
        qint64 rev = 0;

        // Every field in declared order; equality (texts under canonical
        // equivalence) and hashing go through them.
        auto fields() const { return std::tie(id, type, rev); }
        bool operator==(const Deleted &other) const;

        static constexpr const char *typeName = "Deleted";
        static Deleted decode(const json::Reader &r);
        static Deleted read(json::PullReader &reader); // as DriveItem::read
    };

    std::vector<DriveItem> items;
    std::vector<Deleted> deleted;
    qint64 cursor = 0; // the position this page brings the client to
    bool more = false; // changes after `cursor` remain
    qint64 head = 0;   // the server's newest position
    QString rootId;

    static constexpr const char *typeName = "ChangePage";
    static ChangePage decode(const json::Reader &r);
    // decode's value read straight from the page's text, or nothing when it
    // leaves it to decode (json::decode then decodes the text).
    static std::optional<ChangePage> decodeText(QByteArrayView body, json::DateProfile profile);
};

size_t qHash(const ChangePage::Deleted &deleted, size_t seed = 0);

// Where a page's body says the feed stands, read without decoding the page:
// enough to ask for the page after it while this one is decoded. Absent when
// the body is not a JSON object whose top level spells "cursor", "more" and
// "head" plainly (integers, a boolean; keys without escapes). Only a hint:
// ChangePage::decode alone says what the page holds.
struct PageHead {
    qint64 cursor = 0;
    bool more = false;
    qint64 head = 0;
};
std::optional<PageHead> peekPageHead(QByteArrayView body);

// Where the feed stands by the top-level "cursor" and "head" of a page's body
// while that body still arrives: enough to ask for the page after it before
// this one is whole. Each call gets the body so far and answers once both are
// read, followed by more of the text. The members before them are read at most
// once each; a member that spans more than a few KiB of what has arrived ends
// the reading, as does anything not plain (as peekPageHead). Only a hint.
class PageStartReader {
public:
    struct Start {
        qint64 cursor = 0;
        qint64 head = 0;
        bool operator==(const Start &) const = default;
    };
    // `soFar` begins as every earlier call's did; empty starts over.
    std::optional<Start> read(QByteArrayView soFar);

private:
    qsizetype m_next = 0; // where the first member not yet read begins
    bool m_opened = false;
    bool m_over = false;
    std::optional<qint64> m_cursor;
    std::optional<qint64> m_head;
};

// The change feed's newest position and the root folder.
struct SyncCursor {
    qint64 head = 0;
    QString rootId;

    static constexpr const char *typeName = "SyncCursor";
    static SyncCursor decode(const json::Reader &r);
};

} // namespace nubo
