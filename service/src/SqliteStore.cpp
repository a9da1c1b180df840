/*
 * Keeps published and pending pictures in two SQLite tables keyed by account id, through a single
 * connection. Open creates the file and schema, and every operation then locks connectionMutex,
 * prepares a Statement, binds, steps and maps the SQLite result to a StoreStatus. Find and delete
 * calls share FindPicture and DeleteRow, which differ only in their SQL. Approve copies a pending
 * row into pictures and deletes it inside one transaction. Errors are logged with the connection's
 * last message and returned as Failed.
 */
#include "SqliteStore.h"

#include "Log.h"

#include <sqlite3.h>

namespace quillframe::service {
namespace {

// IF NOT EXISTS lets Open run this on every start against an existing file. The account_id primary
// keys keep at most one row per account in each table.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS pictures (
    account_id TEXT PRIMARY KEY,
    png BLOB NOT NULL,
    etag TEXT NOT NULL,
    published_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pending (
    account_id TEXT PRIMARY KEY,
    png BLOB NOT NULL,
    etag TEXT NOT NULL,
    client TEXT NOT NULL,
    file_name TEXT NOT NULL,
    received_at INTEGER NOT NULL
);
)sql";

// A prepared statement that finalizes itself; Bind* use 1-based indexes like SQLite.
class Statement {
public:
    Statement(sqlite3* connection, const char* sql) : database(connection)
    {
        // A failed prepare leaves statement null. IsValid reports it, and sqlite3_finalize accepts
        // null in the destructor.
        if (sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) != SQLITE_OK) statement = nullptr;
    }
    ~Statement() { sqlite3_finalize(statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool IsValid() const { return statement != nullptr; }
    void BindText(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound string may go away before
        // Step.
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void BindBlob(int index, const std::string& bytes)
    {
        sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    void BindInt(int index, std::int64_t value) { sqlite3_bind_int64(statement, index, value); }
    int Step() { return sqlite3_step(statement); }
    std::string Column(int index) const
    {
        // Text columns are read as blobs, so their bytes come back unchanged. A NULL or
        // zero-length value gives a null pointer and turns into an empty string.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, index));
        return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, index))) : std::string();
    }
    std::int64_t ColumnInt(int index) const { return sqlite3_column_int64(statement, index); }
    // Counts rows changed by the connection's latest statement. This only holds because the caller
    // keeps connectionMutex across Step and Changes.
    int Changes() const { return sqlite3_changes(database); }

private:
    sqlite3* database;
    sqlite3_stmt* statement = nullptr;
};

bool Execute(sqlite3* database, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(database, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    Log("sqlite store: {}", message ? message : sqlite3_errmsg(database));
    // The message is allocated by SQLite and must be released with sqlite3_free; passing null is
    // allowed.
    sqlite3_free(message);
    return false;
}

StoreStatus Failed(sqlite3* database)
{
    Log("sqlite store: {}", sqlite3_errmsg(database));
    return StoreStatus::Failed;
}

} // namespace

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path, std::string& error)
{
    sqlite3* opened = nullptr;
    // NOMUTEX drops SQLite's own locking of the connection, so connectionMutex is what serialises
    // access to it.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &opened, flags, nullptr) != SQLITE_OK) {
        error = fmt::format("cannot open SQLite opened {}: {}", path, opened ? sqlite3_errmsg(opened) : "out of memory");
        // SQLite may hand back a handle even when opening fails, and that handle must still be
        // closed.
        sqlite3_close(opened);
        return nullptr;
    }
    // The store owns the handle from here on, so the early return below closes it through the
    // destructor.
    std::unique_ptr<SqliteStore> store(new SqliteStore(opened));
    // busy_timeout covers a second process (a backup, an operator's shell) holding the lock.
    sqlite3_busy_timeout(opened, 5000);
    // WAL lets readers in other processes work alongside the writer; synchronous=NORMAL fsyncs
    // less often in that mode.
    if (!Execute(opened, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") || !Execute(opened, schema)) {
        error = fmt::format("cannot prepare SQLite opened {}: {}", path, sqlite3_errmsg(opened));
        return nullptr;
    }
    return store;
}

SqliteStore::SqliteStore(sqlite3* opened) : database(opened) {}

SqliteStore::~SqliteStore()
{
    sqlite3_close(database);
}

StoreResult<Picture> SqliteStore::FindPicture(const char* sql, const std::string& accountId)
{
    std::lock_guard<std::mutex> lock(connectionMutex);
    Statement statement(database, sql);
    if (!statement.IsValid()) return {Failed(database), {}};
    statement.BindText(1, accountId);
    switch (statement.Step()) {
    // Column 0 is png and column 1 is etag, matching the SELECT lists of both callers. The primary
    // key means a second row can never follow.
    case SQLITE_ROW: return {StoreStatus::Ok, {statement.Column(0), statement.Column(1)}};
    case SQLITE_DONE: return {StoreStatus::NotFound, {}};
    default: return {Failed(database), {}};
    }
}

StoreResult<Picture> SqliteStore::FindPublished(const std::string& accountId)
{
    return FindPicture("SELECT png, etag FROM pictures WHERE account_id = ?1", accountId);
}

