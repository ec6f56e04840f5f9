/*
 * Edits a smart collection: its name, symbol, colour and rule, with a live preview of the matching
 * files. Each condition row owns a draft and reports changes; the editor never stores the rule but
 * assembles it from the rows and pickers whenever it needs it. A rule change goes through
 * ruleChanged(), which restarts the preview if the encoded rule differs and then updates the
 * buttons. Saving copies everything into a shared state run by the model, so it can finish after
 * the dialog is gone; a failure leaves the dialog open with its message.
 */
#include "app/ask/CollectionEditor.h"

#include "app/ask/AskWidgets.h"
#include "app/ask/CollectionTexts.h"
#include "app/ask/RuleLabels.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/GroupedForm.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/NextFileRow.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "core/model/ShownText.h"
#include "nextapi/NextClient.h"
#include "platform/Clock.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace nubo {

namespace {

constexpr qreal swatchSide = 12;

// A picker of (label, key) choices, `width` wide (0: as wide as it needs).
FormPicker *picker(const QString &title, int width, QWidget *parent) {
    auto *box = new FormPicker(parent);
    box->setAccessibleName(title);
    box->setToolTip(title);
    if (width > 0) box->setFixedWidth(width);
    return box;
}

// Selects by key, not by label. A key that isn't in the list gives index -1, an empty selection.
// The pickers are wired to activated, which only the user triggers, so calling this reports no
// change.
void select(QComboBox *box, const QString &key) {
    box->setCurrentIndex(box->findData(key));
}

// The value is set before the caller connects to valueChanged, so building a field doesn't report
// an edit. Infinite or NaN values are shown as 0, and the range keeps out negative sizes and day
// counts.
QDoubleSpinBox *numberField(const QString &title, int width, double value, QWidget *parent) {
    auto *field = new QDoubleSpinBox(parent);
    field->setAccessibleName(title);
    field->setToolTip(title);
    field->setLocale(QLocale());
    field->setDecimals(3);
    field->setRange(0, 1e12);
    field->setButtonSymbols(QAbstractSpinBox::NoButtons);
    field->setFixedWidth(width);
    field->setValue(std::isfinite(value) ? value : 0);
    return field;
}

// A pick of the colour `name`: the filled circle in its colour and its French label.
QIcon swatch(const QString &name) {
    // The colour is resolved into the icon here, so an icon already made doesn't follow a change
    // of appearance and has to be made again.
    return symbols::tintedIcon(QStringLiteral("circle.fill"), swatchSide, collectionColor(name).resolved());
}

} // namespace

// ---- ConditionRow ----

ConditionRow::ConditionRow(AppModel *model, ConditionDraft draft, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_draft(std::move(draft)) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(8);

    m_field = picker(QStringLiteral("Champ"), fieldWidth, this);
    // "tag" is not offered as a field. A condition that already uses it shows an empty field
    // picker, but its draft is kept as it is until another field is picked.
    for (const CollectionRule::Field &row : CollectionRule::fields())
        if (row.field != u"tag") m_field->addItem(fieldLabel(row.field), row.field);
    select(m_field, m_draft.field);
    m_row->addWidget(m_field);
    connect(m_field, &QComboBox::activated, this, [this](int index) {
        const QString field = m_field->itemData(index).toString();
        // Picking the current field again must not reset the operator and value the user has
        // already set.
        if (field == m_draft.field) return;
        // The draft changes first, because fillOperators() and buildValue() both read the field,
        // operator and value kind from it. The folder choices are passed along for the draft to
        // use; without a model they are asked for with a null store.
        m_draft.fieldDidChange(field, folderChoices(m_model ? m_model->store().get() : nullptr));
        fillOperators();
        buildValue();
        emit changed();
    });

    m_op = picker(QStringLiteral("Opérateur"), operatorWidth, this);
    m_row->addWidget(m_op);
    connect(m_op, &QComboBox::activated, this, [this](int index) {
        const QString op = m_op->itemData(index).toString();
        if (op == m_draft.op) return;
        // Read before the operator is overwritten. A date condition has two editors, a number of
        // days for "within" and a calendar for the rest, so only a switch into or out of "within"
        // rebuilds the value; changing between two other operators keeps the widget.
        const bool wasWithin = m_draft.op == u"within";
        m_draft.op = op;
        if (m_draft.valueKind() == u"date" && wasWithin != (op == u"within")) buildValue();
        emit changed();
    });
    // These run while the layout holds only the field and operator pickers, so the value lands at
    // index 2, ahead of the stretch and the remove button added below.
    fillOperators();
    buildValue();

    m_row->addStretch(1);
    m_remove = new QToolButton(this);
    m_remove->setAutoRaise(true);
    m_remove->setIcon(
        symbols::tintedIcon(QStringLiteral("minus.circle"), 16, NBOTheme::textSecondary().resolved()));
    m_remove->setAccessibleName(QStringLiteral("Retirer la condition"));
    m_remove->setToolTip(QStringLiteral("Retirer la condition"));
    m_row->addWidget(m_remove);
    // The row doesn't remove itself. It sends its draft's id, and the editor finds the row, takes
    // it out and updates the rule.
    connect(m_remove, &QToolButton::clicked, this, [this] { emit removeRequested(m_draft.id); });
}

