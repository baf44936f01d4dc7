// Finding and loading the second-look models, their compute units and batch
// limits, and the crash guard (in this process and across child processes
// that end in the middle of a prediction).

#include "VerifierTestSupport.h"

#include "platform/BuildInfo.h"
#include "TestSupport.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using derodedo::testing::scratchRemove;

using derodedo::testing::eventDeadline;

// Declared at global scope, since inside the namespaces below it would name a different variable
// from the C library's.
extern char** environ;

namespace derodedo {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::Frame;
using testing::modelFixture;
using testing::TempDir;
using testing::VerifierModelTest;

// Reads bytes unchanged, so blanks and line ends count when a strikes file is compared. A file
// that can't be opened also gives "", which is why the tests check for absence with fs::exists
// instead.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the content is in the file before
// the caller's next step. An empty text still creates the file, which is how a bare marker is
// made.
void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// ---------------------------------------------------------------- lookup and loading

class VerifierModels : public VerifierModelTest {};

TEST_F(VerifierModels, LookupAndOverride) {
    EXPECT_FALSE(Verifier::isAvailable());
    install("verifier_centre_red.pt", "Verifier");
    EXPECT_TRUE(Verifier::isAvailable());
    {
        // "off" wins over the model just installed in the folder.
        EnvGuard off("DERODEDO_VERIFIER_MODEL", "off");
        EXPECT_FALSE(Verifier::isAvailable());
        EXPECT_FALSE(Verifier::model());
    }
    Verifier::testing::resetModels();
    {
        // An override naming a missing file does not fall back to Verifier.pt, which is still in
        // the models folder.
        EnvGuard nowhere("DERODEDO_VERIFIER_MODEL", (models / "nothing-here.pt").string());
        EXPECT_FALSE(Verifier::isAvailable());
    }
    {
        EnvGuard empty("DERODEDO_VERIFIER_MODEL", "");  // the normal lookup
        EXPECT_TRUE(Verifier::isAvailable());
    }
    {
        // With the folder withdrawn, the override path is the one place left for the model to come
        // from.
        Verifier::setResourcesDir(std::nullopt);
        EnvGuard path("DERODEDO_VERIFIER_MODEL", modelFixture("verifier_centre_green.pt").string());
        EXPECT_TRUE(Verifier::isAvailable());
        auto m = Verifier::model();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->file().filename(), "verifier_centre_green.pt");
        EXPECT_EQ(Verifier::model(), m);  // loaded once
    }
}

TEST_F(VerifierModels, FailuresAreRememberedPerModel) {
    // The file exists, so the lookup succeeds and it is the load that fails.
    writeText(models / "Verifier.pt", "not a model");
    EXPECT_FALSE(Verifier::model());
    install("verifier_centre_red.pt", "Verifier");
    EXPECT_FALSE(Verifier::model());  // not retried in this run
    // Asking while the file is missing settles the answer too: the install on the next line
    // changes nothing until resetModels().
    EXPECT_FALSE(Verifier::confirmModel());  // none installed
    install("verifier_centre_green.pt", "VerifierConfirm");
    EXPECT_FALSE(Verifier::confirmModel());
    Verifier::testing::resetModels();
    EXPECT_TRUE(Verifier::model());
    EXPECT_TRUE(Verifier::confirmModel());
}

