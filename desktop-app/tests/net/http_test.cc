// The HTTP facility against a real local server: no part of libcurl is replaced.
#include "vantrel_desktop/net/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vantrel_desktop/build_config.h"
#include "vantrel_testkit/scoped_env.h"
#include "vantrel_testkit/free_port.h"
#include "vantrel_testkit/test_server.h"

namespace vantrel::desktop {
namespace {

using testkit::RawServer;
using testkit::Reply;
using testkit::TestCertificates;
using testkit::TestServer;
using Stage = HttpFailure::Stage;
using namespace std::chrono_literals;

// The certificates are made on the first call and then shared by the whole process, so the CA that
// client() trusts is the one behind servers started with &certs(). A second call to make() here
// would break that pairing.
const TestCertificates& certs() {
  static const TestCertificates c = TestCertificates::make();
  return c;
}

// Tests that must run without the test root build HttpClient directly instead of calling this
// helper, because the CA given here makes the local TLS servers acceptable.
HttpClient client(std::chrono::seconds stall = kStallLimit) {
  return HttpClient(HttpSettings{.extra_root_pem = certs().ca_pem, .stall_limit = stall});
}

// What libcurl said about trust while setting up one TLS handshake: the CA file and directory it
// loads ("CAfile: ..." / "CApath: ..."; nothing when it loads neither).
struct TrustReport {
  // Guards the two fields below: both are also empty when no TLS was attempted, so a caller must
  // see this flag true before it reads anything into their absence.
  bool handshake_started = false;
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_path;
};

// Runs one probe with the info log gathered into a string, then picks the trust lines out of it.
// The probe's result is dropped on purpose: without the test root the handshake is expected to
// fail, and the lines logged on the way are what counts.
TrustReport trust_report(std::optional<std::string> extra_root, const std::string& url) {
  std::string log;
  const HttpClient http(HttpSettings{.extra_root_pem = std::move(extra_root),
                                     .info_log = [&log](std::string_view line) { log += line; }});
  (void)http.probe({.url = url});
  TrustReport report;
  // A view into log, so log must not change from here on. The probe has already finished, which
  // ends the appending.
  std::string_view rest = log;
  // Strips blanks and carriage returns at both ends, because the prefix tests below need the label
  // at the very start: " CAfile: x\r" becomes "CAfile: x".
  const auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  };
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, eol));
    // A last line without a newline must empty the view explicitly. npos + 1 wraps to 0, so the
    // substr would return the same text again and the loop would never end.
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    // 7 is the length of "CAfile:" and of "CApath:". The second trim drops the blank after the
    // colon. If a label occurs more than once, the last value wins.
    if (line.starts_with("CAfile:")) report.ca_file = std::string(trim(line.substr(7)));
    if (line.starts_with("CApath:")) report.ca_path = std::string(trim(line.substr(7)));
    if (line.find("TLS handshake, Client hello") != std::string_view::npos) report.handshake_started = true;
  }
  return report;
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() { return testkit::free_port(); }

// libcurl's informational lines for a handle with nothing but the URL set.
std::string default_handle_trust_log(const std::string& url) {
  // Collects the text through a raw handle, bypassing HttpClient, to show what libcurl reports
  // when nobody has changed its trust settings. The outcome of the transfer is not looked at.
  std::string log;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // libcurl calls the debug function only while verbose is on, so without this the log would stay
  // empty.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &log);
  // curl_easy_setopt is variadic, so the plus sign is needed to turn the lambda into a plain
  // function pointer. That also rules out captures, which is why the string arrives through
  // CURLOPT_DEBUGDATA.
  curl_easy_setopt(
      h, CURLOPT_DEBUGFUNCTION, +[](CURL*, curl_infotype type, char* data, std::size_t n, void* user) {
        // Headers and body data come through the same callback and are left out here. The data is
        // not null-terminated, so the length has to be passed along.
        if (type == CURLINFO_TEXT) static_cast<std::string*>(user)->append(data, n);
        return 0;
      });
  curl_easy_perform(h);
  curl_easy_cleanup(h);
  return log;
}

