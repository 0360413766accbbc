/*
 * Runs a program as a child process in a private directory and hands back its exit status, output
 * and peak memory for the tests to judge. SetUp() creates the root with the work directory inside
 * it; the child runs in the latter, while its two output streams go to files in the root, so they
 * never show up among the files it wrote. Every run is a start followed by one finish(), and
 * runInterrupted() watches the output files and sends signals in between. Both streams are
 * overwritten by the next start, so one test should not overlap two runs. The free functions read
 * back text, CSV columns and waveforms.
 */
#include "tool_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace morvane::tool_test {

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void spit(const fs::path &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::size_t lines(const std::string &text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void ToolTest::SetUp() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterized tests contain slashes, which would otherwise turn into nested
    // directories.
    std::replace(name.begin(), name.end(), '/', '_');
    root = fs::temp_directory_path() / ("morvane-tool-test-" + std::to_string(getpid()) + "-" + name);
    // Process ids are reused, so a run that was killed may have left a directory of this name.
    fs::remove_all(root);
    work = root / "work";
    fs::create_directories(work);
}

void ToolTest::TearDown() {
    fs::remove_all(root);
}

std::string lastLine(const std::string &text) {
    // Skips all trailing newlines: for "a\nb\n\n" end is 2 and begin is 2, which gives "b".
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t newline = text.rfind('\n', end);
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(begin, end + 1 - begin);
}

std::vector<double> Csv::column(const std::string &name) const {
    const auto at = std::find(header.begin(), header.end(), name);
    if (at == header.end()) return {};
    std::vector<double> values;
    for (const auto &cell : columns[static_cast<std::size_t>(at - header.begin())])
        if (cell) values.push_back(*cell);
    return values;
}

Csv readCsv(const fs::path &path) {
    Csv csv;
    std::istringstream in(slurp(path));
    std::string line;
    if (!std::getline(in, line)) return csv;
    std::istringstream names(line);
    for (std::string name; std::getline(names, name, ',');) csv.header.push_back(name);
    csv.columns.resize(csv.header.size());
    while (std::getline(in, line)) {
        // With the extra comma a row one cell short yields an empty cell. Without it the last read
        // would fail before clearing cell, and the previous value would be repeated.
        std::istringstream cells(line + ",");
        std::string cell;
        for (auto &column : csv.columns) {
            std::getline(cells, cell, ',');
            column.push_back(cell.empty() ? std::nullopt : std::optional<double>(std::stod(cell)));
        }
    }
    return csv;
}

Result ToolTest::run(const std::vector<std::string> &args) const {
    return finish(start(args));
}

Result ToolTest::runInterrupted(const std::vector<std::string> &args, const std::string &shown,
                                const std::vector<int> &signals) const {
    // What an earlier run printed must not count as shown by this one.
    fs::remove(root / "stdout");
    // The child truncates these files only once it is running, and the loop below may look sooner.
    // slurp() gives an empty text for a missing file.
    fs::remove(root / "stderr");
    const int pid = start(args);
    // When the time runs out the signals are sent anyway, so a missing text shows up in the
    // caller's checks and not as an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slurp(root / "stdout").find(shown) == std::string::npos &&
           slurp(root / "stderr").find(shown) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Two equal signals can merge while the first is still pending, hence the pause. A tool that
    // has already ended keeps its process id until finish() collects it, so kill cannot hit
    // another process.
    for (int signal : signals) {
        kill(pid, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return finish(pid);
}

int ToolTest::start(const std::vector<std::string> &args) const {
    return startProgram(MORVANE_TOOL_PATH, args);
}

Result ToolTest::runProgram(const std::string &program, const std::vector<std::string> &args) const {
    return finish(startProgram(program, args));
}

int ToolTest::startProgram(const std::string &program, const std::vector<std::string> &args) const {
    const fs::path outPath = root / "stdout", errPath = root / "stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        // execv runs after this and does not search PATH, so a relative program path would be
        // looked up from the work directory. Failures leave through _exit, which skips the exit
        // handlers and buffers copied from the test process.
        if (chdir(work.c_str()) != 0) _exit(126);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

Result ToolTest::finish(int pid) const {
    const fs::path outPath = root / "stdout", errPath = root / "stderr";
    int status = 0;
    struct rusage usage {};
    // Collects the child, so it may be called once per process id. The usage is that of this child
    // alone, not the maximum over all earlier ones.
    wait4(pid, &status, 0, &usage);
    Result result;
    result.peakResidentKb = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

Result ToolTest::succeed(const std::vector<std::string> &args) const {
    Result result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result;
}

std::vector<std::string> ToolTest::filesInWork() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(work)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Wave analyse(const std::vector<double> &time, const std::vector<double> &volts) {
    Wave w;
    if (volts.empty() || time.size() != volts.size()) return w;
    w.minimum = *std::min_element(volts.begin(), volts.end());
    w.maximum = *std::max_element(volts.begin(), volts.end());
    double sum = 0;
    for (double v : volts) sum += v;
    w.mean = sum / static_cast<double>(volts.size());
    // The band is a tenth of the swing. For -1 to 1 the middle is 0, and a new crossing counts
    // only after a sample below -0.2, so noise around the middle is not counted twice.
    const double middle = (w.minimum + w.maximum) / 2, band = (w.maximum - w.minimum) / 10;
    std::vector<double> rising;
    bool low = volts.front() < middle - band;
    for (std::size_t i = 1; i < volts.size(); ++i) {
        if (low && volts[i] >= middle && volts[i - 1] < middle) {
            // Interpolates between the samples: from -0.1 to 0.3 the share is 0.25. The divisor is
            // positive because the two values lie on different sides of the middle.
            const double share = (middle - volts[i - 1]) / (volts[i] - volts[i - 1]);
            rising.push_back(time[i - 1] + share * (time[i] - time[i - 1]));
            low = false;
        }
        if (volts[i] < middle - band) low = true;
    }
    // Crossings enclose one period fewer than their number: three at 0.1, 0.2 and 0.3 s give 2 /
    // 0.2 = 10 Hz. With fewer than two, as for a flat signal, the frequency stays 0.
    if (rising.size() >= 2)
        w.frequency = static_cast<double>(rising.size() - 1) / (rising.back() - rising.front());
    return w;
}

}  // namespace morvane::tool_test
