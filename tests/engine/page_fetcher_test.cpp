#include "engine/page_fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "engine/ui_message_queue.h"
#include "engine/url_table.h"
#include "engine/work_queue.h"
#include "platform/http_client.h"
#include "support/crawl_run.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::FileFault;

// One attempt's response, served `rounds` pumps after its request. AtRead breaks the
// connection and AbortAfter raises the abort flag once `failAfter` body bytes are served
// (AbortAtRead does both, so the next attempt finds the flag raised);
// Newlines serves line feeds without end. A body is handed over `piece` bytes a round.
struct Reply {
  enum Failure { None, AtRead, AbortAfter, AbortAtRead, Newlines };
  std::uint32_t status = 200;
  std::optional<std::uint64_t> length = {};
  std::string body = {};
  Failure failure = None;
  std::size_t failAfter = 0;
  int rounds = 1;
  std::size_t piece = SIZE_MAX;
};

Reply file(std::string body, Reply::Failure failure = Reply::None, std::size_t failAfter = 0) {
  return {.length = body.size(), .body = body, .failure = failure, .failAfter = failAfter};
}

// Serves each URL's scripted Replies, one per attempt, in blocks of 64 KiB; a URL without
// a reply left is refused. Counts the rounds (pumps), the most transfers at once and the
// times a receiver held bytes back.
struct ScriptedHttp final : HttpClient {
  struct Transfer {
    TransferId id;
    HttpReceiver* receiver;
    std::optional<Reply> reply;
    int roundsLeft;
    std::size_t sent = 0;
    bool responded = false, held = false;
  };

  TransferId start(const HttpRequest& request, HttpReceiver& receiver) override {
    headers.push_back(request.headerText);
    auto& queue = replies[request.url.str()];
    std::optional<Reply> reply;
    if (!queue.empty()) reply = queue.front(), queue.pop_front();
    running.push_back({++lastId, &receiver, reply, reply ? reply->rounds : 1});
    mostAtOnce = std::max(mostAtOnce, running.size());
    return lastId;
  }
  std::vector<EndedTransfer> pump(std::chrono::milliseconds) override {
    ++round;
    std::vector<EndedTransfer> ended;
    for (Transfer& t : running) {
      if (t.held || --t.roundsLeft > 0) continue;
      if (const auto status = serve(t)) ended.push_back({t.id, *status});
    }
    std::erase_if(running, [&](const Transfer& t) {
      return std::ranges::any_of(ended, [&](const EndedTransfer& e) { return e.id == t.id; });
    });
    return ended;
  }
  void resume(TransferId id) override {
    for (Transfer& t : running) t.held = t.held && t.id != id;
  }
  void cancel(TransferId id) override {
    std::erase_if(running, [&](const Transfer& t) { return t.id == id; });
  }
  std::uint32_t transfersAtOnce() const override { return atOnce; }

  // Serves what is left of this round's share of the reply: its end, or nothing yet.
  std::optional<Status> serve(Transfer& t) {
    if (!t.reply) return Status::network("refused");
    const Reply& reply = *t.reply;
    if (!std::exchange(t.responded, true) && !t.receiver->onResponse(reply.status, reply.length)) {
      return Status::ok();
    }
    static const std::string kLineFeeds(65536, '\n');
    const bool fails = reply.failure != Reply::None && reply.failure != Reply::Newlines;
    const std::size_t size = reply.failure == Reply::Newlines ? std::size_t{1} << 27
                             : fails                          ? reply.failAfter
                                                              : reply.body.size();
    for (std::size_t served = 0; t.sent < size && served < reply.piece;) {
      const std::size_t n = std::min({size - t.sent, std::size_t{65536}, reply.piece - served});
      const std::string_view block = reply.failure == Reply::Newlines
                                         ? std::string_view(kLineFeeds).substr(0, n)
                                         : std::string_view(reply.body).substr(t.sent, n);
      const BodyTaken taken = t.receiver->onBody(block);
      holds += t.held = taken == BodyTaken::None;
      if (t.held) return std::nullopt;
      t.sent += n;
      served += n;
      if (taken == BodyTaken::Enough) return Status::ok();
    }
    if (t.sent < size) return std::nullopt;
    abort = reply.failure == Reply::AbortAfter || reply.failure == Reply::AbortAtRead;
    if (reply.failure == Reply::AbortAfter) return Status::aborted();
    return fails ? Status::network("reset") : Status::ok();
  }

  std::map<std::string, std::deque<Reply>> replies;
  std::vector<Transfer> running;
  TransferId lastId = 0;
  std::uint32_t atOnce = 1;
  std::size_t mostAtOnce = 0;
  int round = 0, holds = 0;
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

