/*
 * Asks for a name and checks it at each keystroke. nameChanged() cleans the typed text, shows a
 * preview line when the cleaned form differs noticeably, and enables the action only if something
 * usable remains. commit() tests the name again, hands over the raw text and accepts the dialog,
 * so any cleaning before storage is left to the receiver of the callback.
 */
#include "app/ui/NameSheet.h"

#include "app/ui/Components.h"
#include "app/ui/TextBlock.h"
#include "core/model/NameRules.h"
#include "core/model/ShownText.h"
#include "platform/Text.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr int contentWidth = 380;

} // namespace

const QFont &sheetHeadlineFont() {
    // Built on the first call rather than at program start, since a QFont needs the application
    // object to exist. The same object is returned from then on.
    static const QFont font = NBOTheme::systemFont(13, QFont::Bold);
    return font;
}

const QFont &sheetCaptionFont() {
    static const QFont font = NBOTheme::systemFont(10);
    return font;
}

QString NameSheet::sanitizedName(const QString &name) {
    return NameRules::sanitize(name, QString());
}

std::optional<QString> NameSheet::previewText(const QString &name) {
    if (name.isEmpty()) return std::nullopt;
    const QString sanitized = sanitizedName(name);
    // The comparison is with the trimmed text, so that losing outer blanks alone is not reported:
    // if "  Notes " is cleaned to "Notes", no line shows.
    if (sanitized.isEmpty() || text::sameText(sanitized, trimmedSpacesAndTabs(name))) return std::nullopt;
    return QStringLiteral("Sera enregistré sous ") + quotedName(sanitized) +
           QStringLiteral(" (caractères non admis remplacés).");
}

NameSheet::NameSheet(const QString &title, const QString &action, const QString &name, Run run, QWidget *parent)
    : QDialog(parent)
    , m_run(std::move(run)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(windowTitleText(title));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    // 420 wide (the field's 380 and the margins), as high as the content needs.
    column->setSizeConstraint(QLayout::SetFixedSize);

    m_heading = new NBOText(title, sheetHeadlineFont(), NBOTheme::textPrimary(), this);
    m_heading->setPreferredWidth(contentWidth);
    m_field = new QLineEdit(name, this);
    m_field->setObjectName(QStringLiteral("name-field"));
    m_field->setPlaceholderText(QStringLiteral("Nom"));
    m_field->setAccessibleName(QStringLiteral("Nom"));
    m_field->setMinimumWidth(contentWidth);
    m_preview = new NBOText(QString(), sheetCaptionFont(), NBOTheme::textSecondary(), this);
    m_preview->setPreferredWidth(contentWidth);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Annuler"), this);
    // Otherwise this button would answer Return whenever it had the focus.
    m_cancel->setAutoDefault(false);
    m_action = new QPushButton(actionText(action), this);
    m_action->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_action);

    column->addWidget(m_heading);
    column->addWidget(m_field);
    column->addWidget(m_preview);
    column->addLayout(buttons);

    // Return reaches the default button (the field lets it through), Escape rejects.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_action, &QPushButton::clicked, this, &NameSheet::commit);
    connect(m_field, &QLineEdit::textChanged, this, &NameSheet::nameChanged);
    // The initial text was set in the field's constructor, before the connection, so the preview
    // and the button need this first call.
    nameChanged();
}

void NameSheet::nameChanged() {
    const QString name = m_field->text();
    const std::optional<QString> preview = previewText(name);
    m_preview->setText(preview.value_or(QString()));
    m_preview->setVisible(preview.has_value());
    m_action->setEnabled(!sanitizedName(name).isEmpty());
}

void NameSheet::commit() {
    const QString name = m_field->text();
    // Refuses an unusable name here too, so the rule does not rest on the button's state alone.
    if (sanitizedName(name).isEmpty()) return;
    const Run run = m_run;
    if (run) run(name);
    accept();
}

void NameSheet::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Set after the base class has handled the event, so that typing goes to the field at once.
    m_field->setFocus(Qt::OtherFocusReason);
}

} // namespace nubo
