#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace nubo {

class AppModel;
class MotionModifier;

// What covers the browser's list area while a drop hovers over it: a rounded
// rectangle (radius 10) on the soft accent, edged inside by a dashed accent
// line (2 wide, dashes of 7 and gaps of 5), 6 from the area's edges while
// active and 14 otherwise, and a pill near the bottom edge that names the
// folder ("Déposer dans « … »"; no pill for an empty label), 24 above the
// bottom while active and 10 lower otherwise. It is invisible while inactive,
// animates every change of `active` with the drop motion, never takes mouse
// events and follows its parent's size.
class DropOverlay : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool active READ active WRITE setActive)
    Q_PROPERTY(QString label READ label WRITE setLabel)
public:
    static constexpr qreal radius = 10;
    static constexpr qreal lineWidth = 2;
    static constexpr qreal dash = 7;
    static constexpr qreal gap = 5;
    static constexpr qreal activeMargin = 6;
    static constexpr qreal inactiveMargin = 14;
    static constexpr qreal pillBottom = 24;
    static constexpr qreal pillDrop = 10;

    explicit DropOverlay(QWidget *parent);

    bool active() const { return m_active; }
    void setActive(bool active);
    const QString &label() const { return m_label; }
    void setLabel(const QString &label);

    // Where things are drawn now: 0 is inactive, 1 active (between them
    // while the change animates).
    qreal progress() const { return m_progress; }
    qreal margin() const;
    // The pill's rectangle in the overlay; empty without a label.
    QRectF pillRect() const;
    // The pill's text as drawn (elided in the middle when too wide).
    QString shownLabel() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_active = false;
    QString m_label;
    qreal m_progress = 0;
    MotionModifier *m_motion;
};

// The label handed to the overlay: "Déposer dans « " + the name of the folder
// `folderID` names + " »", where the root folder is "Mon Drive"; the empty
// text without a folder or when the mirror does not find it.
QString dropLabel(const AppModel &model, const std::optional<QString> &folderID);

} // namespace nubo
