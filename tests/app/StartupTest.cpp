// The lumivo program itself, started as a user starts it on the test's X
// server: its start-up log in order, the "-forcelevel" argument, a start-up
// that cannot load its window layout, and a clean end on SIGTERM. Message
// boxes go to standard error (LUMIVO_MESSAGES=stderr), so nothing blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/TempDir.h"

// Read only to copy the test's own environment into each child's environment.
extern char** environ;

namespace {

// What one run left: all of its standard output and error, and its exit code. The code is -1 when
// a signal ended the run or it never started. exited is false for a run that had to be killed.
struct Outcome {
    std::string out, err;
    int status = -1;
    bool exited = false;
};

// Starts lumivo with the arguments and extra environment; when `until`
// appears in its standard output, waits `settle` seconds and sends SIGTERM.
// A program that ends by itself is just waited for.
Outcome Lumivo(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& until, double settle = 0.5) {
    // Each run gets its own scratch folder for the captured output and, unless the caller names
    // one, a fresh configuration folder, so no run reads another run's settings or recovery file.
    TempDir dir;
    std::string outFile = dir / "out", errFile = dir / "err";
    std::vector<std::string> argv = {std::string(LUMIVO_TEST_BIN_DIR) + "/lumivo"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> av;
    for (auto& a : argv) {
        av.push_back(a.data());
    }
    av.push_back(nullptr);
    std::vector<std::string> extra = env;
    // A caller's XDG_CONFIG_HOME wins over the scratch one, so a test can plant files where the
    // program reads its configuration.
    bool ownConfig = false;
    for (const std::string& e : env) {
        ownConfig |= e.rfind("XDG_CONFIG_HOME=", 0) == 0;
    }
    if (!ownConfig) {
        extra.push_back("XDG_CONFIG_HOME=" + (dir / "config"));
    }
    extra.push_back("LUMIVO_MESSAGES=stderr");
    // Neither sound nor MIDI: the test run's JACK server is the sound and
    // controller tests'.
    extra.push_back("LUMIVO_AUDIO_API=none");
    extra.push_back("LUMIVO_MIDI_API=none");
    // The given variables replace the inherited ones of the same name.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const std::string& x : extra) {
            // An inherited entry is dropped when its name and '=' match an extra's. The '=' keeps
            // DISPLAYX=1 from matching DISPLAY=, and an extra of DISPLAY= with nothing after it
            // replaces the inherited display with an empty one.
            replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        }
        if (!replaced) {
            environment.push_back(entry);
        }
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> ev;
    for (auto& e : environment) {
        ev.push_back(e.data());
    }
    ev.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and error go to truncated files rather than pipes, and the wait loop rereads the
    // output file while the program runs.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    Outcome run;
    // A spawn that fails gives the default Outcome: not exited, status -1, no output.
    if (posix_spawn(&pid, av[0], &actions, nullptr, av.data(), ev.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    bool ended = false;
    // Each round first checks whether the program has ended, then whether `until` has appeared in
    // the output so far.
    for (int i = 0; i < 600 && !ended; ++i) { // at most a minute
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        // An empty `until` never sends SIGTERM: the program is expected to end by itself.
        if (!until.empty() && TempDir::Read(outFile).find(until) != std::string::npos) {
            // The settle time lets the program get past the logged step before it is asked to end,
            // so SIGTERM tests the clean end of a program that is fully running.
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(settle * 1000)));
            kill(pid, SIGTERM);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // After SIGTERM, or a minute without an end, the program gets up to 300 more rounds, about 30
    // s, before SIGKILL; the blocking waitpid then reaps it.
    if (!ended) {
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    run.exited = ended && WIFEXITED(status);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = TempDir::Read(outFile);
    run.err = TempDir::Read(errFile);
    return run;
}

// Only lines starting with "LOG: " count, with those five characters cut off.
std::vector<std::string> LogLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("LOG: ", 0) == 0) {
            lines.push_back(line.substr(5));
        }
    }
    return lines;
}

TEST(Startup, LogsEachStepInOrderAndEndsCleanlyWhenAskedTo) {
    // The run stops 1.5 s after the last expected step is logged, and the SIGTERM end must give
    // status 0.
    Outcome run = Lumivo({}, {}, "Loading demo file", 1.5);
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    // Whole log lines, compared exactly, in the order the program must write them.
    const std::vector<std::string> expected = {"Applicatoin::Init()",
                                               "Reading arguments",
                                               "Installing aliases",
                                               "Init Resources",
                                               "Creating window frame",
                                               "Loading Main UI Frame",
                                               "Booting GPU Service",
                                               "Booting VisualSource Service",
                                               "Declaring Folder player",
                                               "Initializing monitor service",
                                               "Catching GPU Level",
                                               "Initializing GPU Resources",
                                               "Installing sizers",
                                               "Restauring/Init Preferences",
                                               "Initialize project",
                                               "Initialize effect library",
                                               "Initialize transition library",
                                               "Initialize generator library",
                                               "Initialize UI Controller sources",
                                               "Initialize control room",
                                               "Initialize deck cell mapping",
                                               "Initialize information zone",
                                               "Initialize bank selector",
                                               "Initializing skinning",
                                               "Initializing tree browsers",
                                               "Initializing master effect list",
                                               "Initializing cell panel",
                                               "Initializing display services",
                                               "Initializing Displayers",
                                               "Firing engine",
                                               "Showing frame",
                                               "Application initialized",
                                               "Loading demo file"};
    std::vector<std::string> lines = LogLines(run.out);
    size_t at = 0;
    for (const std::string& step : expected) {
        size_t found = at;
        while (found < lines.size() && lines[found] != step) {
            ++found;
        }
        ASSERT_LT(found, lines.size()) << "missing or out of order: " << step << "\n" << run.out;
        at = found + 1;
    }
    // With message boxes sent to standard error, no MESSAGE there means a normal start showed
    // none.
    EXPECT_EQ(run.err.find("MESSAGE"), std::string::npos) << run.err;
}

TEST(Startup, TheScaleAskedForReachesTheToolkitBeforeItStarts) {
    // Each case sets one variable and expects the output to name the scale, how it splits between
    // controls and text, and where it came from.
    struct Case {
        const char* env;
        const char* log;
    } cases[] = {
        {"LUMIVO_SCALE=2",
         "Interface scale 2.00 (controls 2, text 1.00): asked for by LUMIVO_SCALE"},
        {"LUMIVO_SCALE=1.25",
         "Interface scale 1.25 (controls 1, text 1.25): asked for by LUMIVO_SCALE"},
        // The desktop's own setting is left alone.
        {"GDK_SCALE=2", "Interface scale 2.00 (controls 2, text 1.00): set by the desktop"},
    };
    for (const Case& c : cases) {
        Outcome run = Lumivo({}, {c.env}, "Loading demo file", 1.0);
        EXPECT_EQ(run.status, 0) << c.env << run.err;
        EXPECT_NE(run.out.find(c.log), std::string::npos) << c.env << "\n" << run.out;
    }
}

TEST(Startup, ForceLevelTakesTheNextArgumentOnlyWithIt) {
    // LUMIVO_DEBUG_TRACE=1 makes the program trace its arguments to standard error, where these
    // lines are looked for.
    Outcome forced = Lumivo({"-forcelevel", "1"}, {"LUMIVO_DEBUG_TRACE=1"}, "Loading demo file");
    EXPECT_NE(forced.err.find("ARGUMENT : -forcelevel"), std::string::npos) << forced.err;
    EXPECT_NE(forced.err.find("GPU level forced to 1"), std::string::npos) << forced.err;
    EXPECT_EQ(forced.status, 0);

    // Alone, the word is a document to open, not an option.
    Outcome alone = Lumivo({"-forcelevel"}, {"LUMIVO_DEBUG_TRACE=1"}, "Loading demo file", 1.5);
    // Without a value after it, no level is forced.
    EXPECT_EQ(alone.err.find("GPU level forced"), std::string::npos) << alone.err;
    // Instead the word is taken as a document, and the failed open is reported as a message that
    // does not stop the start.
    EXPECT_NE(alone.err.find("MESSAGE [Velmora Lumivo]: Could not open "), std::string::npos)
        << alone.err;
    EXPECT_NE(alone.err.find("-forcelevel: "), std::string::npos) << alone.err;
    EXPECT_EQ(alone.status, 0);
}

TEST(Startup, AMissingWindowLayoutIsReportedAndEndsTheProgram) {
    TempDir empty;
    // LUMIVO_RESOURCES points at an empty folder, so the window layout cannot be found; the empty
    // `until` waits for the program to end by itself.
    Outcome run = Lumivo({}, {"LUMIVO_RESOURCES=" + std::string(empty / "")}, "");
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("MESSAGE [Velmora Lumivo]: could not load .xrc file"), std::string::npos)
        << run.err;
    // The failure comes before the frame is created, so that step is never logged.
    EXPECT_EQ(run.out.find("Creating window frame"), std::string::npos) << run.out;
}