void ConditionRow::setRemovable(bool removable) {
    m_remove->setEnabled(removable);
}

// Refills the operators for the draft's field and selects the draft's own. A field that is unknown
// or lists no operators gets the single operator "is". For a yes/no field the picker is hidden,
// since the value alone says everything, but it is still filled.
void ConditionRow::fillOperators() {
    const QSignalBlocker blocker(m_op);
    m_op->clear();
    const CollectionRule::Field *row = ruleField(m_draft.field);
    const QStringList ops = row && !row->ops.isEmpty() ? row->ops : QStringList{QStringLiteral("is")};
    for (const QString &op : ops)
        m_op->addItem(operatorLabel(op, m_draft.field), op);
    select(m_op, m_draft.op);
    m_op->setVisible(m_draft.valueKind() != u"bool");
}

// Replaces the value editor with the one that suits the draft's value kind. Each editor starts
// from the draft and writes back to it before emitting changed(), because the editor reads the
// drafts again as soon as it hears the signal.
void ConditionRow::buildValue() {
    if (m_value) {
        // The old editor must leave the layout at once, as deleteLater() only destroys it later;
        // otherwise it would still hold index 2 when the new one is inserted.
        m_row->removeWidget(m_value);
        m_value->deleteLater();
    }
    const QString kind = m_draft.valueKind();
    QWidget *editor = nullptr;
    if (kind == u"kind") {
        FormPicker *kinds = picker(QStringLiteral("Valeur"), kindWidth, this);
        for (const QString &key : CollectionRule::kinds())
            kinds->addItem(kindTitle(key), key);
        select(kinds, m_draft.text);
        connect(kinds, &QComboBox::activated, this, [this, kinds](int index) {
            m_draft.text = kinds->itemData(index).toString();
            emit changed();
        });
        editor = kinds;
    } else if (kind == u"bool") {
        auto *pair = new QWidget(this);
        pair->setAccessibleName(QStringLiteral("Valeur"));
        pair->setFixedWidth(flagWidth);
        auto *buttons = new QHBoxLayout(pair);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(2);
        auto *group = new QButtonGroup(pair);
        group->setExclusive(true);
        for (const bool value : {true, false}) {
            auto *button = new ToggleButton(value ? QStringLiteral("oui") : QStringLiteral("non"), pair);
            button->setCheckable(true);
            button->setChecked(m_draft.flag == value);
            // The ids carry the value, 1 for "oui" and 0 for "non", and the handler turns them
            // back into a flag. idClicked comes from clicks only, so the initial setChecked()
            // reports nothing.
            group->addButton(button, value ? 1 : 0);
            buttons->addWidget(button, 1);
        }
        connect(group, &QButtonGroup::idClicked, this, [this](int id) {
            m_draft.flag = id == 1;
            emit changed();
        });
        editor = pair;
    } else if (kind == u"bytes") {
        auto *pair = new QWidget(this);
        auto *line = new QHBoxLayout(pair);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        QDoubleSpinBox *size = numberField(QStringLiteral("Taille"), sizeWidth, m_draft.number, pair);
        FormPicker *unit = picker(QStringLiteral("Unité"), unitWidth, pair);
        // Units are decimal multipliers stored as doubles, and findData() looks for the draft's
        // unit among them. Number and unit stay separate in the draft: going from 5 "Mo" to "Go"
        // keeps the 5 and changes only the multiplier from 1e6 to 1e9, so the size grows a
        // thousandfold.
        unit->addItem(QStringLiteral("Ko"), 1e3);
        unit->addItem(QStringLiteral("Mo"), 1e6);
        unit->addItem(QStringLiteral("Go"), 1e9);
        unit->setCurrentIndex(unit->findData(m_draft.unit));
        connect(size, &QDoubleSpinBox::valueChanged, this, [this](double value) {
            m_draft.number = value;
            emit changed();
        });
        connect(unit, &QComboBox::activated, this, [this, unit](int index) {
            m_draft.unit = unit->itemData(index).toDouble();
            emit changed();
        });
        line->addWidget(size);
        line->addWidget(unit);
        editor = pair;
    } else if (kind == u"date" && m_draft.op == u"within") {
        // "within" takes a number of days, not a calendar day, so this case has to come before the
        // general date case below.
        auto *pair = new QWidget(this);
        auto *line = new QHBoxLayout(pair);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        QDoubleSpinBox *days = numberField(QStringLiteral("Jours"), daysWidth, m_draft.number, pair);
        connect(days, &QDoubleSpinBox::valueChanged, this, [this](double value) {
            m_draft.number = value;
            emit changed();
        });
        line->addWidget(days);
        line->addWidget(
            new NBOText(QStringLiteral("jours"), NBOTheme::body(), NBOTheme::textPrimary(), pair));
        editor = pair;
    } else if (kind == u"date") {
        // The stored moment is converted to local time before its day is taken; near midnight the
        // UTC day could be a different one.
        auto *day = new QDateEdit(m_draft.date.toQDateTime().toLocalTime().date(), this);
        day->setAccessibleName(QStringLiteral("Date"));
        day->setToolTip(QStringLiteral("Date"));
        day->setCalendarPopup(true);
        day->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        connect(day, &QDateEdit::dateChanged, this, [this](QDate picked) {
            // Only a day is picked, so the moment is set to noon local time. This keeps it well
            // away from midnight, where a clock change or a small offset could move it to a
            // neighbouring day.
            m_draft.date = Date::fromQDateTime(QDateTime(picked, QTime(12, 0), Qt::LocalTime));
            emit changed();
        });
        editor = day;
    } else if (kind == u"folder") {
        FormPicker *folders = picker(QStringLiteral("Dossier"), 0, this);
        // Width 0 leaves the picker free to size itself to its longest path, and this cap stops a
        // deep folder from stretching the row.
        folders->setMaximumWidth(folderWidth);
        folders->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        const MetadataStore *store = m_model ? m_model->store().get() : nullptr;
        for (const DriveItem &folder : folderChoices(store))
            folders->addItem(shownText(folderPathText(store, folder.id)), folder.id);
        // If the draft's folder is no longer among the choices, nothing is selected, but the draft
        // keeps its id until the user picks another.
        select(folders, m_draft.text);
        connect(folders, &QComboBox::activated, this, [this, folders](int index) {
            m_draft.text = folders->itemData(index).toString();
            emit changed();
        });
        editor = folders;
    } else {
        auto *field = new QLineEdit(m_draft.text, this);
        const QString title = m_draft.field == u"ext" ? QStringLiteral("pdf") : QStringLiteral("texte");
        field->setPlaceholderText(title);
        field->setAccessibleName(title);
        field->setMaximumWidth(textWidth);
        // textEdited reports typing only, not text set by code.
        connect(field, &QLineEdit::textEdited, this, [this](const QString &typed) {
            m_draft.text = typed;
            emit changed();
        });
        editor = field;
    }
    m_value = editor;
    // Index 2 is the place after the field and operator pickers. Adding a widget before them in
    // the row means changing this number.
    m_row->insertWidget(2, editor);
}

