#pragma once

namespace nubo {

class BrowserView;

// Puts the path bar, the filter bar and the inspector column into the
// browser's places, and keeps the inspector on the window's selection
// (the items the mirror holds) while the column is shown.
void fillBrowserPlaces(BrowserView &view);

} // namespace nubo
