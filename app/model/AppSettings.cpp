/*
 * Loads the user's settings from a QSettings store into fields once, in the constructor, and
 * writes each later assignment straight back. On the way in, Booleans and integers are turned into
 * text and parsed leniently, so a badly edited value gives a usable result instead of an error. On
 * the way out, the setters save the key, sync the file and only then update the field and tell
 * observers. The drop zone folder follows the same order in its own setter, because it can be
 * absent and then has its key removed.
 */
#include "app/model/AppSettings.h"

#include "app/model/Observation.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <limits>

namespace nubo {

namespace {

// The text a hand-edited value stands for: what the INI file holds (a list
// that the file's commas made is joined again).
QString textOf(const QVariant &value) {
    // An absent value becomes empty text, which the readings below turn into false or 0.
    if (!value.isValid() || value.isNull()) return QString();
    // QSettings reads an unquoted 1,2 as a list of two strings, and QVariant::toString() gives
    // empty text for such a list. Joined again it is "1,2", from which integerReading() takes 1.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',');
    return value.toString();
}

// The index after leading white space and an optional sign; `negative` tells the sign.
qsizetype skipSpaceAndSign(const QString &text, bool *negative) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    *negative = false;
    // One sign at most is skipped: in "--5" the index stops at the second minus, so
    // integerReading() finds no digits and returns 0.
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        *negative = text.at(i) == u'-';
        ++i;
    }
    return i;
}

} // namespace

// The sign is skipped but has no effect, so "-1" is true. "007" is true through its 7, "0x1" is
// false because x follows the zero, and the "true" and "false" that Qt writes for a bool are
// decided by their first letter.
bool AppSettings::booleanReading(const QVariant &value) {
    const QString text = textOf(value);
    bool negative = false;
    qsizetype i = skipSpaceAndSign(text, &negative);
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    // Nothing left after the zeros: empty text, "-" and "000" all end here.
    if (i >= text.size()) return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

int AppSettings::integerReading(const QVariant &value) {
    const QString text = textOf(value);
    bool negative = false;
    qsizetype i = skipSpaceAndSign(text, &negative);
    // 2147483648, one more than the largest int, because that is the magnitude of the smallest
    // int.
    constexpr qint64 bound = qint64(std::numeric_limits<int>::max()) + 1;
    qint64 magnitude = 0;
    // Capped after each digit, so the product never exceeds ten times the bound plus 9 and can't
    // overflow qint64, however long the text. "99999999999" ends as 2147483647 and "-99999999999"
    // as -2147483648.
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i)
        magnitude = std::min(bound, magnitude * 10 + (text.at(i).unicode() - u'0'));
    if (negative) return int(std::max(-magnitude, qint64(std::numeric_limits<int>::min())));
    return int(std::min(magnitude, qint64(std::numeric_limits<int>::max())));
}

AppSettings::AppSettings(std::unique_ptr<QSettings> defaults, QObject *parent)
    : QObject(parent)
    , m_d(std::move(defaults)) {
    m_finderIntegration = readBoolean("finderIntegration", true);
    m_notifyTransfers = readBoolean("notifyTransfers", true);
    m_notifyConflicts = readBoolean("notifyConflicts", true);
    m_notifyDeposits = readBoolean("notifyDeposits", true);
    // These three have no default of their own: a missing key gives an invalid value, which reads
    // as 0.
    m_uploadLimitKB = integerReading(m_d->value("uploadLimitKB"));
    m_downloadLimitKB = integerReading(m_d->value("downloadLimitKB"));
    m_parallelTransfers = integerReading(m_d->value("parallelTransfers"));
    m_biometricLock = readBoolean("biometricLock", false);
    m_syncPaused = readBoolean("syncPaused", false);
    m_showMenuBarIcon = readBoolean("showMenuBarIcon", true);
    m_gridView = readBoolean("gridView", false);
    m_respectPower = readBoolean("respectPower", true);
    m_dropZone = readBoolean("dropZone", false);
    const QVariant folder = m_d->value("dropZoneFolderID");
    // Tested first so that a missing key stays "no folder" and doesn't become an empty identifier.
    if (folder.isValid() && !folder.isNull()) m_dropZoneFolderID = textOf(folder);
    m_spotlightIndex = readBoolean("spotlightIndex", false);
    // A missing key means 1 here, whereas integerReading() alone would give 0; a stored text
    // without digits still gives 0.
    m_gridSize = m_d->contains("gridSize") ? integerReading(m_d->value("gridSize")) : 1;
}

