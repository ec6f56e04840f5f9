#include "core/model/PathSafety.h"
#include "core/store/MetadataStore.h"
#include "fileprovider/FileProviderExtension.h"
#include "fileprovider/FileProviderItem.h"
#include "platform/Completion.h"
#include "sync/DownloadEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

namespace nubo {

namespace {

// Fetches of one partial file run one after another: each waits for the end
// of the fetch before it, so that two downloads never write the same file.
class PartialFileQueue {
public:
    // One fetch's place in the queue; leaving it lets the next fetch go.
    class Turn {
    public:
        explicit Turn(const QString &key)
            : m_key(key) {
            std::lock_guard lock(shared().m_mutex);
            Last &last = shared().m_last[key];
            m_before = last.done;
            m_ticket = ++shared().m_tickets;
            last = {m_done, m_ticket};
        }
        ~Turn() {
            {
                std::lock_guard lock(shared().m_mutex);
                auto found = shared().m_last.find(m_key);
                if (found != shared().m_last.end() && found->ticket == m_ticket) shared().m_last.erase(found);
            }
            m_done.resolve();
        }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

        // The end of the fetch before this one, when there is one.
        const std::optional<Completion<void>> &before() const { return m_before; }

    private:
        QString m_key;
        Completion<void> m_done;
        std::optional<Completion<void>> m_before;
        quint64 m_ticket = 0;
    };

private:
    struct Last {
        std::optional<Completion<void>> done;
        quint64 ticket = 0;
    };

    static PartialFileQueue &shared() {
        static PartialFileQueue queue;
        return queue;
    }

    std::mutex m_mutex;
    QHash<QString, Last> m_last;
    quint64 m_tickets = 0;
};

// A partial file that received nothing holds nothing to resume: a refused
// fetch does not leave it behind in the fetch folder.
void discardIfEmpty(const QString &partial) {
    const QFileInfo info(partial);
    if (!info.exists() || info.size() != 0) return;
    QFile::remove(partial);
    QFile::remove(DownloadEngine::markerSidecar(partial));
}

QCoro::Task<void> lookUp(ServicesPtr services, CancellationToken token, fp::ItemID identifier,
                         fp::ItemCompletion completion) {
    const QString root = co_await services->rootID(token);
    if (identifier == fp::containers::trash || identifier == fp::containers::workingSet)
        throw fp::ProviderError::provider(fp::errorCode::noSuchItem);
    const QString id = identifier == fp::containers::root ? root : identifier;
    std::optional<DriveItem> row = services->store()->item(id);
    if (!row) row = co_await services->refresh(id, std::nullopt, token);
    completion(services->makeItem(*row), std::nullopt);
}

QCoro::Task<void> fetch(ServicesPtr services, ProgressPtr progress, CancellationToken token, StatePtr state,
                        fp::ItemID identifier, fp::FetchCompletion completion) {
    const DriveItem record = co_await services->refresh(identifier, ItemKind::file, token);
    const QString directory = temporaryDirectory(state);
    // Server texts become file names only through the path check.
    const QString partial = PathSafety::child(
        directory, record.id + u'-' + record.versionID.value_or(record.sha256) + QStringLiteral(".part"));
    const QString destination = PathSafety::child(
        directory, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'-' + record.id);
    progress->setTotalUnitCount(unitsFor(record.size));

    const PartialFileQueue::Turn turn(partial);
    if (turn.before()) co_await *turn.before();
    token.throwIfCancelled();
    // The bytes written so far, and where: the host may hand them to readers
    // before the whole file is in (the count only ever covers bytes already
    // in the partial file, which only grows once the body starts).
    const DownloadEngine::Progress report = [progress, partial](qint64 written, qint64) {
        if (written > 0) progress->setFileInProgress(partial);
        progress->setCompletedUnitCount(written);
    };
    // Once the whole contents are checked, they may all be read while they
    // are flushed and placed.
    const DownloadEngine::Checked checked = [progress] { progress->setFileChecked(); };
    try {
        co_await services->downloader()->download(record.id, record.versionID, record.sha256, record.size,
                                                  destination, partial, report, token, checked);
    } catch (...) {
        progress->setFileInProgress(QString());
        discardIfEmpty(partial);
        throw;
    }
    progress->setFileInProgress(QString());
    completion(destination, services->makeItem(record), std::nullopt);
}

} // namespace

ProgressPtr FileProviderExtension::item(const fp::ItemID &identifier, const fp::Request &,
                                        fp::ItemCompletion completion) {
    return perform(
        m_state, 1,
        [identifier, completion](ServicesPtr services, ProgressPtr, CancellationToken token) {
            return lookUp(std::move(services), std::move(token), identifier, completion);
        },
        [completion](const fp::ProviderError &error) { completion(nullptr, error); });
}

ProgressPtr FileProviderExtension::fetchContents(const fp::ItemID &identifier,
                                                 const std::optional<fp::ItemVersion> &, const fp::Request &,
                                                 fp::FetchCompletion completion) {
    qint64 units = 1;
    try {
        if (const std::optional<DriveItem> row = m_state->lockedServices()->store()->item(identifier))
            units = row->size;
    } catch (...) {
        // The request itself reports why the services or the row are missing.
    }
    StatePtr state = m_state;
    return perform(
        m_state, units,
        [state, identifier, completion](ServicesPtr services, ProgressPtr progress, CancellationToken token) {
            return fetch(std::move(services), std::move(progress), std::move(token), state, identifier,
                         completion);
        },
        [completion](const fp::ProviderError &error) { completion(std::nullopt, nullptr, error); });
}

} // namespace nubo
