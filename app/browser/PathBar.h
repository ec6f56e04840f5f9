#pragma once

#include "core/model/DriveItem.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QMenu;
class QMimeData;

namespace nubo {

class AppModel;
class MotionModifier;
class Navigator;

// The folders of a chain that the path bar shows, and those it folds into
// its overflow menu. Chains of five folders or more keep the first one and
// the last two visible; the others go into the menu, in chain order.
struct ShortenedChain {
    std::vector<DriveItem> visible;
    std::vector<DriveItem> hidden;
};
ShortenedChain shortenChain(const std::vector<DriveItem> &chain);

// What a drop on a crumb does, as handleDrop(): the dropped data, the
// destination folder's id, the model, and whether the drag started in this
// process. Answers whether the drop was taken.
using CrumbDropHandler =
    std::function<bool(const QMimeData *data, const QString &destination, AppModel *model, bool fromThisProcess)>;

namespace browser {

// One breadcrumb: a folder's symbol and name on one line, which opens that
// folder (towards the root) when clicked and takes drops of items and files.
// The root crumb has no folder id. While a drop hovers over it the crumb
// grows by 5 % with the accent outline and the selection fill.
class Crumb : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString symbol READ symbol)
    Q_PROPERTY(bool current READ isCurrent)
    Q_PROPERTY(bool targeted READ isTargeted)
    Q_PROPERTY(bool hovered READ isHovered)

public:
    Crumb(AppModel *model, Navigator *nav, const QString &name, const QString &symbol,
          const std::optional<QString> &id, QWidget *parent = nullptr);

    const QString &name() const { return m_name; }
    const QString &symbol() const { return m_symbol; }
    const std::optional<QString> &folderID() const { return m_id; }
    bool isCurrent() const { return m_current; }
    bool isTargeted() const { return m_targeted; }
    bool isHovered() const { return m_hovered; }
    // The scale the crumb is drawn at (1.05 while targeted, once the motion ended).
    qreal scale() const { return m_scale; }

    void setName(const QString &name);
    void setCurrent(bool current);
    void setTargeted(bool targeted);
    void setDropHandler(CrumbDropHandler handler) { m_drop = std::move(handler); }

    // The folder a drop lands in: the crumb's folder, or for the root crumb
    // the mirror's "root"; none when the root cannot be read.
    std::optional<QString> destination() const;
    // Hands a drop to the drop handler (handleDrop unless replaced); false
    // (nothing moves) without a destination.
    bool drop(const QMimeData *data, bool fromThisProcess);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QFont labelFont() const;

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    QString m_name;
    QString m_symbol;
    std::optional<QString> m_id;
    bool m_current = false;
    bool m_targeted = false;
    bool m_hovered = false;
    qreal m_scale = 1;
    MotionModifier *m_motion;
    CrumbDropHandler m_drop;
};

} // namespace browser

// The view of a breadcrumb; the drive model's breadcrumb record is nubo::Crumb.
using CrumbView = browser::Crumb;

// The strip of breadcrumbs above the drive's list: "Mon Drive", then the
// folders from the top of the drive down to the one the window shows, read
// from the mirror whenever the folder, the mirror or its revision changes.
// Crumbs are kept by folder, so a crumb keeps its hover and drop state while
// the row changes around it.
class PathBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 30;
    static constexpr int inset = 12;
    static constexpr int spacing = 2;

    PathBar(AppModel *model, Navigator *nav, QWidget *parent = nullptr);

    // The folder shown and its ancestors, top-level folder first; empty at
    // the top of the drive, without a mirror, for a folder the mirror does
    // not hold, or when the read fails.
    std::vector<DriveItem> chain() const;

    // The crumbs in row order, the root crumb first.
    QList<CrumbView *> crumbs() const;
    // The overflow button ("Dossiers intermédiaires"); none while nothing is folded.
    QToolButton *overflowButton() const { return m_overflow; }
    QMenu *overflowMenu() const;

    // Replaces what drops on the crumbs do (every crumb, now and later).
    void setDropHandler(CrumbDropHandler handler);

    // Reads the chain again and lays the row out.
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    CrumbView *crumbFor(const QString &key, const QString &name, const QString &symbol, const std::optional<QString> &id,
                    QHash<QString, QPointer<CrumbView>> &old);
    QWidget *separator();

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    QHBoxLayout *m_row;
    QHash<QString, QPointer<CrumbView>> m_crumbs; // by folder id; "" is the root crumb
    QList<QWidget *> m_transient;             // separators and the overflow button
    QPointer<QToolButton> m_overflow;
    CrumbDropHandler m_drop;
};

} // namespace nubo
