/*
 * Tests where the data folders lie, whether a file belongs to them and which file failures are
 * reported. Resolution picks the base folder from an environment variable or the user folders; the
 * path service then derives the data folder from the base folder and the current setting.
 * Containment and root checks start from that data folder, and the failure reporter relies on
 * both. The free functions tested last probe, normalize and compare paths on disk, with real
 * folders and symbolic links.
 */
#include "core/FileIO.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/linux/ProcessEnvironment.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace qiro;
namespace fs = std::filesystem;

namespace {

// Services over a temporary base folder.
struct Fixture {
    // Member order matters, as members are initialized in the order they are declared: `base`
    // needs `tmp`, `settings` needs `base`, and `paths` needs both. Destruction runs backwards, so
    // `tmp` goes last.
    test::TempDir tmp;
    fs::path base = tmp / "base";
    std::shared_ptr<SettingsService> settings =
        std::make_shared<SettingsService>(base, std::make_shared<RecordingEventSink>());
    PathService paths{base, settings};
};

void touch(const fs::path& file) { writeWholeFile(file, ""); }

}  // namespace

// A value from the variable is the whole folder, while "Qiro" is appended to a data home from the
// user folders. Each case logs the debug line and nothing else, so even invalid UTF-8 falls back
// without a warning.
TEST(PathServiceResolution, UsesTheEnvironmentVariableWhenSetAndValid) {
    test::TempDir tmp;
    HeadlessUserFolders folders;
    folders.appSupport = tmp / "xdg";
    folders.homeFolder = tmp / "home";

    struct Case { std::optional<std::string> value; fs::path expected; };
    const Case cases[] = {
        {(tmp / "custom dir").string(), tmp / "custom dir"},
        {"/not/standardized/../x/", "/not/standardized/../x/"},  // used as given
        {std::nullopt, tmp / "xdg" / "Qiro"},
        {"", tmp / "xdg" / "Qiro"},                          // empty behaves as unset
        {std::string("/bad\xff"), tmp / "xdg" / "Qiro"},     // invalid UTF-8 behaves as unset
    };
    for (const auto& c : cases) {
        HeadlessEnvironment env;
        if (c.value) env.set("QIRO_USER_DATA_DIR", *c.value);
        test::LogCapture log;
        EXPECT_EQ(PathService::resolveUserDataDir(env, folders), c.expected);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[DEBUG][PathService] userDataDir=" + c.expected.string()});
    }
    // Resolution creates the data home, nothing below it.
    EXPECT_TRUE(fs::is_directory(tmp / "xdg"));
    EXPECT_FALSE(fs::exists(tmp / "xdg" / "Qiro"));
}

TEST(PathServiceResolution, RelativeVariableIsRelativeToTheWorkingFolder) {
    HeadlessEnvironment env;
    env.set("QIRO_USER_DATA_DIR", "rel/dir");
    HeadlessUserFolders folders;
    EXPECT_EQ(PathService::resolveUserDataDir(env, folders), fs::current_path() / "rel/dir");
}

// Goes through the sources from weakest to strongest: `.local/share` in the home folder, then
// XDG_DATA_HOME, then QIRO_USER_DATA_DIR. The same `folders` object serves all three steps, so it
// must see changes made to `env` after its construction.
TEST(PathServiceResolution, XdgDataHomeOfTheLinuxFolders) {
    test::TempDir tmp;
    HeadlessEnvironment env((tmp / "home").string());
    XdgUserFolders folders(env);
    EXPECT_EQ(PathService::resolveUserDataDir(env, folders), tmp / "home" / ".local" / "share" / "Qiro");
    env.set("XDG_DATA_HOME", (tmp / "data").string());
    EXPECT_EQ(PathService::resolveUserDataDir(env, folders), tmp / "data" / "Qiro");
    env.set("QIRO_USER_DATA_DIR", (tmp / "override").string());
    EXPECT_EQ(PathService::resolveUserDataDir(env, folders), tmp / "override");
}

