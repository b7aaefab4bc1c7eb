/*
 * Puts two JSON stores side by side: the session store keeps values by key within one object, the
 * local store keeps them in one file per dictionary name under `_qo_local/dict` of the folder it
 * is given. A restart is played by leaving a scope and building both stores again over the same
 * temporary folder. The last test shares one instance of each store between pool tasks and then
 * counts the entries.
 */
#include "core/Dispatch.h"
#include "core/FileIO.h"
#include "foundation/LocalKvService.h"
#include "foundation/SessionKvService.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace qiro;
namespace fs = std::filesystem;

TEST(SessionKvService, SetGetAndRemove) {
    SessionKvService kv;
    EXPECT_EQ(kv.get("a"), std::nullopt);
    kv.set("a", Json{{"x", 1}});
    kv.set("n", Json(nullptr));  // a null value is a value
    EXPECT_EQ(kv.get("a"), (Json{{"x", 1}}));
    EXPECT_EQ(kv.get("n"), Json(nullptr));
    kv.set("a", Json(2));
    EXPECT_EQ(kv.get("a"), Json(2));
    // Setting `nullopt` removes the key, unlike `Json(nullptr)` above, which stays stored and is
    // returned by get.
    kv.set("a", std::nullopt);
    EXPECT_EQ(kv.get("a"), std::nullopt);
    kv.set("absent", std::nullopt);  // removing an absent key is fine
    EXPECT_EQ(kv.get("n"), Json(nullptr));
}

TEST(KeyValueStores, LocalSurvivesARestartSessionDoesNot) {
    test::TempDir tmp;
    {
        LocalKvService local(tmp.path());
        SessionKvService session;
        EXPECT_TRUE(fs::is_directory(tmp / "_qo_local/dict"));
        EXPECT_TRUE(local.set("presets", "order", Json::array({"demo", "none"})));
        EXPECT_TRUE(local.merge("ratio", Json{{"list", Json::array({"16:9"})}}));
        session.set("page", Json("value"));
    }
    LocalKvService local(tmp.path());
    SessionKvService session;
    EXPECT_EQ(local.get("presets", "order"), Json::array({"demo", "none"}));
    EXPECT_EQ(local.read("ratio"), (Json{{"list", Json::array({"16:9"})}}));
    EXPECT_TRUE(fs::exists(tmp / "_qo_local/dict/presets.json"));
    EXPECT_EQ(session.get("page"), std::nullopt);

    EXPECT_TRUE(local.remove("presets", "order"));
    EXPECT_EQ(local.read("presets"), Json::object());
    EXPECT_TRUE(local.clear("ratio"));
    EXPECT_EQ(local.read("ratio"), Json::object());
    // A dictionary name that would climb out of the dict folder is refused: set returns false and
    // no file appears one level up.
    EXPECT_FALSE(local.set("../escape", "k", 1));
    EXPECT_FALSE(fs::exists(tmp / "_qo_local/escape.json"));
}

TEST(KeyValueStores, ConcurrentLocalWritersAndSessionUsersLoseNothing) {
    test::TempDir tmp;
    LocalKvService local(tmp.path());
    SessionKvService session;
    constexpr int kWriters = 6, kKeysEach = 20;
    DispatchGroup group;
    for (int w = 0; w < kWriters; ++w) {
        group.async(TaskPool::shared(), [&, w] {
            for (int k = 0; k < kKeysEach; ++k) {
                // Each task writes its own keys, such as "3.17", so 6 * 20 = 120 entries must
                // remain. An update of the shared dictionary that overwrote another writer's entry
                // would leave fewer.
                const std::string key = std::to_string(w) + "." + std::to_string(k);
                local.set("shared", key, k);
                session.set(key, Json(k));
                (void)local.get("shared", key);
            }
        });
    }
    ASSERT_TRUE(group.wait(std::chrono::milliseconds(60000)));
    EXPECT_EQ(local.read("shared").size(), static_cast<size_t>(kWriters * kKeysEach));
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeysEach; ++k) EXPECT_EQ(session.get(std::to_string(w) + "." + std::to_string(k)), Json(k));
}