// Uses the steady clock, so a change of the wall clock during a test cannot upset the time bounds.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Compares the complete request heads as strings, so an added, missing or reordered header fails
// the test, including ones libcurl would add by itself such as Accept.
TEST(Http, SendsOnlyItsOwnFewHeadersExactly) {
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  const HttpClient http;
  // "Bearer " with nothing after it must still go out with its trailing blank. The next request
  // uses the same client without a value and so shows that the header does not carry over.
  ASSERT_EQ(http.get_text({.url = raw.url() + "/v1/repos", .authorization = "Bearer "}).value(), "ok");
  ASSERT_EQ(http.get_text({.url = raw.url() + "/healthz"}).value(), "ok");

  const auto heads = raw.heads();
  ASSERT_EQ(heads.size(), 2u);
  const std::string ua = std::string("User-Agent: Vantrel-Desktop/") + build::kVersion + "\r\n";
  EXPECT_EQ(heads[0], "GET /v1/repos HTTP/1.1\r\nHost: " + raw.url().substr(7) + "\r\n" + ua +
                          "Accept-Encoding: gzip\r\nauthorization: Bearer \r\n\r\n");
  EXPECT_EQ(heads[1],
            "GET /healthz HTTP/1.1\r\nHost: " + raw.url().substr(7) + "\r\n" + ua + "Accept-Encoding: gzip\r\n\r\n");
}

// Covers CR LF, a lone LF and a lone CR, since each could end the header line early. The empty
// list of heads at the end shows that the refusal comes before anything is sent.
TEST(Http, AuthorizationThatWouldBreakTheHeaderIsNotSent) {
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  const HttpClient http;
  for (const char* value : {"Bearer a\r\nX-Evil: 1", "Bearer a\nb", "Bearer a\rb"}) {
    auto r = http.get_text({.url = raw.url() + "/v1/repos", .authorization = value});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().stage, Stage::Request);
    // The message must not echo the rejected value, which could be a credential.
    EXPECT_EQ(r.error().text.find("X-Evil"), std::string::npos);
  }
  EXPECT_TRUE(raw.heads().empty());
}

// By default libcurl resolves dot segments before sending. The routes are registered in their
// unresolved form, so a rewritten path would miss them and get no matching answer.
TEST(Http, PathIsSentExactlyAsGiven) {
  TestServer server;
  server.on("/v1/repos/../objects", Reply::text("dots"));
  server.on("/a/./b//c", Reply::text("more"));
  server.on("/v1/repos/a%2Fb%20c/objects", Reply::text("encoded"));
  const HttpClient http;
  EXPECT_EQ(http.get_text({.url = server.url() + "/v1/repos/../objects"}).value(), "dots");
  EXPECT_EQ(http.get_text({.url = server.url() + "/a/./b//c"}).value(), "more");
  // The slash inside the segment must stay data: "a/b c" becomes "a%2Fb%20c" and therefore remains
  // one segment between "repos" and "objects".
  EXPECT_EQ(http.get_text({.url = server.url() + "/v1/repos/" + encode_path_segment("a/b c") + "/objects"}).value(),
            "encoded");
}

