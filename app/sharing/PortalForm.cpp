/*
 * Converts the form's values into the JSON body of a POST to "/requests" and runs that request for
 * PortalForm. create() passes copies of the fields and folder to send(), which builds the body
 * with portalBody(), awaits the answer, copies the new link and reports to finish(). m_busy is set
 * in create() and cleared in finish(), which keeps a form to one request at a time. The free
 * functions above the class hold no state and work from their arguments alone.
 */
#include "app/sharing/PortalForm.h"

#include "app/model/AppModel.h"
#include "app/sharing/Pasteboard.h"
#include "app/sharing/SharingTexts.h"
#include "app/ui/TextBlock.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

namespace nubo {

// The time is made local before the days are added, so the expiry keeps its clock time over a
// daylight-saving change: 10:00 stays 10:00, which adding 336 hours would not ensure.
PortalFields PortalFields::initial() {
    PortalFields fields;
    const QDateTime now = Clock::shared()->now().toQDateTime().toLocalTime();
    const QDateTime later = now.addDays(14);
    fields.expiry = later.isValid() ? later : now;
    return fields;
}

// toNextBoundary() returns -1 past the end, so an empty text counts 0. An "e" followed by a
// combining accent counts 1, though it is two UTF-16 units.
qsizetype userCharacters(const QString &text) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (graphemes.toNextBoundary() > 0)
        ++count;
    return count;
}

std::vector<QString> acceptedTypes(const QString &extensions) {
    // Composing after lower-casing makes an accented letter come out the same whether it was typed
    // as one code point or as a letter and a mark.
    const QString folded = text::nfc(extensions.toLower());
    std::vector<QString> pieces;
    QString piece;
    const auto close = [&] {
        // Runs of separators such as ", ." close an empty piece several times; this test keeps
        // those out of the list.
        if (!piece.isEmpty()) pieces.push_back(piece);
        piece.clear();
    };
    // Whole characters as the user sees them: the first code point says
    // whether one belongs to a piece, and its marks go with it.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, folded);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        const QStringView character = QStringView(folded).mid(start, end - start);
        start = end;
        // Decoding to UCS-4 joins a surrogate pair into one code point, so letters outside the
        // basic plane are classified correctly instead of being taken for separators.
        const char32_t first = character.toUcs4().value(0);
        if (QChar::isLetterOrNumber(first))
            piece += character;
        else
            close();
    }
    // The last piece has no separator behind it: without this call "pdf, jpg" would give pdf
    // alone.
    close();
    return pieces;
}

bool canCreatePortal(const PortalFields &fields, bool busy) {
    if (busy) return false;
    if (trimmedSpacesAndTabs(fields.title).isEmpty()) return false;
    // Counts what the user sees, so three emoji are refused although they take more than three
    // UTF-16 units.
    if (fields.usePassword && userCharacters(fields.password) <= 3) return false;
    if (fields.requireConsent && trimmedSpacesAndTabs(fields.consentText).isEmpty()) return false;
    return true;
}

QString portalFolderId(const DriveItem &folder) {
    return folder.isRoot() ? QStringLiteral("root") : folder.id;
}

PortalSettings portalSettings(const PortalFields &fields, const DriveItem &folder) {
    PortalSettings settings;
    settings.folderId = portalFolderId(folder);
    settings.title = fields.title;
    settings.description = fields.description;
    // A password typed and then switched off stays in the fields but is not put in the settings;
    // the same goes for the expiry.
    if (fields.usePassword) settings.password = std::optional<QString>(fields.password);
    if (fields.useExpiry) settings.expiresAt = std::optional<Date>(Date::fromQDateTime(fields.expiry));
    // Megabytes and gigabytes become bytes in powers of two: 200 << 20 is 209,715,200 and 5 << 30
    // is 5,368,709,120. The shifts need the fields' 64-bit type, as gigabyte values soon exceed 32
    // bits.
    settings.maxFileBytes = fields.maxFileMB << 20;
    settings.maxTotalBytes = fields.maxTotalGB << 30;
    settings.maxFilesPerSubmission = fields.maxFiles;
    settings.allowedExtensions = acceptedTypes(fields.extensions);
    settings.subfolderPerSubmission = fields.subfolder;
    settings.notifyOwner = fields.notify;
    return settings;
}

