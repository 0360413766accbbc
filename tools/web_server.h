// The web server of morvane serve: the page's files, the exports and one
// WebSocket per page, on one thread.  It lets in only requests that carry the
// access token (in the address once, then in a cookie), name this server in
// their Host header and, for the WebSocket, come from its own origin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane::tool {

struct WebServerOptions {
    std::string bindAddress = "127.0.0.1";
    unsigned short port = 0;     // 0: any free port
    std::filesystem::path root;  // the page's files
    std::string token;
};

struct WebDownload {
    std::string contentType;
    std::string body;
};

struct WebHooks {
    // A text message from the page at client.
    std::function<void(std::uint64_t client, std::string message)> message;
    // The first message a page gets.
    std::function<std::string()> welcome;
    // The export called name ("record.csv", "screen.png", "screen.svg"); nullopt: none.
    // Throws ToolError when it cannot be made.
    std::function<std::optional<WebDownload>(const std::string &name)> download;
};

// A token of 32 bytes from the operating system's random source, as hex.
std::string randomToken();

class WebServer {
  public:
    // Binds and listens; throws ToolError when it cannot.
    WebServer(WebServerOptions options, WebHooks hooks);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    unsigned short port() const;
    // The address to open, with the token.
    std::string address() const;

    // Serves until stop() or SIGINT or SIGTERM.
    void run();
    // From any thread.
    void stop();
    void frame(std::shared_ptr<const std::string> bytes);
    void broadcast(std::shared_ptr<const std::string> text);
    void reply(std::uint64_t client, std::string text);

    // Limits on what a page may send.
    static constexpr std::size_t kLongestMessage = 256 * 1024;
    static constexpr double kMessagesPerSecond = 50;
    static constexpr double kMessageBurst = 100;
    static constexpr std::size_t kMostConnections = 64;

    // What the connections share; its sessions live in web_server.cpp.
    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace morvane::tool
