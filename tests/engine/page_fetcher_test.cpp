#include "engine/page_fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/ui_message_queue.h"
#include "engine/work_queue.h"
#include "platform/http_client.h"
#include "support/crawl_run.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::FileFault;

// One attempt's response. AtRead breaks the connection and AbortAfter raises the abort flag
// once `failAfter` body bytes are served; Newlines serves line feeds without end.
struct Reply {
  enum Failure { None, AtRead, AbortAfter, Newlines };
  std::uint32_t status = 200;
  std::optional<std::uint64_t> length = {};
  std::string body = {};
  Failure failure = None;
  std::size_t failAfter = 0;
};

Reply file(std::string body, Reply::Failure failure = Reply::None, std::size_t failAfter = 0) {
  return {.length = body.size(), .body = body, .failure = failure, .failAfter = failAfter};
}

// Serves one scripted Reply per attempt, in blocks of 64 KiB; an exhausted script refuses
// every connection.
struct ScriptedHttp final : HttpClient {
  TransferId start(const HttpRequest& request, HttpReceiver& receiver) override {
    headers.push_back(request.headerText);
    running.emplace_back(++lastId, &receiver);
    return lastId;
  }
  std::vector<EndedTransfer> pump(std::chrono::milliseconds) override {
    std::vector<EndedTransfer> ended;
    for (const auto& [id, receiver] : std::exchange(running, {})) {
      ended.push_back({id, replies.empty() ? Status::network("refused") : serve(*receiver)});
    }
    return ended;
  }
  void cancel(TransferId id) override {
    std::erase_if(running, [&](auto& t) { return t.first == id; });
  }

  Status serve(HttpReceiver& receiver) {
    const Reply reply = replies.front();
    replies.pop_front();
    if (!receiver.onResponse(reply.status, reply.length)) return Status::ok();
    const bool fails = reply.failure == Reply::AtRead || reply.failure == Reply::AbortAfter;
    const std::string body = reply.failure == Reply::Newlines ? std::string(1 << 27, '\n')
                             : fails ? reply.body.substr(0, reply.failAfter)
                                     : reply.body;
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      if (!receiver.onBody(std::string_view(body).substr(at, 65536))) return Status::ok();
    }
    abort = reply.failure == Reply::AbortAfter;
    return !fails ? Status::ok() : abort ? Status::aborted() : Status::network("reset");
  }

  std::deque<Reply> replies;
  std::vector<std::pair<TransferId, HttpReceiver*>> running;
  TransferId lastId = 0;
  std::atomic<bool> abort{false};
  std::vector<ByteString> headers;  // the header text of every attempt
};

constexpr std::int32_t kFollow = CrawlFlags::FollowLinks, kSave = CrawlFlags::SaveIfAtLeast,
                       kBoth = kFollow | kSave;

// A fetcher over the scripted client and the real file system, in a temporary folder.
struct FetchProbe {
  // Everything one fetch posted, as "<status messages> / <work messages>", then each pause
  // between attempts: S searching, E examining, L<n> downloading and D<n> downloaded with
  // their byte counts, X failed (x when a local failure), wait<ms>.
  std::string fetch(const std::string& url, std::int32_t flags, std::uint32_t minSize = 0) {
    fetchQuietly(url, flags, minSize);
    std::string posted;
    for (UiMessage m; status.pop(m);) {
      const bool counted =
          m.code == UiCode::StatusDownloading || m.code == UiCode::StatusDownloaded;
      const bool local = m.code == UiCode::StatusEntryFailed && m.value1 == 1;
      posted += std::string(1, local ? 'x' : testing::statusLetter(m.code)) +
                (counted ? std::to_string(m.value1) : "") + " ";
      EXPECT_TRUE(m.code != UiCode::StatusDownloaded || m.value2 == m.value1);
      EXPECT_EQ((m.text + m.detail).view().find("secret"), std::string::npos);
    }
    posted += "/";
    for (WorkMessage m; work.take(m);) {
      const bool page = m.code == WorkCode::PageFetched;
      std::string text = page ? " page(" + m.as<PageFetchedPayload>().pageText.str() + ")" : "";
      std::replace(text.begin(), text.end(), '\0', '~');
      const bool done = m.code == WorkCode::EntryDone, failed = m.code == WorkCode::EntryFailed;
      posted += text + (done ? " done" : failed ? " failed" : "");
    }
    for (const auto pause : clock.pauses) posted += " wait" + std::to_string(pause.count());
    return posted;
  }

  void fetchQuietly(const std::string& url, std::int32_t flags, std::uint32_t minSize = 0) {
    FetchRequestPayload request;
    std::tie(request.id, request.depth, request.url, request.referrer, request.flags,
             request.minSize) =
        std::tuple(7, 3, ByteString(url), "http://u:secret@ref/", flags, minSize);
    fetcher.fetch(request);
    EXPECT_FALSE(fetcher.isBusy());
  }

  testing::TempDir temp;
  testing::ScopedCurrentDirectory inTemp{temp.path()};
  ScriptedHttp http;
  testing::FaultInjectingFileSystem files;
  testing::FakeClock clock;
  WorkQueue work;
  UiMessageQueue status;
  PageFetcher fetcher{work,
                      status,
                      [this] {
                        CrawlJob job;
                        job.abortRequest = &http.abort;
                        return job;
                      }(),
                      {&http, &files, &clock, nullptr, nullptr}};
};

std::optional<std::uintmax_t> sizeOf(const fs::path& file) {
  return fs::exists(file) ? std::optional(fs::file_size(file)) : std::nullopt;
}