QByteArray portalBody(const PortalFields &fields, const DriveItem &folder) {
    const QByteArray encoded = APIClient::encode(portalSettings(fields, folder));
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(encoded, &parsed);
    if (parsed.error != QJsonParseError::NoError)
        throw DriveError::local(QStringLiteral("corps de la demande illisible : ") + parsed.errorString());
    // insert() replaces a key that is already there, so the values set below win over any of the
    // same name from the encoded settings.
    QJsonObject body = document.isObject() ? document.object() : QJsonObject();
    body.insert(QStringLiteral("instructions"), fields.instructions);
    body.insert(QStringLiteral("confirmationMessage"), fields.confirmation);
    body.insert(QStringLiteral("brandName"), fields.brandName);
    body.insert(QStringLiteral("retentionNote"), fields.retentionNote);
    body.insert(QStringLiteral("submissionsPerHour"), fields.perHour);
    // The key is sent as an explicit null while there is no cap; the number chosen in the form
    // stays in the fields for when the limit is switched on again.
    body.insert(QStringLiteral("maxSubmissions"),
                fields.limitSubmissions ? QJsonValue(fields.maxSubmissions) : QJsonValue(QJsonValue::Null));
    body.insert(QStringLiteral("fields"), QJsonObject{{QStringLiteral("name"), fields.askName},
                                                      {QStringLiteral("email"), fields.askEmail},
                                                      {QStringLiteral("reference"), fields.askReference},
                                                      {QStringLiteral("custom"), QJsonArray()}});
    body.insert(QStringLiteral("requireConsent"), fields.requireConsent);
    body.insert(QStringLiteral("consentText"), fields.requireConsent ? fields.consentText : QString());
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// ---- PortalForm ----

PortalForm::PortalForm(AppModel *model, DriveItem folder, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_folder(std::move(folder))
    , m_fields(PortalFields::initial()) {}

void PortalForm::setFields(const PortalFields &fields) {
    m_fields = fields;
    emit changed();
}

void PortalForm::fillTitle() {
    if (!m_fields.title.isEmpty()) return;
    m_fields.title = defaultPortalTitle(m_folder);
    emit changed();
}

// Can run while a creation is under way: send() works on its own copy of the fields, so the
// request keeps its password.
void PortalForm::clearPassword() {
    if (m_fields.password.isEmpty()) return;
    m_fields.password.clear();
    emit changed();
}

void PortalForm::create() {
    const std::shared_ptr<APIClient> api = m_model ? m_model->api() : nullptr;
    if (!api || m_busy) return;
    // Set before send() is called, so finish() cannot clear it too early if the request ends
    // without suspending; a second call meanwhile returns at the test above.
    m_busy = true;
    emit changed();
    const QPointer<PortalForm> self(this);
    QCoro::Task<void> sending = send(self, api, m_fields, m_folder);
    if (m_model) m_model->adopt(QStringLiteral("create deposit link"), std::move(sending));
}

QCoro::Task<void> PortalForm::send(QPointer<PortalForm> self, std::shared_ptr<APIClient> api,
                                   PortalFields fields, DriveItem folder) {
    std::optional<QUrl> created;
    std::optional<QString> error;
    try {
        // Built inside the try and before the request, so a body that cannot be encoded means
        // nothing is sent.
        const QByteArray body = portalBody(fields, folder);
        HTTPRequest request =
            api->request("POST", QStringLiteral("/requests"), {}, body, "application/json", {}, true);
        const APIClient::Answer answer = co_await api->data(std::move(request));
        created = APIClient::decode<APIClient::CreatedPortal>(answer.body).url;
    } catch (const std::exception &failure) {
        error = DriveError::wrap(failure).errorDescription();
    }
    // The address goes to the pasteboard even when the sheet closed meanwhile.
    if (created) pasteboard::copyAddress(*created);
    if (self) self->finish(created, error);
}

// A failure leaves an address from an earlier success in place, while a success clears the earlier
// error, since send() then passes none. The signal comes last, so listeners read all three values
// already updated.
void PortalForm::finish(std::optional<QUrl> created, std::optional<QString> error) {
    if (created) m_created = created;
    m_error = error;
    m_busy = false;
    emit changed();
}

} // namespace nubo
