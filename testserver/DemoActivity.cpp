/*
 * Plays a second device on a timer: a task sleeps for one period, then makes one change inside
 * `m_core.apply`, and copies the result to the second family once that call has returned.
 * Separately, a hook on the core answers a client's new version of the notes with one of the
 * device's own, on a server thread. Both paths share `m_ownVersions`, which is touched only while
 * the drive's state is held. The hook is set in the constructor and cleared first in the
 * destructor, so it works even when the task was not started.
 */
#include "testserver/DemoActivity.h"

#include "testserver/CoreState.h"
#include "testserver/DemoDrive.h"

#include "platform/Clock.h"

namespace nubo::testserver {

namespace {

using State = CoreRoutes::State;

// The live item of the dev account with that id, or nullptr.
const QJsonObject *live(State &state, const QString &id) {
    // A trashed item stays in the store with a `trashedAt` date, so finding the id is not enough.
    // The pointer refers to the stored item: callers copy it before they change anything.
    const QJsonObject *item = state.item(state.server.devAccountId(), id);
    return item && !item->contains("trashedAt") ? item : nullptr;
}

QByteArray currentBytes(State &state, const QString &fileId) {
    const BlobRef content = state.currentContent(fileId);
    return content ? content->readAll() : QByteArray();
}

} // namespace

DemoActivity::DemoActivity(CoreRoutes &core, NextEndpointRoutes *endpoints, DemoDrive drive, double period,
                           unsigned seed)
    : m_core(core)
    , m_endpoints(endpoints)
    , m_drive(std::move(drive))
    , m_period(period)
    , m_random(seed) {
    m_core.setNewVersionHook([this](State &state, const QString &account, const QString &fileId,
                                    const QString &baseVersionId) {
        meetVersion(state, account, fileId, baseVersionId);
    });
}

DemoActivity::~DemoActivity() {
    // The hook captures `this`, so it goes before the members it uses are destroyed.
    m_core.setNewVersionHook({});
    m_tasks.cancelAll();
}

int DemoActivity::conflictsMade() const {
    int made = 0;
    // Read through `apply` because the hook writes the counter on a server thread.
    m_core.apply([&](State &) { made = m_conflictsMade; });
    return made;
}

void DemoActivity::meetVersion(State &state, const QString &account, const QString &fileId,
                               const QString &baseVersionId) {
    // Only a version of the notes that names where it started, and not from
    // a version of the device's own.
    if (fileId != m_drive.notes || account != state.server.devAccountId() || baseVersionId.isEmpty() ||
        m_ownVersions.contains(baseVersionId))
        return;
    const QJsonObject *notes = live(state, m_drive.notes);
    if (!notes) return;
    QJsonObject changed = *notes;
    state.addVersion(changed,
                     currentBytes(state, m_drive.notes) +
                         QStringLiteral("- Complété depuis le téléphone pendant la même réunion.\n").toUtf8(),
                     QStringLiteral("Depuis le téléphone"));
    state.save(account, changed);
    // Remembering the id is what ends the exchange. A client that starts from version A meets the
    // device's version B; when it tries again from B, the test above finds B here and lets the
    // version through.
    m_ownVersions.insert(changed.value("versionId").toString());
    ++m_conflictsMade;
    // The second family gets the version once the drive's lock is free.
    if (m_endpoints) {
        // `mirrorDemoFile` enters `m_core.apply` itself, which this hook is already inside, so the
        // copy is queued to the object's own thread.
        const QPointer<DemoActivity> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self && self->m_endpoints)
                    mirrorDemoFile(self->m_core, *self->m_endpoints, self->m_drive.notes,
                                   QStringLiteral("file.version_added"));
            },
            Qt::QueuedConnection);
    }
}

void DemoActivity::start() {
    // A second start while the task runs does nothing, so two tasks never change the drive in
    // turn.
    if (m_tasks.active() > 0) return;
    const QPointer<DemoActivity> self(this);
    const double period = m_period;
    m_tasks.spawn(this, QStringLiteral("demo activity"),
                  [self, period](CancellationToken token) { return run(self, period, token); });
}

QCoro::Task<void> DemoActivity::stop() {
    co_await m_tasks.stop();
}

QCoro::Task<void> DemoActivity::run(QPointer<DemoActivity> self, double period, CancellationToken token) {
    for (;;) {
        // The sleep comes first, so the drive stays as seeded for one whole period. The object may
        // have gone meanwhile, hence the test before it is used.
        co_await nubo::sleep(period, token);
        if (!self) co_return;
        self->change();
    }
}

void DemoActivity::change() {
    // `m_changes` is already one higher below: the first photo is made with 1 and is named
    // IMG_0002.jpg, after the seeded IMG_0001.jpg.
    const int turn = m_changes++ % 4;
    // Drawn outside the drive's lock; used by the first turn.
    const QByteArray photo = turn == 0 ? demo::picture(m_random, 640, 480, "JPG") : QByteArray();
    QString changedId; // the file changed, and the journal's word for it
    QString action;
    m_core.apply([&](State &state) {
        const QString account = state.server.devAccountId();
        // Null once the newest photo is trashed or gone; turns 2 and 3 then fall through to adding
        // a photo.
        const QJsonObject *newest = m_photos.isEmpty() ? nullptr : live(state, m_photos.last());
        const QJsonObject *notes = live(state, m_drive.notes);
        if (turn == 1 && notes) {
            QJsonObject changed = *notes;
            const QString line = QStringLiteral("- Ajouté depuis le téléphone (%1).\n").arg(m_changes);
            state.addVersion(changed, currentBytes(state, m_drive.notes) + line.toUtf8(),
                             QStringLiteral("Depuis le téléphone"));
            state.save(account, changed);
            m_ownVersions.insert(changed.value("versionId").toString());
            changedId = m_drive.notes;
            action = QStringLiteral("file.version_added");
        } else if (turn == 2 && newest) {
            QJsonObject changed = *newest;
            changed.insert("starred", !changed.value("starred").toBool());
            state.save(account, changed);
            // `action` stays empty here, so the star is copied to the second family without a
            // journal entry.
            changedId = m_photos.last();
        } else if (turn == 3 && newest) {
            QJsonObject changed = *newest;
            const QString folder = changed.value("folderId").toString();
            changed.insert("name", state.freeName(account, folder,
                                                  QStringLiteral("Photo %1.jpg").arg(m_photos.size())));
            state.save(account, changed);
            changedId = m_photos.last();
            action = QStringLiteral("file.renamed");
        } else {
            // A new photo (also in place of a change whose item has gone).
            const QString folder =
                live(state, m_drive.phone) ? m_drive.phone : state.rootFor(account);
            QJsonObject file = state.newItem(
                QStringLiteral("file"),
                state.freeName(account, folder, QStringLiteral("IMG_%1.jpg").arg(m_changes + 1, 4, 10, QChar(u'0'))),
                folder);
            const QByteArray image = photo.isEmpty() ? demo::picture(m_random, 640, 480, "JPG") : photo;
            addDemoThumbnail(state, image);
            state.addVersion(file, image);
            state.save(account, file);
            m_photos.append(file.value("id").toString());
            changedId = m_photos.last();
            action = QStringLiteral("file.uploaded");
        }
    });
    // Called after `apply` has returned, since the copy calls `apply` again.
    if (m_endpoints) mirrorDemoFile(m_core, *m_endpoints, changedId, action);
}

} // namespace nubo::testserver
