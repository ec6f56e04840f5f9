#pragma once

#include "core/model/DriveItem.h"
#include "core/model/ShareLink.h"

#include <QDialog>
#include <QHash>
#include <QUrl>

#include <functional>
#include <vector>

class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace nubo {

class AppModel;
class FormRow;
class FormSection;
class NBOText;
class ShareState;
struct ShareFields;

// The share sheet of one file or folder ("share-sheet", 560 × 640): the
// header ("Partager « … »", what a link opens, "Terminé", which Escape also
// presses), then in a grouped form that scrolls the new link's form ending
// with "Créer et copier le lien" ("create-share"), the last failure, and the
// item's existing links, one ShareRow each. Its state and the requests are
// ShareState's; the first load starts when the sheet is first shown.
//
// No button is a default one: Return in a single-line field does nothing.
class ShareSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 560;
    static constexpr int sheetHeight = 640;

    ShareSheet(AppModel *model, const DriveItem &item, QWidget *parent = nullptr);
    ~ShareSheet() override;

    ShareState *state() const { return m_state; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader(QVBoxLayout *column);
    QWidget *buildForm();
    void edit(const std::function<void(ShareFields &)> &change);
    FormRow *switchRow(const QString &label, const QString &name, bool ShareFields::*flag);
    void refreshExpiryMinimum();
    void showState();
    void showLinks();

    ShareState *m_state;
    bool m_loaded = false;
    QWidget *m_passwordRow = nullptr;
    QLineEdit *m_password = nullptr;
    QWidget *m_expiryRow = nullptr;
    QDateTimeEdit *m_expiry = nullptr;
    QWidget *m_stepperRow = nullptr;
    FormSection *m_errorSection = nullptr;
    NBOText *m_errorText = nullptr;
    QPushButton *m_create = nullptr;
    FormSection *m_linksSection = nullptr;
    std::vector<QWidget *> m_linkRows;
    // What the list shows now, to build it again only when that changes.
    bool m_shownLoading = false;
    std::vector<ShareLink> m_shownLinks;
    QHash<QString, QUrl> m_shownURLs;
    QHash<QString, std::vector<ShareAccessEvent>> m_shownEvents;
    bool m_listShown = false;
    // What each control shows again whenever the state changes.
    std::vector<std::function<void()>> m_shows;
};

} // namespace nubo
