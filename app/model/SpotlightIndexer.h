#pragma once

#include "app/model/SearchIndex.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QSettings;

namespace nubo {

class AppModel;
class MetadataStore;
struct DriveItem;

// Keeps the desktop search index in step with the mirror while the user has
// `AppSettings::spotlightIndex` on: it follows the mirror's change sequence
// page by page (400 changes at most), indexes what the mirror knows of each
// item (name, type, dates, folder path, size, favourite state, never
// contents), and saves how far it got in the shared defaults
// ("spotlightGeneration", "spotlightSeq") after every page, so that a run
// only handles what changed since the last one and a new mirror generation
// rebuilds the whole index. One run at a time: a run asked for while one is
// under way is dropped. Used on the GUI thread; a run ends quietly when the
// model goes or its mirror changes.
class SpotlightIndexer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 pageSize = 400;

    SpotlightIndexer(std::shared_ptr<SearchIndex> index, std::function<std::unique_ptr<QSettings>()> defaults,
                     QObject *parent = nullptr);

    // Every record carries this domain: the application identifier + ".items".
    static QString itemDomain();

    bool running() const { return m_running; }
    const std::shared_ptr<SearchIndex> &index() const { return m_index; }

    // One run over the model's mirror. Never throws.
    QCoro::Task<void> run(AppModel *model);
    // Empties the index and forgets the progress. Never throws; a run under
    // way goes on.
    QCoro::Task<void> reset();

    static SearchableItem searchableItem(const DriveItem &item, const MetadataStore &store);
    // The record's attributes for an item whose folders above it (below the
    // root) are named by `path`, joined with " › ".
    static SearchAttributes attributes(const DriveItem &item, const QString &path);

private:
    static QCoro::Task<void> runFor(QPointer<SpotlightIndexer> self, QPointer<AppModel> model);

    std::shared_ptr<SearchIndex> m_index;
    std::function<std::unique_ptr<QSettings>()> m_defaults;
    bool m_running = false;
};

} // namespace nubo
