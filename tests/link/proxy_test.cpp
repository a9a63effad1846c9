// SendMessageToServer through proxies: the real tinyproxy (HTTP CONNECT,
// with and without Basic authorisation) and microsocks (SOCKS5) started on
// free loopback ports, and scripted proxies that misbehave on purpose.
#include "link/proxy.h"

#include <gtest/gtest.h>

#include <memory>

#include "link/transport.h"
#include "platform/clock.h"
#include "transport_fixture.h"

namespace link_test {
namespace {

#ifndef _WIN32
constexpr char kTinyproxy[] = "/usr/bin/tinyproxy";
constexpr char kMicrosocks[] = "/usr/bin/microsocks";
#endif

// The test server: reads one request and answers with its deciphered body.
std::unique_ptr<LoopbackServer> EchoServer(std::atomic<int>* requests) {
  return std::make_unique<LoopbackServer>([requests](platform::Socket& socket) {
    ReceivedRequest seen;
    if (!ReceiveRequest(socket, &seen)) return;
    ++*requests;
    std::vector<uint8_t> answer = MakeRecordAnswer(seen.time, seen.plain);
    platform::NetSendAll(socket, answer.data(), answer.size(), 5000);
  });
}

class Proxy : public TransportTest {
 protected:
  void UseProxy(const std::string& type, uint16_t port, const std::wstring& user = L"",
                const std::wstring& password = L"") {
    storage::SetSettingInt("IDC_PROXY_USE", 1);
    storage::SetSettingText("IDC_PROXY_A", L"127.0.0.1");
    storage::SetSettingText("IDC_PROXY_PORT", std::to_wstring(port));
    storage::SetSettingText("IDC_PROXY_T", std::wstring(type.begin(), type.end()));
    storage::SetSettingText("IDC_PROXY_USER", user);
    storage::SetSettingText("IDC_PROXY_PASS", password);
  }

  // One request through whatever the settings say; the result.
  int Exchange(std::vector<uint8_t>* answer) {
    request.assign(32, 0x3C);
    return serverlink::SendMessageToServer(serverlink::kOperationInSession, request, answer, prefix.data());
  }

  bool EchoedRequest(const std::vector<uint8_t>& answer) const {
    if (answer.size() != 9 + 96) return false;
    return std::equal(prefix.begin(), prefix.end(), answer.begin() + 9) &&
           std::equal(request.begin(), request.end(), answer.begin() + 9 + 64);
  }

