#pragma once

#include "app/ui/Theme.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QVariantAnimation;
class QWidget;

namespace nubo {

// Animates a change with a motion preset: the preset's reduced animation
// when the shared appearance asks for reduced motion, its full one
// otherwise; none (the change at once) when the preset has no reduced
// animation then, or while animations are switched off.
class MotionModifier : public QObject {
    Q_OBJECT
public:
    MotionModifier(const NBOTheme::Motion &motion, QObject *parent = nullptr);

    const NBOTheme::Motion &motion() const { return m_motion; }
    // The animation a change runs now.
    std::optional<NBOTheme::Animation> animation() const;

    // Calls `step` with the eased progress from 0 to 1, then `done`. Without
    // an animation: step(1) and done() at once. A running change is stopped
    // first (its `done` does not run).
    void run(std::function<void(qreal)> step, std::function<void()> done = {});
    void stop();
    bool isRunning() const;

private:
    NBOTheme::Motion m_motion;
    QPointer<QVariantAnimation> m_running;
};

// Draws `widget` at `opacity` (0 to 1), the step of a fade: through an
// opacity effect while below 1, plainly again at 1. An opacity effect left at
// full opacity draws its widget straight onto the window's surface with a
// painter of its own, where an effect inside it (a shadow) cannot begin
// another one.
void setFadeOpacity(QWidget *widget, qreal opacity);

} // namespace nubo