// Encoding works byte by byte: the two UTF-8 bytes C3 A9 of one letter give "%C3%A9". Letters,
// digits and "-", "_", ".", "~" pass unchanged, so ".." does too, and the percent sign itself is
// encoded, so encoding twice changes the result.
TEST(Http, PathSegmentEncoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain-Repo_1.x~", "plain-Repo_1.x~"},
      {"..", ".."},
      {"a/b", "a%2Fb"},
      {"a b", "a%20b"},
      {"50%", "50%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"?#&=+", "%3F%23%26%3D%2B"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(encode_path_segment(in), want) << in;
}

TEST(Http, StatusFromFourHundredIsARequestFailureNamingUrlAndCode) {
  TestServer server;
  for (int code : {400, 401, 404, 500, 503}) {
    const std::string path = "/s" + std::to_string(code);
    server.on(path, Reply::text("no", code));
    const std::string url = server.url() + path;
    for (bool probe : {false, true}) {
      // The error is held by value because the client and its result are temporaries that are gone
      // at the end of this statement.
      const auto err = probe ? client().probe({.url = url}).error() : client().get_text({.url = url}).error();
      EXPECT_EQ(err.stage, Stage::Request);
      EXPECT_EQ(err.text, url + ": status code " + std::to_string(code));
    }
  }
  // The other side of the boundary: 399 is still a success and delivers its body, while 204 and
  // 304 succeed with an empty one.
  server.on("/204", Reply::text("", 204));
  server.on("/304", Reply::text("", 304));
  server.on("/399", Reply::text("below", 399));
  EXPECT_EQ(client().get_text({.url = server.url() + "/204"}).value(), "");
  EXPECT_EQ(client().get_text({.url = server.url() + "/304"}).value(), "");
  EXPECT_EQ(client().get_text({.url = server.url() + "/399"}).value(), "below");
}

TEST(Http, TransportFailuresAreReadableRequestFailures) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/healthz";
  auto r = client().get_text({.url = refused});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, Stage::Request);
  // The first letter is left out so that both "Connect" and "connect" match.
  EXPECT_NE(r.error().text.find("onnect"), std::string::npos) << r.error().text;

  // None of these is an absolute http or https URL: an empty string, a bare path, two other
  // schemes, and a host and port without a scheme. Each has to come back as an error with a
  // readable text.
  for (const char* url : {"", "/v1/repos", "ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1:1/x"}) {
    auto bad = client().get_text({.url = url});
    ASSERT_FALSE(bad.has_value()) << url;
    EXPECT_EQ(bad.error().stage, Stage::Request);
    EXPECT_FALSE(bad.error().text.empty());
  }
}

TEST(Http, TextBodyIsDecodedAndCheckedAfterGzip) {
  TestServer server;
  const std::string exact(kTextBodyLimit, 'a');
  // One byte over the limit. Repeated letters compress to far less than the limit, so "/gz-over"
  // is refused only if the decoded bytes are counted rather than those on the wire.
  const std::string over(kTextBodyLimit + 1, 'a');
  Reply gz = Reply::text("héllo");
  gz.gzip = true;
  server.on("/gz", gz);
  Reply gz_exact = Reply::text(exact);
  gz_exact.gzip = true;
  server.on("/gz-exact", gz_exact);
  Reply gz_over = Reply::text(over);
  gz_over.gzip = true;
  server.on("/gz-over", gz_over);
  server.on("/exact", Reply::text(exact));
  server.on("/over", Reply::text(over));
  // Begins with the two gzip magic bytes but has no valid stream behind them. The header is set by
  // hand because the gzip flag would have the server produce a body that decodes.
  Reply corrupt = Reply::text("\x1f\x8b not really gzip");
  corrupt.headers.emplace_back("Content-Encoding", "gzip");
  server.on("/corrupt", corrupt);

  EXPECT_EQ(client().get_text({.url = server.url() + "/gz"}).value(), "héllo");
  EXPECT_EQ(client().get_text({.url = server.url() + "/gz-exact"}).value().size(), kTextBodyLimit);
  EXPECT_EQ(client().get_text({.url = server.url() + "/exact"}).value().size(), kTextBodyLimit);
  for (const char* path : {"/gz-over", "/over", "/corrupt"}) {
    auto r = client().get_text({.url = server.url() + path});
    ASSERT_FALSE(r.has_value()) << path;
    // The request itself was answered, so a body that is too long or cannot be decoded counts as a
    // Read failure and not as a Request failure.
    EXPECT_EQ(r.error().stage, Stage::Read) << path;
  }
}

// The server goes quiet 2048 bytes past the limit. A client that checked the size only at the end
// would wait for the rest until the stall limit struck, well beyond the 20 s allowed here.
TEST(Http, OverlongBodyEndsTheTransferAsSoonAsTheLimitIsPassed) {
  TestServer server;
  Reply endless = Reply::text(std::string(kTextBodyLimit + 4096, 'x'));
  endless.stall_after = kTextBodyLimit + 2048;  // then nothing more until the server stops
  server.on("/big", endless);
  const auto start = std::chrono::steady_clock::now();
  auto r = client().get_text({.url = server.url() + "/big"});  // default 60 s stall limit
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, Stage::Read);
  EXPECT_LT(seconds_since(start), 20.0);
}

