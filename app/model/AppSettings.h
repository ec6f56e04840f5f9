#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace nubo {

// The user's settings: sixteen values kept in memory for the views and
// written through to the shared defaults suite, each under its own name, so
// that they survive restarts and sign-out. Every assignment writes the key and
// syncs the file, also an assignment of the current value; observers hear only
// real changes. Nothing is clamped or validated: readers interpret the values.
// What a change sets in motion is done by the code that changes it.
//
// Read once at construction. A key holding a Boolean or an integer is read
// with the readings below, which accept whatever a hand-edited file holds:
// - Boolean: after leading white space, an optional sign and zeros, true when
//   the text begins with Y, y, T, t or a digit 1 to 9; otherwise false.
// - integer: after leading white space, an optional sign and the decimal
//   digits that follow ("12abc" is 12); 0 without digits; saturated at the
//   bounds of int.
// Used on the GUI thread only.
class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool finderIntegration READ finderIntegration WRITE setFinderIntegration NOTIFY finderIntegrationChanged)
    Q_PROPERTY(bool notifyTransfers READ notifyTransfers WRITE setNotifyTransfers NOTIFY notifyTransfersChanged)
    Q_PROPERTY(bool notifyConflicts READ notifyConflicts WRITE setNotifyConflicts NOTIFY notifyConflictsChanged)
    Q_PROPERTY(bool notifyDeposits READ notifyDeposits WRITE setNotifyDeposits NOTIFY notifyDepositsChanged)
    Q_PROPERTY(int uploadLimitKB READ uploadLimitKB WRITE setUploadLimitKB NOTIFY uploadLimitKBChanged)
    Q_PROPERTY(int downloadLimitKB READ downloadLimitKB WRITE setDownloadLimitKB NOTIFY downloadLimitKBChanged)
    Q_PROPERTY(int parallelTransfers READ parallelTransfers WRITE setParallelTransfers NOTIFY parallelTransfersChanged)
    Q_PROPERTY(bool biometricLock READ biometricLock WRITE setBiometricLock NOTIFY biometricLockChanged)
    Q_PROPERTY(bool syncPaused READ syncPaused WRITE setSyncPaused NOTIFY syncPausedChanged)
    Q_PROPERTY(bool showMenuBarIcon READ showMenuBarIcon WRITE setShowMenuBarIcon NOTIFY showMenuBarIconChanged)
    Q_PROPERTY(bool gridView READ gridView WRITE setGridView NOTIFY gridViewChanged)
    Q_PROPERTY(bool respectPower READ respectPower WRITE setRespectPower NOTIFY respectPowerChanged)
    Q_PROPERTY(bool dropZone READ dropZone WRITE setDropZone NOTIFY dropZoneChanged)
    Q_PROPERTY(bool spotlightIndex READ spotlightIndex WRITE setSpotlightIndex NOTIFY spotlightIndexChanged)
    Q_PROPERTY(int gridSize READ gridSize WRITE setGridSize NOTIFY gridSizeChanged)

public:
    // Reads every setting from `defaults`, which it keeps.
    explicit AppSettings(std::unique_ptr<QSettings> defaults, QObject *parent = nullptr);
    ~AppSettings() override;

    // The readings of one stored value (see above).
    static bool booleanReading(const QVariant &value);
    static int integerReading(const QVariant &value);

    bool finderIntegration() const { return m_finderIntegration; }
    bool notifyTransfers() const { return m_notifyTransfers; }
    bool notifyConflicts() const { return m_notifyConflicts; }
    bool notifyDeposits() const { return m_notifyDeposits; }
    int uploadLimitKB() const { return m_uploadLimitKB; }
    int downloadLimitKB() const { return m_downloadLimitKB; }
    int parallelTransfers() const { return m_parallelTransfers; }
    bool biometricLock() const { return m_biometricLock; }
    bool syncPaused() const { return m_syncPaused; }
    bool showMenuBarIcon() const { return m_showMenuBarIcon; }
    bool gridView() const { return m_gridView; }
    bool respectPower() const { return m_respectPower; }
    bool dropZone() const { return m_dropZone; }
    const std::optional<QString> &dropZoneFolderID() const { return m_dropZoneFolderID; }
    bool spotlightIndex() const { return m_spotlightIndex; }
    int gridSize() const { return m_gridSize; }

    void setFinderIntegration(bool value);
    void setNotifyTransfers(bool value);
    void setNotifyConflicts(bool value);
    void setNotifyDeposits(bool value);
    void setUploadLimitKB(int value);
    void setDownloadLimitKB(int value);
    void setParallelTransfers(int value);
    void setBiometricLock(bool value);
    void setSyncPaused(bool value);
    void setShowMenuBarIcon(bool value);
    void setGridView(bool value);
    void setRespectPower(bool value);
    void setDropZone(bool value);
    // No value removes the key.
    void setDropZoneFolderID(const std::optional<QString> &value);
    void setSpotlightIndex(bool value);
    void setGridSize(int value);

Q_SIGNALS:
    void finderIntegrationChanged();
    void notifyTransfersChanged();
    void notifyConflictsChanged();
    void notifyDepositsChanged();
    void uploadLimitKBChanged();
    void downloadLimitKBChanged();
    void parallelTransfersChanged();
    void biometricLockChanged();
    void syncPausedChanged();
    void showMenuBarIconChanged();
    void gridViewChanged();
    void respectPowerChanged();
    void dropZoneChanged();
    void dropZoneFolderIDChanged();
    void spotlightIndexChanged();
    void gridSizeChanged();

private:
    bool readBoolean(const char *key, bool absent) const;
    template <class T> void write(T &field, T value, const char *key, void (AppSettings::*changed)());

    std::unique_ptr<QSettings> m_d;
    bool m_finderIntegration = true;
    bool m_notifyTransfers = true;
    bool m_notifyConflicts = true;
    bool m_notifyDeposits = true;
    int m_uploadLimitKB = 0;
    int m_downloadLimitKB = 0;
    int m_parallelTransfers = 0;
    bool m_biometricLock = false;
    bool m_syncPaused = false;
    bool m_showMenuBarIcon = true;
    bool m_gridView = false;
    bool m_respectPower = true;
    bool m_dropZone = false;
    std::optional<QString> m_dropZoneFolderID;
    bool m_spotlightIndex = false;
    int m_gridSize = 1;
};

} // namespace nubo
