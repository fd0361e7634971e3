// The built program run as a child process with a private configuration folder: hostile settings
// files and command lines never hang it, Ctrl-C ends it promptly, and no byte the user wrote is lost.
#include "core/state/settings_file.h"
#include "tests/support/path_objects.h"

#include "platform/log/printable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace quill {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Hang guards with generous margins for a busy machine, not speed targets.
constexpr auto kStartUp = std::chrono::seconds(30);
constexpr auto kStop = std::chrono::seconds(5);

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// One run of the program; its output goes to files in `folder`.
class Program {
public:
    Program(const fs::path& folder, const std::vector<std::string>& arguments, const std::vector<std::string>& moreEnv = {})
        : folder_(folder) {
        fs::create_directories(folder_);
        std::vector<std::string> args{QUILL_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + (folder_ / "config").string(), "HOME=" + folder_.string(),
                                     "PATH=/usr/bin:/bin"};
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = (folder_ / "stdout").string(), err = (folder_ / "stderr").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::string errors() const { return contents(folder_ / "stderr"); }
    std::string output() const { return contents(folder_ / "stdout"); }

    // Whether the program wrote `text` to stderr within the time given.
    bool waitForError(const std::string& text, Clock::duration limit = kStartUp) {
        for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            if (errors().find(text) != std::string::npos) return true;
            if (exited(std::chrono::milliseconds(0))) return errors().find(text) != std::string::npos;
        }
        return false;
    }
    // The wait status once the program ended within the time given.
    std::optional<int> exited(Clock::duration limit) {
        for (auto end = Clock::now() + limit; !status_; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            else if (Clock::now() >= end) break;
        }
        return status_;
    }
    void signal(int number) { ::kill(pid_, number); }

private:
    fs::path folder_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

bool endedCleanly(const std::optional<int>& status) { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }

// What the program itself wrote, without the notes Qt's offscreen platform writes as a window shows
// ("This plugin does not support raise()").
std::string withoutPlatformNotes(const std::string& printed) {
    std::istringstream lines(printed);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("This plugin does not support ")) kept += line + "\n";
    return kept;
}

class HeadlessProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quill-program-XXXXXX";
        folder = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

const std::string kRoute = R"({"bundleID": "com.tunewell.player", "deviceUID": "AppleUSBAudioEngine:Aurora:UD-2:1"})";

