#pragma once

#include "app/ui/SecondFamily.h"
#include "nextapi/NextStorage.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QButtonGroup;
class QVBoxLayout;

class QChartView;

namespace nubo {

class AppModel;
class KeyedTask;
class Navigator;
class SectionCard;

// A bar of a file-kind share of the storage: one segment per kind, side by
// side, 2 apart, each of its share of the width and at least 3; the segments
// of the kinds not selected are faded while one is. A click on a segment
// selects its kind.
class KindBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 18;
    KindBar(std::vector<StorageOverview::Kind> kinds, std::optional<QString> selected,
            QWidget *parent = nullptr);
    // The rectangles of the segments at the current width.
    std::vector<QRectF> segments() const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void kindClicked(const QString &key);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    int segmentAt(const QPointF &point) const;
    std::vector<StorageOverview::Kind> m_kinds;
    std::optional<QString> m_selected;
};

// The server's storage analytics of the account: the space with what holds
// it, the share of each kind of file, a drill-down through the folders by
// size, the growth of the last 90 days, the largest files and the
// duplicates. Its cards stand in the storage screen's column. It loads at
// each change of the model's revision (the overview, the root folder while
// no folder is shown, then the duplicates); a load never shows the progress
// again, and an older answer never replaces a newer one.
class StorageCenter : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kindFiles = 6;
    static constexpr std::size_t subfolders = 14;
    static constexpr std::size_t folderFiles = 6;
    static constexpr std::size_t largestFiles = 10;
    static constexpr std::size_t duplicateCards = 8;

    StorageCenter(AppModel *model, Navigator *nav, QWidget *parent = nullptr);
    ~StorageCenter() override;

    const Loadable<StorageOverview> &overview() const { return m_overview; }
    const std::optional<QString> &kind() const { return m_kind; }
    const std::optional<Loadable<StorageFolder>> &folder() const { return m_folder; }
    const std::optional<Loadable<Duplicates>> &duplicates() const { return m_duplicates; }
    bool similar() const { return m_similar; }

    // Selects `key`, or clears the selection when it is the selected one.
    void toggleKind(const QString &key);
    // Opens a folder of the drill-down ("root" for the top), in a task of its own.
    void open(const QString &folderId);
    // The duplicates' mode: identical contents or similar images.
    void setSimilar(bool similar);
    // Sends a duplicate copy to the trash, when the mirror has it.
    void trashCopy(const NextFile &file);

    // The cards as shown, for tests.
    QList<SectionCard *> cards() const;
    QChartView *growthChart() const { return m_chart; }

private:
    static QCoro::Task<void> load(QPointer<StorageCenter> self, CancellationToken token);
    static QCoro::Task<void> openFolder(QPointer<StorageCenter> self, QString folderId, quint64 generation,
                                        CancellationToken token);
    static QCoro::Task<void> loadDuplicates(QPointer<StorageCenter> self, quint64 generation,
                                            CancellationToken token);
    void startDuplicates();
    void render();
    QWidget *spaceCard(const StorageOverview &overview);
    QWidget *kindsCard(const StorageOverview &overview);
    QWidget *foldersCard();
    QWidget *growthCard(const StorageOverview &overview);
    QWidget *largestCard(const StorageOverview &overview);
    QWidget *duplicatesCard(const StorageOverview &overview);
    QWidget *fileRow(const NextFile &file, bool trash);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    Loadable<StorageOverview> m_overview;
    std::optional<QString> m_kind;
    std::optional<Loadable<StorageFolder>> m_folder;
    std::optional<Loadable<Duplicates>> m_duplicates;
    bool m_similar = false;

    KeyedTask *m_task;
    KeyedTask *m_duplicatesTask;
    quint64 m_folderIssued = 0;
    quint64 m_folderWritten = 0;
    quint64 m_duplicatesIssued = 0;
    quint64 m_duplicatesWritten = 0;
    QVBoxLayout *m_cards;
    QChartView *m_chart = nullptr;
};

} // namespace nubo
