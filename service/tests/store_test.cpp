// The same cases against both stores: SQLite always, PostgreSQL when the test script
// started a server (QUILLFRAME_TEST_POSTGRES_URL).

#include "PostgresStore.h"
#include "SqliteStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace quillframe::service {
namespace {

// Selects which backend one instance of the parameterised suite runs against.
enum class Kind { Sqlite, Postgres };

// Each test gets a new, empty store. Members are destroyed in reverse order of declaration, so the
// store closes before its PostgreSQL schema or temporary directory goes away.
class StoreTest : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        std::string error;
        if (GetParam() == Kind::Sqlite) {
            // The "sqlite:" prefix picks SQLite in OpenStore. A new file in a new temporary
            // directory keeps tests from seeing each other's rows.
            store = OpenStore("sqlite:" + (directory.Path() / "pictures.sqlite3").string(), error);
        } else {
            const auto server = test::PostgresUrl();
            // GTEST_SKIP inside SetUp skips the test body, so PostgreSQL cases report as skipped,
            // not failed, when no server is available.
            if (!server) GTEST_SKIP() << test::postgresUrlVariable << " is not set: no PostgreSQL server to test against (scripts/test.sh starts one)";
            // The schema is kept in a member so that it outlives the store opened on its URL.
            schema = std::make_unique<test::PostgresSchema>(*server);
            store = OpenStore(schema->Url(), error);
        }
        // A failed ASSERT in SetUp stops the test before the body can dereference a null store.
        ASSERT_TRUE(store) << error;
    }

    // The tag goes into both the bytes and the etag. For example, "two" gives bytes "png bytes of
    // two" and etag "\"two\"", so checking the etag tells which version came back.
    static Picture MakePicture(const std::string& tag) { return {"png bytes of " + tag, "\"" + tag + "\""}; }
    // The client and file name are fixed so the listing test can check that they round-trip. The
    // test below expects ListPending to report the saved picture's byte count and etag, not the
    // zero and empty string passed here.
    static PendingUpload Upload(const std::string& accountId, std::int64_t receivedAt)
    {
        return {accountId, "198.51.100.7", "me.png", receivedAt, 0, ""};
    }

    test::TempDir directory;
    std::unique_ptr<test::PostgresSchema> schema;
    std::unique_ptr<PictureStore> store;
};

TEST_P(StoreTest, PublishReplacesAndFindReturnsBytesAndEtag)
{
    EXPECT_EQ(store->FindPublished("42").status, StoreStatus::NotFound);
    ASSERT_EQ(store->Publish("42", MakePicture("one"), 100), StoreStatus::Ok);
    // A second Publish for the same id replaces the first instead of failing or adding a row.
    ASSERT_EQ(store->Publish("42", MakePicture("two"), 200), StoreStatus::Ok);
    const auto found = store->FindPublished("42");
    ASSERT_EQ(found.status, StoreStatus::Ok);
    EXPECT_EQ(found.value.png, "png bytes of two");
    EXPECT_EQ(found.value.etag, "\"two\"");
}

TEST_P(StoreTest, BinaryPicturesSurviveByteForByte)
{
    std::string bytes;
    // Every byte value from 0 to 255, then repeated, for 512 bytes in all. Embedded zero bytes and
    // high bytes would expose any text handling that truncates or re-encodes.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    bytes += bytes;
    ASSERT_EQ(store->Publish("bin", {bytes, "\"b\""}, 1), StoreStatus::Ok);
    EXPECT_EQ(store->FindPublished("bin").value.png, bytes);
}

TEST_P(StoreTest, PendingStaysHiddenUntilApproved)
{
    ASSERT_EQ(store->Publish("42", MakePicture("old"), 1), StoreStatus::Ok);
    // Saving a pending picture must leave the published one untouched.
    ASSERT_EQ(store->SavePending(Upload("42", 10), MakePicture("new")), StoreStatus::Ok);
    EXPECT_EQ(store->FindPublished("42").value.etag, "\"old\"");
    EXPECT_EQ(store->FindPending("42").value.etag, "\"new\"");

    ASSERT_EQ(store->Approve("42", 20), StoreStatus::Ok);
    EXPECT_EQ(store->FindPublished("42").value.etag, "\"new\"");
    EXPECT_EQ(store->FindPending("42").status, StoreStatus::NotFound);
    // After approval nothing waits, so a second Approve finds nothing.
    EXPECT_EQ(store->Approve("42", 30), StoreStatus::NotFound);
}

TEST_P(StoreTest, RejectDropsOnlyTheWaitingPicture)
{
    ASSERT_EQ(store->Publish("42", MakePicture("old"), 1), StoreStatus::Ok);
    ASSERT_EQ(store->SavePending(Upload("42", 10), MakePicture("new")), StoreStatus::Ok);
    EXPECT_EQ(store->Reject("42"), StoreStatus::Ok);
    // The waiting picture is gone after the first Reject; the published one stays.
    EXPECT_EQ(store->Reject("42"), StoreStatus::NotFound);
    EXPECT_EQ(store->FindPublished("42").value.etag, "\"old\"");
}

