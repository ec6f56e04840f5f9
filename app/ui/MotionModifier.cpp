/*
 * Plays one change at a time as a progress from 0 to 1, and offers the opacity step that a fade
 * can use. run() ends the previous change, picks the animation for the current appearance, and
 * either finishes on the spot or hands the callbacks to a self-deleting QVariantAnimation.
 */
#include "app/ui/MotionModifier.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

namespace nubo {

MotionModifier::MotionModifier(const NBOTheme::Motion &motion, QObject *parent)
    : QObject(parent)
    , m_motion(motion) {}

std::optional<NBOTheme::Animation> MotionModifier::animation() const {
    return m_motion.animation(Appearance::shared()->reduceMotion());
}

void MotionModifier::run(std::function<void(qreal)> step, std::function<void()> done) {
    stop();
    const std::optional<NBOTheme::Animation> chosen = animation();
    if (!chosen || chosen->duration <= 0) {
        if (step) step(1);
        if (done) done();
        return;
    }
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The duration is in seconds and Qt wants milliseconds: 0.25 becomes 250.
    animation->setDuration(int(chosen->duration * 1000));
    animation->setEasingCurve(chosen->curve);
    connect(animation, &QVariantAnimation::valueChanged, this, [step](const QVariant &value) {
        if (step) step(value.toReal());
    });
    connect(animation, &QVariantAnimation::finished, this, [done = std::move(done)] {
        if (done) done();
    });
    m_running = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MotionModifier::stop() {
    if (!m_running) return;
    QVariantAnimation *animation = m_running;
    m_running = nullptr;
    // Disconnecting first keeps the old step and done from running again; stopping then deletes
    // the animation, which was started with DeleteWhenStopped.
    animation->disconnect(this);
    animation->stop();
}

bool MotionModifier::isRunning() const {
    return m_running && m_running->state() == QAbstractAnimation::Running;
}

void setFadeOpacity(QWidget *widget, qreal opacity) {
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (opacity >= 1) {
        // Passing null makes the widget delete its effect, so a later fade creates a new one.
        if (effect) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(qMax(opacity, 0.0));
}

} // namespace nubo