TEST_F(VerifierModels, ComputeUnitsFromTheSidecar) {
    struct Case {
        const char* json;
        std::optional<std::string> cpuOnlyEnv;
        ml::ComputeUnits units;
    };
    // A known value in the sidecar is taken and an unknown one ("gpu") means all units, while
    // DERODEDO_CPU_ONLY=1 beats the sidecar. The metadata counts as a whole: the number beside the
    // units in the fifth case voids them. The outermost value has to be an array, and broken JSON
    // is treated like no sidecar.
    const Case cases[] = {
        {R"([{"userDefinedMetadata": {"derodedo.computeUnits": "cpuAndGPU"}}])", {}, ml::ComputeUnits::cpuAndGPU},
        {R"([{"userDefinedMetadata": {"derodedo.computeUnits": "cpuOnly"}}])", {}, ml::ComputeUnits::cpuOnly},
        {R"([{"userDefinedMetadata": {"derodedo.computeUnits": "gpu"}}])", {}, ml::ComputeUnits::all},
        {R"([{"userDefinedMetadata": {"derodedo.computeUnits": "cpuAndGPU"}}])", "1", ml::ComputeUnits::cpuOnly},
        {R"([{"userDefinedMetadata": {"derodedo.computeUnits": "cpuAndGPU", "n": 3}}])", {}, ml::ComputeUnits::all},
        {R"({"userDefinedMetadata": {"derodedo.computeUnits": "cpuAndGPU"}})", {}, ml::ComputeUnits::all},
        {"[{", {}, ml::ComputeUnits::all},
        {nullptr, {}, ml::ComputeUnits::all},
    };
    for (const Case& c : cases) {
        // A loaded model is kept, so without the reset each case would be answered with the units
        // of the one before.
        Verifier::testing::resetModels();
        // install() leaves an existing sidecar alone when given none, so the last case would
        // otherwise read the "[{" of the case before it.
        scratchRemove(models / "Verifier.json");
        install("verifier_centre_red.pt", "Verifier", c.json ? std::optional<std::string>(c.json) : std::nullopt);
        EnvGuard cpu("DERODEDO_CPU_ONLY", c.cpuOnlyEnv);
        auto m = Verifier::model();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->computeUnits(), c.units) << (c.json ? c.json : "(no sidecar)");
    }
}

TEST_F(VerifierModels, BatchLimitFromTheInputShape) {
    struct Case {
        const char* input;
        int limit;
    };
    // The limit is the largest batch size the model declares, capped at 32: of the enumerated 1, 8
    // and 16 it is 16, the range 1 to 12 gives 12, and a fixed 64 comes down to 32. An open upper
    // end (-1), a batch size of 0 and empty shapes give 32 as well.
    const Case cases[] = {
        {R"({"enumeratedShapes": [[1, 4, 256, 256], [8, 4, 256, 256], [16, 4, 256, 256], []]})", 16},
        {R"({"shapeRange": [[1, 12], [4, 4], [256, 256], [256, 256]]})", 12},
        {R"({"shapeRange": [[1, -1], [4, 4], [256, 256], [256, 256]]})", 32},
        {R"({"shape": [64, 4, 256, 256]})", 32},
        {R"({"shape": [0, 4, 256, 256]})", 32},
        {R"({"shape": [5, 4, 256, 256]})", 5},
        {R"({"shape": []})", 32},
        {R"({"enumeratedShapes": [[]]})", 32},
    };
    for (const Case& c : cases) {
        Verifier::testing::resetModels();
        // Wraps the fragment into a whole sidecar, an array with one object whose "inputs" holds
        // one input.
        install("verifier_centre_red.pt", "Verifier", std::string(R"([{"inputs": [)") + c.input + "]}]");
        EXPECT_EQ(Verifier::batchLimit(), 32);  // before the load
        ASSERT_TRUE(Verifier::model());
        EXPECT_EQ(Verifier::batchLimit(), c.limit) << c.input;
        // No confirm model is installed, so its limit stays at 32 whatever the main model
        // declares.
        EXPECT_EQ(Verifier::confirmBatchLimit(), 32);
    }
}

// ---------------------------------------------------------------- crash guard, in process

class VerifierGuard : public VerifierModelTest {
protected:
    // The guard is detached from the folder first: the folder belongs to this fixture, and later
    // tests in the same process must not write there.
    void TearDown() override {
        Verifier::testing::resetGuard(std::nullopt, "test");
        VerifierModelTest::TearDown();
    }
    fs::path busy() const { return guardDir / "second-look.busy"; }
    fs::path strikes() const { return guardDir / "second-look.strikes"; }
    TempDir guardDirHolder;
    // Has to stay below guardDirHolder, because members are initialised in the order they are
    // declared.
    fs::path guardDir = guardDirHolder.path();
};

