#pragma once

#include "core/model/DriveItem.h"
#include "core/model/Listing.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;
class QVBoxLayout;

namespace nubo {

class AppModel;
class KeyedTask;
class NBOEmptyState;
class NBOText;

// The version history of a file over the core family, for servers that have
// no version timeline: one row per stored version with its download, and
// restore and delete (without a confirmation) for every version that is not
// the current one. The list is asked each time the sheet opens and again
// after a restore or a deletion. A restore or a deletion runs to its end
// even when the sheet closes first; while one runs, the restore and delete
// buttons of every row are disabled.
class VersionsSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 560;
    static constexpr int sheetHeight = 480;

    // What the sheet shows, shared with its running restore or deletion.
    struct State {
        std::optional<FileDetails> details;
        std::optional<QString> error; // the French description of the last failure
        bool busy = false;
    };

    VersionsSheet(AppModel *model, DriveItem item, QWidget *parent = nullptr);
    ~VersionsSheet() override;

    const State &state() const { return *m_state; }

    // The row actions, as their buttons start them.
    void load();
    void restore(const FileVersion &version);
    void remove(const FileVersion &version);
    void download(const FileVersion &version);

    // " · " and the change of size against the version numbered one less in
    // `versions`; empty when there is none.
    static QString sizeChange(const FileVersion &version, const std::vector<FileVersion> &versions);
    // "<date> · <size>", then " · <note>" when there is one, then the size change.
    static QString detailText(const FileVersion &version, const std::vector<FileVersion> &versions);
    // The first 16 characters of the digest and "…".
    static QString digestText(const FileVersion &version);

    QStackedWidget *content() const { return m_content; }
    NBOEmptyState *failedState() const { return m_failed; }
    QWidget *rowsColumn() const { return m_rows; }
    QWidget *noteBar() const { return m_noteBar; }

Q_SIGNALS:
    // The details, the error or `busy` changed.
    void changed();

private:
    static QCoro::Task<void> loading(QPointer<VersionsSheet> self, CancellationToken token);
    enum class Action { restore, remove };
    void act(const FileVersion &version, Action action);
    static QCoro::Task<void> acting(std::shared_ptr<State> state, QPointer<AppModel> model,
                                    QPointer<VersionsSheet> self, DriveItem item, FileVersion version, Action action,
                                    CancellationToken token);
    void showState();
    void buildRows();

    QPointer<AppModel> m_model;
    DriveItem m_item;
    std::shared_ptr<State> m_state;
    KeyedTask *m_task;
    QStackedWidget *m_content;
    QWidget *m_loading;
    NBOEmptyState *m_failed;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QWidget *m_noteBar;
    NBOText *m_noteText;
    // The details the rows were built from, to build them again only when they change.
    std::optional<std::vector<FileVersion>> m_shown;
    bool m_shownBusy = false;
};

} // namespace nubo