  // Enters `site`'s URLs below http://host/ into the table in order (pages end in ".html") and
  // runs them as the crawl loop does, the table passing over `skipped` as if it had been
  // fetched elsewhere, until the crawl ends or `stopAtRound` pumps have gone by. Returns each
  // status told but url Added and downLoading, as its letter and the URL's name, and each
  // page's text as P and its length.
  std::string crawl(const std::vector<std::pair<std::string, std::optional<Reply>>>& site,
                    const std::string& skipped, int stopAtRound) {
    const auto name = [](const ByteString& url) { return url.str().substr(12); };
    for (const auto& [path, reply] : site) {
      if (reply) http.replies["http://host/" + path] = {*reply};
      const bool page = path.ends_with(".html");
      table.add(1, ByteString("http://host/" + path), 0, nullptr, page ? kFollow : kSave, 0, 0);
    }
    table.start();
    std::string told;
    const auto tell = [&] {
      for (UiMessage m; status.pop(m);) {
        if (m.code == UiCode::StatusUrlAdded || m.code == UiCode::StatusDownloading) continue;
        told += testing::statusLetter(m.code) + name(m.text) + " ";
      }
    };
    for (WorkMessage m; work.take(m) || (fetcher.isBusy() && http.round < stopAtRound); tell()) {
      if (!m.payload) {
        fetcher.advance(std::chrono::milliseconds(50));
      } else if (m.code == WorkCode::EntryDone) {
        table.markDone(m.as<EntryDonePayload>().id, m.as<EntryDonePayload>().url);
      } else if (m.code == WorkCode::EntryFailed) {
        table.markFailed(m.as<EntryFailedPayload>().id);
      } else if (m.code == WorkCode::FetchRequest) {
        const auto& request = m.as<FetchRequestPayload>();
        name(request.url) == skipped ? table.markDone(request.id, request.url)
                                     : fetcher.fetch(request);
      } else if (m.code == WorkCode::PageFetched) {
        told += "P" + std::to_string(m.as<PageFetchedPayload>().pageText.length()) + " ";
      }
      m.payload.reset();
    }
    fetcher.stop();
    tell();
    return told;
  }

  explicit FetchProbe(std::uint32_t connections = 1, SaveLayout layout = SaveLayout::Tree,
                      AheadLimits limits = {})
      : fetcher(work, status, jobFor(connections, layout),
                {&http, &files, &clock, nullptr, nullptr}, table, limits) {
    http.atOnce = connections;
  }
  CrawlJob jobFor(std::uint32_t connections, SaveLayout layout) {
    CrawlJob job;
    job.abortRequest = &http.abort;
    job.connections = connections;
    job.saveLayout = layout;
    return job;
  }

  testing::TempDir temp;
  testing::ScopedCurrentDirectory inTemp{temp.path()};
  ScriptedHttp http;
  testing::FaultInjectingFileSystem files;
  testing::FakeClock clock;
  WorkQueue work;
  UiMessageQueue status;
  UrlTable table{work, status, 16};
  PageFetcher fetcher;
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
      {kSave, {{.status = 302, .length = 21, .body = "redirect without end"}}, "E X / failed", 1, 5, 0, 5},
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
      {kSave, {file(k150000, Reply::AbortAtRead, 65536), file(k150000)}, "E L0 L65536 X / failed wait100", 1, 3, 0, 3},
      {kSave, {{.body = kTen}}, "E L0 L10 D10 / done", 1, 10, 10},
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
    probe.http.replies[c.url].assign(c.replies.begin(), c.replies.end());
    probe.files.failNext(c.fault);
    EXPECT_EQ(probe.fetch(c.url, c.flags, c.minSize), c.posted);
    EXPECT_EQ(probe.http.headers, std::vector<ByteString>(c.attempts, "Referer: http://ref/\n"));
    EXPECT_EQ(sizeOf(target), c.saved);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), c.saved ? 1 : 0);
  }
}

// A saved file and a failure are told even when the window's queue is full: each fetch
// waits for room, which the reader makes a slot at a time, long after a fetch that dropped
// its message would have gone on.
TEST(PageFetcherTest, DownloadsAndFailuresWaitForRoomInAFullStatusQueue) {
  FetchProbe probe;
  probe.http.replies["http://host/a.gif"] = {file(kTen)};
  probe.http.replies["http://host/b.gif"] = {{.status = 404}};
  for (UiMessage filler{UiCode::StatusUrlAdded, {}, {}, 0, 0}; probe.status.push(filler);) {
  }
  std::thread fetches([&] {
    probe.fetchQuietly("http://host/a.gif", kSave);
    probe.fetchQuietly("http://host/b.gif", kSave);
  });
  for (int slot = 0; slot < 2; ++slot) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    UiMessage filler;
    probe.status.pop(filler);
  }
  fetches.join();
  std::string told;
  for (UiMessage m; probe.status.pop(m);) {
    if (m.code == UiCode::StatusDownloaded || m.code == UiCode::StatusEntryFailed) {
      told += testing::statusLetter(m.code);
    }
  }
  EXPECT_EQ(told, "DX");
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Every file below the download folder, its path below it, in order.
std::string savedFiles() {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator("download")) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), "download"));
  }
  std::string listed;
  for (const auto& file : files) listed += file + " ";
  return listed;
}