// Defined here, where QSettings is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
AppSettings::~AppSettings() = default;

bool AppSettings::readBoolean(const char *key, bool absent) const {
    // `absent` applies to a missing key only. A key that is present but unreadable is false, even
    // where the default is true.
    return m_d->contains(QLatin1StringView(key)) ? booleanReading(m_d->value(QLatin1StringView(key))) : absent;
}

template <class T> void AppSettings::write(T &field, T value, const char *key, void (AppSettings::*changed)()) {
    const QVariant stored = value;
    // Stored first, so that an observer that reads the file finds the new value.
    m_d->setValue(QLatin1StringView(key), stored);
    // Writes the file now instead of leaving it to a later automatic sync, so the change is
    // already on disk when observers run.
    m_d->sync();
    observe::assign(this, field, std::move(value), changed);
}

void AppSettings::setFinderIntegration(bool value) {
    // Here and in the setters below, the key must be spelled as in the constructor, or the value
    // is saved but not found at the next start.
    write(m_finderIntegration, value, "finderIntegration", &AppSettings::finderIntegrationChanged);
}
void AppSettings::setNotifyTransfers(bool value) {
    write(m_notifyTransfers, value, "notifyTransfers", &AppSettings::notifyTransfersChanged);
}
void AppSettings::setNotifyConflicts(bool value) {
    write(m_notifyConflicts, value, "notifyConflicts", &AppSettings::notifyConflictsChanged);
}
void AppSettings::setNotifyDeposits(bool value) {
    write(m_notifyDeposits, value, "notifyDeposits", &AppSettings::notifyDepositsChanged);
}
void AppSettings::setUploadLimitKB(int value) {
    write(m_uploadLimitKB, value, "uploadLimitKB", &AppSettings::uploadLimitKBChanged);
}
void AppSettings::setDownloadLimitKB(int value) {
    write(m_downloadLimitKB, value, "downloadLimitKB", &AppSettings::downloadLimitKBChanged);
}
void AppSettings::setParallelTransfers(int value) {
    write(m_parallelTransfers, value, "parallelTransfers", &AppSettings::parallelTransfersChanged);
}
void AppSettings::setBiometricLock(bool value) {
    write(m_biometricLock, value, "biometricLock", &AppSettings::biometricLockChanged);
}
void AppSettings::setSyncPaused(bool value) {
    write(m_syncPaused, value, "syncPaused", &AppSettings::syncPausedChanged);
}
void AppSettings::setShowMenuBarIcon(bool value) {
    write(m_showMenuBarIcon, value, "showMenuBarIcon", &AppSettings::showMenuBarIconChanged);
}
void AppSettings::setGridView(bool value) {
    write(m_gridView, value, "gridView", &AppSettings::gridViewChanged);
}
void AppSettings::setRespectPower(bool value) {
    write(m_respectPower, value, "respectPower", &AppSettings::respectPowerChanged);
}
void AppSettings::setDropZone(bool value) {
    write(m_dropZone, value, "dropZone", &AppSettings::dropZoneChanged);
}
void AppSettings::setSpotlightIndex(bool value) {
    write(m_spotlightIndex, value, "spotlightIndex", &AppSettings::spotlightIndexChanged);
}
void AppSettings::setGridSize(int value) {
    write(m_gridSize, value, "gridSize", &AppSettings::gridSizeChanged);
}

void AppSettings::setDropZoneFolderID(const std::optional<QString> &value) {
    if (value)
        m_d->setValue(QStringLiteral("dropZoneFolderID"), *value);
    else
        m_d->remove(QStringLiteral("dropZoneFolderID"));
    // As in write(), the file is up to date before observers hear of the change.
    m_d->sync();
    observe::assign(this, m_dropZoneFolderID, value, &AppSettings::dropZoneFolderIDChanged);
}

} // namespace nubo
