#include "core/store/JoinedLogWrites.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <mutex>

namespace nubo::sqlitevfs {

namespace {

// A frame of the log: a 24-byte header, then the page. The header's second
// field is the size of the database after the commit on the frame that ends
// a commit, and zero on every other frame.
constexpr int frameHeaderBytes = 24;
// What one write of gathered frames holds at most: the default layer writes
// less than 128 KiB in one call (31 frames of 4 KiB).
constexpr int gatherBytes = 128 * 1024 - 1;

// The layer's handle on a log file; the default layer's own handle follows
// it in the same allocation.
struct LogFile {
    sqlite3_file base;
    sqlite3_file *file;
    char *gathered; // gatherBytes, taken at the first write
    sqlite3_int64 start;
    int length;
    bool endsCommit; // the last header written ends a commit
};

constexpr size_t ownBytes =
    (sizeof(LogFile) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

sqlite3_vfs *below = nullptr;
sqlite3_vfs layer;

LogFile *logOf(sqlite3_file *file) {
    return reinterpret_cast<LogFile *>(file);
}

sqlite3_file *fileOf(sqlite3_file *file) {
    return logOf(file)->file;
}

// Writes what was gathered. It is dropped even when the write fails: the
// failure fails the statement, and SQLite then gives up the frames it holds.
int flush(LogFile *log) {
    if (log->length == 0) return SQLITE_OK;
    const int length = log->length;
    log->length = 0;
    return log->file->pMethods->xWrite(log->file, log->gathered, length, log->start);
}

int flushFile(sqlite3_file *file) {
    return flush(logOf(file));
}

int logClose(sqlite3_file *file) {
    LogFile *log = logOf(file);
    const int flushed = flush(log);
    const int closed = log->file->pMethods->xClose(log->file);
    sqlite3_free(log->gathered);
    log->gathered = nullptr;
    return flushed != SQLITE_OK ? flushed : closed;
}

int logRead(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset) {
    if (const int rc = flushFile(file); rc != SQLITE_OK) return rc;
    return fileOf(file)->pMethods->xRead(fileOf(file), data, amount, offset);
}

int logWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset) {
    LogFile *log = logOf(file);
    const bool header = amount == frameHeaderBytes;
    bool endsCommit = false;
    if (header) {
        unsigned char size[4];
        std::memcpy(size, static_cast<const char *>(data) + 4, sizeof size);
        endsCommit = (size[0] | size[1] | size[2] | size[3]) != 0;
    }
    if (log->length > 0 && (offset != log->start + log->length || amount > gatherBytes - log->length))
        if (const int rc = flush(log); rc != SQLITE_OK) return rc;
    if (!log->gathered && amount <= gatherBytes)
        log->gathered = static_cast<char *>(sqlite3_malloc(gatherBytes));
    if (log->gathered && amount <= gatherBytes) {
        if (log->length == 0) log->start = offset;
        std::memcpy(log->gathered + log->length, data, size_t(amount));
        log->length += amount;
    } else if (const int rc = log->file->pMethods->xWrite(log->file, data, amount, offset); rc != SQLITE_OK) {
        return rc;
    }
    // The page after the header that ends a commit: the whole commit goes
    // to the file before SQLite shows it to other connections.
    if (!header && log->endsCommit) {
        log->endsCommit = false;
        return flush(log);
    }
    if (header) log->endsCommit = endsCommit;
    return SQLITE_OK;
}

int logTruncate(sqlite3_file *file, sqlite3_int64 size) {
    if (const int rc = flushFile(file); rc != SQLITE_OK) return rc;
    return fileOf(file)->pMethods->xTruncate(fileOf(file), size);
}

int logSync(sqlite3_file *file, int flags) {
    if (const int rc = flushFile(file); rc != SQLITE_OK) return rc;
    return fileOf(file)->pMethods->xSync(fileOf(file), flags);
}

int logFileSize(sqlite3_file *file, sqlite3_int64 *size) {
    if (const int rc = flushFile(file); rc != SQLITE_OK) return rc;
    return fileOf(file)->pMethods->xFileSize(fileOf(file), size);
}

int logLock(sqlite3_file *file, int level) {
    if (const int rc = flushFile(file); rc != SQLITE_OK) return rc;
    return fileOf(file)->pMethods->xLock(fileOf(file), level);
}

int logUnlock(sqlite3_file *file, int level) {
    if (const int rc = flushFile(file); rc != SQLITE_OK) return rc;
    return fileOf(file)->pMethods->xUnlock(fileOf(file), level);
}

int logCheckReservedLock(sqlite3_file *file, int *out) {
    if (const int rc = flushFile(file); rc != SQLITE_OK) return rc;
    return fileOf(file)->pMethods->xCheckReservedLock(fileOf(file), out);
}

int logFileControl(sqlite3_file *file, int op, void *arg) {
    if (const int rc = flushFile(file); rc != SQLITE_OK) return rc;
    return fileOf(file)->pMethods->xFileControl(fileOf(file), op, arg);
}

int logSectorSize(sqlite3_file *file) {
    return fileOf(file)->pMethods->xSectorSize(fileOf(file));
}

int logDeviceCharacteristics(sqlite3_file *file) {
    return fileOf(file)->pMethods->xDeviceCharacteristics(fileOf(file));
}

// SQLite maps and locks the shared index through the database's file, never
// through the log's; these pass on what the default layer would do.
int logShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out) {
    if (const int rc = flushFile(file); rc != SQLITE_OK) return rc;
    return fileOf(file)->pMethods->xShmMap(fileOf(file), region, size, extend, out);
}

int logShmLock(sqlite3_file *file, int offset, int count, int flags) {
    if (const int rc = flushFile(file); rc != SQLITE_OK) return rc;
    return fileOf(file)->pMethods->xShmLock(fileOf(file), offset, count, flags);
}

void logShmBarrier(sqlite3_file *file) {
    flushFile(file);
    fileOf(file)->pMethods->xShmBarrier(fileOf(file));
}

int logShmUnmap(sqlite3_file *file, int deleteFlag) {
    if (const int rc = flushFile(file); rc != SQLITE_OK) return rc;
    return fileOf(file)->pMethods->xShmUnmap(fileOf(file), deleteFlag);
}

const sqlite3_io_methods logMethods = {
    2, // no memory mapping of the log: SQLite maps only the database
    &logClose,
    &logRead,
    &logWrite,
    &logTruncate,
    &logSync,
    &logFileSize,
    &logLock,
    &logUnlock,
    &logCheckReservedLock,
    &logFileControl,
    &logSectorSize,
    &logDeviceCharacteristics,
    &logShmMap,
    &logShmLock,
    &logShmBarrier,
    &logShmUnmap,
    nullptr,
    nullptr,
};

int layerOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags) {
    // Every other file is the default layer's own handle, used as it is.
    if ((flags & SQLITE_OPEN_WAL) == 0) return below->xOpen(below, name, file, flags, outFlags);
    LogFile *log = logOf(file);
    log->base.pMethods = nullptr;
    log->file = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + ownBytes);
    log->gathered = nullptr;
    log->start = 0;
    log->length = 0;
    log->endsCommit = false;
    log->file->pMethods = nullptr;
    const int rc = below->xOpen(below, name, log->file, flags, outFlags);
    if (rc != SQLITE_OK) {
        // SQLite closes only what it sees open.
        if (log->file->pMethods) log->file->pMethods->xClose(log->file);
        return rc;
    }
    log->base.pMethods = &logMethods;
    return SQLITE_OK;
}

} // namespace

const char *joinedLogWrites() {
    static std::once_flag once;
    static const char *name = nullptr;
    std::call_once(once, [] {
        below = sqlite3_vfs_find(nullptr);
        if (!below) return;
        // The default layer's calls other than opening a file take the layer
        // they are called through only for its settings, copied here.
        layer = *below;
        layer.szOsFile = int(ownBytes) + below->szOsFile;
        layer.pNext = nullptr;
        layer.zName = "nubo-joined-log";
        layer.xOpen = &layerOpen;
        if (sqlite3_vfs_register(&layer, 0) == SQLITE_OK) name = layer.zName;
    });
    return name;
}

} // namespace nubo::sqlitevfs
