#pragma once

#include "app/ui/ItemVisuals.h"
#include "core/model/DriveItem.h"

#include <QPointer>
#include <QStringList>
#include <QStyleOptionViewItem>
#include <QWidget>

namespace nubo {

class AppModel;
class NBOSymbol;
class NBOText;

// Draws a row of an item view as the style does (its background, selection
// and focus) without its text and icon, which the delegate draws itself;
// `option` is the delegate's, already initialised for the row.
void drawRowBackground(QPainter *painter, QStyleOptionViewItem option);

// The product mark: a rounded accent tile with a white folder and the two
// circling arrows. Larger than 40 points it floats (the floating shadow);
// up to 40 it rests. The widget keeps room for its shadow around the tile,
// so that no parent cuts it off.
class DriveMark : public QWidget {
    Q_OBJECT
public:
    explicit DriveMark(qreal size, QWidget *parent = nullptr);
    qreal markSize() const { return m_size; }
    // The shadow it is drawn with.
    NBOTheme::Elevation elevation() const;
    // The room kept around the tile, and where the tile lies.
    QMargins shadowMargins() const;
    QRectF tileRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_size;
};

// The theme's icon for an item's content type, at `size` × `size`, faded to
// 60 % while the item exists only here (a folder not yet on the server).
class ItemIcon : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString iconName READ iconName)
public:
    ItemIcon(const DriveItem &item, qreal size, QWidget *parent = nullptr);
    void setItem(const DriveItem &item);
    void setIconSize(qreal size);
    QString iconName() const { return m_iconName; }
    qreal opacity() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DriveItem m_item;
    qreal m_size;
    QString m_iconName;
};

// Paints an item's content-type icon centred in `rect` (shared by ItemIcon
// and the thumbnail view).
void paintItemIcon(QPainter &painter, const QRectF &rect, const DriveItem &item, qreal devicePixelRatio);

// The row of an item's badges (see itemBadges()), each a symbol with its
// text as tooltip and accessible name. Re-reads the model whenever the shared
// items, the mirror or its revision change.
class ItemBadges : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList symbols READ symbols)
public:
    ItemBadges(AppModel *model, const DriveItem &item, QWidget *parent = nullptr);
    void setItem(const DriveItem &item);
    // The symbol names shown, in order.
    QStringList symbols() const;
    QStringList texts() const;
    void refresh();

private:
    QPointer<AppModel> m_model;
    DriveItem m_item;
    std::vector<ItemBadge> m_badges;
};

// A caption with a symbol that names where an item's contents are (see
// syncState()), in the secondary colour. Re-reads the model as ItemBadges does.
class SyncStateLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString title READ title)
    Q_PROPERTY(QString symbol READ symbol)
public:
    SyncStateLabel(AppModel *model, const DriveItem &item, QWidget *parent = nullptr);
    void setItem(const DriveItem &item);
    QString title() const { return m_state.title; }
    QString symbol() const { return m_state.symbol; }
    void refresh();

private:
    QPointer<AppModel> m_model;
    DriveItem m_item;
    SyncState m_state;
    NBOSymbol *m_symbolView;
    NBOText *m_titleView;
};

// Connects `refresh` to the model's signals that can change what an item's
// badges and caption say: the shared items, the mirror and its revision.
void followItemState(AppModel *model, QObject *receiver, const std::function<void()> &refresh);

} // namespace nubo
