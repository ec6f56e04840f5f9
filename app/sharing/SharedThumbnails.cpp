/*
 * Keeps one row per file id with its grant, load task and decoded picture. A paint calls request,
 * which answers from the row or starts a task running load; load stores the picture and emits
 * loaded, so that the next paint finds it. Rows leave through drop, which deletes the task too.
 * Since load can resume after its row, task or owner has gone, it holds guarded pointers and
 * checks them before writing.
 */
#include "app/sharing/SharedThumbnails.h"

#include "app/model/AppModel.h"
#include "app/model/ThumbnailStore.h"
#include "app/ui/ItemVisuals.h"
#include "app/ui/KeyedTask.h"
#include "core/model/DriveItem.h"
#include "nextapi/NextClient.h"
#include "nextapi/NextGrants.h"

namespace nubo {

SharedThumbnails::SharedThumbnails(AppModel *model, QObject *parent)
    : QObject(parent)
    , m_model(model) {}

SharedThumbnails::~SharedThumbnails() = default;

std::optional<QImage> SharedThumbnails::request(const QString &grant, const NextFile &file) {
    const auto known = m_rows.constFind(file.id);
    // A known row answers even while its image is empty, so repeated paints neither start a second
    // load nor retry a failed one until the row is dropped.
    if (known != m_rows.constEnd() && known->grant == grant) return known->image;
    drop(file.id);
    Row &row = m_rows[file.id];
    row.grant = grant;
    if (!file.thumb || !m_model || !m_model->next()) return std::nullopt;
    // The task must be in the row before restart, because load accepts a picture only if the row
    // still holds that same task.
    row.task = new KeyedTask(m_model, this);
    const QPointer<SharedThumbnails> self(this);
    const QPointer<KeyedTask> task(row.task);
    const QString id = file.id;
    row.task->restart(id, [self, task, id, grant](CancellationToken token, quint64 generation) {
        return load(self, task, id, grant, std::move(token), generation);
    });
    return std::nullopt;
}

QCoro::Task<void> SharedThumbnails::load(QPointer<SharedThumbnails> self, QPointer<KeyedTask> task,
                                         QString fileId, QString grant, CancellationToken token,
                                         quint64 generation) {
    // This shared pointer keeps the client alive across both awaits.
    const std::shared_ptr<NextClient> client = self && self->m_model ? self->m_model->next() : nullptr;
    if (!client) co_return;
    std::optional<QImage> image;
    try {
        NextRequest request =
            co_await next::sharedPreviewRequest(*client, grant, fileId, QStringLiteral("thumb"));
        const NextResponse response = co_await client->data(std::move(request), token);
        image = ThumbnailStore::decodeImage(response.body);
    } catch (const std::exception &) {
        co_return; // silent: the row keeps what it shows
    }
    if (!self || !task || !task->isCurrent(generation)) co_return;
    // Looked up again after the awaits, since the hash may have changed and an earlier iterator or
    // reference could dangle.
    const auto row = self->m_rows.find(fileId);
    if (row == self->m_rows.end() || row->task != task) co_return;
    row->image = std::move(image);
    Q_EMIT self->loaded(fileId);
}

void SharedThumbnails::keepOnly(const QSet<QString> &fileIds) {
    // A copy of the keys, because drop erases from m_rows during the loop.
    const QList<QString> shown = m_rows.keys();
    for (const QString &id : shown)
        if (!fileIds.contains(id)) drop(id);
}

void SharedThumbnails::clear() {
    keepOnly({});
}

QSet<QString> SharedThumbnails::loading() const {
    QSet<QString> out;
    for (auto row = m_rows.constBegin(); row != m_rows.constEnd(); ++row)
        if (row->task && row->task->isRunning()) out.insert(row.key());
    return out;
}

QIcon SharedThumbnails::typeIcon(const NextFile &file) {
    DriveItem item;
    item.id = file.id;
    item.name = file.name;
    item.kind = ItemKind::file;
    return contentTypeIcon(item);
}

void SharedThumbnails::drop(const QString &fileId) {
    const auto row = m_rows.find(fileId);
    if (row == m_rows.end()) return;
    delete row->task; // cancels its load
    m_rows.erase(row);
}

} // namespace nubo
