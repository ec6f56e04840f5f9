#pragma once

namespace nubo::sqlitevfs {

// The name of a file layer over SQLite's default one that joins the writes
// of the write-ahead log into fewer system calls. SQLite writes each page
// it logs as two writes, a 24-byte frame header and then the page; a commit
// of thousands of pages spread over the mirror makes tens of thousands of
// them. Under this layer, writes that follow one another in the log are
// gathered in memory and reach the file as one write when they stop
// following one another, when the gathering is full, when the frame that
// ends a commit is complete (before SQLite publishes the commit to other
// connections, so that none of them ever reads a page that is not in the
// file yet, and so that a failed write fails the commit), and before any
// other use of the log's file (read, size, truncation, sync, close). Every
// other file goes straight to the default layer. The file format is
// unchanged. Registered on first use; the name is always the same.
const char *joinedLogWrites();

} // namespace nubo::sqlitevfs