TEST_F(VerifierGuard, MarkerExistsWhilePredictionsRun) {
    Verifier::testing::resetGuard(guardDir, "1234");
    Verifier::InFlight::enter();
    EXPECT_TRUE(fs::exists(busy()));
    Verifier::InFlight::enter();  // a second lane
    // Two predictions were running and one is left, so the marker has to outlast this call; it
    // goes when the count reaches zero.
    Verifier::InFlight::leave();
    EXPECT_TRUE(fs::exists(busy()));
    Verifier::InFlight::leave();
    EXPECT_FALSE(fs::exists(busy()));
    EXPECT_FALSE(fs::exists(strikes()));
    EXPECT_FALSE(Verifier::offAfterCrashes());

    // Without a folder nothing is written and nothing is counted.
    Verifier::testing::resetGuard(std::nullopt, "1234");
    Verifier::InFlight::enter();
    Verifier::InFlight::leave();
    EXPECT_TRUE(fs::is_empty(guardDir));
    EXPECT_FALSE(Verifier::InFlight::off());
}

TEST_F(VerifierGuard, StrikesCountPerBuild) {
    install("verifier_centre_red.pt", "Verifier");
    struct Case {
        const char* what;
        std::optional<std::string> strikesFile;
        bool marker;
        bool off;
        std::optional<std::string> after;  // the strikes file afterwards (none: absent)
    };
    // A strikes file reads "build count", and two strikes for the running build switch the second
    // look off. A leftover marker adds one: "1234 1" becomes "1234 2", while "1233 5" belongs to
    // another build and restarts at "1234 1". Without a marker the file is left as it is, even
    // when it can't be read as a count. Extra blanks are accepted, a third piece or a line end is
    // not.
    const Case cases[] = {
        {"second interrupted run", "1234 1", true, true, "1234 2"},
        {"first interrupted run", std::nullopt, true, false, "1234 1"},
        {"older build", "1233 1", false, false, "1233 1"},
        {"older build and a marker", "1233 5", true, false, "1234 1"},
        {"already off", "1234 2", false, true, "1234 2"},
        {"not a number", "1234 x", true, false, "1234 1"},
        {"three pieces", "1234 1 2", false, false, "1234 1 2"},
        {"double spaces", "  1234  2 ", false, true, "  1234  2 "},
        {"line end", "1234 2\n", false, false, "1234 2\n"},
    };
    for (const Case& c : cases) {
        scratchRemove(strikes());
        scratchRemove(busy());
        if (c.strikesFile) writeText(strikes(), *c.strikesFile);
        if (c.marker) writeText(busy(), "");
        // Stands in for a launch of build 1234, so both files have to be in place before it.
        Verifier::testing::resetGuard(guardDir, "1234");
        Verifier::testing::resetModels();
        EXPECT_EQ(Verifier::offAfterCrashes(), c.off) << c.what;
        EXPECT_EQ(static_cast<bool>(Verifier::model()), !c.off) << c.what;
        // The marker is used up, so one interrupted run can't be counted again at the next launch.
        EXPECT_FALSE(fs::exists(busy())) << c.what;
        if (c.after)
            EXPECT_EQ(readText(strikes()), *c.after) << c.what;
        else
            EXPECT_FALSE(fs::exists(strikes())) << c.what;
    }
}

