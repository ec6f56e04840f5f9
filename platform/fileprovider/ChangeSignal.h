#pragma once

#include <QObject>
#include <QString>

namespace nubo::fp {

// The signal by which the extension tells the application that it changed
// the shared mirror: a D-Bus signal on the session bus, member "changed" of
// the interface named by the application identifier, carrying nothing.
namespace changeSignal {
QString interfaceName(); // the application identifier
QString objectPath();    // "/" and the identifier with "." turned into "/"
inline constexpr const char *member = "changed";
// Sends the signal; false when there is no session bus.
bool post();
} // namespace changeSignal

// Hears the change signal on the session bus and counts it; with a sender,
// only the signals of that bus name (such as this process's own connection,
// QDBusConnection::baseService()).
class ChangeSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit ChangeSignalWatcher(const QString &sender = QString(), QObject *parent = nullptr);
    bool isListening() const { return m_listening; }
    int count() const { return m_count; }

signals:
    void changed();

private slots:
    void onChanged();

private:
    bool m_listening = false;
    int m_count = 0;
};

} // namespace nubo::fp
