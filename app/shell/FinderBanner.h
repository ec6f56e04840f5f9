#pragma once

#include "app/model/AppModel.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QPushButton;
class QToolButton;

namespace nubo {

class AppModel;

// Tells every Finder banner that the user closed it for good.
class FinderBannerDismissal : public QObject {
    Q_OBJECT
public:
    static FinderBannerDismissal *instance();
    // The key of the application's own settings (not the shared defaults).
    static inline const QString key = QStringLiteral("finderBannerDismissed");
    static bool dismissed();
    static void dismiss();

Q_SIGNALS:
    void changed();
};

// The banner under a main window's detail column that asks the user to turn
// the drive's file-manager location on: shown while the location is
// registered, not enabled, and the banner was never closed for good. While
// shown it asks the model for the location's state every 3 seconds of the
// kit's clock, until the location is enabled.
class FinderEnableBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr double refreshSeconds = 3;

    explicit FinderEnableBanner(AppModel *model, QWidget *parent = nullptr);
    ~FinderEnableBanner() override;

    bool shouldShow() const;
    bool isWatching() const { return m_watching; }
    QPushButton *settingsButton() const { return m_settings; }
    QToolButton *closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void startWatching();
    void stopWatching();
    static QCoro::Task<void> watch(QPointer<FinderEnableBanner> self, QPointer<AppModel> model,
                                   CancellationToken token);

    QPointer<AppModel> m_model;
    QPushButton *m_settings;
    QToolButton *m_close;
    CancellationToken m_watch;
    bool m_watching = false;
};

} // namespace nubo
