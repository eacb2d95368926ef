/*
 * Runs real downloads against a small HTTP server on the loopback address, so the results do not
 * depend on an outside network. The requested path picks the server's reply: a page, a redirect,
 * an error, or a body that is slow or has no stated length. The fixture gives each test its own
 * server and a captured log, and Fetch starts a download and repeats the update step until the
 * status leaves dsDownloading. Worker threads can outlive their download, so TearDown waits for
 * them before the log and the server go. The last test needs no server and reads the program's own
 * list of linked libraries.
 */
#include "files/OstrelHttpDownload.h"

#include <arpa/inet.h>
#include <link.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"

using namespace ostrel;

namespace {

// A small HTTP/1.1 server on 127.0.0.1 (a free port), one thread per connection. Every
// wait is bounded, and it stops by itself when destroyed.
class TTestHttpServer {
public:
  TTestHttpServer() {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname below reads back which.
    a.sin_port = 0;
    if (bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(FListen, 16) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof(a);
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    // Started last: the socket already listens, so a client can connect as soon as the constructor
    // returns, even before the first accept.
    FAcceptThread = std::thread([this] { AcceptLoop(); });
  }
  ~TTestHttpServer() {
    // The accept loop sees this after at most one poll of 50 ms. The socket is closed after the
    // join because that loop still uses it.
    FStop = true;
    FAcceptThread.join();
    close(FListen);
    std::lock_guard<std::mutex> lock(FMutex);
    for (std::thread& t : FConnections) t.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }
  int Requests() const { return FRequests; }
  // The last request's text (request line, headers and body).
  std::string LastRequest() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FLastRequest;
  }

private:
  void AcceptLoop() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      // The short wait is what lets the loop notice FStop when no client comes.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(FListen, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(FMutex);
      FConnections.emplace_back([this, fd] {
        Handle(fd);
        close(fd);
      });
    }
  }

  bool Send(int fd, const std::string& s) {
    // MSG_NOSIGNAL turns a write to a client that has gone into an error instead of a signal that
    // would kill the tests. A partial send counts as a failure too.
    return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }

  // Reads the request (headers and a Content-Length body), at most 5 seconds.
  std::string ReadRequest(int fd) {
    std::string request;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t needed = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline && !FStop && request.size() < 65536) {
      size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos) {
        if (needed == std::string::npos) {
          needed = end + 4;
          size_t cl = request.find("Content-Length: ");
          // With the blank line at 100 and a length of 10, needed is 100 + 4 + 10 = 114. The check
          // against end ignores the same words in a body, and 16 is the length of the searched
          // text.
          if (cl != std::string::npos && cl < end) needed += std::stoul(request.substr(cl + 16));
        }
        if (request.size() >= needed) break;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    return request;
  }

  // The headers text is empty or made of complete lines, each with its own line end, as
  // Content-Length follows it directly.
  static std::string Response(const std::string& status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  void Handle(int fd) {
    const std::string request = ReadRequest(fd);
    // Count and text are stored before a reply goes out, so a test that has its answer also finds
    // them.
    ++FRequests;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FLastRequest = request;
    }
    // For "GET /r1 HTTP/1.1" the spaces are at 3 and 7, so the path is the 3 characters from 4.
    size_t space = request.find(' ');
    size_t space2 = request.find(' ', space + 1);
    if (space == std::string::npos || space2 == std::string::npos) return;
    const std::string method = request.substr(0, space);
    const std::string path = request.substr(space + 1, space2 - space - 1);
    if (path == "/page.html") {
      Send(fd, Response("200 OK", "Content-Type: text/html; charset=x\r\n", "<html>page</html>"));
    } else if (path == "/noctype.x3d") {
      Send(fd, Response("200 OK", "", "<X3D/>"));
    } else if (path == "/final.txt") {
      Send(fd, Response("200 OK", "Content-Type: text/plain\r\n", "final"));
    } else if (path == "/missing") {
      Send(fd, Response("404 Not Found", "Content-Type: text/plain\r\nX-Reason: gone\r\n", "not here"));
    } else if (path == "/r1") {
      // This type and body must not show up in the final result. The target is relative here and
      // absolute in /r2, so both forms get followed.
      Send(fd, Response("302 Found", "Location: /r2\r\nContent-Type: text/html\r\n", "moved"));
    } else if (path == "/r2") {
      Send(fd, Response("301 Moved Permanently", "Location: " + Url("/final.txt") + "\r\n", ""));
    } else if (path == "/loop") {
      Send(fd, Response("302 Found", "Location: /loop\r\n", ""));
    } else if (path == "/to-ftp") {
      Send(fd, Response("302 Found", "Location: ftp://127.0.0.1/x\r\n", ""));
    } else if (path == "/echo") {
      size_t body = request.find("\r\n\r\n");
      Send(fd, Response("200 OK", "Content-Type: text/plain\r\n", method + " " + request.substr(body + 4)));
    } else if (path == "/unknown-length") {
      // Without Content-Length the client learns the end from the closed connection. The pauses
      // spread the body over time, so that updates happen in between.
      Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
      for (int i = 0; i < 3; ++i) {
        Send(fd, std::string(1000, 'a' + i));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (path == "/slow") {
      // Announces 100000000 bytes but sends at most 500 * 1000 = 500000, so this download cannot
      // complete and has to be interrupted.
      Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n");
      for (int i = 0; i < 500 && !FStop; ++i) {  // at most 10 s
        // Fails once the client has closed its end, which lets this thread finish early.
        if (!Send(fd, std::string(1000, 's'))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else {
      Send(fd, Response("400 Bad Request", "", ""));
    }
  }

  int FListen = -1;
  int FPort = 0;
  // Atomic because the destructor sets it while the accept and connection threads read it.
  std::atomic<bool> FStop{false};
  std::atomic<int> FRequests{0};
  std::thread FAcceptThread;
  // Guards FConnections and FLastRequest.
  std::mutex FMutex;
  std::vector<std::thread> FConnections;
  std::string FLastRequest;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks for port 0, so the system picks one. The socket never listens and is
  // closed again, so a connection to that port is refused.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

class OstrelHttpDownload : public ::testing::Test {
protected:
  void SetUp() override {
    // Only the local server is ever contacted.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(v);
    setenv("NO_PROXY", "*", 1);
    // Drops a log set up earlier, so that lines go to Log, where Logged looks for them.
    FinalizeOstrelLog();
    InitializeLog(&Log);
  }
  void TearDown() override {
    // Members are destroyed only after TearDown, so the server and Log still exist while the last
    // workers end.
    EXPECT_TRUE(WaitForHttpDownloadThreads(15));
    FinalizeOstrelLog();
    // Global, and switched on by one test; left on, it would change the blocking rule for the
    // next.
    AllowBlockingDownloads = false;
  }
  // Starts an asynchronous download and runs the update step until it ends (bounded).
  std::unique_ptr<TOstrelDownload> Fetch(const std::string& url, THttpMethod method = THttpMethod::hmGet) {
    auto d = std::make_unique<TOstrelDownload>(nullptr);
    d->OwnsContents = true;
    d->SetUrl(url);
    d->SetHttpMethod(method);
    Prepare(*d);
    d->Start();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // On a timeout the download is returned still dsDownloading, and the test's own status check
    // fails.
    while (d->Status() == TDownloadStatus::dsDownloading && std::chrono::steady_clock::now() < deadline) {
      ApplicationProperties()->_Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return d;
  }
  // Does nothing by default; an empty std::function would throw when Fetch calls it.
  std::function<void(TOstrelDownload&)> Prepare = [](TOstrelDownload&) {};
  bool Logged(const std::string& text) const { return Log.DataString().find(text) != std::string::npos; }
  TStringStream Log;
  TTestHttpServer Server;
};

}  // namespace

TEST_F(OstrelHttpDownload, OkWithCharsetAndWithoutContentType) {
  std::unique_ptr<TOstrelDownload> d = Fetch(Server.Url("/page.html"));
  ASSERT_EQ(d->Status(), TDownloadStatus::dsSuccess) << d->ErrorMessage();
  EXPECT_EQ(d->MimeType(), "text/html");
  EXPECT_EQ(d->HttpResponseCode(), 200);
  EXPECT_EQ(d->FinalUrl(), Server.Url("/page.html"));
  EXPECT_EQ(d->TotalBytes(), 17);
  EXPECT_EQ(d->DownloadedBytes(), 17);
  EXPECT_EQ(StreamReadAllText(*d->Contents()), "<html>page</html>");
  ASSERT_NE(d->HttpResponseHeaders(), nullptr);
  // The header keeps the blank after its colon; MimeType above has lost it, and the charset too.
  EXPECT_EQ(d->HttpResponseHeaders()->Values("Content-Type"), " text/html; charset=x");
  EXPECT_TRUE(Logged("Network: Downloading \"" + Server.Url("/page.html") + "\"\r\n"));
  EXPECT_TRUE(Logged("Network: Successfully downloaded \"" + Server.Url("/page.html") +
                     "\", MIME type \"text/html\", HTTP response code 200\r\n"));

  d = Fetch(Server.Url("/noctype.x3d"));
  ASSERT_EQ(d->Status(), TDownloadStatus::dsSuccess) << d->ErrorMessage();
  EXPECT_EQ(d->MimeType(), "model/x3d+xml");  // guessed from the extension
}

TEST_F(OstrelHttpDownload, NotFoundKeepsCodeHeadersAndBody) {
  // The transfer itself works here, yet a 404 counts as an error; the reply must stay readable for
  // both methods.
  for (THttpMethod method : {THttpMethod::hmGet, THttpMethod::hmPost}) {
    std::unique_ptr<TOstrelDownload> d = Fetch(Server.Url("/missing"), method);
    ASSERT_EQ(d->Status(), TDownloadStatus::dsError);
    EXPECT_EQ(d->HttpResponseCode(), 404);
    EXPECT_EQ(d->ErrorMessage(), "Error when downloading \"" + Server.Url("/missing") +
                                     "\": Exception \"EHttpClientError\":\r\nUnexpected response status code: 404");
    ASSERT_NE(d->HttpResponseHeaders(), nullptr);
    EXPECT_EQ(d->HttpResponseHeaders()->Values("X-Reason"), " gone");
    ASSERT_NE(d->Contents(), nullptr);
    EXPECT_EQ(StreamReadAllText(*d->Contents()), "not here");
    EXPECT_EQ(d->MimeType(), "");  // only a 200 response gives the MIME type
  }
  EXPECT_TRUE(Logged("Network: Failed to download \"" + Server.Url("/missing") + "\", HTTP response code 404\r\n"));
}

TEST_F(OstrelHttpDownload, RedirectChainEndsAtTheLastTarget) {
  std::unique_ptr<TOstrelDownload> d = Fetch(Server.Url("/r1"));
  ASSERT_EQ(d->Status(), TDownloadStatus::dsSuccess) << d->ErrorMessage();
  // Url keeps what was asked for, while FinalUrl follows the two hops.
  EXPECT_EQ(d->Url(), Server.Url("/r1"));
  EXPECT_EQ(d->FinalUrl(), Server.Url("/final.txt"));
  EXPECT_EQ(d->MimeType(), "text/plain");  // from the final response, not the 302's text/html
  EXPECT_EQ(StreamReadAllText(*d->Contents()), "final");
  EXPECT_TRUE(Logged("Network: Following HTTP redirect to \"" + Server.Url("/r2") + "\"\r\n"));
  EXPECT_TRUE(Logged("Network: Following HTTP redirect to \"" + Server.Url("/final.txt") + "\"\r\n"));

  // This path redirects to itself, so the limit is what ends it; otherwise Fetch would use up its
  // 20 seconds.
  d = Fetch(Server.Url("/loop"));
  ASSERT_EQ(d->Status(), TDownloadStatus::dsError);
  EXPECT_NE(d->ErrorMessage().find("Too many HTTP redirects (more than 16)"), std::string::npos) << d->ErrorMessage();
  d = Fetch(Server.Url("/to-ftp"));
  ASSERT_EQ(d->Status(), TDownloadStatus::dsError);
  EXPECT_NE(d->ErrorMessage().find("HTTP redirect to \"ftp://127.0.0.1/x\" refused"), std::string::npos)
      << d->ErrorMessage();
}

TEST_F(OstrelHttpDownload, UnknownLength) {
  std::vector<int64_t> totals;
  auto d = std::make_unique<TOstrelDownload>(nullptr);
  d->OwnsContents = true;
  d->SetUrl(Server.Url("/unknown-length"));
  d->Start();
  // Fetch is not used because the total has to be sampled after each update.
  for (int i = 0; i < 10000 && d->Status() == TDownloadStatus::dsDownloading; ++i) {
    ApplicationProperties()->_Update();
    totals.push_back(d->TotalBytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(d->Status(), TDownloadStatus::dsSuccess) << d->ErrorMessage();
  // -1 means unknown; the count of received bytes does not replace it, even in samples taken late
  // in the transfer.
  for (int64_t t : totals) EXPECT_EQ(t, -1);
  EXPECT_EQ(d->DownloadedBytes(), 3000);
  EXPECT_EQ(d->Contents()->Size(), 3000);
}

TEST_F(OstrelHttpDownload, DestroyedMidTransferReturnsAtOnce) {
  auto d = std::make_unique<TOstrelDownload>(nullptr);
  d->OwnsContents = true;
  d->SetUrl(Server.Url("/slow"));
  d->Start();
  // Waits for the first bytes, so that the destruction below hits a running transfer.
  for (int i = 0; i < 2000 && d->DownloadedBytes() == 0; ++i) {
    ApplicationProperties()->_Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GT(d->DownloadedBytes(), 0);
  EXPECT_EQ(d->TotalBytes(), 100000000);
  EXPECT_EQ(d->Status(), TDownloadStatus::dsDownloading);
  auto before = std::chrono::steady_clock::now();
  d.reset();
  // The server would go on for 500 * 20 ms = 10 s, so less than 200 ms shows that the destructor
  // does not wait for the transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  EXPECT_TRUE(Logged("Network: Interrupting download in-progress of \"" + Server.Url("/slow") + "\"\r\n"));
  // The worker ends at its next progress report and frees what it holds.
  EXPECT_TRUE(WaitForHttpDownloadThreads(5));
}

TEST_F(OstrelHttpDownload, FailuresAndBlockingRule) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/a.txt";
  std::unique_ptr<TOstrelDownload> d = Fetch(refused);
  ASSERT_EQ(d->Status(), TDownloadStatus::dsError);
  EXPECT_EQ(d->HttpResponseCode(), 0);
  // Searching with rfind from position 0 can match only at the start, so this is a prefix check
  // that leaves room for further detail after it.
  EXPECT_EQ(d->ErrorMessage().rfind("Error when downloading \"" + refused + "\": Exception \"EHttpClientError\":\r\n"
                                    "Couldn't connect to server",
                                    0),
            0u)
      << d->ErrorMessage();
  EXPECT_TRUE(Logged("Network: Failed to download \"" + refused + "\", HTTP response code 0\r\n"));

  // https is not refused up front: this fails at the connection, like http.
  d = Fetch("https://127.0.0.1:" + std::to_string(ClosedPort()) + "/a.txt");
  ASSERT_EQ(d->Status(), TDownloadStatus::dsError);
  EXPECT_NE(d->ErrorMessage().find("Couldn't connect to server"), std::string::npos) << d->ErrorMessage();

  // Compared below: an unchanged count shows that the refusal came before a request was sent.
  const int requests = Server.Requests();
  try {
    Download(Server.Url("/page.html"));
    ADD_FAILURE() << "no error";
  } catch (const EDownloadError& e) {
    EXPECT_EQ(e.Message(), "Downloading network resources (from \"http\" or \"https\" protocols) is not enabled");
  }
  EXPECT_EQ(Server.Requests(), requests);

  AllowBlockingDownloads = true;
  std::string mimeType;
  // The blocking form follows the same two redirects and takes the type from the last reply.
  std::unique_ptr<TStream> s = Download(Server.Url("/r1"), {TStreamOption::soForceMemoryStream}, mimeType);
  EXPECT_EQ(StreamReadAllText(*s), "final");
  EXPECT_EQ(mimeType, "text/plain");
  EXPECT_EQ(HttpDownloadThreadsRunning(), 0);  // ran on this thread
  EXPECT_THROW(Download(Server.Url("/missing")), EDownloadError);
}

TEST_F(OstrelHttpDownload, FormPostAndRequestHeaders) {
  Prepare = [](TOstrelDownload& d) {
    d.HttpPostData().Add("a=1 2");
    d.HttpPostData().Add("b=x&y");
    d.HttpHeadersKeys().Add("X-Test");
    d.HttpHeadersValues().Add("yes");
  };
  std::unique_ptr<TOstrelDownload> d = Fetch(Server.Url("/echo"), THttpMethod::hmPost);
  ASSERT_EQ(d->Status(), TDownloadStatus::dsSuccess) << d->ErrorMessage();
  // In a value the space becomes %20 and & becomes %26, while the = after a name and the & between
  // fields stay.
  EXPECT_EQ(StreamReadAllText(*d->Contents()), "POST a=1%202&b=x%26y");
  const std::string request = Server.LastRequest();
  EXPECT_NE(request.find("\r\nX-Test: yes\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos) << request;

  d = Fetch(Server.Url("/echo"), THttpMethod::hmPut);
  ASSERT_EQ(d->Status(), TDownloadStatus::dsSuccess) << d->ErrorMessage();
  // Prepare is still set and adds the form fields here too, but this PUT goes out without them.
  EXPECT_EQ(StreamReadAllText(*d->Contents()), "PUT ");
}

// The programs link no HTTP library: libcurl (and the TLS, Kerberos and LDAP libraries it
// brings) is loaded by name with the first download, so a program that downloads nothing
// never maps it. The engine's test programs link the engine as every program does.
TEST(OstrelHttpLibrary, NotLinkedIntoPrograms) {
  struct TFound {
    std::vector<std::string> Needed;
  } found;
  // The callback is a plain function, so the result goes through the void pointer. Returning
  // nonzero ends the walk, which is why it never gets past the program itself.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        // The first object is the program itself.
        auto* f = static_cast<TFound*>(data);
        const ElfW(Dyn)* dynamic = nullptr;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        if (!dynamic) return 1;
        const char* strings = nullptr;
        // The string table is found in a pass of its own: needed names are stored as offsets into
        // it, and their entries may come before it.
        for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d)
          if (d->d_tag == DT_STRTAB) {
            // The loader has usually made it an address already; else it is the offset.
            ElfW(Addr) address = d->d_un.d_ptr;
            // With a load base of 0x5000, an entry of 0x480 is an offset and becomes 0x5480; an
            // entry of 0x5480 is kept.
            if (address < info->dlpi_addr) address += info->dlpi_addr;
            strings = reinterpret_cast<const char*>(address);
          }
        if (!strings) return 1;
        for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d)
          if (d->d_tag == DT_NEEDED) f->Needed.emplace_back(strings + d->d_un.d_val);
        return 1;
      },
      &found);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(found.Needed.empty());  // the program's own list was read (libc at least)
  for (const std::string& name : found.Needed) EXPECT_EQ(name.find("libcurl"), std::string::npos) << name;
}
