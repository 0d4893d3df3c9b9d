// A small HTTP/1.1 server on 127.0.0.1 for the ranking's tests, standing in
// for the chat service's webhook: one request a connection; GET answers the
// stored message, PATCH stores its body as the message, POST answers {}.
// Statuses can be set per method; "stall" holds connections unanswered.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kit {

// Answers HTTP requests one connection at a time on a loopback port and keeps a copy of the
// answered ones. The constructor opens the socket and starts a thread that accepts, parses,
// replies and closes until the destructor stops it. Test and server threads share the message,
// statuses and request log under one mutex, and the stop and stall flags as atomics. A request is
// logged before its reply goes out, so a client holding the response will find it in requests().
struct Request {
  std::string method, path, headers, body;
};

class TestServer {
 public:
  TestServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the system picks a free one; getsockname then reads back which.
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TestServer() {
    // Set before the shutdown that wakes accept, so the loop ends; the join then keeps the members
    // alive until the thread has finished.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/webhooks/77/secret-token"; }
  void set_message(const std::string &m) {
    std::lock_guard<std::mutex> lk(mu_);
    message_ = m;
  }
  std::string message() {
    std::lock_guard<std::mutex> lk(mu_);
    return message_;
  }
  void set_status(const std::string &method, int status) {
    std::lock_guard<std::mutex> lk(mu_);
    (method == "GET" ? get_status_ : method == "PATCH" ? patch_status_ : post_status_) = status;
  }
  void set_stall(bool stall) { stall_ = stall; }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      Handle(c);
      close(c);
    }
  }
  void Handle(int c) {
    std::string in;
    char buf[4096];
    size_t head_end = std::string::npos, want = 0;
    for (;;) {
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        const size_t cl = in.find("Content-Length: ");
        // Total bytes to wait for: a header end at 100 and a length of 20 give 124. The cl <
        // head_end test ignores the same text inside a body.
        want = head_end + 4 + (cl != std::string::npos && cl < head_end ? std::stoul(in.substr(cl + 16)) : 0);
      }
      if (head_end != std::string::npos && in.size() >= want) break;
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, size_t(n));
    }
    Request r;
    r.method = in.substr(0, in.find(' '));
    // For "PATCH /x HTTP/1.1" the path starts at 6 and the next space is at 8, so its length is 8
    // - 5 - 1 = 2.
    r.path = in.substr(r.method.size() + 1, in.find(' ', r.method.size() + 1) - r.method.size() - 1);
    r.headers = in.substr(0, head_end);
    r.body = in.substr(head_end + 4);
    // Returns before the log below, so a stalled request does not appear in requests().
    if (stall_) {  // hold the connection until the client gives up
      while (!stop_ && recv(c, buf, sizeof buf, 0) > 0) {
      }
      return;
    }
    int status;
    std::string body;
    {
      std::lock_guard<std::mutex> lk(mu_);
      requests_.push_back(r);
      if (r.method == "GET") {
        status = get_status_;
        body = message_;
      } else if (r.method == "PATCH") {
        status = patch_status_;
        // With another status set, the stored message stays as it was and is still sent back as
        // the body.
        if (status == 200) message_ = r.body;
        body = message_;
      } else {
        status = post_status_;
        body = "{}";
      }
    }
    const std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // If the client has already hung up, the flag turns a process-ending SIGPIPE into a plain
    // error return.
    send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stall_{false};
  std::thread thread_;
  std::mutex mu_;
  std::string message_ = "{\"id\":\"123456\",\"content\":\"\"}";
  int get_status_ = 200, patch_status_ = 200, post_status_ = 200;
  std::vector<Request> requests_;
};

}  // namespace kit