TEST(Http, InvalidUtf8InTextIsReplacedButBytesStayRaw) {
  TestServer server;
  // The literal is split because a "b" directly after \xff would be read as another hex digit. The
  // four bytes end in C3, the start of a two-byte sequence that is never completed.
  server.on("/bin", Reply::text(std::string("a\xff"
                                            "b\xc3",
                                            4)));
  // Each invalid byte becomes U+FFFD, which takes three bytes, so the four bytes received turn
  // into eight.
  EXPECT_EQ(client().get_text({.url = server.url() + "/bin"}).value(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  const auto bytes = client().get_bytes({.url = server.url() + "/bin"}).value();
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 0xff, 'b', 0xc3}));
}

TEST(Http, RawBodyLimitIsInclusive) {
  TestServer server;
  // The body consists of NUL bytes, so the size check also shows that nothing treats it as a C
  // string.
  server.on("/blob", Reply::text(std::string(100, '\0')));
  EXPECT_EQ(client().get_bytes({.url = server.url() + "/blob"}, 100).value().size(), 100u);
  auto over = client().get_bytes({.url = server.url() + "/blob"}, 99);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().stage, Stage::Read);
}

// The head promises 100 bytes, but the connection closes after 3. The partial text must not be
// returned as a success.
TEST(Http, BodyCutShortIsAReadFailure) {
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabc");
  auto r = client().get_text({.url = raw.url() + "/x"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, Stage::Read);
}

TEST(Http, StallLimitEndsSilentTransfersButNotSlowOnes) {
  TestServer server;
  Reply stalled = Reply::text(std::string(1000, 's'));
  stalled.stall_after = 10;
  server.on("/stalled", stalled);
  Reply silent;
  silent.never_answer = true;
  server.on("/silent", silent);
  Reply slow = Reply::text(std::string(100, 'w'));
  slow.chunk_size = 10;
  slow.chunk_delay = 300ms;  // about 3 s in all, never 1 s without a byte
  server.on("/slow", slow);

  // With a limit of one second, "/slow" runs longer in total than the limit but never pauses that
  // long, whereas the other two routes fall silent.
  const HttpClient http = client(1s);
  auto start = std::chrono::steady_clock::now();
  auto r = http.get_text({.url = server.url() + "/stalled"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, Stage::Request) << "a time bound fails the request, also after the headers";
  // libcurl judges the speed over a window of a few seconds, so the early bytes delay the end.
  EXPECT_LT(seconds_since(start), 15.0);

  start = std::chrono::steady_clock::now();
  r = http.get_text({.url = server.url() + "/silent"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, Stage::Request);
  EXPECT_LT(seconds_since(start), 10.0);

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(http.get_text({.url = server.url() + "/slow"}).value(), std::string(100, 'w'));
  // Confirms that the transfer really outlasted the limit; a body delivered at once would prove
  // nothing about slow ones.
  EXPECT_GT(seconds_since(start), 2.0);
}

TEST(Http, ProbeHonoursItsOverallLimitAndDoesNotReadTheBody) {
  TestServer server;
  Reply late = Reply::text("ok");
  late.header_delay = 3s;
  server.on("/late", late);
  Reply held = Reply::text(std::string(1000, 'h'));
  held.stall_after = 0;  // headers, then a body that never comes
  server.on("/held", held);

  auto start = std::chrono::steady_clock::now();
  // The headers come only after 3 s, so an answer in under 2 s means that the total timeout of 300
  // ms ended the wait.
  auto r = client().probe({.url = server.url() + "/late", .total_timeout = 300ms});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, Stage::Request);
  EXPECT_LT(seconds_since(start), 2.0);

  start = std::chrono::steady_clock::now();
  // Success has to come from the headers alone. The bound of 1.5 s lies below the total timeout of
  // 2 s, so waiting for the body until the timeout would fail here.
  EXPECT_TRUE(client().probe({.url = server.url() + "/held", .total_timeout = 2000ms}).has_value());
  EXPECT_LT(seconds_since(start), 1.5);
}

// The header must be dropped on every hop, even one back to the same server. The rows cover the
// same host, another host and port, a changed name over TLS, and each redirect status.
TEST(Http, RedirectsAreFollowedWithoutTheAuthorization) {
  TestServer a;
  TestServer b;
  TestServer tls(&certs());
  b.on("/final", Reply::text("arrived"));
  a.on("/final", Reply::text("arrived"));
  a.on("/same", Reply::redirect("/final"));
  a.on("/other", Reply::redirect(b.url("localhost") + "/final", 307));
  tls.on("/final", Reply::text("arrived"));
  tls.on("/down", Reply::redirect(tls.url("localhost") + "/final", 301));
  // The Location is relative: "final" resolved against "/code301" gives "/final".
  for (int code : {301, 302, 303, 307, 308}) a.on("/code" + std::to_string(code), Reply::redirect("final", code));

  const HttpClient http = client();
  for (const std::string& from :
       {a.url() + "/same", a.url() + "/other", tls.url() + "/down", a.url() + "/code301", a.url() + "/code302",
        a.url() + "/code303", a.url() + "/code307", a.url() + "/code308"}) {
    // Clearing both logs per row keeps requests of earlier rows out of the check.
    a.clear_requests();
    b.clear_requests();
    EXPECT_EQ(http.get_text({.url = from, .authorization = "Bearer secret"}).value(), "arrived") << from;
    for (const auto* s : {&a, &b}) {
      for (const auto& req : s->requests()) {
        if (req.target == "/final") {
          EXPECT_EQ(req.header_count("authorization"), 0u) << from;
        }
      }
    }
  }
  // The first request did carry it.
  a.clear_requests();
  // Without this control the zero counts above would also hold if the header were never sent at
  // all.
  ASSERT_TRUE(http.get_text({.url = a.url() + "/same", .authorization = "Bearer secret"}).has_value());
  const auto log = a.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("authorization"), std::optional<std::string>("Bearer secret"));
  EXPECT_EQ(log[1].header_count("authorization"), 0u);
}

TEST(Http, AtMostFiveRedirectsInARowAndOnlyToHttp) {
  TestServer server;
  // Builds a chain in which /r0 to /r6 each lead to the next and /r7 answers. The entry point
  // decides the number of hops, which puts "/five" on the limit and "/six" one past it.
  for (int i = 0; i < 7; ++i) server.on("/r" + std::to_string(i), Reply::redirect("/r" + std::to_string(i + 1)));
  server.on("/r7", Reply::text("end"));
  server.on("/five", Reply::redirect("/r3"));  // five hops: r3 r4 r5 r6 r7
  server.on("/six", Reply::redirect("/r2"));   // six hops
  server.on("/ftp", Reply::redirect("ftp://127.0.0.1/x"));
  server.on("/file", Reply::redirect("file:///etc/passwd"));
  server.on("/nowhere", Reply::text("stay", 302));  // no Location: the answer itself

  EXPECT_EQ(client().get_text({.url = server.url() + "/five"}).value(), "end");
  // The "/five" request has already reached /r7, so its hit must be cleared before the count below
  // can mean anything.
  server.clear_requests();
  auto six = client().get_text({.url = server.url() + "/six"});
  ASSERT_FALSE(six.has_value());
  EXPECT_EQ(six.error().stage, Stage::Request);
  EXPECT_NE(six.error().text.find("redirect"), std::string::npos);
  EXPECT_EQ(server.hits("/r7"), 0u);  // the sixth redirect was not followed
  for (const char* path : {"/ftp", "/file"}) {
    auto r = client().get_text({.url = server.url() + path});
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().stage, Stage::Request);
  }
  EXPECT_EQ(client().get_text({.url = server.url() + "/nowhere"}).value(), "stay");
}

