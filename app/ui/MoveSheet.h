#pragma once

#include "core/model/DriveItem.h"

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace nubo {

class AppModel;
class MetadataStore;
class NBOText;

// The sheet that asks where items go: a heading that names them, the folder
// tree of the account's mirror beside the root row "Mon Drive", and the
// buttons "Annuler" and "Déplacer". The items being moved, and everything
// inside them, are not in the tree. A window-modal dialog over its parent
// window, 460 × 440.
//
// The tree is read when the sheet opens and again whenever the model's
// revision changes (the mirror changed), not at every paint; the selection
// and the open folders are kept across a new read when they are still there.
// "Déplacer" hands the items and the chosen folder to `move` (the model's
// move) and closes the sheet; it is disabled without a choice, without
// items, or when every item already lies in the chosen folder.
class MoveSheet : public QDialog {
    Q_OBJECT
public:
    // One folder of the tree; `children` is none (not empty) for a folder
    // without eligible subfolders, so that it shows no disclosure control.
    struct Node {
        QString id;
        QString name;
        std::optional<std::vector<Node>> children;
        bool operator==(const Node &) const = default;
    };
    using Move = std::function<void(const std::vector<DriveItem> &items, const QString &folderID)>;

    // The deepest level read below the root (0): twelve levels of folders.
    static constexpr int depthLimit = 11;
    static constexpr qint64 childrenLimit = 100000;

    MoveSheet(AppModel *model, std::vector<DriveItem> items, Move move, QWidget *parent = nullptr);

    // "Déplacer « name » vers…" for one item, "Déplacer N éléments vers…" otherwise.
    static QString headingText(const std::vector<DriveItem> &items);
    // The folders under `parentID` that are not excluded (nor anything
    // inside an excluded one), in the mirror's order, down to depthLimit;
    // empty without a store or when the mirror cannot be read.
    static std::vector<Node> folderTree(const MetadataStore *store, const QString &parentID,
                                        const QSet<QString> &excluded, int depth = 0);
    // Whether "Déplacer" is enabled for `target`.
    static bool canMove(const std::vector<DriveItem> &items, const std::optional<QString> &target);
    // The mirror's root folder id; empty without a store or a recorded root.
    static QString rootID(const AppModel *model);

    std::optional<QString> target() const { return m_target; }
    // Selects the row of `folderID` (opening its parents); false when it is not in the tree.
    bool select(const QString &folderID);
    // How many times the tree was read (the sheet reads it on opening and on revision changes only).
    int reads() const { return m_reads; }

    QTreeView *tree() const { return m_tree; }
    QPushButton *moveButton() const { return m_moveButton; }
    QPushButton *cancelButton() const { return m_cancel; }
    NBOText *heading() const { return m_heading; }

private:
    void rebuild();
    void restyle();
    void selectionChanged();
    void confirm();
    void addNodes(QStandardItem *parent, const std::vector<Node> &nodes);
    QStandardItem *find(const QString &folderID) const;

    QPointer<AppModel> m_model;
    std::vector<DriveItem> m_items;
    Move m_move;
    std::optional<QString> m_target;
    int m_reads = 0;
    NBOText *m_heading;
    QTreeView *m_tree;
    QStandardItemModel *m_rows;
    QPushButton *m_cancel;
    QPushButton *m_moveButton;
};

} // namespace nubo
