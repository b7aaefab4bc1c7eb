/*
 * Exercises a per-type slot holding one shared object, with and without a fallback for when the
 * slot is empty. Required has no fallback and throws; Greeter names NullGreeter, which answers
 * instead. The slot outlives a single test, so each test that fills it empties it again with
 * setShared(nullptr).
 */
#include "core/SharedInstance.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace qiro {
namespace {

class Required : public SharedInstance<Required> {
public:
    explicit Required(std::string name) : name(std::move(name)) {}
    std::string name;
};

// Declared ahead because Greeter's base names it, while its definition needs Greeter complete.
class NullGreeter;
class Greeter : public SharedInstance<Greeter, NullGreeter> {
public:
    virtual ~Greeter() = default;
    virtual std::string greet() const = 0;
};
class NullGreeter final : public Greeter {
public:
    std::string greet() const override { return ""; }
};
class WordGreeter final : public Greeter {
public:
    explicit WordGreeter(std::string word) : word_(std::move(word)) {}
    std::string greet() const override { return word_; }

private:
    std::string word_;
};

TEST(SharedInstance, WithoutANullObjectNothingInstalledThrows) {
    // Holds only while nothing has been installed for this type, so it comes before the first
    // setShared.
    ASSERT_EQ(Required::sharedIfInstalled(), nullptr);
    try {
        Required::shared();
        FAIL() << "shared() answered without an installed instance";
    } catch (const std::logic_error& e) {
        // The expected text carries the type's qualified name without the leading qiro namespace.
        EXPECT_EQ(std::string(e.what()), "(anonymous namespace)::Required::shared() used before it was installed");
    }

    auto first = std::make_shared<Required>("first");
    EXPECT_EQ(Required::setShared(first), nullptr);
    EXPECT_EQ(&Required::shared(), first.get());
    EXPECT_EQ(Required::sharedIfInstalled(), first);

    EXPECT_EQ(Required::setShared(nullptr), first) << "the previous instance is handed back";
    EXPECT_THROW(Required::shared(), std::logic_error);
    EXPECT_EQ(Required::sharedIfInstalled(), nullptr);
}

TEST(SharedInstance, NullObjectStandsInUntilOneIsInstalled) {
    EXPECT_EQ(Greeter::shared().greet(), "");
    EXPECT_NE(dynamic_cast<NullGreeter*>(&Greeter::shared()), nullptr);
    EXPECT_EQ(Greeter::sharedIfInstalled(), nullptr) << "the null object is never reported as installed";

    auto hello = std::make_shared<WordGreeter>("hello");
    Greeter::setShared(hello);
    EXPECT_EQ(Greeter::shared().greet(), "hello");
    EXPECT_EQ(Greeter::sharedIfInstalled(), hello);

    Greeter::setShared(nullptr);
    EXPECT_EQ(Greeter::shared().greet(), "");
}

TEST(SharedInstance, ReferencesOutliveReplacement) {
    // std::ref keeps the lambda from returning by value, which the abstract Greeter would not
    // allow; the wrapper then converts to the reference.
    Greeter& held = [] {
        Greeter::setShared(std::make_shared<WordGreeter>("old"));
        return std::ref(Greeter::shared());
    }();
    Greeter::setShared(std::make_shared<WordGreeter>("new"));
    // The caller dropped every owner of "old"; the slot keeps it alive for references already handed out.
    EXPECT_EQ(held.greet(), "old");
    EXPECT_EQ(Greeter::shared().greet(), "new");
    // Other tests expect to start with no greeter installed, in whatever order they run.
    Greeter::setShared(nullptr);
}

}  // namespace
}  // namespace qiro
