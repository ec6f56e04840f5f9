/*
 * Shows the model's current banner as a row that slides up over the bottom of its host. Each
 * change in the model reaches bannerChanged(), which fills the row, settles the dismissal wait and
 * starts a motion. The motion only moves m_progress, and place() turns that into geometry, opacity
 * and child visibility. The wait runs as a task of the model, known here by the banner's id in
 * m_waitingFor and ended through m_wait. Cancelling it does not keep the banner: the task then
 * clears it at once if it is still current.
 */
#include "app/ui/BannerView.h"

#include "app/model/AppModel.h"
#include "app/ui/Components.h"
#include "app/ui/Elevation.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/Symbols.h"
#include "platform/Clock.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QToolButton>

#include <cmath>

namespace nubo {

namespace {

constexpr int sideMargin = 16;
constexpr int bottomMargin = 12;
constexpr int cornerRadius = 12;

// The banner's text: plain, selectable, at most three lines, the last one
// ending in "…" when text is left over (the whole text is its tooltip then).
class BannerText : public QLabel {
public:
    explicit BannerText(QWidget *parent)
        : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The block breaks the lines itself and the label receives them already joined, so the
        // label must not wrap them again. Both use the same font, so that measured and drawn
        // widths agree.
        setWordWrap(false);
        m_block.setFont(NBOTheme::callout());
        m_block.setMaxLines(3);
        setFont(NBOTheme::callout());
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The block keeps the whole text while the label holds only the lines that fit. The layout is
    // told because a new text may need another height.
    void setFullText(const QString &text) {
        m_block.setText(text);
        relayout();
        updateGeometry();
    }
    const QString &fullText() const { return m_block.text(); }

    QSize sizeHint() const override {
        // The extra pixel keeps rounding from forcing a line break. A natural width of 200.3 gives
        // 202; one of 700 is held at 560.
        const int width = qMin(560, int(std::ceil(m_block.naturalSize().width())) + 1);
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {40, heightForWidth(40)}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return int(std::ceil(m_block.heightForWidth(width))); }

protected:
    // Another width breaks the lines elsewhere and may change whether the text is cut, so both are
    // worked out again.
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        relayout();
    }

private:
    void relayout() {
        const QStringList lines = m_block.lines(width());
        QLabel::setText(lines.join(u'\n'));
        setToolTip(m_block.isElided(width()) ? plainToolTip(m_block.text()) : QString());
    }
    TextBlock m_block;
};

// The colour is resolved when the icon is made, so the icon must be rebuilt after each appearance
// change.
QIcon closeIcon() {
    return symbols::tintedIcon(QStringLiteral("xmark"), 12, NBOTheme::textSecondary().resolved());
}

} // namespace

