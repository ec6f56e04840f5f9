#pragma once

#include <QPointer>
#include <QSettings>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QStackedLayout;
class QTabWidget;

namespace nubo {

class AppModel;
class LoginItem;

// The content of the settings window: a tab view of the general, sync,
// notifications and account tabs, 600 × 580, that remembers the tab chosen
// last under "settingsTab" in the application's own settings (not the
// shared suite). A stored tag that names no tab opens "general" and is left
// as it is until the user picks a tab. The window's title is the selected
// tab's label.
//
// While the application is locked the window shows, instead of the tabs,
// that Nubo is locked and the way to the lock screen ("Ouvrir Nubo", which
// brings a main window forward); the tabs come back, on the remembered
// tab, once it is unlocked.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    struct Tab {
        QString tag;
        QString label;
        QString symbol;
    };
    // The tabs, in order.
    static const std::vector<Tab> &tabList();
    static QString storeKey() { return QStringLiteral("settingsTab"); }
    static QString defaultTag() { return QStringLiteral("general"); }

    // `store`: where the tab is remembered, the application's QSettings when
    // none; `loginItem`: the login item of the general tab, the session's
    // autostart entry when none.
    explicit SettingsView(AppModel *model, QWidget *parent = nullptr,
                          std::unique_ptr<QSettings> store = nullptr,
                          std::shared_ptr<LoginItem> loginItem = nullptr);
    ~SettingsView() override;

    QTabWidget *tabs() const { return m_tabs; }
    // The tag of the selected tab.
    QString currentTag() const;
    // Selects the tab `tag` as the user would (and remembers it); false for an unknown tag.
    bool selectTag(const QString &tag);
    bool showsLockedPage() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followLock();
    void tabChosen(int index);
    void showTitle();

    QPointer<AppModel> m_model;
    std::unique_ptr<QSettings> m_store;
    QStackedLayout *m_pages;
    QTabWidget *m_tabs;
    QWidget *m_locked;
};

} // namespace nubo