// ---- CollectionEditor ----

// What a save needs once started: it outlives the sheet.
struct CollectionEditor::SaveState {
    // Weak pointers, because the model, the navigator and the editor can each go away while the
    // request runs; send() tests them again after it has waited.
    QPointer<AppModel> model;
    QPointer<Navigator> nav;
    QPointer<CollectionEditor> editor;
    // Decides the request: with an id the collection is updated, without one a new collection is
    // created.
    std::optional<QString> existingID;
    // A copy taken when the save starts, so later edits in the dialog don't alter what is sent.
    CollectionDraft draft;
    // The editor reads this through busy() to block a second save; send() clears it on each
    // outcome that the editor can see.
    bool busy = false;
};

CollectionEditor::CollectionEditor(AppModel *model, Navigator *nav, std::optional<SmartCollection> existing,
                                   QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_nav(nav)
    , m_existing(std::move(existing))
    , m_previewTask(new KeyedTask(model, this)) {
    setObjectName(QStringLiteral("collection-editor"));
    setWindowTitle(m_existing ? QStringLiteral("Modifier la collection")
                              : QStringLiteral("Nouvelle collection"));
    setFixedSize(sheetWidth, sheetHeight);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 16, 16, 16);
    headerColumn->setSpacing(2);
    headerColumn->addWidget(new NBOText(windowTitle(), NBOTheme::title(), NBOTheme::textPrimary(), header));
    headerColumn->addWidget(
        new NBOText(QStringLiteral("Une règle, pas un dossier : les fichiers restent où ils sont."),
                    NBOTheme::callout(), NBOTheme::textSecondary(), header));
    column->addWidget(header);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *form = new GroupedForm;
    scroll->setWidget(form);
    column->addWidget(scroll, 1);

    // Présentation.
    FormSection *presentation = form->addSection(QStringLiteral("Présentation"));
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("collection-name"));
    m_name->setMinimumWidth(320);
    presentation->addRow(new FormRow(QStringLiteral("Nom"), m_name, FormRow::Layout::beside));
    // The name affects whether saving is allowed but not which files match, so it goes to
    // refresh() and leaves the preview alone.
    connect(m_name, &QLineEdit::textChanged, this, &CollectionEditor::refresh);

    auto *symbolRow = new QWidget;
    auto *symbolLine = new QHBoxLayout(symbolRow);
    symbolLine->setContentsMargins(0, 0, 0, 0);
    symbolLine->setSpacing(2);
    m_symbols = new QButtonGroup(this);
    m_symbols->setExclusive(true);
    for (const QString &symbol : collectionSymbols()) {
        auto *button = new ToggleButton(QString(), symbolRow);
        button->setSymbol(symbol);
        button->setCheckable(true);
        button->setAccessibleName(symbol);
        button->setToolTip(symbol);
        button->setProperty("symbolName", symbol);
        m_symbols->addButton(button);
        symbolLine->addWidget(button);
    }
    // Only clicks arrive here. The initial check marks are set from m_icon at the end of the
    // constructor and don't write back to it.
    connect(m_symbols, &QButtonGroup::buttonClicked, this,
            [this](QAbstractButton *button) { m_icon = button->property("symbolName").toString(); });
    presentation->addRow(new FormRow(QStringLiteral("Symbole"), symbolRow));

    auto *colorRow = new QWidget;
    auto *colorLine = new QHBoxLayout(colorRow);
    colorLine->setContentsMargins(0, 0, 0, 0);
    colorLine->setSpacing(2);
    m_colors = new QButtonGroup(this);
    // The group doesn't enforce a single choice, so the click handler does. Clicking the checked
    // colour would otherwise uncheck it; the loop checks it again and clears the others.
    m_colors->setExclusive(false);
    for (const QString &name : CollectionRule::colors()) {
        auto *button = new QToolButton(colorRow);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setIcon(swatch(name));
        button->setToolTip(colorLabel(name));
        button->setAccessibleName(colorLabel(name));
        button->setProperty("colorName", name);
        m_colors->addButton(button);
        colorLine->addWidget(button);
    }
    connect(m_colors, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *clicked) {
        m_color = clicked->property("colorName").toString();
        for (QAbstractButton *button : m_colors->buttons())
            button->setChecked(button == clicked);
    });
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, [this] {
        // The swatches hold colours resolved when they were made, so they are drawn again for the
        // new appearance.
        for (QAbstractButton *button : m_colors->buttons())
            button->setIcon(swatch(button->property("colorName").toString()));
    });
    presentation->addRow(new FormRow(QStringLiteral("Couleur"), colorRow));

    // Règle.
    m_ruleSection = form->addSection(QStringLiteral("Règle"));
    m_match = picker(QStringLiteral("Garder les fichiers qui remplissent"), 0, nullptr);
    // The data is what rule() reads: true asks for all conditions, false for at least one. load()
    // selects by index, so the order of these two items matters as well.
    m_match->addItem(QStringLiteral("toutes les conditions"), true);
    m_match->addItem(QStringLiteral("au moins une condition"), false);
    m_ruleSection->addRow(new FormRow(QStringLiteral("Garder les fichiers qui remplissent"), m_match));
    connect(m_match, &QComboBox::activated, this, &CollectionEditor::ruleChanged);

    m_rowsBox = new QWidget;
    // This layout is the only list of conditions: rows() reads the rows from it, in the order they
    // are shown.
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    m_ruleSection->addRow(contentRow(m_rowsBox));

    auto *addHolder = new QWidget;
    auto *addLine = new QHBoxLayout(addHolder);
    addLine->setContentsMargins(0, 0, 0, 0);
    addLine->setSpacing(4);
    addLine->addWidget(new NBOSymbol(QStringLiteral("plus.circle"), 14, NBOTheme::accent(), addHolder));
    m_add = new LinkButton(QStringLiteral("Ajouter une condition"), NBOTheme::body(), addHolder);
    addLine->addWidget(m_add);
    addLine->addStretch(1);
    m_ruleSection->addRow(contentRow(addHolder));
    connect(m_add, &QAbstractButton::clicked, this, &CollectionEditor::addCondition);

    auto *sortHolder = new QWidget;
    auto *sortLine = new QHBoxLayout(sortHolder);
    sortLine->setContentsMargins(0, 0, 0, 0);
    sortLine->setSpacing(12);
    sortLine->addWidget(
        new NBOText(QStringLiteral("Trier par"), NBOTheme::body(), NBOTheme::textPrimary(), sortHolder));
    m_sort = picker(QStringLiteral("Trier par"), 0, sortHolder);
    for (const auto &[title, key] : collectionSortChoices())
        m_sort->addItem(title, key);
    sortLine->addWidget(m_sort);
    sortLine->addStretch(1);
    m_descending = new QCheckBox(QStringLiteral("Décroissant"), sortHolder);
    // Checked before toggled is connected further down, since toggled also fires for changes made
    // by code and ruleChanged() uses widgets that don't exist yet at this point.
    m_descending->setChecked(true);
    sortLine->addWidget(m_descending);
    m_ruleSection->addRow(contentRow(sortHolder));
    connect(m_sort, &QComboBox::activated, this, &CollectionEditor::ruleChanged);
    connect(m_descending, &QCheckBox::toggled, this, &CollectionEditor::ruleChanged);

    // Résultat en ce moment.
    FormSection *result = form->addSection(QStringLiteral("Résultat en ce moment"));
    auto *previewBox = new QWidget;
    auto *previewColumn = new QVBoxLayout(previewBox);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(4);
    m_previewLine = new NBOText(QString(), NBOTheme::body(), NBOTheme::textSecondary(), previewBox);
    m_previewLine->setObjectName(QStringLiteral("collection-preview"));
    previewColumn->addWidget(m_previewLine);
    m_previewFailure = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), QString(),
                                       NBOTheme::body(), NBOTheme::warning(), previewBox);
    previewColumn->addWidget(m_previewFailure);
    m_previewRows = new QWidget(previewBox);
    auto *rowsColumn = new QVBoxLayout(m_previewRows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(4);
    previewColumn->addWidget(m_previewRows);
    result->addRow(contentRow(previewBox));

    m_errorSection = form->addSection(QString());
    m_errorLabel = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), QString(),
                                   NBOTheme::body(), NBOTheme::danger());
    m_errorSection->addRow(contentRow(m_errorLabel));
    m_errorSection->hide();

    // The footer.
    auto *footer = new QWidget(this);
    auto *footerLine = new QHBoxLayout(footer);
    footerLine->setContentsMargins(16, 16, 16, 16);
    footerLine->setSpacing(8);
    footerLine->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Annuler"), footer);
    m_cancel->setAutoDefault(false);
    footerLine->addWidget(m_cancel);
    m_save = new QPushButton(m_existing ? QStringLiteral("Enregistrer") : QStringLiteral("Créer"), footer);
    m_save->setObjectName(QStringLiteral("save-collection"));
    m_save->setProperty("accent", true);
    // With autoDefault off on the cancel button, Return in the dialog goes to this button and not
    // to the cancel one.
    m_save->setDefault(true);
    footerLine->addWidget(m_save);
    column->addWidget(footer);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &CollectionEditor::save);

    // Filling comes after every widget is built: setting the name calls refresh(), and setting the
    // sort direction can call ruleChanged(), which touch the save button, the error section and
    // the preview.
    if (m_existing)
        load(*m_existing);
    else
        makeRow(ConditionDraft{});
    // Done after load(), which may have replaced m_icon and m_color.
    for (QAbstractButton *button : m_symbols->buttons())
        button->setChecked(button->property("symbolName").toString() == m_icon);
    for (QAbstractButton *button : m_colors->buttons())
        button->setChecked(button->property("colorName").toString() == m_color);
    // Starts the first preview and sets the buttons. makeRow() doesn't do this, and load() does so
    // only if the sort direction happens to change.
    ruleChanged();
}

