/*
 * Copies the mirror's changes into the desktop search index, resuming from a saved position. A run
 * reads a page of changes from the store, sorts it into records to add and ids to remove, hands
 * both to the index, and only then saves the page's sequence number with the mirror's generation.
 * The coroutines suspend at each index call, so they keep their own shared pointers and check
 * after the wait that the model still has the same mirror. Resetting empties the index and drops
 * the saved position, which makes the next run start from zero.
 */
#include "app/model/SpotlightIndexer.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "platform/BuildConfig.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/fileprovider/ContentType.h"

#include <QMimeDatabase>
#include <QSettings>

namespace nubo {

namespace {

const QString generationKey = QStringLiteral("spotlightGeneration");
const QString seqKey = QStringLiteral("spotlightSeq");
const QString brand = QStringLiteral("Nubo");
const QString separator = QStringLiteral(" › ");

// A folder is a folder; a file has the type of its extension when that type
// is data, and is plain data otherwise.
fp::ContentType contentTypeOf(const DriveItem &item) {
    if (item.isFolder()) return fp::ContentType::folder();
    return fp::ContentType::forFilenameExtension(item.fileExtension(), fp::ContentType::data())
        .value_or(fp::ContentType::data());
}

// Sets `running` back to false however the run ends.
struct RunningFlag {
    // The flag is a member of the indexer, so the reference dangles once the indexer is gone. The
    // destructor tests this pointer before it writes.
    QPointer<SpotlightIndexer> owner;
    bool &flag;
    ~RunningFlag() {
        if (owner) flag = false;
    }
};

// The model's mirror, as long as it is still the one the run started on.
bool sameMirror(const QPointer<AppModel> &model, const std::shared_ptr<MetadataStore> &store) {
    return model && model->store() == store;
}

} // namespace

SpotlightIndexer::SpotlightIndexer(std::shared_ptr<SearchIndex> index,
                                   std::function<std::unique_ptr<QSettings>()> defaults, QObject *parent)
    : QObject(parent)
    , m_index(std::move(index))
    , m_defaults(std::move(defaults)) {}

QString SpotlightIndexer::itemDomain() {
    return QString::fromUtf8(build::appId) + QStringLiteral(".items");
}

SearchAttributes SpotlightIndexer::attributes(const DriveItem &item, const QString &path) {
    const fp::ContentType type = contentTypeOf(item);
    SearchAttributes a;
    a.contentType = type.name();
    a.title = item.name;
    a.displayName = item.name;
    a.contentCreationDate = item.createdAt;
    // A folder has no content date of its own here and takes its update date.
    a.contentModificationDate = item.isFolder() ? item.updatedAt : item.contentAt;
    // The type's name is looked up as a MIME name, whose comment is a readable description. An
    // unknown name yields an empty comment, and kind then stays unset.
    const QString kind = QMimeDatabase().mimeTypeForName(type.name()).comment();
    if (!kind.isEmpty()) a.kind = kind;
    a.containerTitle = brand;
    a.containerDisplayName = brand;
    a.path = path.isEmpty() ? brand : brand + separator + path;
    if (!item.isFolder()) a.fileSize = item.size;
    a.keywords = {brand};
    if (const QString extension = item.fileExtension(); !extension.isEmpty()) a.keywords.append(extension);
    if (item.starred) a.keywords.append(QStringLiteral("favori"));
    return a;
}

SearchableItem SpotlightIndexer::searchableItem(const DriveItem &item, const MetadataStore &store) {
    std::vector<DriveItem> chain;
    try {
        // The chain ends with the item itself, which is dropped below to leave the folders above
        // it. For Projets, 2024, plan.pdf the names join to "Projets › 2024", and attributes()
        // makes the path "Nubo › Projets › 2024". When the lookup fails the item is still indexed,
        // with the path "Nubo".
        chain = store.path(item.id);
    } catch (const std::exception &) {
        chain.clear();
    }
    if (!chain.empty()) chain.pop_back();
    QStringList names;
    for (const DriveItem &folder : chain)
        names.append(folder.name);
    return SearchableItem{item.id, itemDomain(), attributes(item, names.join(separator))};
}

QCoro::Task<void> SpotlightIndexer::run(AppModel *model) {
    // Guarded pointers go into the coroutine, since the indexer or the model may be destroyed
    // while it is suspended.
    return runFor(QPointer<SpotlightIndexer>(this), QPointer<AppModel>(model));
}

QCoro::Task<void> SpotlightIndexer::runFor(QPointer<SpotlightIndexer> self, QPointer<AppModel> model) {
    if (!self || !model) co_return;
    if (!model->settings()->spotlightIndex() || !self->m_index->isIndexingAvailable()) co_return;
    const std::shared_ptr<MetadataStore> store = model->store();
    if (!store || self->m_running) co_return;
    // No suspension lies between the test of this flag and its setting, so two runs on the GUI
    // thread cannot both get past the test.
    self->m_running = true;
    const RunningFlag running{self, self->m_running};
    // Copies, because self may be gone after the first co_await. Past this point the run works
    // through its locals only.
    const std::shared_ptr<SearchIndex> index = self->m_index;
    const auto defaults = self->m_defaults;

    // Zero means from the start. A saved 1200 counts only if it was stored under the store's
    // present generation; with another generation, a missing key or text that is no number, since
    // stays 0.
    qint64 since = 0;
    {
        const std::unique_ptr<QSettings> progress = defaults();
        const QString generation = store->generation();
        bool numeric = false;
        const qint64 saved = progress->value(seqKey).toLongLong(&numeric);
        if (progress->contains(generationKey) && text::sameText(progress->value(generationKey).toString(), generation) &&
            numeric && saved != 0)
            since = saved;
    }
    // Starting over clears the domain first, as records from an earlier generation may have no
    // counterpart in this mirror that would ever remove them.
    if (since == 0) {
        const QStringList domains{itemDomain()};
        try {
            co_await index->deleteSearchableItemsInDomains(domains);
        } catch (...) {
            // A rebuild goes on from the start all the same.
        }
        if (!sameMirror(model, store)) co_return;
    }

    for (;;) {
        MetadataStore::LocalChanges page;
        try {
            page = store->changes(since, pageSize);
        } catch (const std::exception &) {
            co_return;
        }
        // Nothing newer than since. This also guarantees that each further round starts from a
        // higher number, so the loop cannot repeat a page.
        if (since >= page.seq) co_return;

        std::vector<SearchableItem> toIndex;
        QStringList toDelete = page.deleted;
        for (const DriveItem &item : page.items) {
            // Trashed items leave the index along with the deleted ones. The root and ids starting
            // with "local-" are neither added nor removed.
            if (item.isTrashed())
                toDelete.append(item.id);
            else if (!item.isRoot() && !item.id.startsWith(QStringLiteral("local-")))
                toIndex.push_back(searchableItem(item, *store));
        }
        try {
            if (!toIndex.empty()) co_await index->indexSearchableItems(std::move(toIndex));
            if (!toDelete.isEmpty()) co_await index->deleteSearchableItems(toDelete);
        } catch (const std::exception &error) {
            qCInfo(lcApp, "spotlight: %s", error.what());
            // Leaves before the position is saved, so the next run takes up this same page again.
            co_return;
        }
        if (!sameMirror(model, store)) co_return;

        // Saved only after the index has accepted the page; saving earlier would lose the page's
        // changes if the run ended in between. The number has a meaning only within its
        // generation, so both are written together.
        const std::unique_ptr<QSettings> progress = defaults();
        progress->setValue(generationKey, store->generation());
        progress->setValue(seqKey, page.seq);
        progress->sync();
        if (!page.more) co_return;
        // With since 0, a page ending at 400 with more to come leads to a request from 400; if
        // that one ends at 650 without more, 650 is saved and the run ends.
        since = page.seq;
    }
}

QCoro::Task<void> SpotlightIndexer::reset() {
    // Local copies again: the indexer may be destroyed during the waits, and nothing after them
    // touches a member.
    const std::shared_ptr<SearchIndex> index = m_index;
    const auto defaults = m_defaults;
    const QStringList domains{itemDomain()};
    try {
        co_await index->deleteSearchableItemsInDomains(domains);
    } catch (...) {
        // Reset goes on.
    }
    try {
        co_await index->deleteAllSearchableItems();
    } catch (...) {
        // Reset goes on.
    }
    const std::unique_ptr<QSettings> progress = defaults();
    // Reached even when both deletions failed. Without a saved number the next run reads 0 and
    // rebuilds.
    progress->remove(seqKey);
    progress->remove(generationKey);
    progress->sync();
}

} // namespace nubo