TEST(Http, TlsTrustsOnlyTheBuiltInRootsUnlessATestRootIsGiven) {
  TestServer server(&certs());
  server.on("/v1/repos", Reply::text("[]"));
  const std::string url = server.url() + "/v1/repos";
  EXPECT_EQ(client().get_text({.url = url}).value(), "[]");
  // The same URL without the test root: the failure comes from trust alone, as the line before has
  // just fetched it.
  auto untrusted = HttpClient().get_text({.url = url});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().stage, Stage::Request);

  // Neither the system's CA file nor its CA directory is loaded, with or without a test root.
  for (const auto& extra : {std::optional<std::string>(), std::optional<std::string>(certs().ca_pem)}) {
    const TrustReport t = trust_report(extra, url);
    EXPECT_TRUE(t.handshake_started);
    EXPECT_EQ(t.ca_file, std::nullopt);
    EXPECT_EQ(t.ca_path, std::nullopt);
  }
  // Control: a handle left at libcurl's defaults does name the system locations.
  EXPECT_NE(default_handle_trust_log(url).find("CApath: /"), std::string::npos);

  // OpenSSL's own default locations must not count either.
  const auto dir = std::filesystem::temp_directory_path() / ("vantrel-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the client could read it.
  std::ofstream(dir / "ca.pem") << certs().ca_pem;
  ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
  ::setenv("SSL_CERT_DIR", dir.c_str(), 1);
  // The request must run while both variables are set. Its result is checked only after they are
  // unset and the directory is removed, because a failing ASSERT returns at once and would leave
  // them behind for later tests.
  auto refused = HttpClient().get_text({.url = url});
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, Stage::Request);

  // A certificate for another name is refused even under the test root.
  const TestCertificates other = TestCertificates::make("DNS:elsewhere.invalid");
  TestServer wrong_name(&other);
  wrong_name.on("/x", Reply::text("x"));
  auto mismatch = HttpClient(HttpSettings{.extra_root_pem = other.ca_pem}).get_text({.url = wrong_name.url() + "/x"});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().stage, Stage::Request);
}

