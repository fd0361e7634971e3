// The walk of an applications folder: links to folders are followed neither out of the folder's tree nor
// round a loop, every file ID comes once and under its real place.
#include "platform/files/desktop_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quill;

namespace {

// Builds throwaway folder trees full of links and checks which desktop file IDs the walk finds in
// them, and in what order. Each tree has an applications folder, which is walked, and a sibling
// called elsewhere, which lies outside it. A case fills the tree, idsBelow turns the walk's paths
// into IDs, and the result is compared with the expected list. The tree is removed when it goes
// out of scope, so no case sees another's files.
struct TempTree {
    fs::path base;
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "quill-apps.XXXXXX").string();
        base = ::mkdtemp(pattern.data());
        fs::create_directories(base / "applications");
        fs::create_directories(base / "elsewhere");
    }
    ~TempTree() {
        std::error_code ec;
        // The overload with an error code reports failure without throwing a filesystem error,
        // which must not escape a destructor.
        fs::remove_all(base, ec);
    }
    fs::path root() const { return base / "applications"; }
    static void entry(const fs::path& file) {
        // Missing parents are created first, so a case can name a nested entry such as
        // a/b/c/deep.desktop directly.
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=" << file.stem().string() << "\n";
    }
};

std::vector<std::string> idsBelow(const fs::path& root) {
    std::vector<std::string> ids;
    // An ID comes from the path relative to the root: kde/tuner.desktop gives kde-tuner. Nothing
    // is sorted or deduplicated here, so repeats and the walk's own order stay visible to the
    // tests.
    for (const auto& file : desktopFilesBelow(root)) ids.push_back(desktopFileID(file.lexically_relative(root)));
    return ids;
}

TEST(DesktopFolderWalk, FollowsNoLinkOutOfTheTreeOrRoundALoop) {
    struct Case {
        const char* what;
        std::function<void(const TempTree&)> make;
        std::vector<std::string> ids;  // in walk order
    };
    const Case cases[] = {
        {"a folder of links to itself",
         [](const TempTree& t) {
             TempTree::entry(t.root() / "player.desktop");
             TempTree::entry(t.root() / "kde" / "tuner.desktop");
             // Each link leads back to the root, which holds all three again, so a walk that
             // followed them would branch threefold at every level.
             for (const char* name : {"loop0", "loop1", "loop2"}) fs::create_directory_symlink(t.root(), t.root() / name);
             fs::create_directory_symlink(t.root() / "kde", t.root() / "kde" / "again");
             // A relative target is resolved from the folder holding the link, so ".." in kde
             // means the root.
             fs::create_directory_symlink("..", t.root() / "kde" / "up");
         },
         {"player", "kde-tuner"}},
        {"a link out of the tree",
         [](const TempTree& t) {
             TempTree::entry(t.root() / "player.desktop");
             TempTree::entry(t.base / "elsewhere" / "stranger.desktop");
             fs::create_directory_symlink(t.base / "elsewhere", t.root() / "outside");
             fs::create_directory_symlink("/", t.root() / "everything");
         },
         {"player"}},
        {"a link to a folder of the tree, met before the folder",
         [](const TempTree& t) {
             TempTree::entry(t.root() / "zz" / "player.desktop");
             // The name aa sorts before zz, yet the expected ID is zz-player: the link must not
             // claim the entry as aa-player.
             fs::create_directory_symlink(t.root() / "zz", t.root() / "aa");
             fs::create_directory_symlink("../zz", t.root() / "zz" / "self");
         },
         {"zz-player"}},
        {"a link into the tree below the depth the walk reads",
         [](const TempTree& t) {
             TempTree::entry(t.root() / "a" / "b" / "c" / "deep.desktop");
             // The entry is expected only through this link, as c-deep. Had the walk reached it by
             // its real path, the ID would be a-b-c-deep.
             fs::create_directory_symlink(t.root() / "a" / "b" / "c", t.root() / "c");
         },
         {"c-deep"}},
        {"a dangling link and a link to a file",
         [](const TempTree& t) {
             TempTree::entry(t.root() / "player.desktop");
             fs::create_directory_symlink(t.base / "gone", t.root() / "gone");
             // Unlike links to folders, a link to a file counts as an entry under its own name, so
             // both IDs are expected although they share one file.
             fs::create_symlink(t.root() / "player.desktop", t.root() / "org.example.Player.desktop");
         },
         {"org.example.Player", "player"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        c.make(tree);
        EXPECT_EQ(idsBelow(tree.root()), c.ids);
    }
}

TEST(DesktopFolderWalk, ListsFiveThousandEntriesOnceEach) {
    TempTree tree;
    // Odd numbers go to games and even ones to the root, 2500 each. The number is part of the
    // name, so no two IDs coincide.
    for (int i = 0; i < 5000; ++i) TempTree::entry(tree.root() / (i % 2 ? "games" : ".") / ("app" + std::to_string(i) + ".desktop"));
    fs::create_directory_symlink(tree.root(), tree.root() / "games" / "loop");
    auto ids = idsBelow(tree.root());
    // Following the loop would add entries under longer IDs such as games-loop-app0, which the
    // count catches and the duplicate check would not.
    EXPECT_EQ(ids.size(), 5000u);
    // adjacent_find compares neighbours only, so equal IDs must first be brought together.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

}  // namespace
