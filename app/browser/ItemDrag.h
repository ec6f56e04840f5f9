#pragma once

#include "core/model/DriveItem.h"

#include <QByteArray>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QDrag;
class QWidget;

namespace nubo {

class AppModel;

namespace json {
class Reader;
class Writer;
} // namespace json

// The reference to a drive item that a drag carries inside the application.
// Its wire form is the compact JSON object {"id":"…"}; decoding needs the
// member "id" as a string (without U+0000) and ignores any other member.
struct ItemRef {
    QString id;

    static constexpr const char *typeName = "ItemRef";
    static ItemRef decode(const json::Reader &r);
    void encode(json::Writer &w) const;
    bool operator==(const ItemRef &) const = default;

    // The wire form of one reference.
    QByteArray wireForm() const;
    // One reference from its wire form; none when it does not decode.
    static std::optional<ItemRef> fromWireForm(const QByteArray &data);

    // Several references, one wire form per line.
    static QByteArray wireLines(const std::vector<ItemRef> &refs);
    // The references of the lines that decode, in order; the others are skipped.
    static std::vector<ItemRef> fromWireLines(const QByteArray &data);
};

// The MIME type of the internal reference: "application/x-" followed by the
// application identifier and ".item".
QString itemDragType();
// The MIME type of dragged files for other programs.
QString uriListType();

// What a drag of drive items carries: the references of every item under
// itemDragType(), and, when at least one item is a file that is not in the
// trash, "text/uri-list" with local copies of those files. The local copies
// are asked of the model only when another program first asks for the list
// (a drop inside the application reads the references alone), and the call
// waits for them for copyWaitSeconds() at most, on the kit's clock: the
// files copied by then are listed, and no data at all when none was.
class ItemDragData : public QMimeData {
    Q_OBJECT
public:
    ItemDragData(AppModel *model, std::vector<DriveItem> items);
    ~ItemDragData() override;

    const std::vector<DriveItem> &items() const { return m_items; }
    // The items whose contents travel as files: live files.
    std::vector<DriveItem> fileItems() const;
    // Whether the local copies were asked for.
    bool copiesStarted() const { return m_copies.has_value(); }

    static double copyWaitSeconds();
    // For tests: another bound; a negative value restores the default.
    static void setCopyWaitSeconds(double seconds);

    bool hasFormat(const QString &mimeType) const override;
    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    struct Copies;
    QVariant localFileList() const;

    QPointer<AppModel> m_model;
    std::vector<DriveItem> m_items;
    mutable std::optional<std::shared_ptr<Copies>> m_copies;
};

// Starts a drag of `items` from `source`: a move inside the application, a
// copy for other programs. Returns what the drop did (Qt::IgnoreAction when
// nothing took it).
Qt::DropAction startItemDrag(QWidget *source, AppModel *model, std::vector<DriveItem> items);

// What a drop hands over, read at once (Qt lends the data only for the
// duration of the drop). References count only for a drop from this
// process; files are the local-file URLs (others are ignored).
struct DropContents {
    bool hasReferences = false;  // the internal type, from this process
    std::vector<ItemRef> refs;   // its lines that decode
    QStringList files;           // local paths, when no references count

    static DropContents read(const QMimeData *data, bool fromThisProcess);
    // A drop that the browser takes.
    bool usable() const { return hasReferences || !files.isEmpty(); }
};

// Whether a drop of `data` is one the browser takes (for highlighting).
// Widgets pass event->source() != nullptr as `fromThisProcess`.
bool acceptsDrop(const QMimeData *data, bool fromThisProcess);

// The one drop handler of the browser's list area, its folder tiles, the path
// bar's crumbs and the drop zone: references from this process are moved
// into `folderID`, local files from elsewhere uploaded into it. Answers at
// once: true when the drop holds references or at least one local file,
// false when there is nothing usable, no folder or no model. The move and the
// upload then run in queued calls on the model's thread, each on its own.
bool handleDrop(const QMimeData *data, const QString &folderID, AppModel *model, bool fromThisProcess);

// Moves the referenced items into `folderID` at once: ids the mirror does not
// know are skipped, the folder itself is left out, and so are items that
// already lie in it unless `keepThoseInside` (a drop on a folder row, which
// hands them to the move as they are). Nothing is called when no item is left.
void moveReferences(AppModel &model, const std::vector<ItemRef> &refs, const QString &folderID,
                    bool keepThoseInside = false);

} // namespace nubo
