/*
 * Keeps published and pending pictures in PostgreSQL through a fixed pool of libpq connections
 * opened by Open, which also creates both tables. Each store call passes through Run: it borrows
 * an idle connection, waiting under poolMutex if none is free, runs one parameterised statement
 * with binary results, reconnects and retries once if the connection was lost, and then returns
 * the connection. FindPicture and ChangeRows turn results into StoreStatus: a failed query gives
 * Failed, and no rows found or changed gives NotFound.
 */
#include "PostgresStore.h"

#include "Log.h"

#include <libpq-fe.h>

#include <endian.h>

#include <cstring>
#include <utility>

namespace quillframe::service {

// Owns a PGresult. Ok() is true for a successful command or query.
class PostgresResult {
public:
    explicit PostgresResult(PGresult* owned) : result(owned) {}
    ~PostgresResult() { PQclear(result); }
    PostgresResult(PostgresResult&& other) noexcept : result(other.result) { other.result = nullptr; }
    PostgresResult(const PostgresResult&) = delete;
    PostgresResult& operator=(const PostgresResult&) = delete;
    // Swapping hands this object's old result to other, whose destructor then clears it.
    PostgresResult& operator=(PostgresResult&& other) noexcept
    {
        std::swap(result, other.result);
        return *this;
    }

