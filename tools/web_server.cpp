// All of the tool's Boost.Beast code, in this one file: it is slow to compile.
#include "web_server.h"

#include <sys/random.h>

#include <algorithm>
#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "errors.h"

namespace morvane::tool {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char *kCookieName = "morvane_token";
constexpr std::uint32_t kLongestHeader = 8 * 1024;
constexpr std::uint64_t kLongestBody = 0;  // the page sends no request bodies
constexpr auto kHttpTimeout = std::chrono::seconds(30);
// A page that falls behind misses records rather than holding the server's memory.
constexpr std::size_t kMostQueuedFrames = 2;
// Compared with the whole queue, waiting frames included, when a text is added.
constexpr std::size_t kMostQueuedTexts = 512;
constexpr std::size_t kTokenBytes = 32;

// The extension is compared case-sensitively. An unknown one becomes application/octet-stream, and
// since answer() sends nosniff, the browser does not guess a type of its own.
std::string contentTypeOf(const std::filesystem::path &path) {
    static const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                             {".js", "text/javascript; charset=utf-8"},
                                                             {".css", "text/css; charset=utf-8"},
                                                             {".png", "image/png"},
                                                             {".svg", "image/svg+xml"},
                                                             {".json", "application/json"},
                                                             {".csv", "text/csv; charset=utf-8"},
                                                             {".ico", "image/x-icon"}};
    const auto found = types.find(path.extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

// Goes through all bytes even after a difference, so the time taken does not tell how many leading
// characters matched. Only a difference in length returns early.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The value of key in a query string ("a=1&token=..."), or nullopt.
std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
    // For "a=1&token=ab" and key "token", the first item "a=1" does not match, four characters are
    // dropped, and "token=ab" gives "ab". The first match wins, an item without '=' is skipped,
    // and "token=" gives an empty string rather than nullopt. Nothing is percent-decoded, which a
    // token of hex digits does not need.
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        const auto equals = item.find('=');
        if (equals != std::string_view::npos && item.substr(0, equals) == key)
            return std::string(item.substr(equals + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Works like queryValue() but splits at ';' and strips the spaces that follow it: in "a=1; b=2"
// the second item is " b=2" before stripping, and its name would not match with the space left on.
std::optional<std::string> cookieValue(std::string_view header, std::string_view key) {
    while (!header.empty()) {
        const auto semi = header.find(';');
        std::string_view item = header.substr(0, semi);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        const auto equals = item.find('=');
        if (equals != std::string_view::npos && item.substr(0, equals) == key)
            return std::string(item.substr(equals + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

// The page's files, read once: no request can name anything else.
std::map<std::string, std::string> readPageFiles(const std::filesystem::path &root) {
    std::error_code error;
    // The overload with an error code does not throw, so a missing directory ends in the ToolError
    // below instead of a filesystem exception.
    if (!std::filesystem::is_directory(root, error))
        throw ToolError("the page's files are not at " + root.string());
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        // Keys look like request paths: js/app.js under root becomes "/js/app.js", so handle() can
        // look a path up as it came. A file changed on disk later is not seen until a new server
        // is made.
        files["/" + std::filesystem::relative(entry.path(), root).generic_string()] = content.str();
    }
    if (!files.count("/index.html"))
        throw ToolError("the page's files at " + root.string() + " lack index.html");
    return files;
}

// An IPv6 address needs brackets so that its colons are not taken for the port's: "::1" with port
// 8080 gives "[::1]:8080". The result has the form of a Host header, which allowedHost() compares
// as plain text.
std::string hostOf(const std::string &address, unsigned short port) {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

}  // namespace

std::string randomToken() {
    unsigned char bytes[kTokenBytes];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the
        // loop adds up what it got until the array is full.
        const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw ToolError("the operating system's random source gave no access token");
        have += static_cast<std::size_t>(got);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // The high half comes first: the byte 0x3f becomes "3f". 32 bytes make 64 characters, none
        // of which needs escaping in an address or a cookie.
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

class WsSession;

// The sessions live in the handlers io holds, and their ends touch pages and
// connections: io comes after these, so it goes (and takes them) first.
struct WebServer::State {
    WebServerOptions options;
    WebHooks hooks;
    std::map<std::string, std::string> files;
    std::set<std::string> hosts;  // the Host values that name this server
    // Weak, so that this map does not keep a closed page alive: a session lives as long as a
    // pending handler holds it, and its destructor removes the entry.
    std::map<std::uint64_t, std::weak_ptr<WsSession>> pages;
    std::uint64_t nextClient = 1;
    // Counts HTTP connections and WebSockets together. accept() adds one, and the destructor of
    // whichever session owns the socket last takes it off.
    std::size_t connections = 0;
    // The hint 1 says a single thread runs the handlers. The state here has no mutex, so other
    // threads must reach it through asio::post.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    // Caught from the start, so a Ctrl-C before run() still stops it cleanly.
    asio::signal_set signals{io, SIGINT, SIGTERM};

    void accept();
    bool allowedHost(std::string_view host) const { return hosts.count(std::string(host)) != 0; }
    std::string origin(std::string_view host) const { return "http://" + std::string(host); }
};

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response answer(const Request &request, http::status status, std::string body, const std::string &type) {
    Response response{status, request.version()};
    response.set(http::field::server, "morvane");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                 "frame-ancestors 'none'");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to come before the body is cleared for HEAD:
    // the answer to HEAD then states the length GET would have, but sends no content.
    response.prepare_payload();
    if (request.method() == http::verb::head) response.body().clear();
    return response;
}

Response refusal(const Request &request, http::status status, const std::string &why) {
    return answer(request, status, why + "\n", "text/plain; charset=utf-8");
}

}  // namespace

// One page's WebSocket: its messages go to the scope, records and state come back.
class WsSession : public std::enable_shared_from_this<WsSession> {
  public:
    WsSession(WebServer::State *state, tcp::socket socket, std::uint64_t client)
        : state_(std::move(state)), ws_(std::move(socket)), client_(client) {}
    // Runs when the last handler holding the session is gone. It also gives back the connection
    // count taken over from the HttpSession, including when the handshake failed and no page was
    // registered.
    ~WsSession() {
        state_->pages.erase(client_);
        --state_->connections;
    }

    void start(Request request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A longer message makes the read fail, which ends the session.
        ws_.read_message_max(WebServer::kLongestMessage);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (error) return;
            // The page is registered only after the handshake, so frame() and broadcast() cannot
            // write to a socket that is not yet a WebSocket. The welcome is queued in the same
            // handler, ahead of anything posted later.
            self->state_->pages[self->client_] = self;
            self->send(std::make_shared<const std::string>(self->state_->hooks.welcome()), false);
            self->read();
        });
    }

    // Must run on io's thread. The front of the queue is the message being written and has to stay
    // there until its write completes.
    void send(std::shared_ptr<const std::string> bytes, bool binary) {
        if (binary) {
            // The newest frame replaces the oldest one still waiting (not the one being written).
            std::size_t frames = 0;
            for (const auto &queued : queue_) frames += queued.binary;
            if (frames >= kMostQueuedFrames) {
                // Two frames in the queue mean at least two entries, so begin() + 1 is valid. With
                // a frame being written, then a text, then a second frame, the second frame is
                // erased and the new one goes to the end; the text keeps its place.
                const auto oldest = std::find_if(queue_.begin() + 1, queue_.end(),
                                                 [](const Outgoing &queued) { return queued.binary; });
                if (oldest != queue_.end()) queue_.erase(oldest);
            }
        } else if (queue_.size() >= kMostQueuedTexts) {
            // Texts are not dropped one by one, since the page would miss part of the state; a
            // page this far behind is cut off instead. Closing the socket makes the pending read
            // and write fail, their handlers return, and the session goes with them.
            ws_.next_layer().close();
            return;
        }
        queue_.push_back({std::move(bytes), binary});
        // A size of 1 means that nothing was being written, so the chain of writes has to be
        // started. Otherwise the completion handler in write() gets to this entry, and a second
        // write beside the first would break Beast's rule of one at a time.
        if (queue_.size() == 1) write();
    }

  private:
    struct Outgoing {
        std::shared_ptr<const std::string> bytes;
        bool binary;
    };

    // Each completed read starts the next, and the handler's shared pointer keeps the session
    // alive in between. An error ends the chain.
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return;
            self->received();
            self->read();
        });
    }

    void received() {
        // got_text() speaks of the latest message, so it is asked before the next read starts. The
        // buffer is emptied for the same reason: the next message would otherwise be appended to
        // this one.
        const bool text = ws_.got_text();
        std::string message = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        // Binary messages use up a token too, because this check comes before the check of the
        // kind. A refused message gets an error reply and the connection stays open.
        if (!takeToken()) {
            refuse("too many messages; at most 50 a second");
            return;
        }
        if (!text) {
            refuse("control messages are JSON text");
            return;
        }
        state_->hooks.message(client_, std::move(message));
    }

    // The reason is pasted into the JSON unescaped, so it must not contain quotes, backslashes or
    // control characters.
    void refuse(const std::string &why) {
        send(std::make_shared<const std::string>(R"({"type":"reply","ok":false,"error":")" + why + "\"}"),
             false);
    }

