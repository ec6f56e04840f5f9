#pragma once

#include "platform/Cancellation.h"
#include "platform/TaskGroup.h"
#include "platform/fileprovider/ProviderTypes.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace nubo {

namespace fp {
class ProviderDomains;
} // namespace fp

struct DriveItem;
struct WindowHooks;

// Selects the local file `path` in a file-manager window: the desktop's
// org.freedesktop.FileManager1 ShowItems on `bus`, else (no file manager
// answers, or no bus) its folder opened through QDesktopServices.
QCoro::Task<void> showInFileManager(QDBusConnection bus, QString path);

// The application's side of the drive's domain in the file manager: it
// registers and removes the domain "nubo" with the host that shows it, tells
// whether it is registered and whether the user has its location switched on,
// turns items into the paths at which the user sees them, shows them in the
// file manager, wakes the extension's enumerators, tells the host that an
// error condition is over, and reads files through the location (to make the
// host fetch them, or to copy them out with a SHA-256 check).
//
// It keeps no state: every answer comes from the host at the time of the
// call. "Registered" means that the domain is in the host's registry, and a
// registered domain is what the design calls a domain with a manager; a host
// that cannot be asked counts as one without the domain. Used on the GUI
// thread; blocking file work runs on the thread pool.
class DriveDomain {
public:
    struct State {
        bool registered = false;
        bool enabled = false; // never true while registered is false
        bool operator==(const State &) const = default;
    };

    // `windows` gives the hook of the location's settings. `sessionBus`
    // carries the file manager's ShowItems call.
    DriveDomain(std::shared_ptr<fp::ProviderDomains> provider, std::shared_ptr<WindowHooks> windows,
                QDBusConnection sessionBus = QDBusConnection::sessionBus());

    // The domain value: identifier "nubo", empty display name.
    static fp::Domain domain();

    QCoro::Task<bool> isDomainRegistered(CancellationToken token = CancellationToken::none()) const;
    QCoro::Task<State> isDomainEnabled(CancellationToken token = CancellationToken::none()) const;
    // Registers the domain unless it is, or asks the host to switch it on
    // again when it is registered and off; throws the host's refusal.
    QCoro::Task<void> addDomain(CancellationToken token = CancellationToken::none()) const;
    // Removes the domain when registered, keeping what was written in its
    // location and not yet sent; gives the folder that was kept in, if any.
    // Throws the host's refusal.
    QCoro::Task<std::optional<QUrl>> removeDomain(CancellationToken token = CancellationToken::none()) const;
    // The file URL at which the user sees the item: the domain's top folder
    // when the item is the mirror's root (`rootID`). None when the domain is
    // not registered or the host has no path for it.
    QCoro::Task<std::optional<QUrl>> userVisibleURL(DriveItem item, std::optional<QString> rootID,
                                                    CancellationToken token = CancellationToken::none()) const;
    // Selects the item in a file-manager window (org.freedesktop.FileManager1
    // ShowItems; its parent folder is opened when no file manager answers).
    // False when the item has no user-visible path.
    QCoro::Task<bool> reveal(DriveItem item, std::optional<QString> rootID,
                             CancellationToken token = CancellationToken::none()) const;
    // Selects a local file in a file-manager window, as reveal() does for an
    // item (showInFileManager over this domain's session bus).
    QCoro::Task<void> showFile(QString path) const;
    // Opens the domain's top folder; nothing when it has none.
    QCoro::Task<void> openRootInFinder(CancellationToken token = CancellationToken::none()) const;
    // Asks the host to enumerate a container again; returns at once. A
    // failure is logged as "signal: …"; nothing else happens.
    void signal(const fp::ItemID &container) const;
    // Tells the host that the condition behind a provider error code
    // (fp::errorCode::notAuthenticated, serverUnreachable) is over; returns at
    // once and ignores the answer.
    void signalResolved(int code) const;
    // Cancels the signals still waiting for the host's answer and waits
    // until they have ended; later signals are not sent. Copies of this
    // object share them.
    QCoro::Task<void> stop() const;
    // Copies the file at a user-visible URL to `destination` through a
    // coordinated read, then checks its SHA-256 against `sha256` (hex, any
    // case; empty accepts any contents). Missing folders are created with
    // mode 0700, the copy gets mode 0600. A mismatch removes the copy and
    // throws DriveError::integrity.
    QCoro::Task<void> copyVerified(QUrl source, QUrl destination, QString sha256,
                                   CancellationToken token = CancellationToken::none()) const;
    // Makes the host fetch an item's contents by reading one byte of it
    // through a coordinated read. Nothing when the domain is not registered;
    // throws when the host has no path for it or the read fails.
    QCoro::Task<void> materialize(QString itemID, CancellationToken token = CancellationToken::none()) const;

    // The copy step of copyVerified, on the calling thread: `readable` is
    // the path the coordinated read handed over.
    static void copyAndCheck(const QString &readable, const QString &destination, const QString &sha256);
    // Creates `folder` and its missing parents, each new one with mode 0700.
    static void makeFolders(const QString &folder);

    const std::shared_ptr<fp::ProviderDomains> &provider() const { return m_provider; }

private:
    std::shared_ptr<fp::ProviderDomains> m_provider;
    std::shared_ptr<WindowHooks> m_windows;
    QDBusConnection m_sessionBus;
    // The signals under way (signal(), signalResolved()).
    std::shared_ptr<TaskGroup> m_signals;
};

} // namespace nubo