    bool Ok() const
    {
        const auto status = PQresultStatus(result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    int Rows() const { return PQntuples(result); }
    // PQcmdTuples gives the count as text; an empty string parses as 0, so such a command counts
    // as changing nothing.
    long AffectedRows() const { return std::strtol(PQcmdTuples(result), nullptr, 10); }
    std::string Bytes(int row, int column) const
    {
        return std::string(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
    }
    // Results are requested in binary format, where a bigint column arrives as 8 big-endian bytes;
    // a value of any other length reads as 0.
    std::int64_t BigInt(int row, int column) const
    {
        std::uint64_t networkOrder = 0;
        if (PQgetlength(result, row, column) == sizeof networkOrder) {
            std::memcpy(&networkOrder, PQgetvalue(result, row, column), sizeof networkOrder);
        }
        return static_cast<std::int64_t>(be64toh(networkOrder));
    }

private:
    PGresult* result;
};

namespace {

// Two instances starting together must not both create the tables: the advisory lock
// makes the second wait and then find them (quietly: "already exists" is expected).
constexpr const char* schema = R"sql(
BEGIN;
SET LOCAL client_min_messages = warning;
SELECT pg_advisory_xact_lock(4242170001);
CREATE TABLE IF NOT EXISTS pictures (
    account_id text PRIMARY KEY,
    png bytea NOT NULL,
    etag text NOT NULL,
    published_at bigint NOT NULL
);
CREATE TABLE IF NOT EXISTS pending (
    account_id text PRIMARY KEY,
    png bytea NOT NULL,
    etag text NOT NULL,
    client text NOT NULL,
    file_name text NOT NULL,
    received_at bigint NOT NULL
);
COMMIT;
)sql";

using Parameter = PostgresStore::Parameter;

Parameter Text(std::string value)
{
    // Text parameters go in text format; bytea is sent binary, so its raw bytes need no escaping.
    return {std::move(value), false};
}

Parameter Bytes(std::string value)
{
    return {std::move(value), true};
}

Parameter Number(std::int64_t value)
{
    // A number travels as decimal text, and the server converts it to the column's type.
    return {std::to_string(value), false};
}

// PostgreSQL's messages end with a newline; the log adds its own.
std::string LastError(pg_conn* connection)
{
    std::string message = PQerrorMessage(connection);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

StoreStatus Failed(const char* what, const std::string& message)
{
    Log("postgresql store: {}: {}", what, message);
    return StoreStatus::Failed;
}

} // namespace

std::unique_ptr<PostgresStore> PostgresStore::Open(const std::string& connectionUri, std::size_t poolSize, std::string& error)
{
    // Connections are opened one by one. The first failure closes every connection opened so far,
    // including the one that failed, since it was pushed first.
    std::vector<pg_conn*> connections;
    for (std::size_t i = 0; i < poolSize; ++i) {
        pg_conn* connection = PQconnectdb(connectionUri.c_str());
        connections.push_back(connection);
        if (PQstatus(connection) != CONNECTION_OK) {
            error = fmt::format("cannot connect to PostgreSQL: {}", LastError(connection));
            for (pg_conn* opened : connections) PQfinish(opened);
            return nullptr;
        }
    }
    std::unique_ptr<PostgresStore> store(new PostgresStore(std::move(connections)));
    // The tables are created over the first pooled connection. If that fails, returning drops the
    // store, whose destructor closes all of them.
    PostgresResult prepared(PQexec(store->all.front(), schema));
    if (!prepared.Ok()) {
        error = fmt::format("cannot prepare PostgreSQL tables: {}", LastError(store->all.front()));
        return nullptr;
    }
    return store;
}

// Every connection starts idle; all keeps the full set so the destructor can close connections
// that are borrowed or idle.
PostgresStore::PostgresStore(std::vector<pg_conn*> connections) : idle(connections), all(std::move(connections)) {}

PostgresStore::~PostgresStore()
{
    for (pg_conn* connection : all) PQfinish(connection);
}

pg_conn* PostgresStore::Borrow()
{
    std::unique_lock<std::mutex> lock(poolMutex);
    // This blocks until some other thread returns a connection; connections are reused last-in,
    // first-out.
    connectionReturned.wait(lock, [this] { return !idle.empty(); });
    pg_conn* connection = idle.back();
    idle.pop_back();
    return connection;
}

void PostgresStore::Return(pg_conn* connection)
{
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        idle.push_back(connection);
    }
    // The notification goes out after the lock is released, so the woken borrower can take the
    // mutex at once.
    connectionReturned.notify_one();
}

PostgresResult PostgresStore::Run(const char* sql, const std::vector<Parameter>& parameters)
{
    // These arrays point into the strings of parameters, which must stay alive until PQexecParams
    // returns. Parameter types are left to the server to infer (nullptr).
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const auto& parameter : parameters) {
        values.push_back(parameter.value.c_str());
        lengths.push_back(static_cast<int>(parameter.value.size()));
        formats.push_back(parameter.binary ? 1 : 0);
    }
    pg_conn* connection = Borrow();
    const auto execute = [&] {
        return PostgresResult(PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr, values.data(),
            lengths.data(), formats.data(), 1));
    };
    PostgresResult result = execute();
    // A retry happens only when the connection itself went bad and PQreset brought it back; an SQL
    // error on a healthy connection is returned as it is.
    if (!result.Ok() && PQstatus(connection) == CONNECTION_BAD) {
        Log("postgresql store: connection lost ({}); reconnecting", LastError(connection));
        PQreset(connection);
        if (PQstatus(connection) == CONNECTION_OK) result = execute();
    }
    // Failures are only logged here; the result still goes back to the caller, which checks Ok()
    // itself.
    if (!result.Ok()) Failed("query failed", LastError(connection));
    Return(connection);
    return result;
}

StoreResult<Picture> PostgresStore::FindPicture(const char* sql, const std::string& accountId)
{
    const PostgresResult result = Run(sql, {Text(accountId)});
    if (!result.Ok()) return {StoreStatus::Failed, {}};
    // The query selects png then etag, so column 0 holds the bytes and column 1 the tag.
    if (result.Rows() == 0) return {StoreStatus::NotFound, {}};
    return {StoreStatus::Ok, {result.Bytes(0, 0), result.Bytes(0, 1)}};
}

StoreStatus PostgresStore::ChangeRows(const char* sql, const std::vector<Parameter>& parameters)
{
    const PostgresResult result = Run(sql, parameters);
    if (!result.Ok()) return StoreStatus::Failed;
    // Example: rejecting an id with no pending row deletes 0 rows and gives NotFound rather than
    // Ok.
    return result.AffectedRows() > 0 ? StoreStatus::Ok : StoreStatus::NotFound;
}

StoreResult<Picture> PostgresStore::FindPublished(const std::string& accountId)
{
    return FindPicture("SELECT png, etag FROM pictures WHERE account_id = $1", accountId);
}

StoreResult<Picture> PostgresStore::FindPending(const std::string& accountId)
{
    return FindPicture("SELECT png, etag FROM pending WHERE account_id = $1", accountId);
}

StoreStatus PostgresStore::Publish(const std::string& accountId, const Picture& picture, std::int64_t now)
{
    // The upsert always writes exactly one row, so Publish gives Ok unless the query fails.
    return ChangeRows(
        "INSERT INTO pictures (account_id, png, etag, published_at) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (account_id) DO UPDATE SET png = EXCLUDED.png, etag = EXCLUDED.etag, "
        "published_at = EXCLUDED.published_at",
        {Text(accountId), Bytes(picture.png), Text(picture.etag), Number(now)});
}

StoreStatus PostgresStore::SavePending(const PendingUpload& upload, const Picture& picture)
{
    return ChangeRows(
        "INSERT INTO pending (account_id, png, etag, client, file_name, received_at) VALUES ($1, $2, $3, $4, $5, $6) "
        "ON CONFLICT (account_id) DO UPDATE SET png = EXCLUDED.png, etag = EXCLUDED.etag, client = EXCLUDED.client, "
        "file_name = EXCLUDED.file_name, received_at = EXCLUDED.received_at",
        {Text(upload.accountId), Bytes(picture.png), Text(picture.etag), Text(upload.client), Text(upload.fileName),
            Number(upload.receivedAt)});
}

StoreResult<std::vector<PendingUpload>> PostgresStore::ListPending(std::size_t limit)
{
    // Oldest uploads come first, with account_id breaking ties. octet_length returns a 4-byte
    // integer, and the cast to bigint lets BigInt read it as 8 bytes.
    const PostgresResult result = Run(
        "SELECT account_id, client, file_name, received_at, octet_length(png)::bigint, etag FROM pending "
        "ORDER BY received_at, account_id LIMIT $1",
        {Number(static_cast<std::int64_t>(limit))});
    if (!result.Ok()) return {StoreStatus::Failed, {}};
    StoreResult<std::vector<PendingUpload>> list{StoreStatus::Ok, {}};
    for (int row = 0; row < result.Rows(); ++row) {
        // The values are in the order the query selects them, which must match the field order of
        // PendingUpload.
        list.value.push_back({result.Bytes(row, 0), result.Bytes(row, 1), result.Bytes(row, 2), result.BigInt(row, 3),
            result.BigInt(row, 4), result.Bytes(row, 5)});
    }
    return list;
}

StoreStatus PostgresStore::Approve(const std::string& accountId, std::int64_t now)
{
    // One statement, so the move is atomic without an explicit transaction.
    return ChangeRows(
        "WITH moved AS (DELETE FROM pending WHERE account_id = $1 RETURNING account_id, png, etag) "
        "INSERT INTO pictures (account_id, png, etag, published_at) SELECT account_id, png, etag, $2 FROM moved "
        "ON CONFLICT (account_id) DO UPDATE SET png = EXCLUDED.png, etag = EXCLUDED.etag, "
        "published_at = EXCLUDED.published_at",
        {Text(accountId), Number(now)});
}

StoreStatus PostgresStore::Reject(const std::string& accountId)
{
    return ChangeRows("DELETE FROM pending WHERE account_id = $1", {Text(accountId)});
}

StoreStatus PostgresStore::Unpublish(const std::string& accountId)
{
    return ChangeRows("DELETE FROM pictures WHERE account_id = $1", {Text(accountId)});
}

} // namespace quillframe::service