    // A token bucket: bursts up to kMessageBurst, kMessagesPerSecond on average.
    bool takeToken() {
        const auto now = std::chrono::steady_clock::now();
        // After a burst of 100 messages the bucket is empty; 20 ms later 0.02 * 50 has earned one
        // token. The minimum keeps a long idle time from saving up more than one burst.
        tokens_ = std::min(
            WebServer::kMessageBurst,
            tokens_ + std::chrono::duration<double>(now - refilled_).count() * WebServer::kMessagesPerSecond);
        refilled_ = now;
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }

    void write() {
        ws_.binary(queue_.front().binary);
        // The buffer only points at the text, which the queue entry keeps alive until pop_front()
        // in the handler. Several pages can share the same bytes, as each entry holds its own
        // reference.
        ws_.async_write(asio::buffer(*queue_.front().bytes),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (error) return;
                            self->queue_.pop_front();
                            if (!self->queue_.empty()) self->write();
                        });
    }

    WebServer::State *state_;
    websocket::stream<tcp::socket> ws_;
    std::uint64_t client_;
    beast::flat_buffer buffer_;
    std::deque<Outgoing> queue_;
    double tokens_ = WebServer::kMessageBurst;
    std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
};

// One HTTP connection: the page's files, the exports, the upgrade to the WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(WebServer::State *state, tcp::socket socket)
        : state_(std::move(state)), stream_(std::move(socket)) {}
    ~HttpSession() {
        // After an upgrade the WsSession owns the socket and takes the count off, so doing it here
        // as well would count one connection down twice.
        if (!upgraded_) --state_->connections;
    }

    void read() {
        // A Beast parser reads a single message, so each request gets a new one with its limits
        // set again. buffer_ stays, as it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kLongestHeader);
        parser_->body_limit(kLongestBody);
        // The deadline is not renewed before the answer is written, so the 30 seconds cover
        // waiting for the request, reading it and sending the response. An idle kept-alive
        // connection ends the same way.
        stream_.expires_after(kHttpTimeout);
        http::async_read(
            stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
                if (error == http::error::body_limit || error == http::error::header_limit) {
                    // The parser has no complete request to answer, so an empty one supplies the
                    // version. The connection is not read further, because the rest of the
                    // oversized request may still be in the stream.
                    self->respond(refusal(Request{}, http::status::payload_too_large, "request too large"),
                                  false);
                    return;
                }
                if (error) return;
                self->handle(self->parser_->release());
            });
    }

  private:
    void handle(Request request) {
        const std::string_view target(request.target().data(), request.target().size());
        // "/export/record.csv?token=ab" splits into the path "/export/record.csv" and the query
        // "token=ab". Without a '?' the path is the whole target.
        const std::string_view path = target.substr(0, target.find('?'));
        const std::string_view query = target.find('?') == std::string_view::npos
                                           ? std::string_view{}
                                           : target.substr(target.find('?') + 1);
        const std::string host(request[http::field::host]);
        // A browser puts the name from its address bar in Host, so a foreign name that merely
        // resolves to this machine is refused, before the token is even looked at.
        if (!state_->allowedHost(host))
            return respond(
                refusal(request, http::status::forbidden, "forbidden: this server is not " + host));
        const auto queryToken = queryValue(query, "token");
        const auto cookie = request[http::field::cookie];
        const auto cookieToken = cookieValue(std::string_view(cookie.data(), cookie.size()), kCookieName);
        const bool byQuery = queryToken && sameSecret(*queryToken, state_->options.token);
        const bool byCookie = cookieToken && sameSecret(*cookieToken, state_->options.token);
        if (!byQuery && !byCookie)
            return respond(refusal(request, http::status::forbidden,
                                   "forbidden: open the address morvane serve printed"));

        // Comes before the redirect below, so a WebSocket request may carry the token in its query
        // and is still upgraded.
        if (websocket::is_upgrade(request)) {
            if (path != "/ws") return respond(refusal(request, http::status::not_found, "not found"));
            // Browsers let any site open a WebSocket to any host but state the page's origin, so
            // the server has to compare it. A request without an Origin header does not match
            // either.
            if (request[http::field::origin] != state_->origin(host))
                return respond(
                    refusal(request, http::status::forbidden, "forbidden: not this server's page"));
            if (state_->pages.size() >= WebServer::kMostConnections)
                return respond(refusal(request, http::status::service_unavailable, "too many pages open"));
            upgraded_ = true;
            const std::uint64_t client = state_->nextClient++;
            // Ends the 30-second deadline of the HTTP phase; the WebSocket sets timeouts of its
            // own in start().
            stream_.expires_never();
            std::make_shared<WsSession>(state_, stream_.release_socket(), client)->start(std::move(request));
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return respond(refusal(request, http::status::method_not_allowed, "only GET"));
        if (byQuery) {
            // The token moves into a cookie the page's scripts cannot read, and out of the address.
            Response response = answer(request, http::status::see_other, "", "text/plain");
            // The target is the path without its query, so "/?token=ab" leads to "/". The
            // browser's next request then passes by its cookie and gets the file.
            response.set(http::field::location, std::string(path));
            response.set(http::field::set_cookie, std::string(kCookieName) + "=" + state_->options.token +
                                                      "; HttpOnly; SameSite=Strict; Path=/");
            return respond(std::move(response));
        }
        if (path.starts_with("/export/")) return download(request, std::string(path.substr(8)));
        // Only "/" stands for the index page. The type is later taken from the matched key rather
        // than from the request, so "/" is still served as HTML.
        const auto file = state_->files.find(path == "/" ? "/index.html" : std::string(path));
        if (file == state_->files.end())
            return respond(refusal(request, http::status::not_found, "not found"));
        respond(answer(request, http::status::ok, file->second, contentTypeOf(file->first)));
    }

    void download(const Request &request, const std::string &name) {
        try {
            const std::optional<WebDownload> made = state_->hooks.download(name);
            if (!made) return respond(refusal(request, http::status::not_found, "no such export"));
            Response response = answer(request, http::status::ok, made->body, made->contentType);
            response.set(http::field::content_disposition, "attachment; filename=\"morvane-" + name + "\"");
            respond(std::move(response));
        } catch (const ToolError &e) {
            // A ToolError means the export exists but cannot be made now, so the page gets its
            // text with status 409 and the connection goes on.
            respond(refusal(request, http::status::conflict, e.what()));
        }
    }

    void respond(Response response, bool keepReading = true) {
        const bool keep = keepReading && response.keep_alive();
        // async_write only refers to the response, so the handler holds it until the write is
        // done. The next read starts from that handler, which keeps answers in the order of their
        // requests.
        auto shared = std::make_shared<Response>(std::move(response));
        http::async_write(stream_, *shared,
                          [self = shared_from_this(), shared, keep](beast::error_code error, std::size_t) {
                              if (error) return;
                              if (keep)
                                  self->read();
                              else
                                  self->stream_.socket().shutdown(tcp::socket::shutdown_send, error);
                          });
    }

    WebServer::State *state_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool upgraded_ = false;
};