TEST_F(VerifierGuard, GateStaysOffAfterCrashes) {
    install("verifier_centre_red.pt", "Verifier");
    writeText(strikes(), "1234 2");
    Verifier::testing::resetGuard(guardDir, "1234");
    Frame f(100, 100);
    // Gives the gate a candidate, so that an unchanged map comes from the guard and not from
    // having nothing to judge.
    f.square(10, 10, 20, 0.9f, 255);
    const auto before = f.prob;
    EXPECT_FALSE(Verifier::gate(f.prob, f.rgba, f.width, f.height, true));
    EXPECT_EQ(f.prob, before);
    EXPECT_TRUE(Verifier::isAvailable());  // the file is there; the guard keeps it off
}

// ---------------------------------------------------------------- crash guard, across processes

// What a child process does, steered by its environment: "idle" only asks
// whether the second look is off; "predict" runs one gate over a frame with
// one candidate; both write a report and exit normally. With the hanging
// model, "predict" never comes back and the parent ends it. A child given a
// build number stands in for another build; otherwise it is this one.
TEST(VerifierGuardChild, DISABLED_Act) {
    const char* mode = std::getenv("DERODEDO_VERIFIER_CHILD");
    const char* report = std::getenv("DERODEDO_VERIFIER_CHILD_REPORT");
    if (!mode || !report) GTEST_SKIP() << "run by VerifierGuardAcrossRuns only";
    // SIGALRM ends the process by default, so a hanging child goes away even if the parent has
    // died.
    alarm(120);  // never outlive the parent's patience
    // Relies on DERODEDO_SECOND_LOOK_DIR being set, which run() does for each child.
    if (const char* build = std::getenv("DERODEDO_VERIFIER_CHILD_BUILD"))
        Verifier::testing::resetGuard(fs::path(std::getenv("DERODEDO_SECOND_LOOK_DIR")), build);
    std::string out = Verifier::offAfterCrashes() ? "off" : "on";
    if (std::string(mode) == "predict") {
        Frame f(100, 100);
        f.square(10, 10, 20, 0.9f, 0);
        out += Verifier::gate(f.prob, f.rgba, f.width, f.height, true) ? " ran" : " none";
    }
    // Written last, so a child killed during the prediction leaves no report and run() returns "".
    writeText(report, out);
}

class VerifierGuardAcrossRuns : public ::testing::Test {
protected:
    // Runs this test program as a child in `mode` against the guard folder,
    // with the given model. When `killWhenBusy`, ends it with SIGKILL as soon
    // as the marker appears. Returns the child's report ("" when none).
    std::string run(const std::string& mode, const std::string& model, bool killWhenBusy = false,
                    std::optional<std::string> build = std::nullopt) {
        // Otherwise a killed child would seem to have written the report of the run before.
        scratchRemove(reportPath);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            // The first prefix has no "=", so it drops the whole family, DERODEDO_VERIFIER_THR for
            // example. The parent's settings then neither reach the child nor stand beside the
            // values added below.
            if (v.rfind("DERODEDO_VERIFIER", 0) == 0 || v.rfind("DERODEDO_SECOND_LOOK_DIR=", 0) == 0) continue;
            env.push_back(v);
        }
        env.push_back("DERODEDO_SECOND_LOOK_DIR=" + guardDir.path().string());
        env.push_back("DERODEDO_VERIFIER_MODEL=" + modelFixture(model).string());
        env.push_back("DERODEDO_VERIFIER_CONFIRM=off");
        env.push_back("DERODEDO_VERIFIER_CHILD=" + mode);
        env.push_back("DERODEDO_VERIFIER_CHILD_REPORT=" + reportPath.string());
        if (build) env.push_back("DERODEDO_VERIFIER_CHILD_BUILD=" + *build);
        std::vector<char*> envp;
        // These pointers lead into the strings held by env, so nothing may be added to env from
        // here on.
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string exe = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=VerifierGuardChild.DISABLED_Act";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};

