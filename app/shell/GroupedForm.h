#pragma once

#include <QComboBox>
#include <QSpinBox>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace nubo {

class NBOText;

// One section of a grouped form: a plain-text header (none when the title is
// empty) over a rounded box of the surface colour, stroked with the hairline,
// whose rows are parted by hairlines. A hidden row takes no place and gets no
// separator, so rows shown "only while" a switch is on just follow it.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString &title, QWidget *parent = nullptr);

    // Adds `row` at the end of the box (reparented) and returns it.
    QWidget *addRow(QWidget *row);
    NBOText *header() const { return m_header; }
    QWidget *box() const { return m_box; }

private:
    NBOText *m_header = nullptr;
    QWidget *m_box;
    QVBoxLayout *m_rows;
};

// The grouped form of the sheets and settings: sections one under the other
// on the window's background, 12 points apart, with a 16-point margin.
class GroupedForm : public QWidget {
    Q_OBJECT
public:
    explicit GroupedForm(QWidget *parent = nullptr);

    FormSection *addSection(const QString &title);
    // A widget between the sections, outside any box (a row of buttons).
    void addWidget(QWidget *widget);

private:
    QVBoxLayout *m_column;
};

// The margins of a row's content inside a section's box.
inline constexpr int formRowHorizontalMargin = 12;
inline constexpr int formRowVerticalMargin = 8;

// A row of a section with its label (plain text): at the leading edge with
// the control at the trailing one, or above a field that takes the row's
// width (text fields, whose labels are long). The label is the control's
// accessible name; setLabel() changes both (a stepper's count).
class FormRow : public QWidget {
    Q_OBJECT
public:
    enum class Layout { beside, above };
    FormRow(const QString &label, QWidget *control, Layout layout = Layout::beside,
            QWidget *parent = nullptr);

    NBOText *label() const { return m_label; }
    QWidget *control() const { return m_control; }
    void setLabel(const QString &label);

private:
    NBOText *m_label;
    QWidget *m_control;
};

// A picker (a pop-up menu of choices) that draws its chevron, in the
// secondary colour, where the look keeps room for it: the look's style
// sheet draws none, and a picker must not read as a text field.
class FormPicker : public QComboBox {
    Q_OBJECT
public:
    explicit FormPicker(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A spin box that draws its two arrows as chevrons, likewise.
class FormStepper : public QSpinBox {
    Q_OBJECT
public:
    explicit FormStepper(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A row holding `content` (a widget with its own layout) with the row margins.
QWidget *contentRow(QWidget *content);

} // namespace nubo
