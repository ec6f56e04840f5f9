#pragma once

namespace nubo::schema {

// Created on every opening, before the version is read.
inline constexpr const char *metaTable =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

// Version 1, run once when a file has no schema yet. It also creates the
// sync library's tables (ops, transfers, upload_sessions, conflicts).
inline constexpr const char *version1 = R"SQL(
CREATE TABLE items (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  parent_id TEXT,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL,
  ext TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  sha256 TEXT NOT NULL DEFAULT '',
  version_id TEXT,
  version_seq INTEGER NOT NULL DEFAULT 1,
  version_count INTEGER NOT NULL DEFAULT 1,
  content_at REAL NOT NULL,
  created_at REAL NOT NULL,
  updated_at REAL NOT NULL,
  starred INTEGER NOT NULL DEFAULT 0,
  trashed_at REAL,
  trash_root INTEGER NOT NULL DEFAULT 0,
  rev INTEGER NOT NULL DEFAULT 0,
  scan TEXT NOT NULL DEFAULT 'clean',
  thumb INTEGER NOT NULL DEFAULT 0,
  preview_kind TEXT NOT NULL DEFAULT 'none',
  seq INTEGER NOT NULL
);
CREATE INDEX items_parent ON items (parent_id, trashed_at);
CREATE INDEX items_seq ON items (seq);
CREATE INDEX items_name ON items (name_key);
CREATE INDEX items_updated ON items (updated_at DESC);
CREATE INDEX items_size ON items (size DESC);
CREATE TABLE tombstones (
  id TEXT PRIMARY KEY,
  seq INTEGER NOT NULL
);
CREATE INDEX tombstones_seq ON tombstones (seq);
CREATE TABLE pins (
  id TEXT PRIMARY KEY,
  pinned_at REAL NOT NULL
);
CREATE TABLE local_state (
  id TEXT PRIMARY KEY,
  materialized INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL DEFAULT 0,
  updated_at REAL NOT NULL
);
-- journal of operations decided on this device and not yet confirmed by the server (and their history)
CREATE TABLE ops (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  state TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  source TEXT NOT NULL DEFAULT 'app',
  created_at REAL NOT NULL,
  updated_at REAL NOT NULL,
  next_try REAL NOT NULL DEFAULT 0,
  ord INTEGER NOT NULL
);
CREATE INDEX ops_state ON ops (state, ord);
CREATE TABLE transfers (
  id TEXT PRIMARY KEY,
  direction TEXT NOT NULL,
  state TEXT NOT NULL,
  item_id TEXT,
  parent_id TEXT,
  name TEXT NOT NULL,
  local_path TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  done INTEGER NOT NULL DEFAULT 0,
  sha256 TEXT,
  upload_id TEXT,
  base_version_id TEXT,
  version_id TEXT,
  priority INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  source TEXT NOT NULL DEFAULT 'app',
  created_at REAL NOT NULL,
  updated_at REAL NOT NULL,
  finished_at REAL,
  ord INTEGER NOT NULL
);
CREATE INDEX transfers_state ON transfers (state, priority DESC, ord);
-- upload sessions that can be resumed: same destination + same content = same server session
CREATE TABLE upload_sessions (
  key TEXT PRIMARY KEY,
  upload_id TEXT NOT NULL,
  created_at REAL NOT NULL
);
CREATE TABLE conflicts (
  id TEXT PRIMARY KEY,
  item_id TEXT NOT NULL,
  item_name TEXT NOT NULL,
  copy_id TEXT,
  copy_name TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  detected_at REAL NOT NULL,
  resolved_at REAL,
  resolution TEXT
);
)SQL";

// The indexes a listing of the mirror from the beginning leaves out while it
// runs and builds when it ends: the folder index (children by parent) and
// those that serve only sorted views and searches (by folded name, by date
// of change, by size). The listing's rows reach them in no order of theirs,
// so that keeping them in step row by row dirties pages all over them at
// every commit, a cost that grows with the mirror: on a million items it
// is most of the listing's time. Built once at the end, each costs one sort.
// An opening with no listing under way creates any that are missing.
// Meanwhile the queries that would use them answer the same, by scanning.
// Version 1 creates the first four. The folder index comes first: the views
// need it most. An index that only a few of the rows reach is kept in step
// during the listing instead: its pages stay few and in the cache, while
// building it at the end would read the whole table once more after the
// last page.
struct SortIndex {
    const char *name;
    const char *definition; // what follows the name in CREATE INDEX
    bool keptWhileListing = false;
};
inline constexpr SortIndex sortIndex[] = {
    {"items_parent", "ON items (parent_id, trashed_at)"},
    {"items_name", "ON items (name_key)"},
    {"items_updated", "ON items (updated_at DESC)"},
    {"items_size", "ON items (size DESC)"},
    // The folders a name search can list, by name: a name search reads them
    // apart from the files, so that it walks the files in name order and
    // stops at the end of its page. Folders are a small part of a drive.
    {"items_folder_name",
     "ON items (name_key) WHERE kind = 'folder' AND trashed_at IS NULL AND parent_id IS NOT NULL", true},
};

} // namespace nubo::schema
