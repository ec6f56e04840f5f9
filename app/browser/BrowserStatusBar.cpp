/*
 * Builds and paints the strip under the browser's list, fed in two ways. The text and the slider's
 * visibility are pushed in through setContents, which attach ties to signals of the browser, the
 * navigator and the settings; the offline notice and the slider's value are read from the model by
 * followOnline and followGridSize when their own signals fire. Moving the slider writes the
 * setting, and the resulting change comes back to followGridSize, which blocks the slider's
 * signals so that the loop stops there. The constructor creates the child widgets before it calls
 * these methods, since they use them unchecked.
 */
#include "app/browser/BrowserStatusBar.h"

#include "app/browser/BrowserRows.h"
#include "app/browser/BrowserView.h"
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

namespace nubo {

BrowserStatusBar::BrowserStatusBar(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model) {
    setObjectName(QStringLiteral("browser-status-bar"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(padding, 1, padding, 0); // the top line takes one
    row->setSpacing(12);

    m_text = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textSecondary(), this);
    m_text->setObjectName(QStringLiteral("status-text"));
    m_text->setMaxLines(1);
    // The counts never shorten; the offline notice gives way first.
    m_text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(m_text, 0, Qt::AlignVCenter);

    m_offline = new QWidget(this);
    m_offline->setObjectName(QStringLiteral("offline-notice"));
    auto *notice = new QHBoxLayout(m_offline);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(4);
    const QFont font = NBOTheme::caption();
    // The symbol is sized from the text: with an 11 pixel font, 11 × 1.15 = 12.65 rounds to 13.
    // QFont::pixelSize() is -1 for a font set in points, so this needs a caption font set in
    // pixels.
    notice->addWidget(new NBOSymbol(QStringLiteral("icloud.slash"), std::round(font.pixelSize() * 1.15),
                                    NBOTheme::textSecondary(), m_offline),
                      0, Qt::AlignVCenter);
    auto *offlineText = new NBOText(QStringLiteral("Hors ligne — vos changements partiront au retour de la connexion"),
                                    font, NBOTheme::textSecondary(), m_offline);
    offlineText->setMaxLines(1);
    notice->addWidget(offlineText, 1, Qt::AlignVCenter);
    row->addWidget(m_offline, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the slider at the right edge whether or not
    // the notice shows.
    row->addStretch(1);

    // The mini slider: steps 0, 1 and 2 of the grid's thumbnail size.
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("grid-size-slider"));
    m_slider->setAccessibleName(QStringLiteral("Taille des vignettes"));
    m_slider->setToolTip(QStringLiteral("Taille des vignettes"));
    m_slider->setRange(0, 2);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setFixedSize(sliderWidth, 16);
    m_slider->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_slider, 0, Qt::AlignVCenter);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_model) m_model->settings()->setGridSize(value);
    });

    if (m_model) {
        connect(m_model, &AppModel::onlineChanged, this, [this] { followOnline(); });
        connect(m_model->settings(), &AppSettings::gridSizeChanged, this, [this] { followGridSize(); });
    }
    // The signals report later changes only, so the state at construction has to be read once
    // here.
    followOnline();
    followGridSize();
    setContents(0, {}, false);
}

BrowserStatusBar *BrowserStatusBar::attach(BrowserView *view) {
    // The slot becomes the bar's parent and so owns it. It must already have a layout, because the
    // next line uses it unchecked.
    auto *bar = new BrowserStatusBar(view->model(), view->statusBarSlot());
    view->statusBarSlot()->layout()->addWidget(bar);
    const QPointer<BrowserView> browser = view;
    auto update = [bar, browser] {
        if (!browser || !browser->nav() || !browser->model()) return;
        const qint64 count = qint64(browser->rows().size());
        bar->setContents(count, browser->selectedItems(browser->nav()->selection()),
                         count > 0 && browser->model()->settings()->gridView());
    };
    // With the bar as context, these connections end when it is destroyed, so the captured pointer
    // never outlives it. The view is captured as a QPointer for the opposite case.
    connect(view, &BrowserView::rowsChanged, bar, update);
    if (view->nav()) connect(view->nav(), &Navigator::selectionChanged, bar, update);
    if (view->model()) connect(view->model()->settings(), &AppSettings::gridViewChanged, bar, update);
    update();
    return bar;
}

void BrowserStatusBar::setContents(qint64 count, std::vector<DriveItem> selection, bool showsGridSize) {
    m_text->setText(statusText(count, selection));
    m_showsGridSize = showsGridSize;
    m_slider->setVisible(showsGridSize);
    // The count takes its new width now: Qt would lay the bar out at the next
    // turn of the event loop, and a paint before it shows the count shortened.
    layout()->activate();
}

QString BrowserStatusBar::statusText(qint64 count, const std::vector<DriveItem> &selection) {
    if (!selection.empty()) {
        const qint64 n = qint64(selection.size());
        return QString::number(n) + QStringLiteral(" sélectionné") + (n == 1 ? QString() : QStringLiteral("s")) +
               QStringLiteral(" · ") + formatByteCount(filesSize(selection));
    }
    // French keeps the singular for zero: 0 and 1 give "élément", 2 gives "éléments". The
    // selection branch can test for 1 alone, as it is never reached with none.
    return QString::number(count) + QStringLiteral(" élément") + (count >= 2 ? QStringLiteral("s") : QString());
}

QString BrowserStatusBar::text() const {
    return m_text->text();
}

bool BrowserStatusBar::showsOfflineNotice() const {
    // isHidden() tells what followOnline set on the notice itself; isVisible() would also be false
    // while the window around it is not shown.
    return !m_offline->isHidden();
}

bool BrowserStatusBar::showsGridSize() const {
    return m_showsGridSize;
}

void BrowserStatusBar::followOnline() {
    m_offline->setVisible(m_model && !m_model->online());
}

void BrowserStatusBar::followGridSize() {
    if (!m_model) return;
    // Without the blocker, setValue would emit valueChanged and write the clamped number back: a
    // stored 5 shows as 2 here and stays 5 in the settings.
    const QSignalBlocker quiet(m_slider);
    m_slider->setValue(std::clamp(m_model->settings()->gridSize(), 0, 2));
}

void BrowserStatusBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::background().resolved());
    // Drawn after the background, which would cover it, in the one pixel that the layout's top
    // margin leaves free.
    painter.fillRect(QRect(0, 0, width(), 1), NBOTheme::hairline().resolved());
}

} // namespace nubo