// ---- Neighbours on this machine and on the way ---------------------------------------------

// A proxy named by the usual variables must not see requests for this machine: measured, it
// could answer the agent's key request with a key of its choosing. Other hosts still go through it.
TEST(HttpNeighbours, LoopbackHostsNeverGoThroughAProxy) {
  testkit::ScopedEnv env{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                         "ALL_PROXY",  "all_proxy",  "no_proxy",    "NO_PROXY"};
  // The 25 counts the 23 characters of the JSON text plus the closing CR LF.
  RawServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 25\r\nConnection: close\r\n\r\n{\"device_key\":\"forged\"}\r\n");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) env.set(name, proxy.url());
  // An exemption inherited from the environment would keep loopback requests off the proxy by
  // itself and hide what is being tested.
  env.unset("no_proxy");
  env.unset("NO_PROXY");
  TestServer agent;
  agent.on("/agent/keys/r1", Reply::text(R"({"device_key":"real"})"));
  agent.on("/healthz", Reply::text("ok"));

  // The upper-case spelling is there because host names compare without regard to case.
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost"), std::string("LOCALHOST")}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(client().get_text({.url = agent.url(host) + "/agent/keys/r1"}).value(), R"({"device_key":"real"})");
    EXPECT_TRUE(client().probe({.url = agent.url(host) + "/healthz"}).has_value());
  }
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(proxy.heads().empty()) << proxy.heads().front();

  // A remote gateway keeps using the proxy the environment names.
  auto via_proxy = client().get_text({.url = "http://gateway.test.invalid/v1/repos"});
  ASSERT_TRUE(via_proxy.has_value()) << via_proxy.error().text;
  ASSERT_EQ(proxy.heads().size(), 1u);
  // An absolute URL in the request line is the form used towards a proxy. Names under .invalid do
  // not resolve, so the answer can only have come through it.
  EXPECT_TRUE(proxy.heads()[0].starts_with("GET http://gateway.test.invalid/v1/repos HTTP/1.1\r\n"))
      << proxy.heads()[0];
}

using testkit::ForeignListener;