// Settings files of ours made hostile, each run by its own program at the same time: start-up never
// hangs, SIGINT ends the program cleanly within the guard, and what the user wrote is in use or set aside.
TEST_F(HeadlessProgram, HostileSettingsFilesNeverHangItAndLoseNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> make;  // file = the settings file in the private folder
        std::function<void(const fs::path& file)> check;
    };
    const std::string bad = R"({"routes": [)" + kRoute.substr(0, kRoute.size() - 1) + R"(, "volume": "loud"}], "theme": "dark"})";
    const Case cases[] = {
        {"100 MB file", [](const fs::path& f) {
             put(f, "{}");
             fs::resize_file(f, 100u << 20);
         }, [](const fs::path& f) { EXPECT_EQ(fs::file_size(f.parent_path() / "settings.unreadable.json"), 100u << 20); }},
        {"link into another folder", [&](const fs::path& f) {
             put(f.parent_path().parent_path().parent_path() / "dotfiles" / "settings.json", R"({"routes": [)" + kRoute + "]}");
             fs::create_symlink("../../dotfiles/settings.json", f);
         }, [](const fs::path& f) {
             EXPECT_TRUE(fs::is_symlink(f));
             auto read = SettingsFile::decode(contents(f));
             ASSERT_TRUE(read);
             EXPECT_EQ(read->routes.size(), 1u);
         }},
        {"read-only file", [&](const fs::path& f) {
             put(f, R"({"routes": [)" + kRoute + "]}");
             ::chmod(f.c_str(), 0444);
         }, [](const fs::path& f) {
             struct stat info {};
             ::stat(f.c_str(), &info);
             EXPECT_EQ(info.st_mode & 07777, 0444u);
             EXPECT_EQ(SettingsFile::decode(contents(f))->routes.size(), 1u);
         }},
        {"a bad field and unknown keys", [&](const fs::path& f) { put(f, bad); }, [&](const fs::path& f) {
             // In use unchanged, or copied aside before it was rewritten.
             const std::string now = contents(f);
             if (now != bad) {
                 EXPECT_EQ(contents(f.parent_path() / "settings.unreadable.json"), bad);
             }
         }},
        {"leftover temporaries", [](const fs::path& f) {
             put(f, R"({"paused": true})");
             for (const char* name : {".settings.json.tmp-Ab12Cd", ".settings.json.tmp-000000"}) put(f.parent_path() / name, "{\"pa");
         }, [](const fs::path& f) {
             EXPECT_FALSE(fs::exists(f.parent_path() / ".settings.json.tmp-Ab12Cd"));
             EXPECT_FALSE(fs::exists(f.parent_path() / ".settings.json.tmp-000000"));
             EXPECT_TRUE(SettingsFile::decode(contents(f))->paused);
         }},
    };
    std::vector<std::unique_ptr<Program>> programs;
    std::vector<fs::path> files;
    for (const Case& c : cases) {
        const fs::path home = folder / c.name;
        files.push_back(home / "config" / "Quillotone" / "settings.json");
        fs::create_directories(files.back().parent_path());
        c.make(files.back());
        programs.push_back(std::make_unique<Program>(home, std::vector<std::string>{}));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        Program& program = *programs[i];
        ASSERT_TRUE(program.waitForError("settings file:")) << program.errors();
        program.signal(SIGINT);
        EXPECT_TRUE(endedCleanly(program.exited(kStop))) << program.errors();
        cases[i].check(files[i]);
    }
}

// A signal that arrives while the program starts is acted on, whatever start-up is doing.
TEST_F(HeadlessProgram, EndsOnSignalsThatArriveDuringStartUp) {
    for (int number : {SIGINT, SIGTERM}) {
        const fs::path home = folder / std::to_string(number);
        put(home / "config" / "Quillotone" / "settings.json", R"({"routes": [)" + kRoute + "]}");
        Program program(home, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        program.signal(number);
        auto status = program.exited(kStop);
        ASSERT_TRUE(status) << program.errors();
        // Before the signals are taken over, the default action ends the program; either way it ends.
        EXPECT_TRUE(endedCleanly(status) || (WIFSIGNALED(*status) && WTERMSIG(*status) == number)) << program.errors();
    }
}

TEST_F(HeadlessProgram, CommandLineMistakesExitWithTwoBeforeAnythingIsTouched) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {{"--setting", "x.json"}, "quillotone: unknown option --setting\n"},
        {{"--settings"}, "quillotone: --settings needs a value\n"},
        {{"--world", "w.json", "--bogus"}, "quillotone: unknown option --bogus\n"},
        {{"-QuillPerfStripz", "3"}, "quillotone: unknown option -QuillPerfStripz\n"},
        {{"--headless", "-QuillPerfStrips"}, "quillotone: -QuillPerfStrips needs a value\n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const fs::path home = folder / ("mistake" + std::to_string(i));
        put(home / "config" / "Quillotone" / "settings.json", R"({"paused": true})");
        Program program(home, cases[i].arguments);
        auto status = program.exited(kStartUp);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
        EXPECT_EQ(program.errors(), cases[i].error);
        EXPECT_EQ(contents(home / "config" / "Quillotone" / "settings.json"), R"({"paused": true})");
        EXPECT_EQ(std::distance(fs::directory_iterator(home / "config" / "Quillotone"), fs::directory_iterator()), 1);
        EXPECT_FALSE(fs::exists(home / "x.json"));
    }
}

