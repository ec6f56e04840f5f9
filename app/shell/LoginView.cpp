/*
 * Builds the sign-in screen once and then switches its parts to match the model. Clicks go to the
 * model as calls; the model's three change signals all lead to refresh(), which reads the whole
 * state again, so their order does not matter. Colours follow a separate path, from the appearance
 * relay to refreshLook(). The approval page is opened from here, after its address has been
 * checked.
 */
#include "app/shell/LoginView.h"

#include "app/model/AppModel.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/ItemViews.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "core/api/SignIn.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace nubo {

namespace {

// The screen's metrics, in pixels.
constexpr int columnSpacing = 22;
constexpr int columnPadding = 40;
constexpr qreal logoSize = 84;
constexpr int titleSize = 34;
constexpr int titleSpacing = 6;
// Shared by the start and code blocks, so the column keeps its width when one replaces the other.
// The code itself gets 380 - 2 * 22 = 336 pixels, the box's side padding taken off.
constexpr int blockWidth = 380;
constexpr int startSpacing = 12;
constexpr int passkeyExtraPadding = 6;
constexpr int codeSpacing = 14;
constexpr int codeSize = 38;
constexpr int codeTracking = 4;
constexpr int codePaddingH = 22;
constexpr int codePaddingV = 12;
constexpr qreal codeRadius = 14;
constexpr int waitingSpacing = 8;
constexpr int errorWidth = 420;
// The passkey button's style sheet derives from this: a minimum content height of 30 - 8 = 22
// pixels, with 4 + 6 = 10 pixels of padding above and below, so 42 in all before any border.
constexpr int largeControlHeight = 30;

// Goes into the model's login error when openApprovalPage() refuses an address, and so appears on
// the same line as the model's own failures.
const QString unsafeApprovalText =
    QStringLiteral("L’adresse d’approbation reçue du serveur n’est pas sûre : elle n’a pas été ouverte.");

QFont titleFont() {
    QFont font(NBOTheme::serifFamily);
    font.setPixelSize(titleSize);
    font.setWeight(QFont::DemiBold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// refresh() measures the code with this same font, letter spacing included. A different font on
// the label would make the cut at the box's width wrong.
QFont codeFont() {
    QFont font(NBOTheme::monoFamily);
    font.setPixelSize(codeSize);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, codeTracking);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The title-3 and footnote text styles.
QFont title3Font() { return NBOTheme::systemFont(15); }
QFont footnoteFont() { return NBOTheme::systemFont(11); }

// The code on its rounded material.
class CodeBox : public QWidget {
public:
    explicit CodeBox(QWidget *parent)
        : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moved in by half a pixel so that the one-pixel outline, centred on the shape's edge,
        // falls whole inside the widget: in a box 100 wide the edge runs from 0.5 to 99.5 and the
        // stroke covers 0 to 100.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor material = NBOTheme::well().resolved();
        painter.setPen(QPen(NBOTheme::hairline().resolved(), 1));
        painter.setBrush(material);
        painter.drawRoundedRect(shape, codeRadius, codeRadius);
    }
};

} // namespace

// The address comes from the server and is handed to the desktop, which would start whatever
// program is registered for its scheme; so only web schemes pass, and an address without a host is
// refused first.
bool LoginView::isSafeApprovalURL(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    // Compared whole, so a longer name that merely begins with localhost is refused. QUrl::host()
    // gives an IPv6 address without its brackets, hence the bare form here.
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

// Spaces make a screen reader say the characters one by one: "AB-12" becomes "Code A B - 1 2".
// Cutting at grapheme boundaries keeps a letter and its combining accent together. An empty code
// gives just "Code ".
QString LoginView::spokenCode(const QString &code) {
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, code);
    qsizetype start = 0;
    // Each step moves to the end of the next character: for "AB" the positions are 1 and 2, then
    // -1 ends the loop.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        characters.append(code.mid(start, end - start));
        start = end;
    }
    return QStringLiteral("Code ") + characters.join(u' ');
}

QString LoginView::serverLine(const QUrl &server) {
    // The scheme, port and path are left out.
    return server.host();
}