const std::string k150000(150000, 'z'), kTen = "0123456789";
constexpr std::uint64_t kAbove32Bits = (std::uint64_t{1} << 32) + 10;

TEST(PageFetcherTest, FollowsTheFetchRules) {
  // clang-format off
  const struct {
    std::int32_t flags;
    std::vector<Reply> replies;
    const char* posted;
    std::size_t attempts;
    std::optional<std::uintmax_t> saved = {};  // size of the target file afterwards
    std::uint32_t minSize = 0;
    std::optional<std::size_t> stored = {};  // a file at the target beforehand
    FileFault fault = FileFault::None;
    const char* url = "http://host/f.bin";
  } cases[] = {
      {kFollow, {}, "X / failed", 0, {}, 0, {}, {}, "http://a.b"},
      {kFollow, {}, "X / failed", 0, {}, 0, {}, {}, "HTTP://a.b/c"},
      {kFollow, {}, "X / failed", 0, {}, 0, {}, {}, "https://a.b/c"},
      {kFollow, {}, "X / failed", 0, {}, 0, {}, {}, "http://a.b//c"},
      {0, {}, "/ done", 0},
      {kFollow, {{.body = std::string("a\r\nb\nc\0d", 8)}}, "S / page(abc~d) done", 1},
      {kBoth, {{.status = 404}}, "S X / failed", 1},
      {kSave, {{.status = 199}}, "E X / failed", 1},
      {kSave, {{.status = 400}}, "E X / failed", 1},
      {kSave, {file("x")}, "E L0 L1 D1 / done", 1, 1},
      {kSave, {{.status = 399, .length = 1, .body = "x"}}, "E L0 L1 D1 / done", 1, 1},
      {kFollow, {{.failure = Reply::Newlines}}, "S / page() done", 1},
      {kBoth, {}, "S X / failed wait100 wait100", 2},
      {kSave, {}, "E X / failed wait100 wait100 wait100", 3},
      {kSave, {{.length = 65535, .body = "x"}}, "E / done", 1, {}, 65536},
      {kSave, {file(std::string(65536, 'e'))}, "E L0 L65536 D65536 / done", 1, 65536, 65536},
      {kSave, {file(k150000)}, "E L0 L65536 L131072 L150000 D150000 / done", 1, 150000},
      {kSave, {file(k150000, Reply::AtRead, 65536), file(k150000)}, "E L0 L65536 L0 L65536 L131072 L150000 D150000 / done wait100", 2, 150000, 0, 3},
      {kSave, {{.length = 10, .body = "0123"}, {.length = 10, .body = "0123"}, {.length = 10, .body = "0123"}}, "E L0 L4 L0 L4 L0 L4 X / failed wait100 wait100 wait100", 3, 5, 0, 5},
      {kSave, {{.body = std::string(100, 'a')}}, "E L0 L100 D100 / done", 1, 100, 50},
      {kSave, {{.body = kTen}}, "E L0 L10 / done", 1, 20, 50, 20},
      {kSave, {file(kTen)}, "E / done", 1, 10, 0, 10},
      {kSave, {file(kTen)}, "E L0 L10 D10 / done", 1, 10, 0, 20},
      {kSave, {{.length = kAbove32Bits, .body = kTen}}, "E L0 L10 X / failed wait100 wait100 wait100", 3, 3, 0xFFFFFFFF, 3},
      {kSave, {file(k150000, Reply::AbortAfter, 65536)}, "E L0 L65536 X / failed", 1, 3, 0, 3},
      {kSave, {file(kTen)}, "E x / failed", 1, 3, 0, 3, FileFault::CreateFile},
      {kSave, {file(kTen)}, "E L0 L10 x / failed", 1, 3, 0, 3, FileFault::Write},
      {kSave, {file(kTen)}, "E L0 L10 x / failed", 1, 3, 0, 3, FileFault::Commit},
      {kSave, {file(kTen)}, "E L0 L10 D10 / done", 1, 10, 0, {}, {}, "http://u:secret@host/f.bin"},
  };
  // clang-format on
  const fs::path target = "download/host/f.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.url << " " << c.posted);
    FetchProbe probe;
    fs::create_directories(target.parent_path());
    if (c.stored) std::ofstream(target) << std::string(*c.stored, 's');
    probe.http.replies.assign(c.replies.begin(), c.replies.end());
    probe.files.failNext(c.fault);
    EXPECT_EQ(probe.fetch(c.url, c.flags, c.minSize), c.posted);
    EXPECT_EQ(probe.http.headers, std::vector<ByteString>(c.attempts, "Referer: http://ref/\n"));
    EXPECT_EQ(sizeOf(target), c.saved);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), c.saved ? 1 : 0);
  }
}

// A saved file and a failure are told even when the window's queue is full: the fetch
// waits for room.
TEST(PageFetcherTest, DownloadsAndFailuresWaitForRoomInAFullStatusQueue) {
  FetchProbe probe;
  probe.http.replies = {file(kTen), {.status = 404}};
  for (UiMessage filler{UiCode::StatusUrlAdded, {}, {}, 0, 0}; probe.status.push(filler);) {
  }
  std::string told;  // the messages that must arrive
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (UiMessage m; told.size() < 2 && std::chrono::steady_clock::now() < deadline;) {
      const bool pops = probe.status.pop(m);
      if (pops && (m.code == UiCode::StatusDownloaded || m.code == UiCode::StatusEntryFailed)) {
        told += testing::statusLetter(m.code);
      }
    }
  });
  probe.fetchQuietly("http://host/a.gif", kSave);
  probe.fetchQuietly("http://host/b.gif", kSave);
  reader.join();
  EXPECT_EQ(told, "DX");
}

}  // namespace
}  // namespace tarnwick