BannerView::BannerView(AppModel *model, QWidget *host)
    : QWidget(host)
    , m_model(model)
    , m_host(host) {
    setObjectName(QStringLiteral("banner"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_row = this;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    m_symbol = new NBOSymbol(QString(), 16, NBOTheme::accent(), this);
    m_text = new BannerText(this);
    m_text->setObjectName(QStringLiteral("banner-text"));
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("banner-close"));
    m_close->setAutoRaise(true);
    m_close->setIcon(closeIcon());
    m_close->setIconSize(QSize(12, 12));
    m_close->setAccessibleName(QStringLiteral("Fermer le message"));
    m_close->setToolTip(QStringLiteral("Fermer le message"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFocusPolicy(Qt::TabFocus);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    ElevationModifier::apply(this, NBOTheme::Elevation::floating());
    m_motion = new MotionModifier(NBOTheme::Motion::reveal(), this);

    connect(m_close, &QToolButton::clicked, this, [this] {
        // The button only clears the model's banner; the row reacts when the model reports the
        // change.
        if (m_model) m_model->setBanner(std::nullopt);
    });
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, [this] { m_close->setIcon(closeIcon()); });
    if (model) connect(model, &AppModel::bannerChanged, this, &BannerView::bannerChanged);
    // The host's layout does not manage this row, so its resizes are caught here to keep the row
    // at the bottom edge.
    if (host) host->installEventFilter(this);
    // Starts below the edge, so that a banner already present slides in.
    m_progress = 0;
    bannerChanged();
    show();
}

BannerView::~BannerView() {
    // Leaving the screen: the wait ends, and a banner still current goes.
    stopWait();
}

QString BannerView::symbol() const {
    return m_symbol->symbol();
}

// Read from the model, so it is the full text even when the label shows a shortened one.
QString BannerView::text() const {
    return m_model && m_model->banner() ? m_model->banner()->text : QString();
}

std::optional<QUuid> BannerView::waitingFor() const {
    return m_waitingFor;
}

QSize BannerView::sizeHint() const {
    return layout()->sizeHint();
}

void BannerView::bannerChanged() {
    const std::optional<Banner> banner = m_model ? m_model->banner() : std::nullopt;
    if (!banner) {
        stopWait();
        m_motion->run([this](qreal p) {
            m_progress = 1 - p;
            place();
        });
        return;
    }
    m_symbol->setSymbol(banner->isError ? QStringLiteral("exclamationmark.triangle.fill")
                                        : QStringLiteral("info.circle.fill"));
    m_symbol->setColor(banner->isError ? NBOTheme::warning() : NBOTheme::accent());
    static_cast<BannerText *>(m_text)->setFullText(banner->text);
    setAccessibleName(banner->text);
    // The same id again, perhaps with another text, keeps the running wait. For a new id the old
    // wait is cancelled; if the view is not visible yet, showEvent() starts the new one.
    if (m_waitingFor != banner->id) {
        stopWait();
        if (isVisible()) startWait();
    }
    // Starting from the present progress avoids a jump: a row in place stays at 1, and one at 0.4
    // is at 0.7 when p is 0.5.
    const qreal from = m_progress;
    m_motion->run([this, from](qreal p) {
        m_progress = from + (1 - from) * p;
        place();
    });
    place();
}

void BannerView::place() {
    if (!m_host) return;
    const bool shown = m_model && m_model->banner() && m_progress > 0;
    // Without a banner, clicks must reach the content underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    const int width = qMax(0, m_host->width() - 2 * sideMargin);
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    const int restingY = m_host->height() - bottomMargin - height;
    // The shadow's top margin is added so that the shadow is off-screen too. With a host 600 high,
    // a row of 50 and a margin of 20, the row rests at 538, hides at 620 and stands at 579
    // halfway.
    const int hiddenY = m_host->height() + int(ElevationModifier::margins(NBOTheme::Elevation::floating()).top());
    const int y = int(std::lround(hiddenY + (restingY - hiddenY) * m_progress));
    setGeometry(sideMargin, shown ? y : m_host->height(), width, shown ? height : 0);
    // The children are hidden rather than the row itself: hiding the row would trigger
    // hideEvent(), and bannerChanged() starts a wait only while the row is visible.
    for (QWidget *child : {static_cast<QWidget *>(m_symbol), static_cast<QWidget *>(m_text),
                           static_cast<QWidget *>(m_close)})
        child->setVisible(shown);
    if (auto *effect = qobject_cast<ElevationEffect *>(graphicsEffect())) effect->setOpacity(m_progress);
    // Keeps the row above siblings added to the host after it.
    raise();
}

bool BannerView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_host && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void BannerView::paintEvent(QPaintEvent *) {
    if (height() <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape(rect());
    QColor material = NBOTheme::surface().resolved();
    material.setAlphaF(0.96f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(material);
    painter.drawRoundedRect(shape, cornerRadius, cornerRadius);
    painter.setPen(QPen(NBOTheme::hairline().resolved(), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the hairline inside
    // the widget; the radius shrinks with it to stay parallel to the fill.
    painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
}

void BannerView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    place();
    // A window restored from minimised still has its wait, which goes on instead of starting over.
    if (m_model && m_model->banner() && !m_waitingFor) startWait();
}

void BannerView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A minimised window keeps its banner; a closed one clears it.
    if (!event->spontaneous()) stopWait();
}

void BannerView::startWait() {
    if (!m_model || !m_model->banner()) return;
    // Each wait needs a fresh token, since stopWait() cancels the one before.
    m_wait = CancellationToken();
    m_waitingFor = m_model->banner()->id;
    // Among the model's work, so that a quit within the 9 s ends the wait.
    const QPointer<AppModel> model = m_model;
    const QUuid id = *m_waitingFor;
    m_model->spawn(QStringLiteral("banner dismissal"), m_wait,
                   [model, id](CancellationToken token) { return dismissLater(model, id, token); });
}

void BannerView::stopWait() {
    if (!m_waitingFor) return;
    // The id goes first: should the cancelled task clear the banner at once, the nested call from
    // bannerChanged() finds no wait and returns.
    m_waitingFor.reset();
    m_wait.cancel();
}

// Static, with the model held weakly and the id copied, so the task can outlive the view.
QCoro::Task<void> BannerView::dismissLater(QPointer<AppModel> model, QUuid id, CancellationToken token) {
    try {
        co_await nubo::sleep(dismissSeconds, token);
    } catch (const CancelledError &) {
        // Ended early: the banner is still cleared when it is the same one.
    }
    if (!model) co_return;
    const std::optional<Banner> &banner = model->banner();
    // If B has replaced A, A's task finds B's id here and leaves B alone.
    if (banner && banner->id == id) model->setBanner(std::nullopt);
}

} // namespace nubo