// `model` must not be null here, since its environment is read directly; later uses go through the
// guarded m_model and accept that it is gone. All the widgets have to exist before the two refresh
// calls at the end, which write to them.
LoginView::LoginView(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model) {
    setObjectName(QStringLiteral("login-view"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(columnPadding, columnPadding, columnPadding, columnPadding);
    outer->setSpacing(columnSpacing);
    // Together with the stretch added at the end, this centres the column vertically.
    outer->addStretch(1);

    outer->addWidget(new DriveMark(logoSize, this), 0, Qt::AlignHCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(titleSpacing);
    auto *title = new NBOText(QStringLiteral("Nubo"), titleFont(), NBOTheme::textPrimary(), this);
    title->setMaxLines(1);
    auto *subtitle = new NBOText(QStringLiteral("Vos fichiers Strato, dans le gestionnaire de fichiers et hors ligne."), title3Font(),
                                 NBOTheme::textSecondary(), this);
    subtitle->setAlignment(Qt::AlignHCenter);
    titles->addWidget(title, 0, Qt::AlignHCenter);
    titles->addWidget(subtitle, 0, Qt::AlignHCenter);
    outer->addLayout(titles);

    // The start block.
    m_start = new QWidget(this);
    m_start->setObjectName(QStringLiteral("login-start"));
    m_start->setFixedWidth(blockWidth);
    auto *start = new QVBoxLayout(m_start);
    start->setContentsMargins(0, 0, 0, 0);
    start->setSpacing(startSpacing);
    // Created without text or icon: refresh() sets the first, which depends on the sign-in state,
    // and refreshLook() the second, which depends on the appearance.
    m_passkey = new QPushButton(m_start);
    m_passkey->setObjectName(QStringLiteral("passkey-button"));
    // A large control, with the extra padding (the style sheet sets a button's height).
    m_passkey->setStyleSheet(QStringLiteral("QPushButton { min-height: %1px; padding: %2px 14px; }")
                                 .arg(largeControlHeight - 8)
                                 .arg(4 + passkeyExtraPadding));
    m_passkey->setFont(NBOTheme::systemFont(14, QFont::Medium));
    m_passkey->setIconSize(QSize(18, 18));
    m_passkey->setCursor(Qt::PointingHandCursor);
    makeDefaultButton(m_passkey, this);
    m_linkButton = new QPushButton(QStringLiteral("Relier cet ordinateur avec un code"), m_start);
    m_linkButton->setObjectName(QStringLiteral("link-button"));
    m_linkButton->setFlat(true);
    m_linkButton->setCursor(Qt::PointingHandCursor);
    auto *explanation = new NBOText(
        QStringLiteral("Votre clé de sécurité, par son capteur ou son code, confirme votre identité : rien de "
                       "biométrique ne quitte la clé. Sans clé de sécurité, reliez cet ordinateur depuis un "
                       "navigateur où vous êtes déjà connecté."),
        footnoteFont(), NBOTheme::textSecondary(), m_start);
    explanation->setAlignment(Qt::AlignHCenter);
    // The preferred width has to match the fixed width of the block, because the height reserved
    // below is computed for that same width.
    explanation->setPreferredWidth(blockWidth);
    // Every line of it, at the block's width.
    explanation->setMinimumHeight(explanation->heightForWidth(blockWidth));
    start->addWidget(m_passkey);
    start->addWidget(m_linkButton, 0, Qt::AlignHCenter);
    start->addWidget(explanation);
    outer->addWidget(m_start, 0, Qt::AlignHCenter);

    // The code block.
    m_code = new QWidget(this);
    m_code->setObjectName(QStringLiteral("login-code"));
    m_code->setFixedWidth(blockWidth);
    auto *code = new QVBoxLayout(m_code);
    code->setContentsMargins(0, 0, 0, 0);
    code->setSpacing(codeSpacing);
    auto *heading = new NBOText(QStringLiteral("Approuvez ce code dans votre navigateur"), NBOTheme::headline(),
                                NBOTheme::textPrimary(), m_code);
    heading->setAlignment(Qt::AlignHCenter);
    code->addWidget(heading, 0, Qt::AlignHCenter);
    auto *box = new CodeBox(m_code);
    auto *boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(codePaddingH, codePaddingV, codePaddingH, codePaddingV);
    m_codeLabel = new QLabel(box);
    m_codeLabel->setObjectName(QStringLiteral("link-code"));
    // The code comes from the server; without this, QLabel would guess the format and could render
    // markup in it.
    m_codeLabel->setTextFormat(Qt::PlainText);
    // Lets the user select the code and copy it, by mouse or keyboard.
    m_codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_codeLabel->setFont(codeFont());
    m_codeLabel->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(m_codeLabel);
    code->addWidget(box, 0, Qt::AlignHCenter);
    auto *buttons = new QHBoxLayout;
    m_approve = new QPushButton(QStringLiteral("Ouvrir la page d’approbation"), m_code);
    m_approve->setObjectName(QStringLiteral("approval-button"));
    m_approve->setProperty("accent", true);
    m_approve->setCursor(Qt::PointingHandCursor);
    m_cancel = new QPushButton(QStringLiteral("Annuler"), m_code);
    m_cancel->setObjectName(QStringLiteral("cancel-link-button"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    buttons->addStretch(1);
    buttons->addWidget(m_approve);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    code->addLayout(buttons);
    auto *waiting = new QHBoxLayout;
    waiting->setSpacing(waitingSpacing);
    auto *spinner = new BusyIndicator(14, m_code);
    auto *waitingText = new NBOText(QStringLiteral("En attente de l’approbation…"), NBOTheme::callout(),
                                    NBOTheme::textSecondary(), m_code);
    waitingText->setMaxLines(1);
    waiting->addStretch(1);
    waiting->addWidget(spinner, 0, Qt::AlignVCenter);
    waiting->addWidget(waitingText, 0, Qt::AlignVCenter);
    waiting->addStretch(1);
    code->addLayout(waiting);
    outer->addWidget(m_code, 0, Qt::AlignHCenter);

    // The error line.
    m_error = new QWidget(this);
    m_error->setObjectName(QStringLiteral("login-error"));
    m_error->setMaximumWidth(errorWidth);
    auto *errorRow = new QHBoxLayout(m_error);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    auto *errorSymbol =
        new NBOSymbol(QStringLiteral("exclamationmark.triangle.fill"), 13, NBOTheme::warning(), m_error);
    m_errorText = new NBOText(QString(), NBOTheme::callout(), NBOTheme::warning(), m_error);
    m_errorText->setAlignment(Qt::AlignHCenter);
    // The symbol (13) and the row's spacing (6) take 19 of the 420 pixels, which leaves 401 for
    // the text. refresh() computes the text's height with the same 19, so the two must change
    // together, along with the symbol's size and the spacing.
    m_errorText->setPreferredWidth(errorWidth - 19);
    errorRow->addWidget(errorSymbol, 0, Qt::AlignTop);
    errorRow->addWidget(m_errorText, 1);
    outer->addWidget(m_error, 0, Qt::AlignHCenter);

    // The server's host; its line stays when it is empty.
    m_server = new NBOText(serverLine(model->environment().serverURL), footnoteFont(), NBOTheme::textTertiary(), this);
    // The host is read once, at construction; refresh() does not touch this label.
    m_server->setObjectName(QStringLiteral("login-server"));
    m_server->setMaxLines(1);
    m_server->setMinimumHeight(QFontMetrics(footnoteFont()).height());
    outer->addWidget(m_server, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(m_passkey, &QPushButton::clicked, this, [this] {
        // The task is handed to the model and not kept here, so a sign-in under way does not hang
        // on this view, which may go away as soon as it succeeds.
        if (m_model) m_model->adopt(QStringLiteral("passkey sign-in"), signInWithPasskey(m_model));
    });
    connect(m_linkButton, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->startDeviceLink();
    });
    connect(m_approve, &QPushButton::clicked, this, &LoginView::openApprovalPage);
    // Only the model is told; the start block comes back through linkChanged, once the link is
    // gone from the model.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->cancelDeviceLink();
    });
    connect(model, &AppModel::signingInChanged, this, &LoginView::refresh);
    connect(model, &AppModel::linkChanged, this, &LoginView::refresh);
    connect(model, &AppModel::loginErrorChanged, this, &LoginView::refresh);
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, &LoginView::refreshLook);
    // Neither call waits for a signal: the model may already hold a link or an error when the
    // screen is made.
    refreshLook();
    refresh();
}

QString LoginView::errorText() const {
    // isHidden() tells whether the line itself was hidden, while isVisible() would also be false
    // whenever the window is not on screen. The text can thus be read before the screen is shown.
    return m_error->isHidden() ? QString() : m_errorText->text();
}

QString LoginView::serverText() const {
    return m_server->text();
}

// Works from the model's present state alone and can be called at any time, any number of times.
void LoginView::refresh() {
    if (!m_model) return;
    const bool busy = m_model->signingIn();
    m_passkey->setText(busy ? QStringLiteral("Connexion…") : QStringLiteral("Se connecter avec une passkey"));
    // Blocks a second passkey sign-in while one runs. The link button stays enabled.
    m_passkey->setEnabled(!busy);
    const std::optional<DeviceLinkStart> &link = m_model->link();
    // Both blocks follow the same test, so exactly one of them is unhidden.
    m_start->setHidden(link.has_value());
    m_code->setHidden(!link.has_value());
    // Without a link the label keeps its last code, out of sight in the hidden block, until the
    // next link replaces it.
    if (link) {
        // The code as sent, on one line; an overlong one ends in "…".
        TextBlock shown(link->userCode, codeFont());
        shown.setMaxLines(1);
        const QStringList lines = shown.lines(blockWidth - 2 * codePaddingH);
        // value(0) yields an empty string if there is no line at all, where an index would be out
        // of range.
        m_codeLabel->setText(lines.value(0));
        // The whole code is offered as a tool tip only when it was cut; otherwise the tip is
        // cleared, so none remains from an earlier, longer code.
        m_codeLabel->setToolTip(shown.isElided(blockWidth - 2 * codePaddingH) ? plainToolTip(link->userCode)
                                                                               : QString());
        // Built from the full code, so a screen reader says all of it even when the label shows a
        // cut one.
        m_codeLabel->setAccessibleName(spokenCode(link->userCode));
    }
    const std::optional<QString> &error = m_model->loginError();
    m_error->setHidden(!error.has_value());
    m_errorText->setText(error.value_or(QString()));
    // The message wraps, so its height is worked out again for each text; without this the layout
    // could squeeze a long error and hide its last lines.
    m_errorText->setMinimumHeight(m_errorText->heightForWidth(errorWidth - 19));
}

// The icon and the style sheet hold fixed colours taken at this moment, so both are rebuilt at
// each change of appearance. QColor::name() writes red, green and blue only, so an accent's
// transparency would not carry over.
void LoginView::refreshLook() {
    m_passkey->setIcon(symbols::tintedIcon(QStringLiteral("touchid"), 18, NBOTheme::onAccent().resolved()));
    const QColor accent = NBOTheme::accent().resolved();
    m_linkButton->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1; "
                                               "padding: 2px 6px; }"
                                               "QPushButton:hover { text-decoration: underline; }"
                                               "QPushButton:focus { border: none; text-decoration: underline; }")
                                    .arg(accent.name()));
}

// Static, with a guarded pointer by value, so nothing in it refers to the view after it suspends.
QCoro::Task<void> LoginView::signInWithPasskey(QPointer<AppModel> model) {
    // The screen neither keeps nor cancels it; the model reports through its fields.
    if (model) co_await model->signInWithPasskey();
}

void LoginView::openApprovalPage() {
    // The link may have ended between the drawing of the button and the click.
    if (!m_model || !m_model->link()) return;
    const QUrl url = m_model->link()->verifyUrl;
    if (!isSafeApprovalURL(url)) {
        // refresh() displays it from the model, like any other login error; the link is left as it
        // is, so the code stays on screen.
        m_model->setLoginError(unsafeApprovalText);
        return;
    }
    QDesktopServices::openUrl(url);
}

void LoginView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Fills the whole area with the canvas colour, behind the column.
    painter.fillRect(rect(), NBOTheme::canvas().resolved());
}

} // namespace nubo
