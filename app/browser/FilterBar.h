#pragma once

#include "platform/Date.h"

#include <QPointer>
#include <QScrollArea>
#include <QTimeZone>

#include <array>
#include <optional>

class QComboBox;
class QLineEdit;

namespace nubo {

class AppModel;
class LinkButton;
class Navigator;
class ToggleButton;

// The row of refinements under the path bar while a local search runs: type,
// extension, date, size, favourites, shared items, the whole drive, and
// "Effacer". Each control writes one field of the window's filter (or the
// navigator's searchEverywhere) when the user acts on it, and shows the
// filter again whenever it changes; showing never writes. Dates are counted
// in calendar days of the bar's time zone (the system's by default) from the
// shared clock's now.
class FilterBar : public QScrollArea {
    Q_OBJECT

public:
    // The presets of "Modifié", in days (0: any date), and of "Taille", in
    // bytes (0: any size; decimal units).
    static constexpr std::array<int, 5> dayPresets = {0, 1, 7, 30, 365};
    static constexpr std::array<qint64, 4> sizePresets = {0, 1'000'000, 100'000'000, 1'000'000'000};

    FilterBar(AppModel *model, Navigator *nav, QWidget *parent = nullptr);

    // The calendar's time zone (tests set one; the system's otherwise).
    void setTimeZone(const QTimeZone &zone);

    // The whole calendar days from `stored` to `now`: the largest n with
    // `stored` moved n days on at or before `now` (negative for a future
    // date); 0 when the calendar cannot count them.
    static qint64 wholeDays(Date stored, Date now, const QTimeZone &zone);
    // The preset "Modifié" shows for a stored cut-off: 0 for none, else the
    // nearest of 1, 7, 30 and 365 days (a tie goes to the smaller one).
    static int datePreset(const std::optional<Date> &modifiedAfter, Date now, const QTimeZone &zone);
    // The cut-off of a preset of `days` days: now moved back that many
    // calendar days at the same clock time; none for 0 days or when the
    // calendar cannot form the date.
    static std::optional<Date> presetCutoff(int days, Date now, const QTimeZone &zone);

    QComboBox *typeBox() const { return m_type; }
    QLineEdit *extensionField() const { return m_extension; }
    QComboBox *dateBox() const { return m_date; }
    QComboBox *sizeBox() const { return m_size; }
    ToggleButton *starredButton() const { return m_starred; }
    ToggleButton *sharedButton() const { return m_shared; }
    ToggleButton *everywhereButton() const { return m_everywhere; }
    LinkButton *clearButton() const { return m_clear; }

    // Shows the navigator's filter in the controls, writing nothing.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void chooseType(int index);
    void editExtension(const QString &text);
    void chooseDate(int index);
    void chooseSize(int index);
    void toggleStarred(bool on);
    void toggleShared(bool on);
    void toggleEverywhere(bool on);
    void clear();

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    QTimeZone m_zone;
    QComboBox *m_type;
    QLineEdit *m_extension;
    QComboBox *m_date;
    QComboBox *m_size;
    ToggleButton *m_starred;
    ToggleButton *m_shared;
    ToggleButton *m_everywhere;
    LinkButton *m_clear;
};

} // namespace nubo
