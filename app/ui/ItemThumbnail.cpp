/*
 * Shows an item's picture when one can be had and its icon until then. Showing the widget, or
 * giving it an item with another key while visible, spawns a coroutine that tries the cache, the
 * server and then a local copy. A generation number ties a load to the request that started it, so
 * results of an outdated load are dropped. A picture is stored with its key, and painting uses it
 * only while that key matches the current item.
 */
#include "app/ui/ItemThumbnail.h"

#include "app/model/AppModel.h"
#include "app/model/ThumbnailStore.h"
#include "app/ui/Elevation.h"
#include "app/ui/ItemViews.h"
#include "app/ui/MotionModifier.h"
#include "platform/Clock.h"

#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>

#include <cmath>

namespace nubo {

ItemThumbnail::ItemThumbnail(AppModel *model, const DriveItem &item, qreal side, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_item(item)
    , m_side(side) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    m_motion = new MotionModifier(NBOTheme::Motion::hover(), this);
}

ItemThumbnail::~ItemThumbnail() {
    // The load may outlive the widget; this cancels its token.
    stopLoad();
}

QString ItemThumbnail::key() const {
    return ThumbnailStore::key(m_item);
}

bool ItemThumbnail::showsImage() const {
    // After a change of item the old picture stays in memory, but the key test keeps it from
    // standing for the new item.
    return m_image && m_loadedKey == key();
}

qreal ItemThumbnail::iconSide() const {
    // A side of 100 gives an icon of 74, while one of 32 is filled entirely.
    return m_side > 40 ? m_side * 0.74 : m_side;
}

QSize ItemThumbnail::sizeHint() const {
    const int side = int(std::ceil(m_side));
    return {side, side};
}

void ItemThumbnail::setItem(const DriveItem &item) {
    // Compared before the assignment, since key() reads m_item.
    const bool newKey = ThumbnailStore::key(item) != key();
    m_item = item;
    if (newKey) {
        stopLoad();
        // While hidden nothing is started; stopLoad() has cleared m_loading, so the next
        // showEvent() starts the load.
        if (isVisible()) startLoad();
    }
    update();
}

void ItemThumbnail::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    load();
}

void ItemThumbnail::load() {
    // Keeps a second load from starting when the widget is shown again before the first has ended.
    if (!m_loading) startLoad();
}

void ItemThumbnail::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Ends the 21 s wait; the load goes on to its last step.
    m_wait.cancel();
}

void ItemThumbnail::startLoad() {
    if (!m_model) return;
    ++m_generation;
    // A fresh token, because the previous one may already be cancelled and would end the new waits
    // at once.
    m_wait = CancellationToken();
    m_loading = true;
    // Among the model's work, which the model's stop cancels and awaits: the
    // token handed to the load is cancelled by hiding too.
    const QPointer<ItemThumbnail> self(this);
    // Taken as copies and guarded pointers, because the coroutine can go on after the widget or
    // the model is gone.
    const QPointer<AppModel> model = m_model;
    const DriveItem item = m_item;
    const qreal side = m_side;
    const quint64 generation = m_generation;
    m_model->spawn(QStringLiteral("thumbnail"), m_wait, [self, model, item, side, generation](CancellationToken wait) {
        return run(self, model, item, side, generation, wait);
    });
}

void ItemThumbnail::stopLoad() {
    // Makes a running load outdated, so that it cannot deliver its picture or clear the m_loading
    // of a later one.
    ++m_generation;
    m_waitingToRetry = false;
    m_wait.cancel();
    m_loading = false;
}

void ItemThumbnail::loaded(const QString &key, const QImage &image) {
    const bool change = key != m_loadedKey;
    m_image = image;
    m_loadedKey = key;
    // Only a new key fades in; a new image under the same key replaces the old one without a
    // blink.
    if (change) {
        m_imageOpacity = 0;
        m_motion->run([this](qreal p) {
            m_imageOpacity = p;
            update();
            emit changed();
        });
    }
    update();
    emit changed();
}

