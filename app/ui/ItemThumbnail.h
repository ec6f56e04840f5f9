#pragma once

#include "core/model/DriveItem.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace nubo {

class AppModel;
class MotionModifier;

// The square thumbnail of a drive item: its icon until a picture is known,
// then the best picture the application can get, the server's thumbnail of
// the current version or a rendering of a local copy. It never downloads a
// file itself.
//
// One load runs per cache key: it starts when the view is shown and starts
// again when the key changes (a new version, another item). In order: the
// store's memory; nothing for a folder; the server's thumbnail for a file
// that may have one, retried once 21 s later (on the kit's clock) when the
// file does not say it has one and the side is over 40; then, for sides over
// 40, a rendering of the local copy. Hiding ends the 21 s wait and skips the
// retry, but the rendering step still runs; destroying the view or changing
// its key stops the load after its current await. Sides up to 40 (lists)
// never wait, never render and never look for a local copy.
class ItemThumbnail : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showsImage READ showsImage)
public:
    static constexpr double retrySeconds = 21;

    ItemThumbnail(AppModel *model, const DriveItem &item, qreal side, QWidget *parent = nullptr);
    ~ItemThumbnail() override;

    void setItem(const DriveItem &item);
    const DriveItem &item() const { return m_item; }
    qreal side() const { return m_side; }
    // The store's cache key of the item.
    QString key() const;
    // The picture is shown (present and loaded under the current key).
    bool showsImage() const;
    const std::optional<QImage> &image() const { return m_image; }
    const QString &loadedKey() const { return m_loadedKey; }
    // A load is running; it waits to ask the server again.
    bool isLoading() const { return m_loading; }
    bool isWaitingToRetry() const { return m_waitingToRetry; }
    // The side the icon is drawn at: 74 % of the side over 40, else the side.
    qreal iconSide() const;

    // Starts a load as showing the view does, unless one runs: for a
    // thumbnail that another view paints without showing it (a grid tile).
    void load();

    QSize sizeHint() const override;

signals:
    // The picture or its fade-in changed: a view that paints this one repaints.
    void changed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Load;
    void startLoad();
    void stopLoad();
    void loaded(const QString &key, const QImage &image);
    static QCoro::Task<void> run(QPointer<ItemThumbnail> self, QPointer<AppModel> model, DriveItem item, qreal side,
                                 quint64 generation, CancellationToken wait);

    QPointer<AppModel> m_model;
    DriveItem m_item;
    qreal m_side;
    std::optional<QImage> m_image;
    QString m_loadedKey;
    quint64 m_generation = 0;
    bool m_loading = false;
    bool m_waitingToRetry = false;
    CancellationToken m_wait;
    MotionModifier *m_motion;
    qreal m_imageOpacity = 1; // the picture's fade-in
};

} // namespace nubo
