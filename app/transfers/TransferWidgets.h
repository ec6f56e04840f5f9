#pragma once

#include "app/shell/ShellWidgets.h"

#include <QString>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace nubo {

class NBOSymbol;
class NBOText;
struct JournalOp;

// One row of an inset list: its content padded, on the list's surface, with
// a hairline under it from the content's leading edge.
class ListCell : public QWidget {
    Q_OBJECT
public:
    ListCell(QWidget *content, QWidget *parent = nullptr);
    QWidget *content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content;
};

// The heading of a list's section ("À régler"), in the section label's font.
class SectionHeading : public QWidget {
    Q_OBJECT
public:
    SectionHeading(const QString &text, QWidget *parent = nullptr);
    QString text() const;

private:
    NBOText *m_text;
};

// A scroll area of the given object name, transparent over the view's
// background, whose content is a column of rows from the top.
QScrollArea *listArea(const QString &name, QVBoxLayout **column, QWidget *parent);

// One operation of this computer's journal: its state's symbol in its tint,
// its summary, and under it its date, its state and its error.
class JournalRow : public QWidget {
    Q_OBJECT
public:
    JournalRow(const JournalOp &op, QWidget *parent = nullptr);
    NBOSymbol *symbol() const { return m_symbol; }
    QString summary() const;
    QString details() const;

private:
    NBOSymbol *m_symbol;
    NBOText *m_summary;
    NBOText *m_details;
};

} // namespace nubo