void WebServer::State::accept() {
    acceptor.async_accept([self = this](beast::error_code error, tcp::socket socket) {
        // Closing the acceptor in stop() ends the chain here. After other errors the loop goes on,
        // so one failed accept does not stop the server.
        if (error == asio::error::operation_aborted) return;
        if (!error) {
            // Over the limit the new socket is closed without an answer and without being counted.
            if (self->connections >= kMostConnections) {
                socket.close(error);
            } else {
                ++self->connections;
                // Frames go out as soon as they are written, not after the
                // page's acknowledgement of the last one (Nagle).
                socket.set_option(tcp::no_delay(true), error);
                std::make_shared<HttpSession>(self, std::move(socket))->read();
            }
        }
        self->accept();
    });
}

WebServer::WebServer(WebServerOptions options, WebHooks hooks) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->hooks = std::move(hooks);
    // Read before the socket is opened, so missing page files are reported without taking the
    // port.
    state_->files = readPageFiles(state_->options.root);
    beast::error_code error;
    const auto address = asio::ip::make_address(state_->options.bindAddress, error);
    if (error) throw UsageError("--bind: '" + state_->options.bindAddress + "' is not an IP address");
    const tcp::endpoint endpoint(address, state_->options.port);
    // Each step runs only if the ones before it succeeded, so error still holds the first failure
    // when it is reported.
    state_->acceptor.open(endpoint.protocol(), error);
    if (!error) state_->acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) state_->acceptor.bind(endpoint, error);
    if (!error) state_->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw ToolError("cannot listen on " + hostOf(state_->options.bindAddress, state_->options.port) +
                        ": " + error.message());
    // With port 0 the system picks the port, so the Host names are built from the one really
    // bound: if that is 40123, "localhost:40123" is accepted and "localhost:0" is not. Inserting
    // the bind address again when it is already listed changes nothing.
    const unsigned short bound = state_->acceptor.local_endpoint().port();
    for (const std::string name : {"127.0.0.1", "localhost", "::1"})
        state_->hosts.insert(hostOf(name, bound));
    state_->hosts.insert(hostOf(state_->options.bindAddress, bound));
}