// Anything but a file of ours at the settings or the preferences path (a folder named by a slip, a
// device, a pipe, a socket, a link to one or to nothing): start says so in one line naming it (with a
// display, in a window as well, until that is closed) and exits with status 1, and the thing is left
// exactly as it was, nothing beside it.
TEST_F(HeadlessProgram, StartRefusesWhatIsNotAFileOfOursAndLeavesItAsItIs) {
    struct Run {
        std::string name;
        fs::path path;
        std::string line;
        testing::PathState before;
        std::set<std::string> names;
        std::unique_ptr<Program> program;
        bool window = false;  // with a display: the refusal shows in a window until it is closed
    };
    auto namesIn = [](const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    };
    const std::string settingsRemedy = "; move it away, or choose another file with --settings\n";
    std::vector<Run> runs;
    auto launch = [&](Run run, const std::vector<std::string>& arguments, const std::vector<std::string>& env,
                      const fs::path& home) {
        run.before = testing::pathState(run.path);
        run.names = namesIn(run.path.parent_path());
        run.window = std::find(env.begin(), env.end(), "QT_QPA_PLATFORM=offscreen") != env.end();
        run.program = std::make_unique<Program>(home, arguments, env);
        runs.push_back(std::move(run));
    };
    int n = 0;
    for (const auto& object : testing::refusedObjects()) {
        // The settings in their usual place, headless.
        fs::path home = folder / ("s" + std::to_string(n));
        fs::path path = home / "config" / "Quillotone" / "settings.json";
        fs::create_directories(path.parent_path());
        if (!object.make(path)) {
            std::printf("skipped \"%s\": cannot be made here\n", object.name);
            continue;
        }
        launch({std::string("settings: ") + object.name, path,
                "Quillotone cannot start: the settings file " + path.string() + " " + object.refusal(path) + settingsRemedy,
                {}, {}, nullptr},
               {}, {}, home);
        // The preferences, with the application on the offscreen platform.
        home = folder / ("p" + std::to_string(n++));
        path = home / "config" / "Quillotone" / "preferences.json";
        fs::create_directories(path.parent_path());
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_TRUE(object.make(path));
        launch({std::string("preferences: ") + object.name, path,
                "Quillotone cannot start: the preferences file " + path.string() + " " + object.refusal(path) +
                    "; move it away\n",
                {}, {}, nullptr},
               {"--server", "simulated", "--settings", (home / "settings.json").string()},
               {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (home / "run").string()}, home);
    }
    // The settings in their usual place, with the application on the offscreen platform.
    {
        const fs::path home = folder / "window";
        const fs::path path = home / "config" / "Quillotone" / "settings.json";
        fs::create_directories(path / "inside");
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        launch({"settings with a window: folder", path,
                "Quillotone cannot start: the settings file " + path.string() + " is a folder, not a file" + settingsRemedy,
                {}, {}, nullptr},
               {"--server", "simulated"}, {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (home / "run").string()}, home);
    }
    // A settings file whose folder cannot be made, since a part of its path is a file (`--settings
    // ~/afile/s.json`): headless and with a window. The file stays as it is and nothing is made.
    for (const bool window : {false, true}) {
        const fs::path home = folder / (window ? "afile-window" : "afile");
        const fs::path afile = home / "user" / "afile";
        put(afile, "a file where a folder should be");
        const fs::path path = afile / "sub" / "s.json";
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::string> env;
        if (window) env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (home / "run").string()};
        launch({window ? "a folder that cannot be made, with a window" : "a folder that cannot be made", afile,
                "Quillotone cannot start: the settings file " + path.string() +
                    " cannot be saved because its folder cannot be made: " + afile.string() + " is not a folder" +
                    settingsRemedy,
                {}, {}, nullptr},
               {"--server", "simulated", "--settings", path.string()}, env, home);
    }
    // The slip of `--settings ~/Music`.
    const fs::path home = folder / "music";
    const fs::path music = home / "user" / "Music";
    put(music / "song.flac", "fLaC");
    launch({"--settings naming a folder", music,
            "Quillotone cannot start: the settings file " + music.string() + " is a folder, not a file" + settingsRemedy,
            {}, {}, nullptr},
           {"--settings", music.string()}, {}, home);
    // A name that could never be saved.
    const fs::path longName = folder / "long" / "files" / (std::string(251, 's') + ".json");
    fs::create_directories(longName.parent_path());
    launch({"--settings naming a file too long to be saved", longName,
            "Quillotone cannot start: the settings file " + log::printable(longName.string(), log::kPrintedValueLimit) +
                " cannot be saved because its name is too long (more than 255 bytes)" + settingsRemedy,
            {}, {}, nullptr},
           {"--settings", longName.string()}, {}, folder / "long");

    for (Run& run : runs) {
        SCOPED_TRACE(run.name);
        if (run.window) {
            // The window stays until it is closed; a stop signal closes it, and the status is the same.
            ASSERT_TRUE(run.program->waitForError(run.line)) << run.program->errors();
            EXPECT_FALSE(run.program->exited(std::chrono::milliseconds(300))) << "the window waits for the user";
            run.program->signal(SIGTERM);
        }
        const auto status = run.program->exited(kStartUp);
        ASSERT_TRUE(status && WIFEXITED(*status)) << run.program->errors();
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_TRUE(withoutPlatformNotes(run.program->errors()).ends_with(run.line)) << run.program->errors();
        EXPECT_EQ(testing::pathState(run.path), run.before);
        EXPECT_EQ(namesIn(run.path.parent_path()), run.names);
    }
    EXPECT_EQ(contents(music / "song.flac"), "fLaC");
}

