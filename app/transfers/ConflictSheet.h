#pragma once

#include "app/model/AppModel.h"
#include "core/model/DriveItem.h"
#include "sync/SyncConflict.h"

#include <QCoroTask>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace nubo {

class BusyIndicator;
class KeyedTask;
class NBOCard;
class NBOPill;
class NBOSymbol;
class NBOText;
class Navigator;

// The preview box of one version: the server's thumbnail, else (for a file
// of at most 30 MiB) a rendering of a local copy of it at 320 points, else
// the item's icon, on a rounded well. Its load is the model's work, started
// again whenever the item's thumbnail key changes; a failed local copy
// leaves what it shows.
class ConflictPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 largestCopied = 31'457'280;
    static constexpr qreal side = 320;

    ConflictPreview(AppModel *model, const DriveItem &item, QWidget *parent = nullptr);

    const DriveItem &item() const { return m_item; }
    void setItem(const DriveItem &item);
    const std::optional<QImage> &image() const { return m_image; }
    KeyedTask *loader() const { return m_load; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void imageChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static QCoro::Task<void> load(QPointer<ConflictPreview> self, QPointer<AppModel> model, DriveItem item,
                                  CancellationToken token, quint64 generation);
    void startLoad();

    QPointer<AppModel> m_model;
    DriveItem m_item;
    std::optional<QImage> m_image;
    KeyedTask *m_load;
};

// The sheet in which the user settles one conflict ("conflict-sheet", a
// window-modal dialog of 720 × 640 that the sheet router opens): both
// versions side by side, this computer's copy ("conflict-mine") and the
// server's file ("conflict-server"), each with a preview, its name, date,
// size, version and the start of its fingerprint, and three decisions. The
// sides are asked of the server first (a trashed one is missing), else
// looked up in the mirror. A decision runs as the model's work and holds
// the model and the conflict, never the sheet: closing the sheet (Escape,
// "Plus tard") does not stop it. A failed decision shows a note and looks
// both sides up again.
class ConflictSheet : public QDialog {
    Q_OBJECT
public:
    using Decision = AppModel::ConflictDecision;

    ConflictSheet(AppModel *model, Navigator *nav, const SyncConflict &conflict, QWidget *parent = nullptr);
    ~ConflictSheet() override;

    const SyncConflict &conflict() const { return m_conflict; }
    const std::optional<DriveItem> &mine() const { return m_mine; }
    const std::optional<DriveItem> &server() const { return m_server; }
    bool loaded() const { return m_loaded; }
    const std::optional<Decision> &busy() const { return m_busy; }
    const std::optional<QString> &note() const { return m_note; }

    // Looks both sides up again (what showing the sheet does).
    void load();
    // Applies a decision; returns at once.
    void choose(Decision decision);
    // Shows a version's file in the preview panel; returns at once.
    void open(const DriveItem &item);

    // One side looked up: the server's answer (none when it is in the trash),
    // else the mirror's row (none when it is missing or in the trash).
    static QCoro::Task<std::optional<DriveItem>> loadSide(QPointer<AppModel> model, std::optional<QString> id,
                                                         CancellationToken token);

    QPushButton *decisionButton(Decision decision) const;
    NBOCard *card(bool mine) const;
    KeyedTask *loader() const { return m_load; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Side;
    static QCoro::Task<void> lookUp(QPointer<ConflictSheet> self, QPointer<AppModel> model, SyncConflict conflict,
                                    CancellationToken token, quint64 generation);
    static QCoro::Task<void> decide(QPointer<ConflictSheet> self, QPointer<AppModel> model, SyncConflict conflict,
                                    Decision decision);
    static QCoro::Task<void> quickLook(QPointer<AppModel> model, DriveItem item);

    void refresh();
    void refreshSide(Side &side, const std::optional<DriveItem> &item, const std::optional<DriveItem> &other);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    SyncConflict m_conflict;
    std::optional<DriveItem> m_mine;
    std::optional<DriveItem> m_server;
    bool m_loaded = false;
    std::optional<Decision> m_busy;
    std::optional<QString> m_note;
    std::unique_ptr<Side> m_mineSide;
    std::unique_ptr<Side> m_serverSide;
    QWidget *m_sameLine;
    QWidget *m_noteLine;
    NBOText *m_noteText;
    QWidget *m_decisions;
    struct Choice {
        Decision decision;
        QPushButton *button;
        BusyIndicator *busy;
    };
    std::vector<Choice> m_choices;
    KeyedTask *m_load;
};

} // namespace nubo