QCoro::Task<void> ItemThumbnail::run(QPointer<ItemThumbnail> self, QPointer<AppModel> model, DriveItem item,
                                     qreal side, quint64 generation, CancellationToken wait) {
    // After every await: the view, the model and this load must still be current.
    auto current = [&] { return self && model && self->m_generation == generation; };
    auto finish = [&] {
        // An outdated load leaves the flag alone, since it then describes a newer load.
        if (current()) self->m_loading = false;
    };
    const QString key = ThumbnailStore::key(item);

    if (std::optional<QImage> hit = model->thumbnails()->cached(key)) {
        self->loaded(key, *hit);
        finish();
        co_return;
    }
    // A folder gets no further attempts and keeps its icon.
    if (item.isFolder()) {
        finish();
        co_return;
    }
    if (ThumbnailStore::qualifiesForServerThumbnail(item)) {
        std::optional<QImage> image = co_await model->thumbnails()->image(item, wait);
        if (!current()) co_return;
        if (image) {
            self->loaded(key, *image);
            finish();
            co_return;
        }
        if (!item.hasThumbnail && side > 40) {
            // One second past the store's 20 s negative cache.
            self->m_waitingToRetry = true;
            try {
                co_await nubo::sleep(retrySeconds, wait);
            } catch (const CancelledError &) {
                // Hidden: no retry, but the local rendering below still runs.
            }
            if (self) self->m_waitingToRetry = false;
            if (!current()) co_return;
            // A wait ended by hiding arrives here too, and must not cause a second request.
            if (!wait.isCancelled()) {
                image = co_await model->thumbnails()->image(item, wait);
                if (!current()) co_return;
                if (image) {
                    self->loaded(key, *image);
                    finish();
                    co_return;
                }
            }
        }
    }
    // The last resort needs a local copy and a larger side. It takes no token, so hiding does not
    // end it; without a result the icon stays.
    if (side > 40) {
        if (const std::optional<QString> copy = model->cachedCopy(item)) {
            const std::optional<QImage> image = co_await model->thumbnails()->quickLookImage(item, *copy, side);
            if (!current()) co_return;
            if (image) self->loaded(key, *image);
        }
    }
    finish();
}

void ItemThumbnail::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square((width() - m_side) / 2, (height() - m_side) / 2, m_side, m_side);
    if (!showsImage()) {
        const qreal side = iconSide();
        paintItemIcon(painter, QRectF(square.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), m_item,
                      devicePixelRatioF());
        return;
    }
    // Room for the resting shadow inside the square on larger sides.
    const QRectF area = m_side > 40 ? square.adjusted(2, 1, -2, -3) : square;
    // In logical pixels: 200×100 pixels at a ratio of 2 count as 100×50, which a side of 100
    // scales to 96×48.
    const QSizeF imageSize = QSizeF(m_image->size()) / m_image->devicePixelRatio();
    const QSizeF fitted = imageSize.scaled(area.size(), Qt::KeepAspectRatio);
    const QRectF target(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    // Five percent of the side, but at least 3, which applies up to a side of 60.
    const qreal radius = qMax(m_side * 0.05, 3.0);

    painter.setOpacity(m_imageOpacity);
    // Drawn before the clip is set, which would cut off the part beyond the picture. The opacity
    // set above fades shadow, picture and outline together.
    ElevationModifier::paint(painter, target, radius, NBOTheme::Elevation::resting(), Appearance::shared()->isDark());
    QPainterPath clip;
    clip.addRoundedRect(target, radius, radius);
    painter.save();
    painter.setClipPath(clip);
    painter.drawImage(target, *m_image);
    painter.restore();
    painter.setPen(QPen(NBOTheme::hairline().resolved(), 0.5));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the line lies just inside the picture's edge; the radius
    // shrinks with it to keep the corners parallel.
    painter.drawRoundedRect(target.adjusted(0.25, 0.25, -0.25, -0.25), radius - 0.25, radius - 0.25);
}

} // namespace nubo