CollectionEditor::~CollectionEditor() = default;

void CollectionEditor::load(const SmartCollection &existing) {
    m_name->setText(existing.name);
    m_icon = collectionSymbol(existing.icon);
    m_color = existing.color.value_or(QStringLiteral("violet"));
    // Any match other than "any" is treated as "all", the first item.
    m_match->setCurrentIndex(existing.rule.match == u"any" ? 1 : 0);
    for (const RuleCondition &condition : existing.rule.conditions)
        makeRow(ConditionDraft::from(condition));
    if (existing.rule.sort) {
        select(m_sort, existing.rule.sort->by);
        // Only "asc" sorts upwards; an unknown direction counts as descending. The sort key is
        // selected on the line before, so if this toggles the box, ruleChanged() already sees the
        // loaded rows and key.
        m_descending->setChecked(existing.rule.sort->dir != u"asc");
    } else {
        select(m_sort, QStringLiteral("updated"));
        m_descending->setChecked(true);
    }
}

// Adds a row at the end without refreshing anything, so that several can be added in a row; the
// caller runs ruleChanged() once afterwards.
QWidget *CollectionEditor::makeRow(const ConditionDraft &draft) {
    auto *row = new ConditionRow(m_model, draft, m_rowsBox);
    m_rows->addWidget(row);
    connect(row, &ConditionRow::changed, this, &CollectionEditor::ruleChanged);
    connect(row, &ConditionRow::removeRequested, this, &CollectionEditor::removeCondition);
    return row;
}

