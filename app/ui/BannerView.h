#pragma once

#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QLabel;
class QToolButton;

namespace nubo {

class AppModel;
class MotionModifier;
class NBOSymbol;

// The floating message of a main window: the model's current banner as one
// row (a warning or information symbol, the text on three lines at most,
// selectable, and a close button), over the bottom edge of the window that
// holds it. The close button clears the banner; otherwise it clears itself
// 9 seconds (on the kit's clock) after it appeared, keyed by the banner's
// id, so a new banner restarts the wait and a replaced one leaves the new one
// alone. When the row leaves the screen while its banner is still current
// (the window closes), the banner is cleared at once.
class BannerView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol)
    Q_PROPERTY(QString text READ text)
public:
    static constexpr double dismissSeconds = 9;

    // Over `host` (the window's content), following its size.
    BannerView(AppModel *model, QWidget *host);
    ~BannerView() override;

    QString symbol() const;
    QString text() const;
    QToolButton *closeButton() const { return m_close; }
    // The id whose dismissal wait is running.
    std::optional<QUuid> waitingFor() const;

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void bannerChanged();
    void place();
    void startWait();
    void stopWait();
    void layoutText();
    static QCoro::Task<void> dismissLater(QPointer<AppModel> model, QUuid id, CancellationToken token);

    QPointer<AppModel> m_model;
    QPointer<QWidget> m_host;
    QWidget *m_row;
    NBOSymbol *m_symbol;
    QLabel *m_text;
    QToolButton *m_close;
    QString m_fullText;
    std::optional<QUuid> m_waitingFor;
    CancellationToken m_wait;
    MotionModifier *m_motion;
    qreal m_progress = 1; // of the entrance: 0 off-screen below, 1 in place
};

} // namespace nubo
