#pragma once

#include "app/transfers/DropZoneView.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QVariant>

#include <memory>
#include <optional>

class QWidget;

namespace nubo {

class AppModel;

// The screens the drop zone is placed on: their available areas (without
// the desktop's panels) in the system's order, and the primary one's.
class ScreenProvider {
public:
    virtual ~ScreenProvider() = default;
    virtual QList<QRect> availableAreas() const = 0;
    virtual std::optional<QRect> primaryArea() const = 0;
};

// The screens Qt knows.
class QtScreenProvider : public ScreenProvider {
public:
    QList<QRect> availableAreas() const override;
    std::optional<QRect> primaryArea() const override;
};

// A saved coordinate of the zone: a finite number within ±10^6, else none
// (text, NaN, infinities and the far away read as absent).
std::optional<double> dropZoneCoordinate(const QVariant &value);

// Where the zone goes: the saved top-left corner when a screen holds the
// zone's centre there (an absent y reads 0), else 20 points inside the
// bottom-right corner of the primary screen's area, else `created`.
QPoint dropZoneOrigin(std::optional<double> x, std::optional<double> y, const QList<QRect> &areas,
                      const std::optional<QRect> &primary, QPoint created);

// The one floating drop zone of the application: a frameless window above
// the others, on every desktop, that takes no focus, holding a
// DropZoneView. update() shows it while the drop-zone setting is on, the
// model signed in and not locked, and hides it otherwise; once called with a
// model it also follows that model's phase and lock and the setting itself,
// so that the lock hides the zone and its end brings it back. The zone
// comes back where it was left: moves after it shows are written to the
// shared defaults ("dropZoneX", "dropZoneY", Qt's top-left corner); placing
// it writes nothing. Under Wayland, which lets no client place its windows,
// nothing is read or written. GUI thread only.
class DropZoneController : public QObject {
    Q_OBJECT
public:
    static constexpr int side = 96;
    static constexpr int cornerInset = 20;
    static constexpr double farthest = 1e6;

    explicit DropZoneController(std::shared_ptr<ScreenProvider> screens = nullptr, QObject *parent = nullptr);
    ~DropZoneController() override;

    // Whether the zone should show for `model` now.
    static bool wanted(const AppModel &model);
    void update(AppModel &model);
    // Removes the zone if shown.
    void hide();

    bool isShown() const { return m_window; }
    QWidget *window() const { return m_window; }
    DropZoneView *view() const { return m_view; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(AppModel &model);
    void follow(AppModel &model);
    void place(QWidget *window, AppModel &model);
    void save(QPoint origin);
    static void setAllDesktops(QWidget *window);

    std::shared_ptr<ScreenProvider> m_screens;
    QPointer<QWidget> m_window;
    QPointer<DropZoneView> m_view;
    QPointer<AppModel> m_model;
    QPointer<AppModel> m_followed;
    QPoint m_origin;
    bool m_shownOnce = false;
    bool m_positions;
};

} // namespace nubo