        // The strings and arrays are built before the fork, because a child of a process with
        // several threads may only make async-signal-safe calls until execve.
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execve(argv[0], argv, envp.data());
            // Reached when execve fails. _exit skips the parent's destructors and buffered output,
            // which the child holds copies of, and 127 fails the exit check below.
            _exit(127);
        }
        EXPECT_GT(pid, 0);
        // EXPECT_GT does not return, and a pid of -1 passed to kill() would signal every process
        // this one may signal.
        if (pid <= 0) return "";
        const auto deadline = std::chrono::steady_clock::now() + eventDeadline;
        int status = 0;
        for (;;) {
            // The signal may be sent several times before the child is reaped. That is harmless,
            // as the pid can't be reused until waitpid has collected it.
            if (killWhenBusy && fs::exists(guardDir / "second-look.busy")) kill(pid, SIGKILL);
            if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // SIGKILL can't be caught, so the child has no chance to remove its marker, just as in a
        // real crash.
        if (killWhenBusy)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode;
        return fs::exists(reportPath) ? readText(reportPath) : "";
    }

    fs::path busy() const { return guardDir / "second-look.busy"; }
    fs::path strikes() const { return guardDir / "second-look.strikes"; }

    // Kept for the length of one test, so strikes and markers carry over from one run() to the
    // next as between real launches.
    TempDir guardDir;
    TempDir reports;
    fs::path reportPath = reports / "report";
};

TEST_F(VerifierGuardAcrossRuns, TwoInterruptedRunsSwitchItOffUntilAnotherBuild) {
    EXPECT_EQ(run("predict", "verifier_hang.pt", true), "");
    EXPECT_TRUE(fs::exists(busy()));
    // An interrupted run leaves just its marker; turning that into a strike is up to the next
    // launch.
    EXPECT_FALSE(fs::exists(strikes()));

    // The next launch counts the strike; a run that never predicts keeps it.
    EXPECT_EQ(run("idle", "verifier_centre_red.pt"), "on");
    EXPECT_FALSE(fs::exists(busy()));
    const std::string first = readText(strikes());
    ASSERT_EQ(first.substr(first.find(' ')), " 1");
    const std::string build = first.substr(0, first.find(' '));
    // Strikes belong to this build: its version and the id stamped when it
    // was configured.
    EXPECT_EQ(build, std::string(buildinfo::projectVersion()) + "+" + std::string(buildinfo::buildID()));

    EXPECT_EQ(run("predict", "verifier_hang.pt", true), "");
    // Still one: the second interruption is again waiting as a marker.
    EXPECT_EQ(readText(strikes()), build + " 1");

    // Two in a row: off, and no model loads.
    EXPECT_EQ(run("idle", "verifier_centre_red.pt"), "off");
    EXPECT_EQ(readText(strikes()), build + " 2");
    // While off, the gate starts no prediction, so no new marker appears either.
    EXPECT_EQ(run("predict", "verifier_centre_red.pt"), "off none");
    EXPECT_FALSE(fs::exists(busy()));

    // The next build, of the same version, starts from no strikes; this
    // build's count stays where it is.
    const std::string next = std::string(buildinfo::projectVersion()) + "+nextcommit-20990101T000000Z";
    // This run finishes cleanly, which would clear its own build's strikes but leaves another
    // build's alone.
    EXPECT_EQ(run("predict", "verifier_centre_red.pt", false, next), "on ran");
    EXPECT_EQ(readText(strikes()), build + " 2");
    EXPECT_EQ(run("idle", "verifier_centre_red.pt"), "off");
}

TEST_F(VerifierGuardAcrossRuns, CleanRunAfterOneStrikeClearsIt) {
    EXPECT_EQ(run("predict", "verifier_hang.pt", true), "");
    // The launch turns the marker into one strike, which is below two, so the prediction runs;
    // finishing it removes the strikes file.
    EXPECT_EQ(run("predict", "verifier_centre_red.pt"), "on ran");
    EXPECT_FALSE(fs::exists(strikes()));
    EXPECT_FALSE(fs::exists(busy()));
}

}  // namespace
}  // namespace derodedo