StoreResult<Picture> SqliteStore::FindPending(const std::string& accountId)
{
    return FindPicture("SELECT png, etag FROM pending WHERE account_id = ?1", accountId);
}

StoreStatus SqliteStore::Publish(const std::string& accountId, const Picture& picture, std::int64_t now)
{
    std::lock_guard<std::mutex> lock(connectionMutex);
    Statement statement(database,
        "INSERT OR REPLACE INTO pictures (account_id, png, etag, published_at) VALUES (?1, ?2, ?3, ?4)");
    if (!statement.IsValid()) return Failed(database);
    statement.BindText(1, accountId);
    statement.BindBlob(2, picture.png);
    statement.BindText(3, picture.etag);
    statement.BindInt(4, now);
    return statement.Step() == SQLITE_DONE ? StoreStatus::Ok : Failed(database);
}

StoreStatus SqliteStore::SavePending(const PendingUpload& upload, const Picture& picture)
{
    std::lock_guard<std::mutex> lock(connectionMutex);
    Statement statement(database,
        "INSERT OR REPLACE INTO pending (account_id, png, etag, client, file_name, received_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!statement.IsValid()) return Failed(database);
    statement.BindText(1, upload.accountId);
    statement.BindBlob(2, picture.png);
    statement.BindText(3, picture.etag);
    statement.BindText(4, upload.client);
    statement.BindText(5, upload.fileName);
    statement.BindInt(6, upload.receivedAt);
    return statement.Step() == SQLITE_DONE ? StoreStatus::Ok : Failed(database);
}

StoreResult<std::vector<PendingUpload>> SqliteStore::ListPending(std::size_t limit)
{
    std::lock_guard<std::mutex> lock(connectionMutex);
    Statement statement(database,
        "SELECT account_id, client, file_name, received_at, length(png), etag FROM pending "
        "ORDER BY received_at, account_id LIMIT ?1");
    if (!statement.IsValid()) return {Failed(database), {}};
    statement.BindInt(1, static_cast<std::int64_t>(limit));
    StoreResult<std::vector<PendingUpload>> result{StoreStatus::Ok, {}};
    int step = SQLITE_ROW;
    while ((step = statement.Step()) == SQLITE_ROW) {
        // The brace list fills PendingUpload in member order, so these columns have to stay in the
        // SELECT's order; length(png) gives the picture's size in bytes.
        result.value.push_back({statement.Column(0), statement.Column(1), statement.Column(2), statement.ColumnInt(3),
            statement.ColumnInt(4), statement.Column(5)});
    }
    // An error partway through drops the rows read so far and returns Failed, never a partial
    // list.
    if (step != SQLITE_DONE) return {Failed(database), {}};
    return result;
}

StoreStatus SqliteStore::Approve(const std::string& accountId, std::int64_t now)
{
    std::lock_guard<std::mutex> lock(connectionMutex);
    // IMMEDIATE takes the write lock up front, so no other writer can change the pending row
    // between the copy and the delete.
    if (!Execute(database, "BEGIN IMMEDIATE")) return StoreStatus::Failed;
    const auto finish = [this](StoreStatus status) {
        // Every outcome except Ok rolls back, NotFound included, so a failed delete also undoes
        // the copy.
        Execute(database, status == StoreStatus::Ok ? "COMMIT" : "ROLLBACK");
        return status;
    };
    Statement copy(database,
        "INSERT OR REPLACE INTO pictures (account_id, png, etag, published_at) "
        "SELECT account_id, png, etag, ?2 FROM pending WHERE account_id = ?1");
    if (!copy.IsValid()) return finish(Failed(database));
    copy.BindText(1, accountId);
    copy.BindInt(2, now);
    if (copy.Step() != SQLITE_DONE) return finish(Failed(database));
    // Example: an account with no pending row makes the INSERT…SELECT copy 0 rows, so Changes() is
    // 0 and the call returns NotFound after a rollback.
    if (copy.Changes() == 0) return finish(StoreStatus::NotFound);
    Statement remove(database, "DELETE FROM pending WHERE account_id = ?1");
    if (!remove.IsValid()) return finish(Failed(database));
    remove.BindText(1, accountId);
    return finish(remove.Step() == SQLITE_DONE ? StoreStatus::Ok : Failed(database));
}

StoreStatus SqliteStore::DeleteRow(const char* sql, const std::string& accountId)
{
    std::lock_guard<std::mutex> lock(connectionMutex);
    Statement statement(database, sql);
    if (!statement.IsValid()) return Failed(database);
    statement.BindText(1, accountId);
    if (statement.Step() != SQLITE_DONE) return Failed(database);
    // Zero deleted rows means the account had no row in that table.
    return statement.Changes() > 0 ? StoreStatus::Ok : StoreStatus::NotFound;
}

StoreStatus SqliteStore::Reject(const std::string& accountId)
{
    return DeleteRow("DELETE FROM pending WHERE account_id = ?1", accountId);
}

StoreStatus SqliteStore::Unpublish(const std::string& accountId)
{
    return DeleteRow("DELETE FROM pictures WHERE account_id = ?1", accountId);
}

} // namespace quillframe::service