// Names that clients give the audio server are printed as text, never as terminal controls, and cut
// when long; so are arguments repeated in a one-line error.
TEST_F(HeadlessProgram, NamesAndArgumentsFromOutsideArePrintedSafely) {
    const std::string turned = "Speakers \u202Egnp.exe";
    const std::string longName(10000, 'n');
    put(folder / "world.json", R"({"defaultOutput": "spk", "devices": [
        {"uid": "spk", "name": ")" + turned + R"(", "transport": "bltn", "outputs": [{"channels": 2, "latency": 0}],
         "sampleRate": 48000, "sampleRates": [48000], "bufferFrames": 512, "bufferFrameRange": [14, 4096]}],
      "processes": [{"pid": 4101, "bundleID": "com.example.long", "name": ")" + longName + R"(", "output": true,
         "devices": ["spk"], "source": {"kind": "tone", "frequency": 440, "amplitude": 0.2}}]})");
    Program program(folder, {"--headless", "--world", (folder / "world.json").string(), "--settings",
                             (folder / "settings.json").string()});
    ASSERT_TRUE(program.waitForError("settings file:")) << program.errors() << program.output();
    program.signal(SIGINT);
    EXPECT_TRUE(endedCleanly(program.exited(kStop))) << program.errors();
    for (const std::string& printed : {program.output(), program.errors()}) {
        EXPECT_EQ(printed.find("\u202E"), std::string::npos) << printed;
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 1000u) << "a long name is cut";
    }
    EXPECT_NE(program.output().find("Speakers \\u202Egnp.exe"), std::string::npos) << program.output();
    EXPECT_NE(program.output().find(std::string(119, 'n') + "\u2026"), std::string::npos) << program.output();

    const std::string argument = "--" + std::string(100000, 'x');
    Program mistaken(folder / "mistake", {argument, "a\u202Eb"});
    const auto status = mistaken.exited(kStartUp);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_EQ(mistaken.errors(), "quillotone: unknown option --" + std::string(118, 'x') + "\u2026\n");
    Program stray(folder / "stray", {"a\u202Eb\xff"});
    ASSERT_TRUE(stray.exited(kStartUp));
    EXPECT_EQ(stray.errors(), "quillotone: unexpected argument a\\u202Eb\uFFFD\n");
}