// Entries after the current one run ahead over further connections, yet are told and saved
// in table order, and a stop keeps only what the crawl over one connection would have told
// first.
TEST(PageFetcherTest, RunsAheadAndTellsInTableOrder) {
  const Reply slow = file("slow", Reply::None),
              page = {.length = 300000, .body = std::string(300000, 'p'), .piece = 65536};
  const auto late = [](std::string body, int rounds) {
    Reply reply = file(std::move(body));
    reply.rounds = rounds;
    return reply;
  };
  // clang-format off
  const struct {
    std::uint32_t connections;
    std::vector<std::pair<std::string, std::optional<Reply>>> site;  // nullopt: refused
    const char* told;
    const char* saved;          // below download, "" for none
    std::size_t mostAtOnce;
    int waited = 0;             // milliseconds of pauses between attempts
    int stopAtRound = INT_MAX;
    SaveLayout layout = SaveLayout::Tree;
    std::string skipped = "";   // passed over by the table
    std::size_t memory = AheadLimits{}.memoryBytes;
    bool holds = false;         // a transfer ahead waited for room
  } cases[] = {
      {4, {{"a", late("A", 3)}, {"b", late("B", 1)}, {"c", late("C", 2)}, {"d", late("D", 1)}},
       "Ea Da Eb Db Ec Dc Ed Dd ", "host/a host/b host/c host/d ", 4},
      {1, {{"a", late("A", 3)}, {"b", late("B", 1)}, {"c", late("C", 2)}, {"d", late("D", 1)}},
       "Ea Da Eb Db Ec Dc Ed Dd ", "host/a host/b host/c host/d ", 1},
      // Stopped while a is current: a ends, b after it is complete, c is not: d waits in vain.
      {4, {{"a", late("A", 4)}, {"b", late("B", 1)}, {"c", late("C", 6)}, {"d", late("D", 1)}},
       "Ea Da Eb Db ", "host/a host/b ", 4, 0, 2},
      // Refused everywhere: the pauses before each entry's next attempt overlap.
      {4, {{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}, {"e", {}}, {"f", {}}}, "Ea Xa Eb Xb Ec Xc Ed Xd Ee Xe Ef Xf ", "", 4, 300},
      {1, {{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}, {"e", {}}, {"f", {}}}, "Ea Xa Eb Xb Ec Xc Ed Xd Ee Xe Ef Xf ", "", 1, 1800},
      // The second a.gif of the day waits for the first and finds it stored.
      {4, {{"x/a.gif", file(kTen)}, {"y/a.gif", file(kTen)}, {"z.gif", slow}}, "Ex/a.gif Dx/a.gif Ey/a.gif Ez.gif Dz.gif ",
       "20050314/a.gif 20050314/z.gif ", 2, 0, INT_MAX, SaveLayout::Date},
      {4, {{"a", late("A", 2)}, {"b", late("B", 1)}, {"c", late("C", 1)}}, "Ea Da Ec Dc ", "host/a host/c ", 3, 0, INT_MAX, SaveLayout::Tree, "b"},
      // Pages arriving a piece a round take what room there is, and the rest wait for it.
      {4, {{"p.html", page}, {"q.html", page}, {"r.html", page}, {"s.html", page}}, "Sp.html P300000 Sq.html P300000 Sr.html P300000 Ss.html P300000 ", "", 4, 0, INT_MAX, SaveLayout::Tree, "", 400000, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.told << " at " << c.connections);
    FetchProbe probe(c.connections, c.layout, {.memoryBytes = c.memory});
    EXPECT_EQ(probe.crawl(c.site, c.skipped, c.stopAtRound), c.told);
    EXPECT_EQ(fs::exists("download") ? savedFiles() : "", c.saved);
    EXPECT_EQ(probe.http.mostAtOnce, c.mostAtOnce);
    int waited = 0;
    for (const auto pause : probe.clock.pauses) waited += static_cast<int>(pause.count());
    EXPECT_EQ(waited, c.waited);
    EXPECT_EQ(probe.http.holds > 0, c.holds);
  }
}

}  // namespace
}  // namespace tarnwick
