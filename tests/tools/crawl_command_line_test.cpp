#include "tools/crawl_command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace tarnwick::cli {
namespace {

// "depth layout category:bytes... [https] [same-host] [ca=FILE] url", "help", "version",
// "usage" for a command line that does not parse or "refused" for a crawl that cannot start.
std::string describe(const std::vector<std::string_view>& args) try {
  const auto [action, job, caCertificate] = parseCrawlCommand(args);
  if (action != CrawlAction::Crawl) return action == CrawlAction::ShowHelp ? "help" : "version";
  std::string text = std::to_string(job.maxDepth) +
                     (job.saveLayout == SaveLayout::Date ? " date" : " tree") +
                     (job.connections != 1 ? " x" + std::to_string(job.connections) : "");
  for (std::uint32_t i = 0; i < job.rowCount; ++i) {
    text += (job.rowFlags[i] == CrawlFlags::SaveIfAtLeast ? " " : " bad-flags ") +
            std::to_string(job.rowCategory[i]) + ":" + std::to_string(job.rowMinSize[i]);
  }
  if (job.allowHttps) text += " https";
  if (job.sameHostOnly) text += " same-host";
  if (!caCertificate.empty()) text += " ca=" + caCertificate;
  return text + " " + job.startUrl.str();
} catch (const UsageError&) {
  return "usage";
} catch (const StartRefused&) {
  return "refused";
}

TEST(CrawlCommandLineTest, FillsTheJobLikeTheFormOrRefuses) {
  testing::TempDir dir;
  testing::ScopedCurrentDirectory inDir(dir.path());
  std::ofstream("a.pem") << "-----BEGIN CERTIFICATE-----\n";
  std::ofstream("key.pem") << "-----BEGIN PRIVATE KEY-----\n";
  std::ofstream("huge.pem") << "-----BEGIN CERTIFICATE-----\n";
  std::filesystem::resize_file("huge.pem", std::uintmax_t{65} << 20);  // sparse
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{"http://h/"}, "4 tree 2:65536 http://h/"},
      {{"--depth", "260", "--layout", "date", "http://h/"}, "4 date 2:65536 http://h/"},
      {{"--depth=256", "--layout=tree", "http://h/"}, "0 tree 2:65536 http://h/"},
      {{"--dep", "2", "--lay=date", "--sa", "--conn=3", "http://h/"},
       "2 date x3 2:65536 same-host http://h/"},
      {{"--same-host", "--ca-certificate", "a.pem", "--https", "https://h/"},
       "4 tree 2:65536 https same-host ca=a.pem https://h/"},
      {{"--connections", "16", "http://h/"}, "4 tree x16 2:65536 http://h/"},
      {{"--connections=17", "http://h/"}, "usage"},
      {{"--connections=0", "http://h/"}, "usage"},
      {{"--zip=3", "--realone=6", "--txt=1", "--video=5", "--html", "--midi", "--audio=4",
        "http://h/"},
       "4 tree 0:0 1:1024 3:0 4:4096 5:5120 6:6144 7:3072 http://h/"},
      {{"--img=4194303", "http://h/\xE7\x94\xBB"}, "4 tree 2:4294966272 http://h/\x89\xE6"},
      {{"--img", "--help"}, "help"},
      {{"-h"}, "help"},
      {{"--vers"}, "version"},
      {{"--", "--version"}, "refused"},
      {{"--img=4194304", "http://h/"}, "usage"},
      {{"--depth=4294967296", "http://h/"}, "usage"},
      {{"--depth", "-1", "http://h/"}, "usage"},
      {{"--img=12k", "http://h/"}, "usage"},
      {{"--layout=flat", "http://h/"}, "usage"},
      {{"--pdf", "http://h/"}, "usage"},
      {{"--h", "http://h/"}, "usage"},
      {{"--https=1", "http://h/"}, "usage"},
      {{"-x", "http://h/"}, "usage"},
      {{"http://h/", "http://i/"}, "usage"},
      {{"--depth"}, "usage"},
      {{}, "usage"},
      {{"garbage"}, "refused"},
      {{""}, "refused"},
      {{"--https", "ftp://x/"}, "refused"},
      {{"https://h/"}, "refused"},
      {{"--ca-certificate", "missing.pem", "http://h/"}, "refused"},
      {{"--ca-certificate=.", "http://h/"}, "refused"},
      {{"--ca-certificate", "key.pem", "http://h/"}, "refused"},
      {{"--ca-certificate", "huge.pem", "http://h/"}, "refused"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(describe(args), expected) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace tarnwick::cli