TEST_F(HeadlessProgram, BothFormsOfTheSettingsOptionUseTheGivenFile) {
    for (const bool joined : {false, true}) {
        const fs::path home = folder / (joined ? "joined" : "separate");
        const fs::path file = home / "mine.json";
        put(file, R"({"routes": [)" + kRoute + "]}");
        Program program(home, joined ? std::vector<std::string>{"--settings=" + file.string()}
                                     : std::vector<std::string>{"--settings", file.string()});
        ASSERT_TRUE(program.waitForError("settings file: " + file.string())) << program.errors();
        program.signal(SIGINT);
        EXPECT_TRUE(endedCleanly(program.exited(kStop))) << program.errors();
        EXPECT_EQ(SettingsFile::decode(contents(file))->routes.size(), 1u);
        EXPECT_FALSE(fs::exists(home / "config"));  // the user's own settings were never touched
    }
}

}  // namespace
}  // namespace quill

// The application on the offscreen platform: one copy per user, the second hands over and exits.
namespace quill {
namespace {

class TwoCopies : public HeadlessProgram {
protected:
    std::vector<std::string> env() const {
        return {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (folder / "run").string()};
    }
    std::vector<std::string> args() const { return {"--server", "simulated", "--settings", (folder / "settings.json").string()}; }
    void SetUp() override {
        HeadlessProgram::SetUp();
        fs::create_directories(folder / "run");
        fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
};

// An X display that never answers: a TCP display whose server takes the connection and says nothing (as a
// stopped Xvfb does). Its DISPLAY, and the connection once the program has made it.
class SilentDisplay {
public:
    SilentDisplay() {
        for (int n = 50; n < 200 && number_ < 0; ++n) {
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(6000 + n));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 4) == 0) {
                number_ = n;
            } else {
                ::close(listener_);
                listener_ = -1;
            }
        }
    }
    ~SilentDisplay() {
        if (connection_ >= 0) ::close(connection_);
        if (listener_ >= 0) ::close(listener_);
    }
    bool made() const { return number_ >= 0; }
    std::string variable() const { return "DISPLAY=127.0.0.1:" + std::to_string(number_); }
    // Whether a client connected within the time given (the connection is held, never answered).
    bool connected(int milliseconds) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, milliseconds) != 1) return false;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }

private:
    int listener_ = -1;
    int number_ = -1;
    int connection_ = -1;
};

// A windowed start whose display never answers waits in Qt's opening of the display: SIGTERM and Ctrl-C
// end it all the same, at once, saying so; the seconds each took are printed.
TEST_F(TwoCopies, AStopSignalEndsAStartWhoseDisplayNeverAnswers) {
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number == SIGINT ? "SIGINT" : "SIGTERM");
        SilentDisplay display;
        ASSERT_TRUE(display.made()) << "no free port for a display";
        Program program(folder / std::to_string(number), args(), {display.variable(), "XDG_RUNTIME_DIR=" + (folder / "run").string()});
        ASSERT_TRUE(display.connected(30000)) << "the program did not open the display: " << program.errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto sent = Clock::now();
        program.signal(number);
        const auto status = program.exited(kStop);
        ASSERT_TRUE(status) << "still waiting on the display after " << kStop.count() << " s: " << program.errors();
        std::printf("%s ended a start on a silent display in %.3f s\n", number == SIGINT ? "SIGINT" : "SIGTERM",
                    std::chrono::duration<double>(Clock::now() - sent).count());
        EXPECT_TRUE(endedCleanly(status)) << program.errors();
        EXPECT_NE(program.errors().find("quillotone: stopped while the display was being opened"), std::string::npos)
            << program.errors();
    }
}