TEST(PathServiceResolution, FallsBackToTheHomeFolderWithAnErrorLine) {
    test::TempDir tmp;
    touch(tmp / "file");
    HeadlessEnvironment env;
    HeadlessUserFolders folders;
    folders.homeFolder = tmp / "home";

    // The data home fails in two ways: there is none, or it cannot be created because its parent
    // is a plain file. Both times the error line comes first and the usual debug line follows.
    for (const std::optional<fs::path>& dataHome : {std::optional<fs::path>(), std::optional(tmp / "file" / "sub")}) {
        folders.appSupport = dataHome;
        test::LogCapture log;
        EXPECT_EQ(PathService::resolveUserDataDir(env, folders), tmp / "home" / ".local/share/Qiro");
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        // Searching backwards from position 0 tests for a prefix, which leaves the reason after
        // the colon open.
        EXPECT_EQ(lines[0].rfind("[ERROR][PathService] failed to resolve applicationSupportDirectory: ", 0), 0u)
            << lines[0];
        EXPECT_EQ(lines[1], "[DEBUG][PathService] userDataDir=" + (tmp / "home/.local/share/Qiro").string());
    }
}

TEST(PathService, DataFolderFollowsTheSetting) {
    Fixture f;
    EXPECT_EQ(f.paths.baseDataDir(), f.base / "Qiro.data");
    // A number, an empty string, null and an array all leave the default folder in place; the path
    // inside the array is not used.
    for (const Json& notAFolder : {Json(42), Json(""), Json(nullptr), Json::array({"/x"})}) {
        f.settings->set("base_data_dir", notAFolder);
        EXPECT_EQ(f.paths.baseDataDir(), f.base / "Qiro.data") << notAFolder.dump();
    }
    f.settings->set("base_data_dir", (f.tmp / "Elsewhere/Qiro.data").string());
    EXPECT_EQ(f.paths.baseDataDir(), f.tmp / "Elsewhere/Qiro.data");
    // A path service without settings is allowed and uses the default folder.
    EXPECT_EQ(PathService(f.base, nullptr).baseDataDir(), f.base / "Qiro.data");
}

TEST(PathService, EnsureDirectoriesCreatesEveryFolderItCan) {
    Fixture f;
    const fs::path data = f.tmp / "data";
    fs::create_directories(data);
    touch(data / "presets");  // a file where a folder belongs
    test::LogCapture log;
    // One failure must not end the run: the five other folders are checked below, and the blocked
    // one costs a single warning.
    f.paths.ensureDirectories(data);
    for (const fs::path& dir : {f.base / "_qo_settings/dict", f.base / "_qo_local/dict", f.base / "_qo_tmp",
                                data / "captures", data / "backgrounds"})
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_FALSE(fs::is_directory(data / "presets"));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[WARN][PathService] ensureDir failed " + (data / "presets").string() + ": ", 0), 0u)
        << lines[0];

    // Clearing the sink makes the count below cover the second run alone, where `presets` is still
    // blocked.
    log.sink().clear();
    f.paths.ensureDirectories(data);  // existing folders count as success
    EXPECT_EQ(log.lines().size(), 1u);
}

