// Two service instances on one PostgreSQL store, as behind a load balancer: what one
// accepts, the other serves.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillframe::service {
namespace {

// The token both instances are configured with, sent as a bearer token by the review test.
constexpr const char* adminToken = "correct-horse-battery-staple";

class TwoInstances : public testing::Test {
protected:
    void SetUp() override
    {
        const auto server = test::PostgresUrl();
        // Skipped, not failed, when the environment names no server. Otherwise each test makes a
        // fresh PostgresSchema whose Url both instances open.
        if (!server) GTEST_SKIP() << test::postgresUrlVariable << " is not set: no PostgreSQL server to test against (scripts/test.sh starts one)";
        schema = std::make_unique<test::PostgresSchema>(*server);
    }

    // Each instance opens its own store on the same URL, so the database is all they share. An
    // ASSERT inside this helper only returns from Start, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void Start(UploadMode mode)
    {
        for (auto* instance : {&first, &second}) {
            ServiceConfig config;
            config.uploadMode = mode;
            config.adminToken = adminToken;
            std::string error;
            auto store = OpenStore(schema->Url(), error);
            ASSERT_TRUE(store) << error;
            *instance = std::make_unique<test::RunningService>(std::move(config), std::move(store));
        }
    }

    static httplib::Result Upload(const test::RunningService& instance, const std::string& id, const std::string& picture)
    {
        // Posts the same multipart form the plugin sends.
        return instance.Client()->Post("/upload", test::PluginUploadBody("me.png", picture, id),
            test::PluginUploadContentType().c_str());
    }

    static std::string Picture(const test::RunningService& instance, const std::string& id)
    {
        const auto reply = instance.Client()->Get(("/platform/Steam/id/" + id + "/info/show").c_str());
        // Any failure gives an empty string, so a failed fetch compares unequal to a real picture
        // instead of crashing.
        return reply && reply->status == 200 ? reply->body : std::string();
    }

    std::unique_ptr<test::PostgresSchema> schema;
    std::unique_ptr<test::RunningService> first;
    std::unique_ptr<test::RunningService> second;
};

TEST_F(TwoInstances, ServeEachOthersUploads)
{
    ASSERT_NO_FATAL_FAILURE(Start(UploadMode::Open));
    // The generated picture is taken before any upload, for comparison later.
    const std::string generated = Picture(*second, "alice");
    ASSERT_EQ(Upload(*first, "alice", test::MakePng(64, 48))->status, 201);
    ASSERT_EQ(Upload(*second, "bob", test::MakeJpeg(48, 64))->status, 201);

    const std::string alice = Picture(*second, "alice");
    // An upload through the first instance is served by the second.
    EXPECT_NE(alice, generated);
    EXPECT_EQ(alice, Picture(*first, "alice"));
    EXPECT_EQ(Picture(*first, "bob"), Picture(*second, "bob"));
    EXPECT_NE(Picture(*first, "bob"), alice);
}

TEST_F(TwoInstances, ShareOneReviewQueue)
{
    ASSERT_NO_FATAL_FAILURE(Start(UploadMode::Review));
    const std::string generated = Picture(*first, "carol");
    const auto uploaded = Upload(*first, "carol", test::MakePng(40, 40));
    ASSERT_TRUE(uploaded);
    // Review mode answers 202: the upload waits in the queue instead of being published.
    ASSERT_EQ(uploaded->status, 202);

    const httplib::Headers token{{"Authorization", std::string("Bearer ") + adminToken}};
    // The queue is listed through the other instance, so pending uploads live in the store, not in
    // the instance that took them.
    const auto list = second->Client()->Get("/admin/uploads", token);
    ASSERT_TRUE(list);
    const auto pending = nlohmann::json::parse(list->body).at("pending");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].at("id"), "carol");

    // Before approval the second instance still serves the generated picture.
    EXPECT_EQ(Picture(*second, "carol"), generated);
    const auto approved = second->Client()->Post("/admin/uploads/carol/approve", token);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->status, 200);
    // Approval through the second instance changes what the first one serves.
    EXPECT_NE(Picture(*first, "carol"), generated);
    EXPECT_EQ(Picture(*first, "carol"), Picture(*second, "carol"));
}

} // namespace
} // namespace quillframe::service