std::vector<ConditionRow *> CollectionEditor::rows() const {
    std::vector<ConditionRow *> found;
    for (int i = 0; i < m_rows->count(); ++i)
        if (auto *row = qobject_cast<ConditionRow *>(m_rows->itemAt(i)->widget())) found.push_back(row);
    return found;
}

std::vector<ConditionDraft> CollectionEditor::conditions() const {
    std::vector<ConditionDraft> drafts;
    for (const ConditionRow *row : rows())
        drafts.push_back(row->draft());
    return drafts;
}

std::optional<CollectionRule> CollectionEditor::rule() const {
    const QString sortBy = m_sort->currentData().toString();
    // An empty result means the conditions don't form a rule yet, which disables saving and shows
    // the hint in the preview. A stored sort key that isn't offered leaves the picker empty, and
    // "updated" then takes its place.
    return assembleRule(conditions(), m_match->currentData().toBool(),
                        sortBy.isEmpty() ? QStringLiteral("updated") : sortBy, m_descending->isChecked());
}

CollectionDraft CollectionEditor::draft() const {
    CollectionDraft made;
    // Trimmed the same way as in refresh(), so a name of spaces alone never enables the save
    // button.
    made.name = trimHorizontal(m_name->text());
    made.icon = m_icon;
    made.color = m_color;
    made.rule = rule();
    return made;
}