// DISPLAY naming no server at all: the program's refused-start line and status 1, never Qt's abort.
TEST_F(TwoCopies, ADisplayThatCannotBeOpenedIsARefusedStart) {
    int number = 917;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const std::string display = ":" + std::to_string(number);
    Program program(folder / "none", args(), {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + (folder / "run").string()});
    const auto status = program.exited(kStartUp);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
        << (WIFSIGNALED(*status) ? "ended by signal " + std::to_string(WTERMSIG(*status)) : "exited otherwise") << ": "
        << program.errors();
    EXPECT_NE(program.errors().find("Quillotone cannot start: the display " + display +
                                    " cannot be opened; run it with --headless to route without windows\n"),
              std::string::npos)
        << program.errors();
}

TEST_F(TwoCopies, TheSecondExitsAndTheFirstShowsItsConsole) {
    Program first(folder / "first", args(), env());
    ASSERT_TRUE(first.waitForError("starting by hand"));
    Program second(folder / "second", args(), env());
    EXPECT_TRUE(endedCleanly(second.exited(kStartUp)));
    EXPECT_EQ(second.errors().find("starting"), std::string::npos) << "the second never starts the engine";
    EXPECT_TRUE(first.waitForError("another launch asked for the console"));
    first.signal(SIGTERM);
    EXPECT_TRUE(endedCleanly(first.exited(kStartUp)));
}

TEST_F(TwoCopies, TwoStartedTogetherLeaveOne) {
    Program a(folder / "a", args(), env());
    Program b(folder / "b", args(), env());
    const auto ended = [&](Program& p) { return p.exited(std::chrono::seconds(6)); };
    auto endA = a.exited(std::chrono::seconds(6));
    auto endB = endA ? std::optional<int>() : ended(b);
    ASSERT_TRUE(endA.has_value() != endB.has_value()) << "exactly one copy ends by itself";
    EXPECT_TRUE(endedCleanly(endA ? endA : endB));
    Program& survivor = endA ? b : a;
    EXPECT_FALSE(survivor.exited(std::chrono::milliseconds(0)).has_value());
    survivor.signal(SIGTERM);
    EXPECT_TRUE(endedCleanly(survivor.exited(kStartUp)));
}

// Ctrl-C and SIGTERM at each step of the application's start, the moments told by what it prints: as it
// is spawned (before it takes the signals over, their default action ends it), as the start-up runs (the
// launch splash comes up), and as the console first shows. Every time it ends, cleanly once it has taken
// the signals over, with the settings it was given intact.
TEST_F(TwoCopies, EveryStopSignalOfTheStartEndsTheApplication) {
    struct Moment {
        const char* name;
        std::string line;  // on stderr; none: at once
    };
    const Moment moments[] = {
        {"as it is spawned", ""},
        {"as the start-up runs", "starting by hand"},
        {"as the console first shows", "a window shows the console"},
    };
    int n = 0;
    for (const Moment& m : moments) {
        for (int number : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(m.name) + (number == SIGINT ? ", SIGINT" : ", SIGTERM"));
            const fs::path home = folder / ("stop" + std::to_string(n++));
            const fs::path settings = home / "settings.json";
            put(settings, R"({"routes": [)" + kRoute + "]}");
            Program program(home, {"--server", "simulated", "--settings", settings.string()}, env());
            if (!m.line.empty()) {
                ASSERT_TRUE(program.waitForError(m.line)) << program.errors();
            }
            program.signal(number);
            const auto status = program.exited(kStop);
            ASSERT_TRUE(status) << "still running: " << program.errors();
            if (m.line.empty()) {
                EXPECT_TRUE(endedCleanly(status) || (WIFSIGNALED(*status) && WTERMSIG(*status) == number)) << program.errors();
            } else {
                EXPECT_TRUE(endedCleanly(status)) << program.errors();
                const std::string said = program.errors();
                const size_t stopped = said.find("info: stopped");
                ASSERT_NE(stopped, std::string::npos) << said;
                EXPECT_EQ(said.find("routed", stopped), std::string::npos) << "nothing is routed once stopped: " << said;
            }
            const auto saved = SettingsFile::decode(contents(settings));
            ASSERT_TRUE(saved) << contents(settings);
            EXPECT_EQ(saved->routes.size(), 1u);
        }
    }
}

