/*
 * Builds settings-style forms out of nested vertical layouts: a form stacks sections, a section
 * stacks rows in a painted box, and a row pairs a label with its control. The box paints the
 * separators itself from the current positions of its child rows, so rows need no knowledge of
 * their neighbours. The picker and the stepper let Qt paint them first, then draw chevrons into
 * the rectangles the style reports for their arrows. Widgets handed to these classes are
 * reparented by the layouts and are then owned through the Qt parent tree.
 */
#include "app/shell/GroupedForm.h"

#include "app/ui/Components.h"
#include "app/ui/Symbols.h"
#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr qreal boxRadius = 8;

// The box of a section: paints its fill, its outline and a hairline above
// every shown row but the first.
class SectionBox : public QWidget {
public:
    explicit SectionBox(QWidget *parent)
        : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side puts the 1-wide pen on pixel centres, so the outline is not
        // clipped: a 200 by 80 box gives a shape of 199 by 79 starting at (0.5, 0.5).
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(NBOTheme::hairline().resolved(), 1));
        painter.setBrush(NBOTheme::surface().resolved());
        painter.drawRoundedRect(shape, boxRadius, boxRadius);
        // Straight separators are drawn without smoothing, which would blur them over two pixel
        // rows.
        painter.setRenderHint(QPainter::Antialiasing, false);
        bool first = true;
        // Children come in stacking order, which is the order of addRow() unless a row is raised
        // or lowered. Rows are painted after the box, so a row with an opaque background would
        // cover its own separator.
        for (QObject *child : children()) {
            auto *row = qobject_cast<QWidget *>(child);
            // The box's layout is also among its children and drops out at the cast. isHidden() is
            // true only for a row hidden itself, not for one whose window is not shown yet.
            if (!row || row->isHidden()) continue;
            if (!first)
                painter.drawLine(QPointF(formRowHorizontalMargin, row->y()),
                                 QPointF(width() - formRowHorizontalMargin, row->y()));
            first = false;
        }
    }
};

} // namespace

FormSection::FormSection(const QString &title, QWidget *parent)
    : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // With an empty title m_header stays null, so callers of header() must check it.
    if (!title.isEmpty()) {
        m_header = new NBOText(title, NBOTheme::bodyMedium(), NBOTheme::textSecondary(), this);
        m_header->setMaxLines(1);
        m_header->setContentsMargins(4, 0, 4, 0);
        column->addWidget(m_header);
    }
    m_box = new SectionBox(this);
    m_rows = new QVBoxLayout(m_box);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addWidget(m_box);
}

QWidget *FormSection::addRow(QWidget *row) {
    m_rows->addWidget(row);
    return row;
}

GroupedForm::GroupedForm(QWidget *parent)
    : QWidget(parent) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);
}

FormSection *GroupedForm::addSection(const QString &title) {
    auto *section = new FormSection(title, this);
    m_column->addWidget(section);
    return section;
}

void GroupedForm::addWidget(QWidget *widget) {
    m_column->addWidget(widget);
}

FormRow::FormRow(const QString &label, QWidget *control, Layout layout, QWidget *parent)
    : QWidget(parent)
    , m_control(control) {
    QBoxLayout *box = nullptr;
    if (layout == Layout::beside) {
        box = new QHBoxLayout(this);
        box->setSpacing(12);
        m_label = new NBOText(label, NBOTheme::body(), NBOTheme::textPrimary(), this);
        // The stretch gives the label the spare width, which pushes the control to the trailing
        // edge at its own preferred size.
        box->addWidget(m_label, 1);
        box->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    } else {
        box = new QVBoxLayout(this);
        box->setSpacing(4);
        m_label = new NBOText(label, NBOTheme::callout(), NBOTheme::textSecondary(), this);
        box->addWidget(m_label);
        box->addWidget(control);
    }
    box->setContentsMargins(formRowHorizontalMargin, formRowVerticalMargin, formRowHorizontalMargin,
                            formRowVerticalMargin);
    // The control is used without a check, here and in setLabel(), so it must not be null.
    control->setAccessibleName(label);
}

void FormRow::setLabel(const QString &label) {
    m_label->setText(label);
    m_control->setAccessibleName(label);
}

namespace {

// A chevron symbol centred in `area`, in the secondary colour (tertiary when off).
void drawChevron(QWidget *widget, const QString &symbol, const QRect &area, qreal side) {
    const QColor ink =
        widget->isEnabled() ? NBOTheme::textSecondary().resolved() : NBOTheme::textTertiary().resolved();
    // Rendered for the widget's pixel ratio, to stay sharp on high-density screens.
    const QPixmap chevron = symbols::pixmap(symbol, side, ink, widget->devicePixelRatioF());
    if (chevron.isNull() || area.isEmpty()) return;
    QPainter painter(widget);
    // QRect::center() rounds down, hence the + 1. For an area 20 wide at x = 0 and a side of 12,
    // the centre is 9, so drawing starts at 9 + 1 - 6 = 4 and leaves 4 on both sides.
    painter.drawPixmap(QPointF(area.center().x() + 1 - side / 2, area.center().y() + 1 - side / 2), chevron);
}

} // namespace

FormPicker::FormPicker(QWidget *parent)
    : QComboBox(parent) {}

void FormPicker::paintEvent(QPaintEvent *event) {
    // The base class must finish first: its own painter has to be closed before drawChevron()
    // opens another on the same widget, and the chevron belongs on top.
    QComboBox::paintEvent(event);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    drawChevron(this, QStringLiteral("chevron.down"),
                style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this), 12);
}

FormStepper::FormStepper(QWidget *parent)
    : QSpinBox(parent) {}

void FormStepper::paintEvent(QPaintEvent *event) {
    QSpinBox::paintEvent(event);
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    // The colour follows the whole widget's enabled state, so neither chevron dims when the value
    // reaches an end of its range.
    drawChevron(this, QStringLiteral("chevron.up"),
                style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this), 10);
    drawChevron(this, QStringLiteral("chevron.down"),
                style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, this), 10);
}

QWidget *contentRow(QWidget *content) {
    // Has no parent until it is added to a section, so until then the caller owns it.
    auto *row = new QWidget;
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(formRowHorizontalMargin, formRowVerticalMargin, formRowHorizontalMargin,
                               formRowVerticalMargin);
    layout->setSpacing(0);
    layout->addWidget(content);
    return row;
}

} // namespace nubo