bool CollectionEditor::busy() const {
    return m_saving && m_saving->busy;
}

void CollectionEditor::addCondition() {
    // ruleChanged() also disables the button at the limit; this check covers direct calls.
    if (rows().size() >= maxConditions) return;
    makeRow(ConditionDraft{});
    ruleChanged();
}

void CollectionEditor::removeCondition(const QUuid &id) {
    for (ConditionRow *row : rows())
        if (row->draft().id == id) {
            // Removed from the layout now, because rows() must no longer count it when
            // ruleChanged() runs below. The row itself is destroyed later, as its own button's
            // signal is still being handled.
            m_rows->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
    ruleChanged();
}

// The common path after a change to the conditions, the match or the sort. The last remaining row
// can't be removed: with two rows both buttons work, and once one is gone the other's is disabled.
void CollectionEditor::ruleChanged() {
    const std::vector<ConditionRow *> current = rows();
    for (ConditionRow *row : current)
        row->setRemovable(current.size() != 1);
    m_add->setEnabled(current.size() < maxConditions);
    refreshPreview();
    refresh();
}

// Brings the buttons, the error and the preview text in line with the current state. Saving needs
// three things at once: no save under way, a complete rule and a name that isn't blank.
void CollectionEditor::refresh() {
    const bool named = !trimHorizontal(m_name->text()).isEmpty();
    m_save->setEnabled(!busy() && rule().has_value() && named);
    m_errorSection->setVisible(m_error.has_value());
    if (m_error) m_errorLabel->setText(*m_error);
    showPreview();
}

void CollectionEditor::refreshPreview() {
    const std::optional<CollectionRule> current = rule();
    // The encoded rule is the task's key, so a change that leads to the same rule doesn't restart
    // the preview. All incomplete rules share the key "none".
    const QString key = current ? QString::fromUtf8(NextClient::encode(*current)) : QStringLiteral("none");
    if (m_previewTask->key() == key) return;
    // The task may outlive the dialog, so the coroutine gets a weak pointer and its own copy of
    // the rule.
    const QPointer<CollectionEditor> self(this);
    m_previewTask->restart(key, [self, current](CancellationToken token, quint64 generation) {
        return loadPreview(self, generation, current, token);
    });
}

// Waits a moment, asks for the first matching files and hands the outcome to storePreview(). After
// each wait `self` is tested again, since the dialog may have closed meanwhile.
QCoro::Task<void> CollectionEditor::loadPreview(QPointer<CollectionEditor> self, quint64 generation,
                                                std::optional<CollectionRule> rule, CancellationToken token) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!rule || !next) {
        // Without a rule or a client there is nothing to ask, so the preview goes back to the
        // loading state straight away, which showPreview() words according to whether a rule
        // exists.
        self->storePreview(generation, Loadable<CollectionItems>::loading());
        co_return;
    }
    try {
        // The delay comes before the request, so a preview cancelled while the user is still
        // typing costs no request. Nothing is stored here, so the previous result stays visible
        // until the new one arrives.
        co_await nubo::sleep(previewDelay, token);
    } catch (const CancelledError &) {
        co_return;
    }
    if (!self || token.isCancelled()) co_return;
    // A copy, so the request doesn't depend on the model keeping the same client while it runs.
    const NextClient client = *next;
    std::optional<CollectionItems> items;
    QString failure;
    try {
        items = co_await next::previewCollection(client, *rule, previewLimit, token);
    } catch (...) {
        failure = userMessage(std::current_exception());
    }
    if (!self) co_return;
    // An error after cancellation is most likely the cancellation itself, so it isn't shown. A
    // result that did arrive is still passed on, and its generation decides whether it counts.
    if (!items && token.isCancelled()) co_return;
    self->storePreview(generation, items ? Loadable<CollectionItems>::ready(std::move(*items))
                                         : Loadable<CollectionItems>::failed(failure));
}

