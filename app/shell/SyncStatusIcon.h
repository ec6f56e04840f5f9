#pragma once

#include "app/shell/SyncStatusText.h"
#include "app/ui/Theme.h"
#include "sync/SyncStatus.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace nubo {

class NBOSymbol;

// The symbol of a sync status in its colour token (see syncStatusLook()),
// pulsing while a pass or a transfer runs unless motion is reduced or
// animations are off. Hidden from accessibility: the texts beside it speak.
class SyncStatusIcon : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol)
public:
    SyncStatusIcon(const SyncStatus &status, qreal side, QWidget *parent = nullptr);

    void setStatus(const SyncStatus &status);
    const SyncStatus &status() const { return m_status; }
    QString symbol() const;
    const ThemeColor &color() const;
    bool isPulsing() const;

    QSize sizeHint() const override;

private:
    void refresh();

    SyncStatus m_status;
    NBOSymbol *m_symbol;
    QPointer<QVariantAnimation> m_pulse;
};

// The colour token of a status icon's tint.
const ThemeColor &syncStatusColor(SyncStatusLook::Tint tint);

} // namespace nubo
