#pragma once

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "core/model/Listing.h"

#include <QPointer>
#include <QWidget>

namespace nubo {

class AppModel;
class MotionModifier;
class NBOText;
class Navigator;
class PlainButton;
class SyncStatusIcon;
struct SyncStatus;

// The storage gauge: a 4-pixel capsule of the hairline colour, filled from
// the leading edge by the used fraction (used ÷ limit, between 0 and 1; 0
// without a limit) in the accent, or in the warning colour above 0.9. Any
// use above 0 shows at least 4 pixels of fill. Changes of `used` animate
// with the progress motion. Accessibility: "Stockage", with the whole
// percentage and " % utilisés" as its value.
class QuotaBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString accessibilityValue READ accessibilityValue)
public:
    static constexpr int barHeight = 4;
    static constexpr qreal minimumFill = 4;

    QuotaBar(qint64 used, qint64 limit, QWidget *parent = nullptr);

    void setQuota(qint64 used, qint64 limit);
    qint64 used() const { return m_used; }
    qint64 limit() const { return m_limit; }
    // The fraction the bar stands for (the animation ends there).
    static double fraction(qint64 used, qint64 limit);
    double fraction() const { return fraction(m_used, m_limit); }
    bool isWarning() const { return fraction() > 0.9; }
    // The fill's width at `width` for `fraction`.
    static qreal fillWidth(qreal width, double fraction);
    QString accessibilityValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_used;
    qint64 m_limit;
    double m_shown; // the fraction drawn now, while animating
    MotionModifier *m_motion;
};

// The foot of a main window's sidebar: a hairline, then the sync status
// (icon, what the sync does, the speed and time left) as a button that opens
// the transfers, then, when the server gives a limit, the storage gauge with
// the free space as a button that opens the storage view. Follows the
// model's status and quota.
class SidebarFooter : public QWidget {
    Q_OBJECT
public:
    SidebarFooter(AppModel *model, Navigator *nav, QWidget *parent = nullptr);

    PlainButton *statusButton() const { return m_statusButton; }
    PlainButton *storageButton() const { return m_storageButton; }
    SyncStatusIcon *statusIcon() const { return m_icon; }
    QString detailText() const;
    // Empty while no speed line shows.
    QString speedText() const;
    QuotaBar *quotaBar() const { return m_quotaBar; }
    QString storageText() const;

    // The second line of the status: the speed above 1024 bytes per second,
    // with the time left while something runs and bytes remain.
    static QString speedLine(const SyncStatus &status);
    // "<free> libres sur <limit>".
    static QString storageLine(const Quota &quota);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshStatus();
    void refreshQuota();

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    PlainButton *m_statusButton;
    SyncStatusIcon *m_icon;
    NBOText *m_detail;
    NBOText *m_speed;
    PlainButton *m_storageButton;
    QuotaBar *m_quotaBar;
    NBOText *m_storage;
};

} // namespace nubo
