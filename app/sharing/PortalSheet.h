#pragma once

#include "core/model/DriveItem.h"

#include <QDialog>

#include <functional>
#include <vector>

class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace nubo {

class AppModel;
class FormRow;
class FormSection;
class GrowingTextEdit;
class MiniSwitch;
class NBOText;
class PortalForm;
struct PortalFields;
struct StepperRange;

// The form that creates a deposit link on a folder ("portal-sheet", 580 ×
// 700): the header ("Lien de dépôt vers « … »", "Annuler", "Terminé" once
// created; Escape closes), then, in a grouped form that scrolls, the link's
// presentation, what the depositor gives, its protection, its limits and how
// deposits are received, the last failure, and "Créer et copier le lien"
// ("create-portal"); once the link exists, the success panel with its
// address ("Lien de dépôt créé et copié") takes the form's place for good.
// Its state and the request are PortalForm's.
//
// No button is a default one: Return in a single-line field does nothing.
// The typed password is forgotten when the sheet closes.
class PortalSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 580;
    static constexpr int sheetHeight = 700;

    PortalSheet(AppModel *model, const DriveItem &folder, QWidget *parent = nullptr);
    ~PortalSheet() override;

    PortalForm *form() const { return m_form; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildHeader();
    QWidget *buildForm();
    QWidget *buildSuccess();
    void edit(const std::function<void(PortalFields &)> &change);
    // The switch of a row that sets one flag.
    FormRow *switchRow(const QString &label, const QString &name, bool PortalFields::*flag);
    FormRow *textRow(const QString &label, const QString &name, QString PortalFields::*field);
    FormRow *growingRow(const QString &label, const QString &name, int minLines, int maxLines,
                        QString PortalFields::*field);
    FormRow *pickerRow(const QString &label, const QString &name, QString PortalFields::*field);
    FormRow *stepperRow(const QString &name, qint64 PortalFields::*field, const StepperRange &range,
                        std::function<QString(qint64)> label);
    void refreshExpiryMinimum();
    void showForm();

    PortalForm *m_form;
    QStackedWidget *m_pages = nullptr;
    QPushButton *m_dismiss = nullptr;
    QWidget *m_consentRow = nullptr;
    QWidget *m_passwordRow = nullptr;
    QLineEdit *m_password = nullptr;
    QWidget *m_expiryRow = nullptr;
    QDateTimeEdit *m_expiry = nullptr;
    QWidget *m_maxSubmissionsRow = nullptr;
    FormSection *m_errorSection = nullptr;
    NBOText *m_errorText = nullptr;
    QPushButton *m_create = nullptr;
    GrowingTextEdit *m_address = nullptr;
    // What each control shows again whenever the form changes.
    std::vector<std::function<void()>> m_shows;
};

} // namespace nubo
