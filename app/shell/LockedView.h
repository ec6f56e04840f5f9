#pragma once

#include "app/model/AppModel.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QPushButton;

namespace nubo {

class AppModel;

// The lock screen laid over a main window while the application is locked:
// it hides the window's content and asks the system to check that the user
// is the owner, once by itself each time it comes on screen and again at
// each click of "Déverrouiller" (or Return). A failed or dismissed check
// shows nothing and keeps the screen; the model lifts the lock on success.
class LockedView : public QWidget {
    Q_OBJECT
public:
    explicit LockedView(AppModel *model, QWidget *parent = nullptr);
    ~LockedView() override;

    QPushButton *unlockButton() const { return m_unlock; }
    // How many checks this screen asked for (automatic and clicked).
    int prompts() const { return m_prompts; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void prompt();
    static QCoro::Task<void> unlock(QPointer<AppModel> model, CancellationToken token);

    QPointer<AppModel> m_model;
    QPushButton *m_unlock;
    // Ends the checks of this appearance when the screen goes away.
    CancellationToken m_appearance;
    bool m_prompted = false;
    int m_prompts = 0;
};

} // namespace nubo
