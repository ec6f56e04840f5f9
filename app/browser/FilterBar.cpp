/*
 * Shows the navigator's search filter as a row of controls and writes the user's choices back to
 * it. The filter lives in the navigator, not here: a handler copies it, changes its field and
 * calls setFilter(), and the navigator's change signals lead to refresh(), which sets the controls
 * from the stored value. Dates need a translation both ways, since the menu offers day counts
 * while the filter holds a moment: presetCutoff() turns a count into a cut-off and datePreset()
 * finds the count nearest to one. Once the navigator is gone, refresh() and the handlers do
 * nothing.
 */
#include "app/browser/FilterBar.h"

#include "app/browser/BrowserWidgets.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/ui/Formatting.h"
#include "app/ui/Theme.h"
#include "core/store/LocalSearch.h"
#include "platform/Clock.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>

#include <cmath>

namespace nubo {

namespace {

constexpr int typeWidth = 170;
constexpr int extensionWidth = 90;
constexpr int dateWidth = 190;
constexpr int sizeWidth = 170;
constexpr int controlSpacing = 10;
constexpr int insetX = 14;
constexpr int insetY = 6;

QString categoryTitle(FileCategory category) {
    switch (category) {
    case FileCategory::any: return QStringLiteral("Tous les types");
    case FileCategory::folder: return QStringLiteral("Dossiers");
    case FileCategory::image: return QStringLiteral("Images");
    case FileCategory::pdf: return QStringLiteral("PDF");
    case FileCategory::document: return QStringLiteral("Documents");
    case FileCategory::sheet: return QStringLiteral("Feuilles de calcul");
    case FileCategory::video: return QStringLiteral("Vidéos");
    case FileCategory::audio: return QStringLiteral("Audio");
    case FileCategory::archive: return QStringLiteral("Archives");
    case FileCategory::text: return QStringLiteral("Texte");
    }
    // Reached only by a value outside the enumerators above; leaving out a default lets the
    // compiler warn when a new category has no title.
    return {};
}

QString dayTitle(int days) {
    switch (days) {
    case 1: return QStringLiteral("Aujourd’hui");
    case 7: return QStringLiteral("7 derniers jours");
    case 30: return QStringLiteral("30 derniers jours");
    case 365: return QStringLiteral("Cette année");
    default: return QStringLiteral("À toute date");
    }
}

QString sizeTitle(qint64 bytes) {
    switch (bytes) {
    case 1'000'000: return QStringLiteral("Plus de 1 Mo");
    case 100'000'000: return QStringLiteral("Plus de 100 Mo");
    case 1'000'000'000: return QStringLiteral("Plus de 1 Go");
    default: return QStringLiteral("Toute taille");
    }
}

// A date of the calendar; invalid for a time that is no number.
QDateTime inZone(Date date, const QTimeZone &zone) {
    if (!std::isfinite(date.secondsSince1970)) return {};
    // Rounded down rather than towards zero, so that times before 1970 fall in the right
    // millisecond: -0.5 ms becomes -1, not 0.
    return QDateTime::fromMSecsSinceEpoch(saturatingTruncate(std::floor(date.secondsSince1970 * 1000)), zone);
}

QComboBox *comboBox(int width, QWidget *parent) {
    auto *box = new QComboBox(parent);
    box->setFont(NBOTheme::callout());
    box->setFixedWidth(width);
    box->setFocusPolicy(Qt::StrongFocus);
    return box;
}

} // namespace

qint64 FilterBar::wholeDays(Date stored, Date now, const QTimeZone &zone) {
    const QDateTime from = inZone(stored, zone);
    const QDateTime to = inZone(now, zone);
    if (!from.isValid() || !to.isValid()) return 0;
    // Counts the dates first and then corrects for the clock time. From 1 March 18:00 to 3 March
    // 09:00 the dates differ by 2, but two days on is 18:00 on the 3rd, past now, so the result is
    // 1.
    qint64 days = from.date().daysTo(to.date());
    // The count of midnights is at most one off: step to the largest whole day.
    for (int step = 0; step < 3; ++step) {
        const QDateTime moved = from.addDays(days);
        if (!moved.isValid()) return 0;
        if (moved > to) --days;
        else break;
    }
    // The other way, days are added while one more still ends at or before now; both loops stop
    // after three steps at most, whatever the calendar answers.
    for (int step = 0; step < 3; ++step) {
        const QDateTime next = from.addDays(days + 1);
        if (!next.isValid() || next > to) break;
        ++days;
    }
    return days;
}

int FilterBar::datePreset(const std::optional<Date> &modifiedAfter, Date now, const QTimeZone &zone) {
    if (!modifiedAfter) return 0;
    const qint64 d = wholeDays(*modifiedAfter, now, zone);
    // The search starts at 1 day and not at index 0, because a cut-off less than a day old would
    // otherwise show as any date. A future cut-off has a negative count and so lands on 1 too.
    int best = dayPresets[1];
    for (size_t i = 2; i < dayPresets.size(); ++i) {
        const qint64 value = dayPresets[i];
        // Distances compared without overflow: d may be far from every preset.
        const double distance = std::fabs(double(value) - double(d));
        // Strictly smaller, so the earlier preset wins a tie: 4 days lies 3 from both 1 and 7 and
        // shows 1, while 18 days lies 11 from 7 and 12 from 30 and shows 7.
        if (distance < std::fabs(double(best) - double(d))) best = int(value);
    }
    return best;
}

std::optional<Date> FilterBar::presetCutoff(int days, Date now, const QTimeZone &zone) {
    if (days == 0) return std::nullopt;
    const QDateTime present = inZone(now, zone);
    if (!present.isValid()) return std::nullopt;
    // Calendar days, not blocks of 24 hours: across the night the clocks go forward by an hour,
    // one day back is 23 hours, or 82800 seconds.
    const QDateTime cutoff = present.addDays(-days);
    if (!cutoff.isValid()) return std::nullopt;
    // The same clock time, with the present's fraction of a millisecond.
    return now.addingSeconds(double(cutoff.toMSecsSinceEpoch() - present.toMSecsSinceEpoch()) / 1000.0);
}

FilterBar::FilterBar(AppModel *model, Navigator *nav, QWidget *parent)
    : QScrollArea(parent)
    , m_model(model)
    , m_nav(nav)
    , m_zone(QTimeZone::systemTimeZone()) {
    setObjectName(QStringLiteral("filter-bar"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row fills the bar but is not squeezed below its minimum; in a narrow window it runs past
    // the viewport, with both scroll bars switched off.
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);

    auto *row = new QWidget;
    row->setAutoFillBackground(false);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(insetX, insetY, insetX, insetY);
    layout->setSpacing(controlSpacing);

    m_type = comboBox(typeWidth, row);
    m_type->setObjectName(QStringLiteral("filter-type"));
    m_type->setAccessibleName(QStringLiteral("Type"));
    for (FileCategory category : allFileCategories) m_type->addItem(categoryTitle(category), int(category));

    m_extension = new QLineEdit(row);
    m_extension->setObjectName(QStringLiteral("filter-extension"));
    m_extension->setAccessibleName(QStringLiteral("Extension"));
    m_extension->setPlaceholderText(QStringLiteral("Extension"));
    m_extension->setFont(NBOTheme::callout());
    m_extension->setFixedWidth(extensionWidth);

    m_date = comboBox(dateWidth, row);
    m_date->setObjectName(QStringLiteral("filter-date"));
    m_date->setAccessibleName(QStringLiteral("Modifié"));
    for (int days : dayPresets) m_date->addItem(dayTitle(days), days);

    m_size = comboBox(sizeWidth, row);
    m_size->setObjectName(QStringLiteral("filter-size"));
    m_size->setAccessibleName(QStringLiteral("Taille"));
    for (qint64 bytes : sizePresets) m_size->addItem(sizeTitle(bytes), QVariant::fromValue(bytes));

    m_starred = new ToggleButton(QStringLiteral("Favoris"), row);
    m_starred->setObjectName(QStringLiteral("filter-starred"));
    m_shared = new ToggleButton(QStringLiteral("Partagés"), row);
    m_shared->setObjectName(QStringLiteral("filter-shared"));
    m_everywhere = new ToggleButton(QStringLiteral("Tout le Drive"), row);
    m_everywhere->setObjectName(QStringLiteral("filter-everywhere"));
    m_clear = new LinkButton(QStringLiteral("Effacer"), NBOTheme::callout(), row);
    m_clear->setObjectName(QStringLiteral("filter-clear"));

    for (QWidget *control : std::initializer_list<QWidget *>{m_type, m_extension, m_date, m_size, m_starred, m_shared,
                                                             m_everywhere, m_clear})
        layout->addWidget(control, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    setWidget(row);
    // The extra pixel is for the hairline that paintEvent() draws along the bottom.
    setFixedHeight(row->sizeHint().height() + 1);

    // Only what the user does writes; showing the filter goes through refresh().
    connect(m_type, &QComboBox::activated, this, &FilterBar::chooseType);
    connect(m_extension, &QLineEdit::textEdited, this, &FilterBar::editExtension);
    connect(m_date, &QComboBox::activated, this, &FilterBar::chooseDate);
    connect(m_size, &QComboBox::activated, this, &FilterBar::chooseSize);
    connect(m_starred, &QAbstractButton::clicked, this, &FilterBar::toggleStarred);
    connect(m_shared, &QAbstractButton::clicked, this, &FilterBar::toggleShared);
    connect(m_everywhere, &QAbstractButton::clicked, this, &FilterBar::toggleEverywhere);
    connect(m_clear, &QAbstractButton::clicked, this, &FilterBar::clear);

    if (m_nav) {
        connect(m_nav, &Navigator::filterChanged, this, &FilterBar::refresh);
        connect(m_nav, &Navigator::searchEverywhereChanged, this, &FilterBar::refresh);
        // This signal and the next matter for the everywhere button, whose visibility depends on
        // the section and the folder.
        connect(m_nav, &Navigator::sectionChanged, this, &FilterBar::refresh);
        connect(m_nav, &Navigator::folderIDChanged, this, &FilterBar::refresh);
    }
    // The signals report changes only, so the first state is fetched here.
    refresh();
}

void FilterBar::setTimeZone(const QTimeZone &zone) {
    m_zone = zone;
    refresh();
}

void FilterBar::refresh() {
    if (!m_nav) return;
    const LocalSearch &filter = m_nav->filter();
    // The blockers last until the function returns and also silence signals such as
    // currentIndexChanged and toggled, which Qt emits for changes made in code.
    const QSignalBlocker type(m_type), extension(m_extension), date(m_date), size(m_size), starred(m_starred),
        shared(m_shared), everywhere(m_everywhere);
    m_type->setCurrentIndex(qMax(0, m_type->findData(int(filter.category))));
    const QString typed = filter.fileExtension.value_or(QString());
    // Typing comes back here through filterChanged; setting equal text again would send the cursor
    // to the end while the user edits in the middle.
    if (m_extension->text() != typed) m_extension->setText(typed);
    m_date->setCurrentIndex(
        qMax(0, m_date->findData(datePreset(filter.modifiedAfter, Clock::shared()->now(), m_zone))));
    const int sizeIndex = m_size->findData(QVariant::fromValue(filter.minSize.value_or(0)));
    // A size set elsewhere that is no preset shows as "Toute taille" (its own value stays stored).
    m_size->setCurrentIndex(qMax(0, sizeIndex));
    m_starred->setChecked(filter.starredOnly);
    // The presence of a set counts, not its content, so an empty one still shows as on.
    m_shared->setChecked(filter.onlyIDs.has_value());
    m_everywhere->setChecked(m_nav->searchEverywhere());
    m_everywhere->setVisible(m_nav->section() == SidebarItem::drive && m_nav->folderID().has_value());
}

void FilterBar::showEvent(QShowEvent *event) {
    // A cut-off ages while the bar is away: show its nearest preset again.
    refresh();
    QScrollArea::showEvent(event);
}

void FilterBar::paintEvent(QPaintEvent *) {
    // A scroll area's paint events are for its viewport, so the painter opens on that and not on
    // the bar itself.
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), NBOTheme::canvas().resolved());
    painter.fillRect(QRect(0, viewport()->height() - 1, viewport()->width(), 1), NBOTheme::hairline().resolved());
}

// activated also comes when the user picks the entry already shown. Copying the whole filter first
// keeps the other refinements.
void FilterBar::chooseType(int index) {
    if (!m_nav) return;
    LocalSearch filter = m_nav->filter();
    filter.category = FileCategory(m_type->itemData(index).toInt());
    m_nav->setFilter(filter);
}

void FilterBar::editExtension(const QString &text) {
    if (!m_nav) return;
    LocalSearch filter = m_nav->filter();
    // An emptied field means no extension filter, not a filter on the empty extension.
    filter.fileExtension = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    m_nav->setFilter(filter);
}

void FilterBar::chooseDate(int index) {
    if (!m_nav) return;
    LocalSearch filter = m_nav->filter();
    // The cut-off is fixed at the moment of choice and does not move on with the clock; 0 days
    // yields none.
    filter.modifiedAfter = presetCutoff(m_date->itemData(index).toInt(), Clock::shared()->now(), m_zone);
    m_nav->setFilter(filter);
}

void FilterBar::chooseSize(int index) {
    if (!m_nav) return;
    LocalSearch filter = m_nav->filter();
    const qint64 bytes = m_size->itemData(index).toLongLong();
    filter.minSize = bytes == 0 ? std::nullopt : std::optional<qint64>(bytes);
    m_nav->setFilter(filter);
}

void FilterBar::toggleStarred(bool on) {
    if (!m_nav) return;
    LocalSearch filter = m_nav->filter();
    filter.starredOnly = on;
    m_nav->setFilter(filter);
}

void FilterBar::toggleShared(bool on) {
    if (!m_nav) return;
    LocalSearch filter = m_nav->filter();
    // The set of the moment: links made later join only when switched on again.
    filter.onlyIDs = (on && m_model) ? std::optional<QSet<QString>>(m_model->sharedIDs())
                     : on            ? std::optional<QSet<QString>>(QSet<QString>())
                                     : std::nullopt;
    m_nav->setFilter(filter);
}

void FilterBar::toggleEverywhere(bool on) {
    if (m_nav) m_nav->setSearchEverywhere(on);
}

void FilterBar::clear() {
    if (!m_nav) return;
    // A fresh filter replaces the stored one whole, and the search text is emptied with its own
    // call; there is no call to setSearchEverywhere() here.
    m_nav->setFilter(LocalSearch(QString()));
    m_nav->setSearchText(QString());
}

} // namespace nubo
