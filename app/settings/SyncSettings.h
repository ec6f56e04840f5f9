#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QPushButton;

namespace nubo {

class AppModel;
class FormPicker;
class MiniSwitch;
class NBOText;
class SyncStatusIcon;

// The settings' sync tab: the state of synchronisation with the pause switch
// and "Synchroniser maintenant", the two bandwidth pickers, the energy switch
// with what the power source says now, and the simultaneous transfers with
// what the queue allows now. Every value is read from the settings and the
// model and shown again whenever one of them changes. A change stores the
// setting first, then starts the model's work in a task of its own (the pause
// switch leaves the storing to AppModel::setPaused). A value stored outside a
// picker's table selects no entry and stays stored.
class SyncSettings : public QWidget {
    Q_OBJECT
public:
    explicit SyncSettings(AppModel *model, QWidget *parent = nullptr);

private:
    FormPicker *picker(const std::vector<std::pair<int, QString>> &entries, const QString &name,
                       const std::function<void(int)> &chosen);
    void refresh();

    QPointer<AppModel> m_model;
    SyncStatusIcon *m_icon;
    NBOText *m_state;
    NBOText *m_detail;
    MiniSwitch *m_pause;
    QPushButton *m_syncNow;
    FormPicker *m_upload;
    FormPicker *m_download;
    MiniSwitch *m_power;
    QWidget *m_powerRow;
    NBOText *m_powerNow;
    FormPicker *m_parallel;
    NBOText *m_concurrencyNow;
};

// The settings' notifications tab: three switches that choose which local
// notifications the model posts; they only store their settings.
class NotificationSettings : public QWidget {
    Q_OBJECT
public:
    explicit NotificationSettings(AppModel *model, QWidget *parent = nullptr);

private:
    void refresh();

    QPointer<AppModel> m_model;
    MiniSwitch *m_transfers;
    MiniSwitch *m_conflicts;
    MiniSwitch *m_deposits;
};

} // namespace nubo