TEST_P(StoreTest, UnpublishTakesAPictureDown)
{
    // Unpublishing an id that was never published is NotFound, not Ok.
    EXPECT_EQ(store->Unpublish("42"), StoreStatus::NotFound);
    ASSERT_EQ(store->Publish("42", MakePicture("p"), 1), StoreStatus::Ok);
    EXPECT_EQ(store->Unpublish("42"), StoreStatus::Ok);
    EXPECT_EQ(store->FindPublished("42").status, StoreStatus::NotFound);
}

TEST_P(StoreTest, ListPendingIsOldestFirstWithOneEntryPerId)
{
    // Saved in the order b at 20, a at 10, c at 30, then a again at 40. The second "a" replaces
    // the first along with its time. Ordering by receivedAt therefore gives b (20), c (30), a
    // (40), not a first.
    ASSERT_EQ(store->SavePending(Upload("b", 20), MakePicture("b")), StoreStatus::Ok);
    ASSERT_EQ(store->SavePending(Upload("a", 10), MakePicture("a1")), StoreStatus::Ok);
    ASSERT_EQ(store->SavePending(Upload("c", 30), MakePicture("c")), StoreStatus::Ok);
    ASSERT_EQ(store->SavePending(Upload("a", 40), MakePicture("a2")), StoreStatus::Ok); // replaces a1
    const auto list = store->ListPending(10);
    ASSERT_EQ(list.status, StoreStatus::Ok);
    std::vector<std::string> order;
    for (const auto& upload : list.value) order.push_back(upload.accountId);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
    const PendingUpload& newest = list.value.back();
    EXPECT_EQ(newest.etag, "\"a2\"");
    EXPECT_EQ(newest.receivedAt, 40);
    EXPECT_EQ(newest.bytes, static_cast<std::int64_t>(MakePicture("a2").png.size()));
    EXPECT_EQ(newest.client, "198.51.100.7");
    EXPECT_EQ(newest.fileName, "me.png");
    // The argument caps how many entries come back.
    EXPECT_EQ(store->ListPending(1).value.size(), 1u);
}

TEST_P(StoreTest, HostileIdsAreJustKeys)
{
    // Injection text, path traversal, an embedded quote, a percent escape and raw non-ASCII bytes
    // must all be stored and found as plain keys.
    const std::vector<std::string> ids{"'; DROP TABLE pictures; --", "../../etc/passwd", "a\"b", "%00", "\xC3\xA9\xE2\x9C\x93"};
    for (const auto& id : ids) ASSERT_EQ(store->Publish(id, MakePicture(id), 1), StoreStatus::Ok) << id;
    for (const auto& id : ids) EXPECT_EQ(store->FindPublished(id).value.png, MakePicture(id).png) << id;
    // Only an exact key matches.
    EXPECT_EQ(store->FindPublished("anything else").status, StoreStatus::NotFound);
}

// The name generator makes instances read as BothStores/StoreTest.Case/Sqlite or .../Postgres.
INSTANTIATE_TEST_SUITE_P(BothStores, StoreTest, testing::Values(Kind::Sqlite, Kind::Postgres),
    [](const testing::TestParamInfo<Kind>& kind) { return kind.param == Kind::Sqlite ? "Sqlite" : "Postgres"; });

TEST(SqliteStoreFile, UsesWriteAheadLogging)
{
    test::TempDir directory;
    const auto path = directory.Path() / "pictures.sqlite3";
    std::string error;
    auto store = SqliteStore::Open(path.string(), error);
    ASSERT_TRUE(store) << error;
    ASSERT_EQ(store->Publish("42", {"png", "\"e\""}, 1), StoreStatus::Ok);
    // In write-ahead mode SQLite keeps a "-wal" file beside the database once something has been
    // written.
    EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal"));
}

TEST(StoreLocation, UnknownSchemesAndUnreachableServersAreErrors)
{
    std::string error;
    // For an unknown scheme, the error names the accepted form "sqlite:PATH".
    EXPECT_FALSE(OpenStore("mysql://somewhere", error));
    EXPECT_NE(error.find("sqlite:PATH"), std::string::npos) << error;
    error.clear();
    // The parent folder does not exist, so opening fails with some message.
    EXPECT_FALSE(OpenStore("sqlite:/nonexistent-dir/for/sure/p.sqlite3", error));
    EXPECT_FALSE(error.empty());
    error.clear();
    // Port 1 should refuse the connection, and connect_timeout=2 bounds the wait if it does not.
    EXPECT_FALSE(OpenStore("postgresql://nobody@127.0.0.1:1/none?connect_timeout=2", error));
    EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
}

} // namespace
} // namespace quillframe::service