// Without XDG_RUNTIME_DIR the lock lives in a folder under the temporary folder, which anyone can make
// first: only this user's private folder is used; anything else is refused in one line naming it, and
// in a window.
class LockFolder : public HeadlessProgram {
protected:
    fs::path lockFolder() const { return folder / "tmp" / ("quillotone-" + std::to_string(::getuid())); }
    std::vector<std::string> env() const { return {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + (folder / "tmp").string()}; }
    std::vector<std::string> args() const { return {"--server", "simulated", "--settings", (folder / "settings.json").string()}; }
    void SetUp() override {
        HeadlessProgram::SetUp();
        fs::create_directories(folder / "tmp");
        fs::permissions(folder / "tmp", fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    }
};

TEST_F(LockFolder, SomeoneElsesFolderIsRefusedInOneLine) {
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: cannot be made here
        std::string problem;
    };
    const Case cases[] = {
        {"made by another user, open to all, with that user's lock file", [&] {
             if (::geteuid() != 0) return false;
             fs::create_directories(lockFolder());
             put(lockFolder() / "com.quillotone.app.lock", "");
             const uid_t other = 65534;  // nobody
             if (::chown(lockFolder().c_str(), other, other) != 0 ||
                 ::chown((lockFolder() / "com.quillotone.app.lock").c_str(), other, other) != 0)
                 return false;
             fs::permissions(lockFolder(), fs::perms::all, fs::perm_options::replace);
             return true;
         }, "belongs to another user"},
        {"ours, but open to all", [&] {
             fs::create_directories(lockFolder());
             fs::permissions(lockFolder(), fs::perms::all, fs::perm_options::replace);
             return true;
         }, "is open to other users (mode 0777)"},
        {"a link to a folder", [&] {
             fs::create_directories(folder / "elsewhere");
             fs::permissions(folder / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(folder / "elsewhere", lockFolder());
             return true;
         }, "is a symbolic link, not a folder"},
        {"a file", [&] {
             put(lockFolder(), "");
             return true;
         }, "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lockFolder());
        if (!c.make()) {
            std::printf("skipped \"%s\": needs root to give a folder to another user\n", c.name);
            continue;
        }
        Program program(folder / "run", args(), env());
        const std::string line = "Quillotone cannot start: the lock folder " + lockFolder().string() + " " + c.problem +
                                 "; remove it, or set XDG_RUNTIME_DIR to a private folder\n";
        // The same shows in a window until it is closed; a stop signal closes it, and the status is the same.
        ASSERT_TRUE(program.waitForError(line)) << program.errors();
        EXPECT_FALSE(program.exited(std::chrono::milliseconds(300))) << "the window waits for the user";
        program.signal(SIGTERM);
        const auto status = program.exited(kStartUp);
        ASSERT_TRUE(status && WIFEXITED(*status)) << program.errors();
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_TRUE(withoutPlatformNotes(program.errors()).ends_with(line)) << program.errors();
        EXPECT_EQ(program.output().find("already running"), std::string::npos);
        fs::remove_all(lockFolder());
    }
}

// An XDG_RUNTIME_DIR that another user may enter, or that is not this user's own folder, never holds
// the lock or the show-window socket: the program uses its private folder under the temporary folder.
TEST_F(LockFolder, ARuntimeFolderOthersCanOpenIsNotUsed) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path& runtime)> make;  // false: cannot be made here
    };
    const Case cases[] = {
        {"open to all", [](const fs::path& r) {
             fs::create_directories(r);
             fs::permissions(r, fs::perms::all, fs::perm_options::replace);
             return true;
         }},
        {"others may enter", [](const fs::path& r) {
             fs::create_directories(r);
             fs::permissions(r, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
             return true;
         }},
        {"a link to a private folder", [](const fs::path& r) {
             fs::create_directories(r.parent_path() / "private");
             fs::permissions(r.parent_path() / "private", fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(r.parent_path() / "private", r);
             return true;
         }},
        {"another user's private folder", [](const fs::path& r) {
             fs::create_directories(r);
             fs::permissions(r, fs::perms::owner_all, fs::perm_options::replace);
             return ::geteuid() == 0 && ::chown(r.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = folder / ("runtime" + std::to_string(&c - cases));
        const fs::path runtime = base / "run";
        fs::create_directories(base);
        if (!c.make(runtime)) {
            std::printf("skipped \"%s\": needs root to give a folder to another user\n", c.name);
            continue;
        }
        fs::remove_all(lockFolder());
        auto environment = env();
        environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        Program program(base / "home", args(), environment);
        ASSERT_TRUE(program.waitForError("starting by hand")) << program.errors();
        EXPECT_TRUE(fs::exists(lockFolder() / "com.quillotone.app.lock"));
        for (const char* name : {"com.quillotone.app.lock", "com.quillotone.app.show-window"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / name))) << name;
        program.signal(SIGINT);
        EXPECT_TRUE(endedCleanly(program.exited(kStop))) << program.errors();
    }
}

TEST_F(LockFolder, AMissingFolderIsMadePrivateAndUsed) {
    Program program(folder / "run", args(), env());
    ASSERT_TRUE(program.waitForError("starting by hand")) << program.errors();
    const auto info = fs::symlink_status(lockFolder());
    EXPECT_EQ(info.type(), fs::file_type::directory);
    EXPECT_EQ(info.permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(lockFolder() / "com.quillotone.app.lock"));
    program.signal(SIGINT);
    EXPECT_TRUE(endedCleanly(program.exited(kStop))) << program.errors();
}

// Files other than the settings that the application reads as it starts, each made hostile in a fresh
// home: the application comes up, blocks on nothing and ends cleanly on SIGINT.
class HostileHome : public HeadlessProgram {};

TEST_F(HostileHome, TheApplicationStartsAndQuitsOnSigintWhateverItsOtherFilesAre) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& home)> make;
    };
    auto fifo = [](const fs::path& f) {
        fs::create_directories(f.parent_path());
        ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
    };
    const Case cases[] = {
        {"preferences of 200 MB", [](const fs::path& h) {
             put(h / "config/Quillotone/preferences.json", "{");
             fs::resize_file(h / "config/Quillotone/preferences.json", 200u << 20);
         }},
        {"the desktop folder's file as a named pipe", [&](const fs::path& h) { fifo(h / "config/user-dirs.dirs"); }},
        {"the autostart entry as a named pipe", [&](const fs::path& h) { fifo(h / "config/autostart/com.quillotone.app.desktop"); }},
        {"the desktop's animation setting as a named pipe", [&](const fs::path& h) { fifo(h / "config/gtk-3.0/settings.ini"); }},
        {"an installed app with a pipe for an icon and markup for a name", [&](const fs::path& h) {
             fifo(h / "icons/pipe.png");
             put(h / ".local/share/applications/org.example.Hostile.desktop",
                 "[Desktop Entry]\nType=Application\nName=<img src=/dev/zero>\nIcon=" + (h / "icons/pipe.png").string() +
                     "\nExec=hostile\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = folder / std::to_string(&c - cases);
        c.make(home);
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        Program program(home, {"--server", "simulated", "--settings", (home / "settings.json").string()},
                        {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (home / "run").string(),
                         "XDG_DATA_HOME=" + (home / ".local/share").string()});
        EXPECT_TRUE(program.waitForError("starting by hand")) << program.errors();
        program.signal(SIGINT);
        EXPECT_TRUE(endedCleanly(program.exited(kStop))) << program.errors();
    }
}

}  // namespace
}  // namespace quill