// Names are compared as whole path components after ".." is worked out: "Qiro.data2" shares a
// prefix with "Qiro.data" but is outside, while "captures/../presets/x.json" stays inside. The
// data folder itself counts as inside. The files named here are not created, so the answer cannot
// depend on them.
TEST(PathService, ContainmentInTheDataFolder) {
    Fixture f;
    const fs::path data = f.base / "Qiro.data";
    struct Case { fs::path file; bool inside; };
    const Case cases[] = {
        {data, true},
        {data / "", true},
        {data / "captures/20261216_105958_abc/capture.png", true},
        {data / "captures/../presets/x.json", true},
        {f.base / "Qiro.data2", false},
        {f.base / "Qiro.data2/captures/x.png", false},
        {data / "../Qiro.data2/x", false},
        {data / "..", false},
        {f.base, false},
        {"/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(f.paths.isInsideDataDir(c.file), c.inside) << c.file;

    // A moved data folder is seen at once.
    f.settings->set("base_data_dir", (f.tmp / "moved/Qiro.data/").string());
    EXPECT_TRUE(f.paths.isInsideDataDir(f.tmp / "moved/Qiro.data/captures/a"));
    EXPECT_FALSE(f.paths.isInsideDataDir(data / "captures/a"));
}

TEST(PathService, ContainmentAndRootsOnRealFoldersWithSymbolicLinks) {
    Fixture f;
    // In this layout "volume" links to "disk". Inside the data folder `presets` is a real folder,
    // `captures` links to "elsewhere/captures" and `backgrounds` links to a target that does not
    // exist.
    fs::create_directories(f.tmp / "disk/Qiro.data/presets");
    fs::create_directories(f.tmp / "elsewhere/captures");
    fs::create_directory_symlink(f.tmp / "disk", f.tmp / "volume");
    fs::create_directory_symlink(f.tmp / "elsewhere/captures", f.tmp / "disk/Qiro.data/captures");
    fs::create_directory_symlink(f.tmp / "gone", f.tmp / "disk/Qiro.data/backgrounds");
    const fs::path data = f.tmp / "volume/Qiro.data";  // chosen through a link
    f.settings->set("base_data_dir", data.string());

    // Containment compares the paths as written: files named from the data folder are inside, the same files
    // named through the link's target are not.
    EXPECT_TRUE(f.paths.isInsideDataDir(data / "captures/t/capture.png"));
    EXPECT_TRUE(f.paths.isInsideDataDir(data / "presets/../x"));
    EXPECT_FALSE(f.paths.isInsideDataDir(f.tmp / "disk/Qiro.data/captures/t/capture.png"));
    EXPECT_FALSE(f.paths.isInsideDataDir(data / "../Qiro.data2"));

    // Roots are tested through links: a linked folder exists, a dangling link does not.
    EXPECT_TRUE(f.paths.dataRootExists(data / "captures/t/capture.png"));
    EXPECT_TRUE(f.paths.dataRootExists(data / "presets/p.json"));
    EXPECT_FALSE(f.paths.dataRootExists(data / "backgrounds/gradients.json"));
    // Removing the target leaves the `captures` link dangling, so the question answered with true
    // above now gets false.
    fs::remove_all(f.tmp / "elsewhere");
    EXPECT_FALSE(f.paths.dataRootExists(data / "captures/t/capture.png"));
}

// The cause chain is searched, not just the outer error: in the fifth case ENOENT sits two causes
// down. The last case carries the same number in the "Capture" domain and is rejected, so domain
// and code must both fit. ENOTDIR does not count as a missing file.
TEST(PathService, MissingFileErrorsFollowTheChain) {
    auto posix = [](int code) { return std::make_shared<const Error>(Error::fromErrno(code, "open")); };
    struct Case { Error error; bool missing; };
    const Case cases[] = {
        {Error::fromErrno(ENOENT, ""), true},
        {Error::fromErrno(EACCES, ""), false},
        {Error::fromErrno(ENOTDIR, ""), false},
        {Error("File", 512, "could not copy", posix(ENOENT)), true},
        {Error("File", 4, "wrapper", std::make_shared<const Error>("Other", 1, "mid", posix(ENOENT))), true},
        {Error("File", 512, "could not copy", posix(EACCES)), false},
        {Error("Capture", ENOENT, "not a POSIX error"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(PathService::isMissingFileError(c.error), c.missing) << c.error.chainText();
}

// For a file below a managed folder such as `captures`, that folder is the root; for other files
// it is the data folder. The file itself need not exist: `task/meta.json` is not created here.
TEST(PathService, DataRootExistsTestsTheManagedRootOfTheFile) {
    Fixture f;
    const fs::path data = f.paths.baseDataDir();
    f.paths.ensureDirectories(data);
    EXPECT_TRUE(f.paths.dataRootExists(data / "captures/task/meta.json"));
    EXPECT_TRUE(f.paths.dataRootExists(data / "loose.json"));

    fs::remove_all(data / "captures");
    EXPECT_FALSE(f.paths.dataRootExists(data / "captures/task/meta.json"));
    EXPECT_TRUE(f.paths.dataRootExists(data / "presets/demo/preset.json"));
    EXPECT_TRUE(f.paths.dataRootExists(data / "captures2/x"));  // not a managed root: the data folder counts

    fs::remove_all(data);
    // Something by that name exists again, so the checks below show that a root has to be a
    // folder.
    touch(data);  // replaced by a file of the same name
    EXPECT_FALSE(f.paths.dataRootExists(data / "loose.json"));
    EXPECT_FALSE(f.paths.dataRootExists(f.tmp / "elsewhere"));  // outside: the data folder is tested
}

// The plain form reports a failure inside the data folder, even for a missing file. The lenient
// form skips a missing file while its root exists and reports it once the root is gone. Reporter
// and path service are process-wide, so the former ones are kept and put back at the end.
TEST(PathService, ReportingRulesOfAccessFailures) {
    struct Recorder final : DataDirAccessReporter {
        std::vector<std::string> seen;
        void reportAccessFailure(DataDirAccessOperation op, const fs::path& file, const Error&) override {
            seen.push_back(std::string(dataDirAccessOperationWord(op)) + " " + file.filename().string());
        }
    };
    auto paths = std::make_shared<Fixture>();
    auto recorder = std::make_shared<Recorder>();
    auto previousReporter = DataDirAccessReporter::setShared(recorder);
    auto previousPaths = PathService::setShared(nullptr);
    // Without a path service nothing can be judged inside the data folder.
    DataDirAccessReporter::reportIfInsideDataDir(DataDirAccessOperation::write, paths->base / "Qiro.data/x",
                                                 Error::fromErrno(EACCES, ""));
    EXPECT_TRUE(recorder->seen.empty());
    // This aliasing pointer points to the `paths` member but shares ownership of the whole
    // Fixture, so the installed service cannot outlive its settings and temporary folder.
    PathService::setShared(std::shared_ptr<PathService>(paths, &paths->paths));

    const fs::path data = paths->paths.baseDataDir();
    paths->paths.ensureDirectories(data);
    const Error missing = Error::fromErrno(ENOENT, "");
    const Error denied = Error::fromErrno(EACCES, "");
    using Op = DataDirAccessOperation;
    DataDirAccessReporter::reportIfInsideDataDir(Op::write, data / "captures/a/w.json", missing);
    DataDirAccessReporter::reportIfInsideDataDir(Op::delete_, paths->tmp / "export/out.png", denied);   // outside
    DataDirAccessReporter::reportIfInsideDataDirLenient(Op::read, data / "captures/a/r1.json", missing);  // normal
    DataDirAccessReporter::reportIfInsideDataDirLenient(Op::read, data / "captures/a/r2.json", denied);
    // With the root gone, the same error that was skipped for r1.json is reported for r3.json.
    fs::remove_all(data / "captures");
    DataDirAccessReporter::reportIfInsideDataDirLenient(Op::move, data / "captures/a/r3.json", missing);
    EXPECT_EQ(recorder->seen, (std::vector<std::string>{"write w.json", "read r2.json", "move r3.json"}));

    DataDirAccessReporter::setShared(previousReporter);
    PathService::setShared(previousPaths);
}

// Success takes a folder, created with its parents if absent, in which a probe can be written. A
// plain file, at the end or on the way, gives false, and so does a dangling link.
TEST(PathFunctions, EnsureWritableDirectory) {
    test::TempDir tmp;
    EXPECT_TRUE(ensureWritableDirectory(tmp / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
    EXPECT_TRUE(fs::is_empty(tmp / "a/b/c"));  // the probe is removed

    touch(tmp / "plain");
    EXPECT_FALSE(ensureWritableDirectory(tmp / "plain"));
    EXPECT_FALSE(ensureWritableDirectory(tmp / "plain/sub"));

    fs::create_directory_symlink(tmp / "a", tmp / "link");
    EXPECT_TRUE(ensureWritableDirectory(tmp / "link"));
    fs::create_directory_symlink(tmp / "gone", tmp / "dangling");
    EXPECT_FALSE(ensureWritableDirectory(tmp / "dangling"));

    if (geteuid() != 0) {  // permissions do not bind the superuser
        fs::create_directory(tmp / "ro");
        // Read and search rights without write: the folder can be entered, but neither a probe nor
        // a subfolder can be created in it.
        fs::permissions(tmp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(ensureWritableDirectory(tmp / "ro"));
        EXPECT_FALSE(ensureWritableDirectory(tmp / "ro/sub"));
        fs::permissions(tmp / "ro", fs::perms::owner_all);
    }
}

// The two functions part on missing paths: canonicalPath gives no result unless the whole path
// exists, while normalizedPath resolves the part that exists and keeps the rest.
TEST(PathFunctions, CanonicalAndNormalizedPathsResolveSymbolicLinks) {
    test::TempDir tmp;
    fs::create_directories(tmp / "real/inner");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    // A relative target is resolved from the folder that holds the link, not from the working
    // folder.
    fs::create_symlink("real/inner", tmp / "relative-link");

    EXPECT_EQ(canonicalPath((tmp / "link/inner").string()), (tmp / "real/inner").string());
    EXPECT_EQ(canonicalPath((tmp / "relative-link").string()), (tmp / "real/inner").string());
    EXPECT_EQ(canonicalPath((tmp / "link/missing").string()), std::nullopt);
    EXPECT_EQ(canonicalPath(""), std::nullopt);

    struct Case { fs::path input; fs::path expected; };
    // In "relative-link/../z" the link leads to real/inner, ".." goes up to real, and the missing
    // z is appended, giving real/z. Cancelling "relative-link/.." as text would give z directly
    // below `tmp`. In "link/./x/../inner/y" the missing x cancels with the ".." after it.
    const Case cases[] = {
        {tmp / "link/inner", tmp / "real/inner"},
        {tmp / "link/inner/", tmp / "real/inner"},
        {tmp / "link/new1/new2", tmp / "real/new1/new2"},    // last two components do not exist
        {tmp / "link/./x/../inner/y", tmp / "real/inner/y"},
        {tmp / "relative-link/../z", tmp / "real/z"},           // ".." after the link is taken physically
        {"/qiro-no-such-root/a/b", "/qiro-no-such-root/a/b"},  // nothing but "/" exists
    };
    for (const auto& c : cases) EXPECT_EQ(normalizedPath(c.input.string()), c.expected.string()) << c.input;
}

// Either path may be the outer one, but equal paths are not nested, even if they turn out equal
// only after links are resolved. Missing parts take part too: "data/new/x" and "alias/new" become
// data/new/x and data/new, so the first lies in the second.
TEST(PathFunctions, NestingOnRealFoldersWithSymbolicLinks) {
    test::TempDir tmp;
    fs::create_directories(tmp / "data/sub/deeper");
    fs::create_directories(tmp / "data2");
    fs::create_directory_symlink(tmp / "data", tmp / "alias");
    fs::create_directory_symlink(tmp / "data/sub", tmp / "sub-alias");

    struct Case { fs::path a, b; bool nested; };
    // The root needs care because it already ends in a slash: a prefix test that adds another
    // would look for "//" and find nothing below it.
    const Case cases[] = {
        {tmp / "data", tmp / "data/sub", true},
        {tmp / "data/sub", tmp / "data", true},
        {tmp / "data", tmp / "data2", false},         // shared name prefix only
        {tmp / "data", tmp / "data", false},          // equal
        {tmp / "data", tmp / "alias", false},         // equal through a link
        {tmp / "alias", tmp / "data/sub/deeper", true},
        {tmp / "sub-alias", tmp / "data", true},      // a link into the folder
        {tmp / "sub-alias/new", tmp / "alias/sub", true},
        {tmp / "data/new/x", tmp / "alias/new", true},  // not yet existing
        {"/", tmp / "data", true},
        {tmp / "data2", "/", true},
        {"/", "/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pathsAreNested(c.a.string(), c.b.string()), c.nested) << c.a << " " << c.b;
}