TEST(Startup, UnsavedChangesLeftByAnUncleanEndAreOfferedAtTheNextStart) {
    struct Case {
        const char* answer;
        bool reopened;
    };
    for (const Case& c : {Case{"yes", true}, Case{"no", false}}) {
        SCOPED_TRACE(c.answer);
        TempDir config;
        const std::string show = config / "shows/show.lmv";
        // The recovery file is planted under the run's XDG_CONFIG_HOME and names a show path whose
        // file is never written.
        const std::string recovery = config.Write(
            "lumivo/recovery.lmv", "<LUMIVO PATH=\"" + show + "\"><PROJECT /></LUMIVO>");
        // LUMIVO_ANSWER answers the start-up question; a reopened run is ended once it logs the
        // reopening, a declined one once the demo file loads.
        Outcome run = Lumivo(
            {}, {"XDG_CONFIG_HOME=" + config.path(), std::string("LUMIVO_ANSWER=") + c.answer},
            c.reopened ? "Reopened the unsaved" : "Loading demo file", 1.0);
        ASSERT_TRUE(run.exited) << run.out << run.err;
        EXPECT_NE(
            run.err.find("QUESTION [Velmora Lumivo]: Lumivo did not close properly last time. "
                         "Reopen show.lmv with the changes that were not saved?"),
            std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("Reopened the unsaved changes of " + show) != std::string::npos,
                  c.reopened)
            << run.out;
        // Declined, the file is kept aside rather than lost; reopened, the
        // clean end that followed left nothing to recover.
        EXPECT_EQ(access(recovery.c_str(), F_OK), -1);
        // access returns 0 only when the file exists, so the .discarded copy must be there exactly
        // when the answer was no.
        EXPECT_EQ(access((recovery + ".discarded").c_str(), F_OK) == 0, !c.reopened);
    }
}

TEST(Startup, WithoutADisplayItSaysSo) {
    // An empty DISPLAY replaces the inherited one; with no `until`, the program must end by itself
    // with status 1.
    Outcome run = Lumivo({}, {"DISPLAY="}, "");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
}

} // namespace
