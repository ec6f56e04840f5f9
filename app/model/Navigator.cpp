/*
 * Keeps one window's navigation state and moves it between folders. Writes go through the observe
 * helpers, which store first and signal second, so a slot reads the new value while later steps of
 * the same method are still to come. setSection and setFolderID also reset the state that belonged
 * to the place left. The history is recorded by navigate, goBack and goForward alone; a direct
 * call of setFolderID changes the folder without it.
 */
#include "app/model/Navigator.h"

#include "app/model/Observation.h"
#include "app/model/SheetKind.h"
#include "core/model/DriveItem.h"
#include "core/store/LocalSearch.h"
#include "nextapi/NextSearch.h"

namespace nubo {

// Held behind a pointer so that the header gets by with forward declarations of DriveItem,
// LocalSearch and SheetKind. It is a plain store: the resets that tie fields together are in the
// setters.
struct Navigator::State {
    SidebarItem section = SidebarItem::drive;
    std::optional<QString> folderID;
    QSet<QString> selection;
    std::optional<QString> anchorID;
    std::optional<QString> renamingID;
    QString searchText;
    LocalSearch filter{QString()};
    bool searchEverywhere = true;
    std::optional<SheetKind> sheet;
    bool showInspector = false;
    bool showPalette = false;
    std::vector<DriveItem> confirmPurge;
    bool confirmEmptyTrash = false;
    TransferFilter transferFilter = TransferFilter::all;
    std::optional<QString> collectionID;
    SearchScope searchScope = SearchScope::all;
    bool searchSemantic = false;
    Direction direction = Direction::lateral;
    // An entry of none is the root folder, a real place to return to, and not the same as an empty
    // stack.
    std::vector<std::optional<QString>> backStack;
    std::vector<std::optional<QString>> forwardStack;
};

Navigator::Navigator(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<State>()) {}

// Must be defined where State is complete, since unique_ptr cannot delete an incomplete type.
Navigator::~Navigator() = default;

SidebarItem Navigator::section() const { return d->section; }
const std::optional<QString> &Navigator::folderID() const { return d->folderID; }
const QSet<QString> &Navigator::selection() const { return d->selection; }
const std::optional<QString> &Navigator::anchorID() const { return d->anchorID; }
const std::optional<QString> &Navigator::renamingID() const { return d->renamingID; }
const QString &Navigator::searchText() const { return d->searchText; }
const LocalSearch &Navigator::filter() const { return d->filter; }
bool Navigator::searchEverywhere() const { return d->searchEverywhere; }
const std::optional<SheetKind> &Navigator::sheet() const { return d->sheet; }
bool Navigator::showInspector() const { return d->showInspector; }
bool Navigator::showPalette() const { return d->showPalette; }
const std::vector<DriveItem> &Navigator::confirmPurge() const { return d->confirmPurge; }
bool Navigator::confirmEmptyTrash() const { return d->confirmEmptyTrash; }
TransferFilter Navigator::transferFilter() const { return d->transferFilter; }
const std::optional<QString> &Navigator::collectionID() const { return d->collectionID; }
SearchScope Navigator::searchScope() const { return d->searchScope; }
bool Navigator::searchSemantic() const { return d->searchSemantic; }
Navigator::Direction Navigator::direction() const { return d->direction; }
const std::vector<std::optional<QString>> &Navigator::backStack() const { return d->backStack; }
const std::vector<std::optional<QString>> &Navigator::forwardStack() const { return d->forwardStack; }

void Navigator::setSection(SidebarItem section) {
    if (!observe::assign(this, d->section, section, &Navigator::sectionChanged)) return;
    // At this point downloads is already stored and signalled, so sectionChanged comes twice,
    // first with downloads and then with transfers. The inner call does its own resets; the ones
    // below then find equal values and stay silent, except the filter, which signals again.
    if (section == SidebarItem::downloads) {
        setSection(SidebarItem::transfers);
        setTransferFilter(TransferFilter::downloads);
    }
    // The folder and both history stacks are left alone, so a return to the drive section finds
    // the same folder open.
    setSelection({});
    setSearchText(QString());
    setFilter(LocalSearch(QString()));
    setRenamingID(std::nullopt);
    setDirection(Direction::lateral);
}

void Navigator::setFolderID(const std::optional<QString> &folderID) {
    if (!observe::assign(this, d->folderID, folderID, &Navigator::folderIDChanged)) return;
    setSelection({});
    setRenamingID(std::nullopt);
}

void Navigator::setSelection(const QSet<QString> &selection) {
    observe::assign(this, d->selection, selection, &Navigator::selectionChanged);
}
void Navigator::setAnchorID(const std::optional<QString> &anchorID) {
    observe::assign(this, d->anchorID, anchorID, &Navigator::anchorIDChanged);
}
void Navigator::setRenamingID(const std::optional<QString> &renamingID) {
    observe::assign(this, d->renamingID, renamingID, &Navigator::renamingIDChanged);
}
void Navigator::setSearchText(const QString &searchText) {
    observe::assign(this, d->searchText, searchText, &Navigator::searchTextChanged);
}
void Navigator::setFilter(const LocalSearch &filter) {
    observe::assignAlways(this, d->filter, filter, &Navigator::filterChanged);
}
void Navigator::setSearchEverywhere(bool searchEverywhere) {
    observe::assign(this, d->searchEverywhere, searchEverywhere, &Navigator::searchEverywhereChanged);
}
void Navigator::setSheet(const std::optional<SheetKind> &sheet) {
    observe::assign(this, d->sheet, sheet, &Navigator::sheetChanged);
}
void Navigator::setShowInspector(bool showInspector) {
    observe::assign(this, d->showInspector, showInspector, &Navigator::showInspectorChanged);
}
void Navigator::setShowPalette(bool showPalette) {
    observe::assign(this, d->showPalette, showPalette, &Navigator::showPaletteChanged);
}
void Navigator::setConfirmPurge(const std::vector<DriveItem> &items) {
    observe::assign(this, d->confirmPurge, items, &Navigator::confirmPurgeChanged);
}
void Navigator::setConfirmEmptyTrash(bool confirmEmptyTrash) {
    observe::assign(this, d->confirmEmptyTrash, confirmEmptyTrash, &Navigator::confirmEmptyTrashChanged);
}
void Navigator::setTransferFilter(TransferFilter transferFilter) {
    observe::assign(this, d->transferFilter, transferFilter, &Navigator::transferFilterChanged);
}
void Navigator::setCollectionID(const std::optional<QString> &collectionID) {
    observe::assign(this, d->collectionID, collectionID, &Navigator::collectionIDChanged);
}
void Navigator::setSearchScope(SearchScope searchScope) {
    observe::assign(this, d->searchScope, searchScope, &Navigator::searchScopeChanged);
}
void Navigator::setSearchSemantic(bool searchSemantic) {
    observe::assign(this, d->searchSemantic, searchSemantic, &Navigator::searchSemanticChanged);
}
void Navigator::setDirection(Direction direction) {
    observe::assign(this, d->direction, direction, &Navigator::directionChanged);
}

void Navigator::navigate(const std::optional<QString> &folder, Direction direction) {
    // Runs even when the folder turns out to be open already; the direction then stays lateral
    // from the switch and the history is untouched.
    if (d->section != SidebarItem::drive) setSection(SidebarItem::drive);
    if (observe::same(folder, d->folderID)) return;
    // The stack is changed in a copy because assign compares the new value with the field; after
    // an edit in place it would find no difference and send no signal. At 100 entries the push
    // makes 101 and the first, the oldest, is dropped.
    std::vector<std::optional<QString>> back = d->backStack;
    back.push_back(d->folderID);
    if (back.size() > std::size_t(historyLimit)) back.erase(back.begin());
    observe::assign(this, d->backStack, std::move(back), &Navigator::backStackChanged);
    observe::assign(this, d->forwardStack, std::vector<std::optional<QString>>(), &Navigator::forwardStackChanged);
    // Set before the folder so that slots of folderIDChanged already see it, and after setSection,
    // which would overwrite it with lateral.
    setDirection(direction);
    setFolderID(folder);
}

void Navigator::goBack() {
    if (canGoBack()) travel(true);
}

void Navigator::goForward() {
    if (canGoForward()) travel(false);
}

// Needs a non-empty source stack, which goBack and goForward check first, since back() on an empty
// vector is undefined. For example, with back [none, A], B open and forward empty, a step back
// gives back [none] and forward [B], and opens A. Each step takes one entry off and puts one on,
// so the two stacks together keep their size and the history limit needs no check here.
void Navigator::travel(bool back) {
    using Stack = std::vector<std::optional<QString>>;
    Stack &fromField = back ? d->backStack : d->forwardStack;
    Stack &toField = back ? d->forwardStack : d->backStack;
    const auto fromChanged = back ? &Navigator::backStackChanged : &Navigator::forwardStackChanged;
    const auto toChanged = back ? &Navigator::forwardStackChanged : &Navigator::backStackChanged;
    Stack from = fromField;
    const std::optional<QString> target = from.back();
    from.pop_back();
    observe::assign(this, fromField, std::move(from), fromChanged);
    Stack to = toField;
    to.push_back(d->folderID);
    observe::assign(this, toField, std::move(to), toChanged);
    setDirection(back ? Direction::shallower : Direction::deeper);
    setFolderID(target);
}

bool Navigator::canGoBack() const {
    return d->section == SidebarItem::drive && !d->backStack.empty();
}

bool Navigator::canGoForward() const {
    return d->section == SidebarItem::drive && !d->forwardStack.empty();
}

bool Navigator::isSearching() const {
    // Trimming moves two indexes and copies no text. For a space, a tab, the letter a and a space,
    // begin stops at 2 and end at 3, so there is text; for two spaces begin reaches 2 and meets
    // end, which leaves the answer to the filter.
    qsizetype begin = 0;
    qsizetype end = d->searchText.size();
    // Spaces (every space separator) and tabs; line breaks are not trimmed.
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    while (begin < end && blank(d->searchText.at(begin)))
        ++begin;
    while (end > begin && blank(d->searchText.at(end - 1)))
        --end;
    return end > begin || !d->filter.isEmpty();
}

} // namespace nubo