  // tinyproxy on a free port, BasicAuth when a user is given; false when
  // it did not start. On Windows the step before the tests started one of
  // each kind (the user alice, password s3cret).
  bool StartTinyproxy(uint16_t* port, const std::string& user = "", const std::string& password = "") {
#ifdef _WIN32
    (void)password;
    *port = StartedProxyPort(user.empty() ? "tinyproxy" : "tinyproxy-auth");
    return *port != 0;
#else
    if (!ProgramExists(kTinyproxy)) {
      ADD_FAILURE() << kTinyproxy << " is missing: scripts/install-deps installs it";
      return false;
    }
    *port = FreePort();
    std::string config = "Port " + std::to_string(*port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
                         "DisableViaHeader Yes\n";
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    test_support::WriteText(folder.path + "tinyproxy.conf", config);
    proxy = std::make_unique<ChildProcess>(
        std::vector<std::string>{kTinyproxy, "-d", "-c", folder.path + "tinyproxy.conf"},
        folder.path + "tinyproxy.log");
    if (!proxy->WaitForPort(*port, 10000)) {
      ADD_FAILURE() << "tinyproxy did not start:\n" << test_support::ReadText(folder.path + "tinyproxy.log");
      return false;
    }
    return true;
#endif
  }

  // microsocks on a free port; false when it did not start.
  bool StartMicrosocks(uint16_t* port) {
#ifdef _WIN32
    *port = StartedProxyPort("microsocks");
    return *port != 0;
#else
    if (!ProgramExists(kMicrosocks)) {
      ADD_FAILURE() << kMicrosocks << " is missing: scripts/install-deps installs it";
      return false;
    }
    *port = FreePort();
    proxy = std::make_unique<ChildProcess>(
        std::vector<std::string>{kMicrosocks, "-i", "127.0.0.1", "-p", std::to_string(*port)},
        folder.path + "microsocks.log");
    return proxy->WaitForPort(*port, 10000);
#endif
  }

  std::vector<uint8_t> prefix = std::vector<uint8_t>(64, 0xA5);
  std::vector<uint8_t> request;
  test_support::TempFolder folder;
#ifndef _WIN32
  std::unique_ptr<ChildProcess> proxy;  // the real proxy of the test
#endif
};

TEST(HttpConnect, RequestTextWithAndWithoutAuthorisation) {
  EXPECT_EQ(serverlink::HttpConnectRequest("ais.example.org", "1080", "", "secret"),
            "CONNECT ais.example.org:1080 HTTP/1.0\r\n\r\n");
  // "alice:s3cret"
  EXPECT_EQ(serverlink::HttpConnectRequest("10.0.0.5", "1080", "alice", "s3cret"),
            "CONNECT 10.0.0.5:1080 HTTP/1.0\r\n"
            "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n");
  // "CORP\bob:p@ss" with its one backslash.
  EXPECT_EQ(serverlink::HttpConnectRequest("h", "1", "CORP\\bob", "p@ss"),
            "CONNECT h:1 HTTP/1.0\r\nProxy-Authorization: Basic Q09SUFxib2I6cEBzcw==\r\n\r\n");
}

TEST(HttpConnect, StatusCodeComesFromTheStatusLineOnly) {
  EXPECT_EQ(serverlink::HttpStatusCode("HTTP/1.0 200 Connection established\r\n\r\n"), 200);
  EXPECT_EQ(serverlink::HttpStatusCode("HTTP/1.1 200\r\n\r\n"), 200);
  EXPECT_EQ(serverlink::HttpStatusCode("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"), 407);
  EXPECT_EQ(serverlink::HttpStatusCode("HTTP/1.0 403 Not 200\r\n\r\n"), 403);
  EXPECT_EQ(serverlink::HttpStatusCode("HTTP/1.0 502 Bad\r\nX-Note: 200\r\n\r\n"), 502);
  EXPECT_EQ(serverlink::HttpStatusCode("ICY 200 OK\r\n\r\n"), -1);
  EXPECT_EQ(serverlink::HttpStatusCode("HTTP/1.0 2000 Odd\r\n"), -1);
  EXPECT_EQ(serverlink::HttpStatusCode("HTTP/1.0\r\n200 OK\r\n"), -1);
  EXPECT_EQ(serverlink::HttpStatusCode("HTTP/1.0 20"), -1);
  EXPECT_EQ(serverlink::HttpStatusCode(""), -1);
}

TEST_F(Proxy, TinyproxyTunnelsWithoutAuthorisation) {
  std::atomic<int> requests{0};
  auto server = EchoServer(&requests);
  PointAt(server->endpoint());
  uint16_t port = 0;
  ASSERT_TRUE(StartTinyproxy(&port));
  UseProxy("1", port);
  std::vector<uint8_t> answer;
  EXPECT_EQ(Exchange(&answer), 105);
  EXPECT_TRUE(EchoedRequest(answer));
  EXPECT_EQ(requests.load(), 1);
  std::string logged = LogText();
  EXPECT_NE(logged.find("Тип прокси HTTP"), std::string::npos);
  EXPECT_NE(logged.find("CONNECT " + server->endpoint() + " HTTP/1.0"), std::string::npos);
}

TEST_F(Proxy, TinyproxyWithBasicAuthorisation) {
  std::atomic<int> requests{0};
  auto server = EchoServer(&requests);
  PointAt(server->endpoint());
  uint16_t port = 0;
  ASSERT_TRUE(StartTinyproxy(&port, "alice", "s3cret"));
  std::vector<uint8_t> answer;

  UseProxy("1", port, L"alice", L"s3cret");
  EXPECT_EQ(Exchange(&answer), 105);
  EXPECT_TRUE(EchoedRequest(answer));

  // A wrong password and no user at all: 407, the call ends with -1 and
  // nothing reaches the server.
  UseProxy("1", port, L"alice", L"wrong");
  EXPECT_EQ(Exchange(&answer), -1);
  UseProxy("1", port);
  EXPECT_EQ(Exchange(&answer), -1);
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(requests.load(), 1);
  std::string logged = LogText();
  EXPECT_NE(logged.find("407"), std::string::npos);
  EXPECT_NE(logged.find("Нет связи с прокси-сервером"), std::string::npos);
}

TEST_F(Proxy, MicrosocksTunnelsSocks5) {
  std::atomic<int> requests{0};
  auto server = EchoServer(&requests);
  PointAt(server->endpoint());
  uint16_t port = 0;
  ASSERT_TRUE(StartMicrosocks(&port));
  UseProxy("5", port);
  std::vector<uint8_t> answer;
  for (int round = 0; round < 3; ++round) {
    answer.clear();
    EXPECT_EQ(Exchange(&answer), 105) << round;
    EXPECT_TRUE(EchoedRequest(answer)) << round;
  }
  EXPECT_EQ(requests.load(), 3);
  EXPECT_NE(LogText().find("Тип прокси Sock 5"), std::string::npos);
}

// A SOCKS5 proxy that answers the method selection and the CONNECT with the
// bytes given, and records what it was sent.
std::unique_ptr<LoopbackServer> ScriptedSocks(std::vector<uint8_t> methodReply,
                                              std::vector<uint8_t> connectReply,
                                              std::vector<uint8_t>* connectRequest) {
  return std::make_unique<LoopbackServer>([=](platform::Socket& socket) {
    std::vector<uint8_t> greeting;
    if (!ReceiveExact(socket, 3, &greeting)) return;
    platform::NetSendAll(socket, methodReply.data(), methodReply.size(), 5000);
    if (!ReceiveExact(socket, 10, connectRequest, 1000)) return;
    platform::NetSendAll(socket, connectReply.data(), connectReply.size(), 5000);
    ReceiveUntilClosed(socket, 1000);
  });
}

TEST_F(Proxy, Socks5RepliesAreCheckedByteForByte) {
  PointAt("127.0.0.1:4660");  // 0x1234
  const std::vector<uint8_t> goodConnect = {5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34};
  struct Case {
    std::vector<uint8_t> method;   // reply to the method selection
    std::vector<uint8_t> connect;  // reply to the CONNECT
    const char* what;
  };
  const Case cases[] = {
      {{5, 0, 0}, goodConnect, "3-byte method reply"},
      {{5}, goodConnect, "1-byte method reply"},
      {{5, 0xFF}, goodConnect, "no acceptable method"},
      {{4, 0}, goodConnect, "version 4"},
      {{5, 0}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}, "connection refused by the proxy"},
      {{5, 0}, {5, 0, 0, 1, 0, 0, 0, 0, 0}, "9-byte connect reply"},
      {{5, 0}, {5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "11-byte connect reply"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> connectRequest;
    auto proxy = ScriptedSocks(c.method, c.connect, &connectRequest);
    UseProxy("5", proxy->port());
    std::vector<uint8_t> answer;
    EXPECT_EQ(Exchange(&answer), -1) << c.what;
  }
  EXPECT_NE(LogText().find("Нет связи с прокси-сервером. Получено байт 3 = 3"), std::string::npos);

  // The CONNECT names the server's IPv4 address and port in network order;
  // a good reply opens the tunnel (and the scripted proxy then closes).
  std::vector<uint8_t> connectRequest;
  {
    auto proxy = ScriptedSocks({5, 0}, goodConnect, &connectRequest);
    UseProxy("5", proxy->port());
    std::vector<uint8_t> answer;
    EXPECT_EQ(Exchange(&answer), 0);
  }
  const std::vector<uint8_t> expectedConnect = {5, 1, 0, 1, 127, 0, 0, 1, 0x12, 0x34};
  EXPECT_EQ(connectRequest, expectedConnect);
}

// An HTTP proxy that records the request head and answers `reply` in the
// pieces given, then acts as the server: reads the request and answers it.
std::unique_ptr<LoopbackServer> ScriptedHttp(std::vector<std::string> replyPieces, std::string* head) {
  return std::make_unique<LoopbackServer>([=](platform::Socket& socket) {
    std::string seen;
    uint8_t byte = 0;
    while (seen.find("\r\n\r\n") == std::string::npos && platform::NetRecv(socket, &byte, 1, 2000) == 1) {
      seen.push_back(static_cast<char>(byte));
    }
    *head = seen;
    for (const std::string& piece : replyPieces) {
      platform::NetSendAll(socket, piece.data(), piece.size(), 5000);
      platform::SleepMs(30);
    }
    ReceivedRequest request;
    if (!ReceiveRequest(socket, &request)) return;
    std::vector<uint8_t> answer = MakeRecordAnswer(request.time, request.plain);
    platform::NetSendAll(socket, answer.data(), answer.size(), 5000);
  });
}

TEST_F(Proxy, HttpTunnelOpensOnlyOnStatus200) {
  PointAt("ais.test:1080");
  std::string head;
  struct Case {
    std::vector<std::string> pieces;
    int expected;
    const char* what;
  };
  const Case cases[] = {
      {{"HTTP/1.0 200 Connection established\r\n\r\n"}, 105, "200"},
      {{"HTTP/1.1 200 OK\r\n", "Proxy-agent: test\r\n\r\n"}, 105, "200 in two pieces"},
      {{"HTTP/1.0 403 Forbidden: 200 ports only\r\n\r\n"}, -1, "403 mentioning 200"},
      {{"HTTP/1.0 502 Bad Gateway\r\nX-Upstream: 200\r\n\r\n"}, -1, "200 in a header"},
      {{"200 HTTP/1.0 OK\r\n\r\n"}, -1, "no status line"},
      {{std::string(2000, 'H')}, -1, "reply longer than its buffer"},
  };
  for (const Case& c : cases) {
    auto proxy = ScriptedHttp(c.pieces, &head);
    UseProxy("1", proxy->port(), L"CORP\\bob", L"p@ss");
    std::vector<uint8_t> answer;
    EXPECT_EQ(Exchange(&answer), c.expected) << c.what;
    if (c.expected > 0) {
      EXPECT_TRUE(EchoedRequest(answer)) << c.what;
    }
  }
  // The user name went in as typed, with one backslash.
  EXPECT_EQ(head,
            "CONNECT ais.test:1080 HTTP/1.0\r\n"
            "Proxy-Authorization: Basic Q09SUFxib2I6cEBzcw==\r\n\r\n");
  // The log shows the request, but not the credentials.
  EXPECT_NE(LogText().find("CONNECT ais.test:1080 HTTP/1.0"), std::string::npos);
  EXPECT_EQ(LogText().find("Q09SUFxib2I6cEBzcw=="), std::string::npos);
}

TEST_F(Proxy, OtherProxyTypesUseTheConnectionDirectly) {
  std::atomic<int> requests{0};
  auto server = EchoServer(&requests);
  PointAt("127.0.0.1:1");  // never used: the proxy address is the server's
  UseProxy("0", server->port());
  std::vector<uint8_t> answer;
  EXPECT_EQ(Exchange(&answer), 105);
  EXPECT_TRUE(EchoedRequest(answer));
  storage::SetSettingInt("IDC_PROXY_USE", 0);
  PointAt(server->endpoint());
  EXPECT_EQ(Exchange(&answer), 105);
  EXPECT_EQ(requests.load(), 2);
}

TEST_F(Proxy, UnreachableProxyFails) {
  UseProxy("1", FreePort());
  std::vector<uint8_t> answer;
  EXPECT_EQ(Exchange(&answer), -1);
  EXPECT_NE(LogText().find("Connection Error"), std::string::npos);
}

}  // namespace
}  // namespace link_test
