#pragma once

#include "app/ask/ConditionDraft.h"
#include "app/ui/SecondFamily.h"
#include "nextapi/NextCollections.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace nubo {

class AppModel;
class CollectionEditor;
class FormPicker;
class FormSection;
class KeyedTask;
class LinkButton;
class Navigator;
class NBOText;
class SymbolLabel;

// The editor of one condition: the field, the operator (none for a yes-or-no
// field), the value editor the field's kind calls for, and the remove button.
// It holds its draft; a change of field or operator rebuilds the value editor.
class ConditionRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int fieldWidth = 130;
    static constexpr int operatorWidth = 150;
    static constexpr int kindWidth = 170;
    static constexpr int flagWidth = 110;
    static constexpr int sizeWidth = 70;
    static constexpr int unitWidth = 70;
    static constexpr int daysWidth = 60;
    static constexpr int folderWidth = 240;
    static constexpr int textWidth = 220;

    ConditionRow(AppModel *model, ConditionDraft draft, QWidget *parent = nullptr);

    const ConditionDraft &draft() const { return m_draft; }
    void setRemovable(bool removable);

    // The parts, for tests.
    FormPicker *fieldPicker() const { return m_field; }
    FormPicker *operatorPicker() const { return m_op; }
    QWidget *valueEditor() const { return m_value; }
    QToolButton *removeButton() const { return m_remove; }

Q_SIGNALS:
    void changed();
    void removeRequested(const QUuid &id);

private:
    void fillOperators();
    void buildValue();

    QPointer<AppModel> m_model;
    ConditionDraft m_draft;
    QHBoxLayout *m_row;
    FormPicker *m_field;
    FormPicker *m_op;
    QWidget *m_value = nullptr;
    QToolButton *m_remove;
};

// The sheet that creates a smart collection, or changes the name, symbol,
// colour, rule and sort of one, with a preview of what the rule matches now:
// asked of the server 0.35 s after the rule last changed (five files at most;
// the name, symbol and colour ask nothing). The save outlives the sheet:
// once the server has the collection, the list is refreshed and the window
// shows it, and then the sheet closes if it is still there.
class CollectionEditor : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 680;
    static constexpr int sheetHeight = 660;
    static constexpr double previewDelay = 0.35;
    static constexpr qint64 previewLimit = 5;
    static constexpr size_t maxConditions = 20;

    CollectionEditor(AppModel *model, Navigator *nav, std::optional<SmartCollection> existing,
                     QWidget *parent = nullptr);
    ~CollectionEditor() override;

    // The rule of the rows as they stand; none while a row is incomplete.
    std::optional<CollectionRule> rule() const;
    std::vector<ConditionDraft> conditions() const;
    CollectionDraft draft() const;
    const Loadable<CollectionItems> &preview() const { return m_preview; }
    const std::optional<QString> &error() const { return m_error; }
    bool busy() const;
    const QString &icon() const { return m_icon; }
    const QString &color() const { return m_color; }

    void addCondition();
    void removeCondition(const QUuid &id);
    void save();

    // The parts, for tests.
    QLineEdit *nameField() const { return m_name; }
    QButtonGroup *symbolPicker() const { return m_symbols; }
    QButtonGroup *colorPicker() const { return m_colors; }
    FormPicker *matchPicker() const { return m_match; }
    FormPicker *sortPicker() const { return m_sort; }
    QCheckBox *descendingBox() const { return m_descending; }
    std::vector<ConditionRow *> rows() const;
    LinkButton *addButton() const { return m_add; }
    NBOText *previewLine() const { return m_previewLine; }
    SymbolLabel *previewFailure() const { return m_previewFailure; }
    QWidget *previewRows() const { return m_previewRows; }
    FormSection *errorSection() const { return m_errorSection; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    struct SaveState;

    void load(const SmartCollection &existing);
    QWidget *makeRow(const ConditionDraft &draft);
    void ruleChanged();
    void refresh();
    void refreshPreview();
    void showPreview();
    void storePreview(quint64 generation, const Loadable<CollectionItems> &outcome);
    static QCoro::Task<void> loadPreview(QPointer<CollectionEditor> self, quint64 generation,
                                         std::optional<CollectionRule> rule, CancellationToken token);
    static QCoro::Task<void> send(std::shared_ptr<SaveState> state, CancellationToken token);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    std::optional<SmartCollection> m_existing;
    QString m_icon = QStringLiteral("square.stack.3d.up");
    QString m_color = QStringLiteral("violet");
    Loadable<CollectionItems> m_preview;
    std::optional<QString> m_error;
    std::shared_ptr<SaveState> m_saving;
    KeyedTask *m_previewTask;
    quint64 m_previewWritten = 0;

    QLineEdit *m_name = nullptr;
    QButtonGroup *m_symbols = nullptr;
    QButtonGroup *m_colors = nullptr;
    FormPicker *m_match = nullptr;
    FormSection *m_ruleSection = nullptr;
    QWidget *m_rowsBox = nullptr;
    QVBoxLayout *m_rows = nullptr;
    LinkButton *m_add = nullptr;
    FormPicker *m_sort = nullptr;
    QCheckBox *m_descending = nullptr;
    NBOText *m_previewLine = nullptr;
    SymbolLabel *m_previewFailure = nullptr;
    QWidget *m_previewRows = nullptr;
    FormSection *m_errorSection = nullptr;
    SymbolLabel *m_errorLabel = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace nubo
