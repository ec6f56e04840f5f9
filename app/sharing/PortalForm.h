#pragma once

// The deposit-link form's values and what it makes of them: whether the
// creation may start, the accepted types, and the creation request's body
// (the settings encoded by the core family's encoder, then the further keys
// that the settings do not have). `PortalForm` holds the form's state and
// runs the creation; no widget here.

#include "core/model/DepositPortal.h"
#include "core/model/DriveItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace nubo {

class APIClient;
class AppModel;

// The range and step of a stepper of the form.
struct StepperRange {
    qint64 minimum;
    qint64 maximum;
    qint64 step;
};
inline constexpr StepperRange maxFileMBRange{1, 2048, 50};
inline constexpr StepperRange maxTotalGBRange{1, 500, 1};
inline constexpr StepperRange maxFilesRange{1, 200, 1};
inline constexpr StepperRange maxSubmissionsRange{1, 10'000, 1};
inline constexpr StepperRange perHourRange{1, 1000, 1};

// What the user can change in the form, with its initial values.
struct PortalFields {
    QString title; // filled when the sheet is shown
    QString description;
    bool usePassword = false;
    QString password;
    bool useExpiry = true;
    QDateTime expiry;
    qint64 maxFileMB = 200;
    qint64 maxTotalGB = 5;
    qint64 maxFiles = 20;
    QString extensions;
    bool subfolder = true;
    bool notify = true;
    QString instructions;
    QString confirmation;
    QString brandName;
    bool limitSubmissions = false;
    qint64 maxSubmissions = 50;
    qint64 perHour = 20;
    QString askName = QStringLiteral("optional");
    QString askEmail = QStringLiteral("optional");
    QString askReference = QStringLiteral("off");
    bool requireConsent = false;
    QString consentText;
    QString retentionNote;

    // The initial values: the expiry is now on the kit's clock plus 14
    // calendar days in local time (now when they cannot be added).
    static PortalFields initial();
    bool operator==(const PortalFields &) const = default;
};

// How many characters the user sees in `text` (grapheme clusters).
qsizetype userCharacters(const QString &text);
// The accepted types typed in `extensions`: lower-cased, cut wherever a
// character is neither a letter nor a number (Unicode's sense; a combining
// mark stays with the letter it follows), empty pieces dropped, in the order
// typed, duplicates kept. "PDF, .Docx;jpg  tar.gz" gives pdf, docx, jpg, tar, gz.
std::vector<QString> acceptedTypes(const QString &extensions);
// Whether the create button is enabled: not busy, a title that is not blank
// (spaces and tabs), a password of 4 characters or more when it is on, a
// consent text that is not blank when consent is required.
bool canCreatePortal(const PortalFields &fields, bool busy);
// The "folderId" of the request: "root" for the drive's root folder (a folder
// without parent), else the folder's id.
QString portalFolderId(const DriveItem &folder);
// The first layer of the body.
PortalSettings portalSettings(const PortalFields &fields, const DriveItem &folder);
// The whole body: the settings encoded, parsed back as an object (an answer
// that is not one starts from an empty object), the further keys set
// (instructions, confirmationMessage, brandName, retentionNote,
// submissionsPerHour, maxSubmissions — null while uncapped —, fields,
// requireConsent, consentText — "" unless consent is required), serialised.
// Throws when the encoding or its parse fails.
QByteArray portalBody(const PortalFields &fields, const DriveItem &folder);

// The state of one deposit-link form: the fields, whether a creation runs,
// the text of the last failure and the address once created. Made anew for
// each sheet; it goes with the sheet.
class PortalForm : public QObject {
    Q_OBJECT
public:
    PortalForm(AppModel *model, DriveItem folder, QObject *parent = nullptr);

    const DriveItem &folder() const { return m_folder; }
    const PortalFields &fields() const { return m_fields; }
    // Every change of a field goes through here; says `changed` when it changed something.
    void setFields(const PortalFields &fields);
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QUrl> &created() const { return m_created; }
    bool canCreate() const { return canCreatePortal(m_fields, m_busy); }

    // As the sheet shows: an empty title (not trimmed) becomes the default one.
    void fillTitle();
    // Forgets the typed password (the sheet closed).
    void clearPassword();

    // Sends the creation request with the fields as they are now. Without a
    // core client, nothing. The request outlives the form: counted among the
    // model's work, it still copies the address of the link it created
    // after the sheet closed.
    void create();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> send(QPointer<PortalForm> self, std::shared_ptr<APIClient> api,
                                  PortalFields fields, DriveItem folder);
    void finish(std::optional<QUrl> created, std::optional<QString> error);

    QPointer<AppModel> m_model;
    DriveItem m_folder;
    PortalFields m_fields;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QUrl> m_created;
};

} // namespace nubo