void CollectionEditor::storePreview(quint64 generation, const Loadable<CollectionItems> &outcome) {
    // A superseded preview never replaces what a newer one wrote.
    if (generation < m_previewWritten) return;
    m_previewWritten = generation;
    const bool changed = !(m_preview == outcome);
    m_preview = outcome;
    // An equal outcome leaves the file rows in place instead of rebuilding them.
    if (!changed) return;
    auto *column = static_cast<QVBoxLayout *>(m_previewRows->layout());
    // takeAt() hands over the layout item but not its widget, so both are disposed of: the item
    // now, the widget once control is back in the event loop.
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *widget = item->widget()) widget->deleteLater();
        delete item;
    }
    if (const CollectionItems *items = m_preview.value()) {
        // The reply may hold fewer files than the limit, and it is capped if it holds more. The
        // count shown above the rows is the total, not this number.
        const size_t shown = std::min<size_t>(items->files.size(), size_t(previewLimit));
        for (size_t i = 0; i < shown; ++i) {
            // A copy of its own, because the row's text function keeps it after m_preview has been
            // replaced.
            const NextFile file = items->files[i];
            column->addWidget(new NextFileRow(
                m_model, file, std::nullopt, [file] { return fileSizeText(file); }, m_previewRows));
        }
    }
    showPreview();
}

