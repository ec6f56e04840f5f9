#pragma once

#include "core/model/DriveItem.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QSlider;

namespace nubo {

class AppModel;
class BrowserView;
class NBOSymbol;
class NBOText;

// The bar under the browser's list, 24 high: the count of the rows shown, or
// of the selection with its size; while offline, a notice; and, in a grid
// with rows, the thumbnail-size slider ("Taille des vignettes", 84 wide),
// which writes 0, 1 or 2 to the settings' grid size. The browser hands it
// what it shows at every refresh; it follows the network and the setting by
// itself.
class BrowserStatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 24;
    static constexpr int padding = 12;
    static constexpr int sliderWidth = 84;

    explicit BrowserStatusBar(AppModel *model, QWidget *parent = nullptr);
    // Puts a bar in the browser's status-bar place, kept current with its
    // rows, the navigator's selection and the grid setting.
    static BrowserStatusBar *attach(BrowserView *view);

    // The number of rows shown, the selected items found in the mirror, and
    // whether the thumbnail size can be chosen (a grid with rows).
    void setContents(qint64 count, std::vector<DriveItem> selection, bool showsGridSize);

    // "3 éléments", or "2 sélectionnés · 1,5 Mo" (folders count no bytes;
    // the sum saturates).
    static QString statusText(qint64 count, const std::vector<DriveItem> &selection);

    QString text() const;
    bool showsOfflineNotice() const;
    bool showsGridSize() const;
    QSlider *slider() const { return m_slider; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void followOnline();
    void followGridSize();

    QPointer<AppModel> m_model;
    NBOText *m_text;
    QWidget *m_offline;
    QSlider *m_slider;
    bool m_showsGridSize = false;
};

} // namespace nubo
