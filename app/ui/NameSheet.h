#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace nubo {

class NBOText;

// The sheet that asks for a name (a new folder, a rename): a heading, the
// field "name-field" (placeholder "Nom"), a line that says under which name
// the drive will store it when its rules change what was typed, and the
// buttons "Annuler" and the caller's action. A window-modal dialog over its
// parent window, 420 points wide.
//
// The action hands the text as typed to `run` and then closes the sheet;
// it is disabled (and Return does nothing) while the cleaned name is empty.
// Escape and "Annuler" close it without calling `run`.
class NameSheet : public QDialog {
    Q_OBJECT
public:
    using Run = std::function<void(const QString &name)>;

    NameSheet(const QString &title, const QString &action, const QString &name, Run run, QWidget *parent = nullptr);

    // The name as the drive stores it (cleaned by its rules); empty when unusable.
    static QString sanitizedName(const QString &name);
    // The preview line for `name`, when one shows: "Sera enregistré sous « … »
    // (caractères non admis remplacés)." when the cleaned name is not empty and
    // differs from the name with its surrounding spaces and tabs trimmed.
    static std::optional<QString> previewText(const QString &name);

    QLineEdit *field() const { return m_field; }
    QPushButton *actionButton() const { return m_action; }
    QPushButton *cancelButton() const { return m_cancel; }
    NBOText *previewLine() const { return m_preview; }
    NBOText *heading() const { return m_heading; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void nameChanged();
    void commit();

    Run m_run;
    NBOText *m_heading;
    QLineEdit *m_field;
    NBOText *m_preview;
    QPushButton *m_cancel;
    QPushButton *m_action;
};

// The heading font of the sheets: the desktop's headline (13, bold), not a
// theme font; and the caption font of their small print (10).
const QFont &sheetHeadlineFont();
const QFont &sheetCaptionFont();

} // namespace nubo