TEST(HttpNeighbours, AnotherUsersLoopbackListenerGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to change user in the child";
  ForeignListener foreign;
  if (foreign.port() == 0) GTEST_SKIP() << "could not start a listener as uid 65534 (setuid not permitted)";
  // The error must name the numeric address even when the URL said localhost, so both rounds look
  // for the same text.
  const std::string address = "127.0.0.1:" + std::to_string(foreign.port());

  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
    SCOPED_TRACE(host);
    const std::string url = foreign.url(host) + "/agent/keys/r1";
    const auto keys = client().get_text({.url = url});
    ASSERT_FALSE(keys.has_value()) << "took a device key from another user's listener";
    EXPECT_EQ(keys.error().cause, HttpFailure::Cause::ForeignListener);
    EXPECT_EQ(keys.error().stage, Stage::Request);
    EXPECT_NE(keys.error().text.find(address), std::string::npos) << keys.error().text;
    const auto probed = client().probe({.url = foreign.url(host) + "/healthz", .total_timeout = 2000ms});
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error().cause, HttpFailure::Cause::ForeignListener);
    const auto session = client().get_text({.url = foreign.url(host) + "/agent/session", .authorization = "Bearer t"});
    ASSERT_FALSE(session.has_value());
  }
  // Counts bytes across all requests of both rounds, so it would also notice a request that was
  // sent and only afterwards reported as failed.
  EXPECT_EQ(foreign.bytes_received(), 0u) << "a request reached the other user's listener";

  // Control: this user's own listener on the same kind of address is used as before.
  RawServer own("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  EXPECT_EQ(client().get_text({.url = own.url() + "/agent/keys/r1"}).value(), "ok");
}

// Every request ends at its deadline, however the bytes trickle in, and that is a failed request.
TEST(HttpNeighbours, ADripFedBodyEndsAtTheDeadlineAsARequestFailure) {
  TestServer server;
  Reply drip = Reply::text(std::string(40, 'd'));
  drip.chunk_size = 2;
  drip.chunk_delay = 1000ms;  // 2 bytes a second: never a stall, 20 s in all
  server.on("/drip", drip);
  // Two chunks of 50 bytes with a 300 ms delay finish well inside the 2 s deadline, so the limit
  // is shown not to hit ordinary slow answers.
  Reply honest = Reply::text(std::string(100, 'h'));
  honest.chunk_size = 50;
  honest.chunk_delay = 300ms;
  server.on("/honest", honest);
  // Deadline: 1 s + 10 MiB / (10 MiB per second) = 2 s.
  const HttpClient http(HttpSettings{
      .extra_root_pem = certs().ca_pem, .stall_limit = 5s, .slowest_rate = kTextBodyLimit, .deadline_base = 1000ms});
  const auto start = std::chrono::steady_clock::now();
  auto r = http.get_text({.url = server.url() + "/drip"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, Stage::Request);
  EXPECT_LT(seconds_since(start), 6.0);
  // The two bounds bracket the deadline of about 2 s: an immediate failure would fall below 1.5 s
  // and the full drip of 20 s would exceed 6 s. The stall limit of 5 s cannot be the cause, as a
  // byte arrives every second.
  EXPECT_GT(seconds_since(start), 1.5);
  EXPECT_EQ(http.get_text({.url = server.url() + "/honest"}).value(), std::string(100, 'h'));
  // The product's own figure: an honest 10 MiB text at the slowest assumed rate fits.
  EXPECT_GE(kStallLimit.count(), 1);
  static_assert(kTextBodyLimit / kSlowestHonestRate == 160, "10 MiB at 64 KiB/s is 160 s");
}

// client() trusts the TLS server's certificate, so the handshake succeeds and the failure must
// come from the redirect. The zero hits show that the target is refused before it is contacted.
TEST(HttpNeighbours, RedirectsDownToPlainHttpAreRefused) {
  TestServer agent;
  agent.on("/agent/keys/r1", Reply::text(R"({"device_key":"k"})"));
  TestServer tls(&certs());
  tls.on("/down", Reply::redirect(agent.url() + "/agent/keys/r1", 302));
  auto r = client().get_text({.url = tls.url() + "/down"});
  ASSERT_FALSE(r.has_value()) << "https was redirected to plain http";
  EXPECT_EQ(r.error().stage, Stage::Request);
  EXPECT_EQ(agent.hits("/agent/keys/r1"), 0u);
  // Which zones a redirect may lead into: http_zones_test.cc, on addresses of every zone.
}

}  // namespace
}  // namespace vantrel::desktop
