// morvane serve: the live oscilloscope in the browser.  Serves the page on
// this machine, takes records as long as it runs and applies what the page
// asks, until Ctrl-C.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "command.h"
#include "commands.h"
#include "errors.h"
#include "scope.h"
#include "screen.h"
#include "web_server.h"

#ifndef MORVANE_WEB_INSTALLED
#define MORVANE_WEB_INSTALLED ""
#endif

namespace morvane::tool {

namespace {

// Filled by the command line parser. An unset webRoot makes findWebRoot search for the files.
struct ServeOptions {
    unsigned short port = 0;
    std::string bind = "127.0.0.1";
    std::optional<std::string> webRoot;
    bool open = false;
};

bool loopback(const std::string &address) {
    return address == "::1" || address.starts_with("127.");
}

// The page's files: beside the built tool, or where the tool was installed.
std::filesystem::path findWebRoot(const ServeOptions &options) {
    // A folder the user names is taken as given, without looking for index.html in it.
    if (options.webRoot) return *options.webRoot;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::vector<std::filesystem::path> candidates;
    if (!error) {
        // For a tool at /usr/bin/morvane these are /usr/bin/web and then /usr/share/morvane/web.
        // If the link cannot be read, both are left out.
        candidates.push_back(self.parent_path() / "web");
        candidates.push_back(self.parent_path().parent_path() / "share" / "morvane" / "web");
    }
    if (*MORVANE_WEB_INSTALLED) candidates.emplace_back(MORVANE_WEB_INSTALLED);
    // The first folder with an index.html wins. Passing the error code makes a missing folder
    // count as no match instead of throwing.
    for (const auto &candidate : candidates)
        if (std::filesystem::is_regular_file(candidate / "index.html", error)) return candidate;
    throw ToolError("the page's files are not installed (looked beside the tool and in " +
                    std::string(*MORVANE_WEB_INSTALLED ? MORVANE_WEB_INSTALLED : "share/morvane/web") +
                    "); give --web-root");
}

// Uses the settings kept with the record, not the scope's present ones, so the scales and the
// trigger level match the samples even after a page has changed them. Width and height keep the
// defaults of Screen.
Screen screenOf(const ScopeSnapshot &snapshot, const std::string &source) {
    const Acquisition &a = snapshot.settings.acquisition;
    Screen screen;
    screen.record = snapshot.record;
    screen.secondsPerDiv = a.secondsPerDiv();
    screen.triggerPercent = a.triggerPercent;
    screen.triggerSource = a.triggerSource;
    screen.triggerLevelVolts = a.triggerLevelV;
    screen.triggerMode = snapshot.settings.trigger == ScopeTrigger::Normal   ? "normal"
                         : snapshot.settings.trigger == ScopeTrigger::Single ? "single"
                                                                             : "auto";
    screen.source = source;
    return screen;
}

std::optional<WebDownload> makeDownload(const Scope &scope, const std::string &name,
                                        const std::string &source) {
    const bool known = name == "record.csv" || name == "screen.png" || name == "screen.svg";
    // An unknown name gives no value, while a known name asked for too early throws, so the caller
    // can tell the two apart.
    if (!known) return std::nullopt;
    // One snapshot supplies both the record and its settings; taking them separately could mix two
    // records while the scope runs on.
    const ScopeSnapshot snapshot = scope.snapshot();
    if (snapshot.sequence == 0) throw ToolError("export " + name + ": no record yet");
    std::ostringstream out;
    WebDownload download;
    if (name == "record.csv") {
        writeCsv(out, snapshot.record);
        download.contentType = "text/csv; charset=utf-8";
    } else if (name == "screen.png") {
        writePng(screenOf(snapshot, source), out);
        download.contentType = "image/png";
    } else {
        writeSvg(screenOf(snapshot, source), out);
        download.contentType = "image/svg+xml";
    }
    download.body = out.str();
    return download;
}

// Opening the browser is a convenience: if the fork or xdg-open fails, the server carries on, and
// its address has already been printed.
void openBrowser(const std::string &address) {
    std::signal(SIGCHLD, SIG_IGN);  // the opener is not waited for; nothing is left behind of it
    const pid_t child = fork();
    if (child == 0) {
        // The browser must not inherit the server's sockets (it could hold the port after the server ends).
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execlp("xdg-open", "xdg-open", address.c_str(), static_cast<char *>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and the flushing of
        // buffers, which belong to the parent.
        _exit(127);
    }
}

int runServe(const GlobalOptions &global, const ServeOptions &options) {
    // Looked up before the session opens, so missing page files end the command without touching
    // an instrument.
    const std::filesystem::path root = findWebRoot(options);
    Session session(global, captureBench());
    ScopeSettings initial = defaultScopeSettings();
    // The simulated instrument starts with its generator running if that is wired to an input, so
    // there is a signal to see at once. An attached instrument's generator is left off in the
    // initial settings.
    if (session.simulated() && session.generatorInput() >= 0) {
        initial.waveform = captureWaveform();
        initial.generatorOn = true;
    }
    // The server outlives the scope, whose thread sends through it.
    std::unique_ptr<WebServer> server;
    std::unique_ptr<Scope> scope;
    const std::string source = session.description();
    // The server and the scope need each other. The hooks therefore hold the scope's pointer by
    // reference and use it without a test, so none may run before it is assigned below.
    server = std::make_unique<WebServer>(
        WebServerOptions{options.bind, options.port, root, randomToken()},
        WebHooks{[&scope](std::uint64_t client, std::string message) {
                     scope->submit(client, std::move(message));
                 },
                 [&scope] { return scope->welcome(); },
                 [&scope, &source](const std::string &name) { return makeDownload(*scope, name, source); }});
    scope = std::make_unique<Scope>(
        session,
        ScopeOutput{
            [&server = *server](std::shared_ptr<const std::string> frame) { server.frame(std::move(frame)); },
            [&server = *server](std::shared_ptr<const std::string> text) {
                server.broadcast(std::move(text));
            },
            [&server = *server](std::uint64_t client, std::string text) {
                server.reply(client, std::move(text));
            }},
        initial);

    std::cout << session.usingLine() << '\n';
    if (!loopback(options.bind))
        std::cerr << "morvane: warning: serving on " << options.bind
                  << ", reachable from other machines; anyone with the address can drive the instrument\n";
    // endl flushes, so a program reading the output through a pipe gets the address before run
    // blocks.
    std::cout << "open " << server->address() << "  (Ctrl-C stops)" << std::endl;
    if (options.open) openBrowser(server->address());
    scope->start();
    server->run();
    // The scope's thread may send through the server until this returns, so it is joined while the
    // server still exists. If run throws instead, the locals go in reverse order: scope, server,
    // session.
    scope->stop();
    std::cout << "stopped" << std::endl;
    return 0;
}

}  // namespace

Command serveCommand() {
    return {"serve", "Serve a live oscilloscope screen and its controls to a browser on this machine",
            [](CLI::App &command) {
                // Shared because the parser writes into these fields after this function has
                // returned, and the runner reads them later still. Both lambdas thus need the same
                // object to stay alive.
                auto options = std::make_shared<ServeOptions>();
                command.add_option("--port", options->port, "TCP port to listen on (default: a free one)");
                command.add_option("--bind", options->bind,
                                   "Address to listen on (default: 127.0.0.1; any other prints a warning)");
                command.add_flag("--open", options->open, "Open the address in the default browser");
                command.add_option(
                    "--web-root", options->webRoot,
                    "Folder of the page's files (default: beside the tool, or where it was installed)");
                return CommandRunner(
                    [options](const GlobalOptions &global) { return runServe(global, *options); });
            }};
}

}  // namespace morvane::tool
