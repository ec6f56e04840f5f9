#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace nubo::test {

// polkit's authority (org.freedesktop.PolicyKit1.Authority), answering each
// check as the test says; serve it on the private bus with BusService under
// serviceName() and objectPath().
class FakeAuthority : public QDBusVirtualObject {
    Q_OBJECT
public:
    using StringMap = QMap<QString, QString>;
    enum class Answer { authorized, refused, dismissed, noAgent, failure, oddShape, hold };
    struct Check {
        QString subjectKind;
        QVariantMap subject;
        QString action;
        StringMap details;
        uint flags = 0;
        QString cancellationID;
    };

    static QString serviceName() { return QStringLiteral("org.freedesktop.PolicyKit1"); }
    static QString objectPath() { return QStringLiteral("/org/freedesktop/PolicyKit1/Authority"); }

    FakeAuthority();

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &) const override { return {}; }

    Answer answer = Answer::authorized;
    std::vector<Check> checks;
    QStringList cancelled;
    // The check held unanswered (Answer::hold), until it is withdrawn.
    std::optional<QDBusMessage> held;

private:
    static Check read(const QDBusMessage &message);
    static QDBusMessage result(const QDBusMessage &message, bool authorized, bool challenge, const StringMap &details);
};

} // namespace nubo::test
