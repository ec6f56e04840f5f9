/*
 * Carries drive items through Qt's drag and drop in both directions. startItemDrag wraps the items
 * in an ItemDragData, whose retrieveData answers with item ids, one JSON object per line, or with
 * URLs of local copies made on demand. On the receiving side acceptsDrop answers while the drag
 * hovers; handleDrop reads the data into a DropContents at once and queues a move or an upload for
 * the model. The state of the copies is shared between the drag object and its coroutines, so a
 * copy that ends after the drag still has a place to write to.
 */
#include "app/browser/ItemDrag.h"

#include "app/model/AppModel.h"
#include "app/ui/ItemVisuals.h"
#include "platform/BuildConfig.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/Log.h"

#include <QDrag>
#include <QEventLoop>
#include <QPainter>
#include <QSet>
#include <QUrl>
#include <QWidget>

namespace nubo {

// ---- the reference and its wire form ----

ItemRef ItemRef::decode(const json::Reader &r) {
    return {r.requiredId(QStringLiteral("id"))};
}

void ItemRef::encode(json::Writer &w) const {
    w.add(QStringLiteral("id"), id);
}

QByteArray ItemRef::wireForm() const {
    return json::encode(*this);
}

// Turns the exception of a failed decode into an empty result, so that fromWireLines can skip one
// bad line and keep the rest.
std::optional<ItemRef> ItemRef::fromWireForm(const QByteArray &data) {
    try {
        return json::decode<ItemRef>(data);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QByteArray ItemRef::wireLines(const std::vector<ItemRef> &refs) {
    // A line break can separate references because JSON escapes those inside strings. Ids a and b
    // give {"id":"a"}, a line feed and {"id":"b"}; no references give an empty array.
    QByteArray out;
    for (const ItemRef &ref : refs) {
        if (!out.isEmpty()) out += '\n';
        out += ref.wireForm();
    }
    return out;
}

std::vector<ItemRef> ItemRef::fromWireLines(const QByteArray &data) {
    std::vector<ItemRef> refs;
    for (const QByteArray &line : data.split('\n')) {
        // Trimming also removes the carriage return of a CRLF ending. Empty data splits into one
        // empty piece, which is skipped, so it yields no references.
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty()) continue;
        if (std::optional<ItemRef> ref = fromWireForm(trimmed)) refs.push_back(std::move(*ref));
    }
    return refs;
}

QString itemDragType() {
    static const QString type = QStringLiteral("application/x-") + QString::fromUtf8(build::appId) + QStringLiteral(".item");
    return type;
}

QString uriListType() {
    return QStringLiteral("text/uri-list");
}

// ---- the dragged data ----

namespace {

// Negative means no override. The value is shared by all drags of the process.
double copyWaitOverride = -1;
constexpr double defaultCopyWait = 30;

} // namespace

// The local copies of one drag: started at the first request for the file
// list, shared with the copying tasks, which may outlive the drag.
struct ItemDragData::Copies {
    std::vector<std::optional<QString>> paths; // one per file item, once copied
    int pending = 0;
    QEventLoop *loop = nullptr; // the request waiting for them, if any

    // Runs at the end of each copy, but wakes the waiting request only when the last one is done.
    void settle() {
        if (loop && pending == 0) loop->quit();
    }

    // Takes its arguments by value because the coroutine may run on after the drag object is gone.
    // Slot `index` belongs to one file, so the list keeps the items' order whichever copy ends
    // first.
    static QCoro::Task<void> copy(std::shared_ptr<Copies> self, QPointer<AppModel> model, DriveItem item,
                                  std::size_t index) {
        try {
            if (model) {
                QString path = co_await model->localCopy(item, true);
                self->paths[index] = std::move(path);
            }
        } catch (const std::exception &error) {
            qCInfo(lcApp, "dragged file not copied: %s", error.what());
        }
        // Reached after a success, a failure or a missing model alike; a failed copy leaves its
        // slot empty but must still be counted off, or the request would wait out its full time.
        --self->pending;
        self->settle();
    }

    static QCoro::Task<void> expire(std::shared_ptr<Copies> self, QEventLoop *loop, double seconds,
                                    CancellationToken token) {
        try {
            co_await nubo::sleep(seconds, token);
        } catch (const CancelledError &) {
            co_return;
        }
        // The loop lives on the stack of localFileList, so it is touched only while the shared
        // state still names it.
        if (self->loop == loop) loop->quit();
    }
};

ItemDragData::ItemDragData(AppModel *model, std::vector<DriveItem> items)
    : m_model(model)
    , m_items(std::move(items)) {}

ItemDragData::~ItemDragData() = default;

double ItemDragData::copyWaitSeconds() {
    return copyWaitOverride >= 0 ? copyWaitOverride : defaultCopyWait;
}

void ItemDragData::setCopyWaitSeconds(double seconds) {
    copyWaitOverride = seconds;
}

std::vector<DriveItem> ItemDragData::fileItems() const {
    std::vector<DriveItem> files;
    for (const DriveItem &item : m_items)
        if (!item.isFolder() && !item.isTrashed()) files.push_back(item);
    return files;
}

bool ItemDragData::hasFormat(const QString &mimeType) const {
    return formats().contains(mimeType);
}

// Offers the URL list without starting a copy; retrieveData applies the same fileItems() test. A
// folder, a live file and a trashed file give three references but one URL.
QStringList ItemDragData::formats() const {
    QStringList types{itemDragType()};
    if (!fileItems().empty()) types.append(uriListType());
    return types;
}

QVariant ItemDragData::retrieveData(const QString &mimeType, QMetaType type) const {
    if (mimeType == itemDragType()) {
        std::vector<ItemRef> refs;
        for (const DriveItem &item : m_items)
            refs.push_back({item.id});
        return ItemRef::wireLines(refs);
    }
    if (mimeType != uriListType() || fileItems().empty()) return {};
    const QVariant urls = localFileList();
    // QMimeData::urls() asks for a list and gets the variant as it is; data() asks for bytes and
    // gets the text form, one encoded URL per CRLF-ended line.
    if (!urls.isValid() || type.id() != QMetaType::QByteArray) return urls;
    QByteArray text;
    for (const QVariant &url : urls.toList())
        text += url.toUrl().toEncoded() + "\r\n";
    return text;
}

// The first call starts every copy; later calls reuse the same state, so a failed copy is not
// tried again, while one that ended after an earlier timeout is now listed.
QVariant ItemDragData::localFileList() const {
    const std::vector<DriveItem> files = fileItems();
    if (!m_copies) {
        auto copies = std::make_shared<Copies>();
        copies->paths.resize(files.size());
        // Set to the full number before any copy starts, since a copy may end before the next one
        // is launched.
        copies->pending = int(files.size());
        m_copies = copies;
        for (std::size_t i = 0; i < files.size(); ++i)
            Copies::copy(copies, m_model, files[i], i);
    }
    // A reference of its own keeps the state alive while the nested event loop runs.
    const std::shared_ptr<Copies> copies = *m_copies;
    if (copies->pending > 0) {
        // Qt asks synchronously: wait here, on the kit's clock, for a bounded time.
        QEventLoop loop;
        CancellationToken token;
        copies->loop = &loop;
        Copies::expire(copies, &loop, copyWaitSeconds(), token);
        if (copies->pending > 0) loop.exec(QEventLoop::ExcludeUserInputEvents);
        // Cleared before `loop` leaves scope, or a late copy would call quit() on a destroyed
        // object. Cancelling the token then ends the timer task.
        copies->loop = nullptr;
        token.cancel();
    }
    QVariantList urls;
    for (const std::optional<QString> &path : copies->paths)
        if (path) urls.append(QUrl::fromLocalFile(*path));
    if (urls.isEmpty()) return {};
    return urls;
}

Qt::DropAction startItemDrag(QWidget *source, AppModel *model, std::vector<DriveItem> items) {
    if (items.empty()) return Qt::IgnoreAction;
    // Copied before the vector is moved into the mime data, as the icon is painted from it
    // afterwards.
    const DriveItem first = items.front();
    auto *drag = new QDrag(source);
    drag->setMimeData(new ItemDragData(model, std::move(items)));
    const qreal ratio = source ? source->devicePixelRatioF() : 1;
    // Sized in device pixels: at a ratio of 2 the pixmap is 64 by 64 and still drawn in 32 by 32
    // coordinates.
    QPixmap pixmap(QSize(32, 32) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        contentTypeIcon(first).paint(&painter, QRect(0, 0, 32, 32));
    }
    drag->setPixmap(pixmap);
    drag->setHotSpot(QPoint(16, 16));
    return drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

// ---- drops ----

DropContents DropContents::read(const QMimeData *data, bool fromThisProcess) {
    DropContents contents;
    if (!data) return contents;
    // Returns before looking at the URLs, because asking ItemDragData for them would start the
    // local copies. hasReferences stays true even when no line decodes.
    if (fromThisProcess && data->hasFormat(itemDragType())) {
        contents.hasReferences = true;
        contents.refs = ItemRef::fromWireLines(data->data(itemDragType()));
        return contents;
    }
    if (!data->hasUrls()) return contents;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) contents.files.append(path);
    }
    return contents;
}

bool acceptsDrop(const QMimeData *data, bool fromThisProcess) {
    if (!data) return false;
    // Tested first for the same reason as in DropContents::read: hovering over the application's
    // own widgets must not trigger copying.
    if (fromThisProcess && data->hasFormat(itemDragType())) return true;
    if (!data->hasUrls()) return false;
    // Reading the URLs of a foreign drag asks its owner for them; only the
    // scheme matters here.
    for (const QUrl &url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return true;
    return false;
}

namespace {

QCoro::Task<void> uploadDropped(QPointer<AppModel> model, QStringList paths, QString folderID) {
    if (!model) co_return;
    co_await model->upload(std::move(paths), std::move(folderID));
}

} // namespace

bool handleDrop(const QMimeData *data, const QString &folderID, AppModel *model, bool fromThisProcess) {
    if (!data || !model || folderID.isEmpty()) return false;
    DropContents contents = DropContents::read(data, fromThisProcess);
    if (!contents.usable()) return false;
    // The queued calls run after the drop has returned, so they hold a guarded pointer and their
    // own copies of the ids or paths, not the mime data.
    const QPointer<AppModel> target(model);
    if (contents.hasReferences) {
        if (!contents.refs.empty())
            QMetaObject::invokeMethod(
                model,
                [target, refs = std::move(contents.refs), folderID] {
                    if (target) moveReferences(*target, refs, folderID);
                },
                Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            model, [target, files = std::move(contents.files), folderID] { uploadDropped(target, files, folderID); },
            Qt::QueuedConnection);
    }
    return true;
}

void moveReferences(AppModel &model, const std::vector<ItemRef> &refs, const QString &folderID,
                    bool keepThoseInside) {
    std::vector<DriveItem> items;
    QSet<QString> seen;
    for (const ItemRef &ref : refs) {
        // For a drop on folder F, the references A, A, F and B, with B already in F, leave only A
        // to move, unless keepThoseInside also lets B through.
        if (ref.id == folderID || seen.contains(ref.id)) continue;
        seen.insert(ref.id);
        std::optional<DriveItem> item = model.item(ref.id);
        if (!item) continue;
        if (!keepThoseInside && item->parentID == folderID) continue;
        items.push_back(std::move(*item));
    }
    if (!items.empty()) model.move(items, folderID);
}

} // namespace nubo