// Shows one of three states: the count with its rows, a waiting line, or the failure alone.
// refresh() calls it too, because the loading state has two wordings that depend on the current
// rule, which can change without a new preview outcome.
void CollectionEditor::showPreview() {
    const std::optional<QString> failure = m_preview.failure();
    m_previewFailure->setVisible(failure.has_value());
    if (failure) m_previewFailure->setText(*failure);
    if (const CollectionItems *items = m_preview.value()) {
        m_previewLine->setText(fileCountText(items->total));
        m_previewLine->setTextFont(NBOTheme::bodyMedium());
        m_previewLine->setColor(NBOTheme::textPrimary());
        m_previewLine->show();
    } else if (m_preview.isLoading()) {
        m_previewLine->setText(rule() ? QStringLiteral("Calcul…")
                                      : QStringLiteral("Complétez les conditions pour voir le résultat."));
        m_previewLine->setTextFont(NBOTheme::body());
        m_previewLine->setColor(NBOTheme::textSecondary());
        m_previewLine->show();
    } else {
        m_previewLine->hide();
    }
    m_previewRows->setVisible(m_preview.isReady());
}

// Takes a snapshot of the draft and starts the request on the model, not on the dialog, so closing
// the dialog doesn't end it. It does nothing while a save is running, or without a model, a
// complete rule or a client.
void CollectionEditor::save() {
    if (busy() || !m_model) return;
    const std::optional<CollectionRule> current = rule();
    if (!current || !m_model->next()) return;
    auto state = std::make_shared<SaveState>();
    state->model = m_model;
    state->nav = m_nav;
    state->editor = this;
    if (m_existing) state->existingID = m_existing->id;
    state->draft = draft();
    state->busy = true;
    // Set before refresh(), which reads busy() through it to disable the save button.
    m_saving = state;
    refresh();
    m_model->spawn(QStringLiteral("save collection"),
                   [state](CancellationToken token) { return send(state, token); });
}

// Works from the shared state alone, being static: it sends the draft, then either updates the app
// and closes the dialog or reports the failure. The model, navigator and editor are each used only
// if they still exist.
QCoro::Task<void> CollectionEditor::send(std::shared_ptr<SaveState> state, CancellationToken token) {
    if (!state->model) co_return;
    const std::shared_ptr<NextClient> next = state->model->next();
    if (!next) {
        state->busy = false;
        if (state->editor) state->editor->refresh();
        co_return;
    }
    const NextClient client = *next;
    std::optional<SmartCollection> saved;
    QString failure;
    try {
        if (state->existingID)
            saved = co_await next::updateCollection(client, *state->existingID, state->draft, token);
        else
            saved = co_await next::createCollection(client, state->draft, token);
    } catch (...) {
        failure = userMessage(std::current_exception());
    }
    if (saved) {
        // The list is refreshed before the navigator is pointed at the collection, so the new id
        // is selected after the refresh has run. This happens even when the dialog has already
        // been closed.
        if (state->model) co_await state->model->refreshCollections();
        if (state->nav) {
            state->nav->setCollectionID(saved->id);
            state->nav->setSection(SidebarItem::collections);
        }
        state->busy = false;
        if (state->editor) state->editor->accept();
        co_return;
    }
    // Cleared before refresh(), so the save button works again and the user can retry with the
    // message in view.
    state->busy = false;
    if (CollectionEditor *editor = state->editor) {
        editor->m_error = failure;
        editor->refresh();
    }
}

} // namespace nubo