// Defined here because the unique_ptr needs the complete State to delete it, and the header only
// declares that type.
WebServer::~WebServer() = default;

unsigned short WebServer::port() const {
    return state_->acceptor.local_endpoint().port();
}

std::string WebServer::address() const {
    const std::string &bind = state_->options.bindAddress;
    // A wildcard address is one to listen on, not to open, so the loopback address is shown
    // instead. Either result is among the accepted hosts.
    const std::string shown = bind == "0.0.0.0" || bind == "::" ? "127.0.0.1" : bind;
    return "http://" + hostOf(shown, port()) + "/?token=" + state_->options.token;
}

void WebServer::run() {
    state_->signals.async_wait([this](beast::error_code error, int) {
        if (!error) stop();
    });
    state_->accept();
    // Blocks the calling thread, which from then on runs all handlers and hooks; a slow hook holds
    // up every page.
    state_->io.run();
}

void WebServer::stop() {
    // Posted because the acceptor and the signal set are not for use from several threads at once.
    // io.stop() is needed as well, since open sessions always have a read pending that would keep
    // run() from returning.
    asio::post(state_->io, [state = state_.get()] {
        beast::error_code ignored;
        state->acceptor.close(ignored);
        state->signals.cancel(ignored);
        state->io.stop();
    });
}

void WebServer::frame(std::shared_ptr<const std::string> bytes) {
    // The plain state pointer is enough: State owns io, so a handler waiting there cannot outlive
    // it. All pages share one copy of the bytes, and each decides in send() what to drop.
    asio::post(state_->io, [state = state_.get(), bytes = std::move(bytes)] {
        for (auto &[client, page] : state->pages)
            if (auto live = page.lock()) live->send(bytes, true);
    });
}

void WebServer::broadcast(std::shared_ptr<const std::string> text) {
    asio::post(state_->io, [state = state_.get(), text = std::move(text)] {
        for (auto &[client, page] : state->pages)
            if (auto live = page.lock()) live->send(text, false);
    });
}

void WebServer::reply(std::uint64_t client, std::string text) {
    asio::post(state_->io,
               [state = state_.get(), client, text = std::make_shared<const std::string>(std::move(text))] {
                   const auto found = state->pages.find(client);
                   // The page may have closed in the meantime, and the reply is then dropped.
                   // Client numbers are not reused, so it cannot reach a different page.
                   if (found == state->pages.end()) return;
                   if (auto live = found->second.lock()) live->send(text, false);
               });
}

}  // namespace morvane::tool
