// Output files: what stands at an output's name decides whether it is replaced, written through or
// refused; a link's target is written and the link kept; two names of one output are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/outfile.h"
#include "support/test_support.h"

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {
void write_output(const std::string& path, const std::string& text) {
  OutputFile f(path);
  f.write(text.data(), text.size());
  f.commit();
}
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}
}  // namespace

// A regular file is replaced; a link (relative, into another folder, or dangling) keeps being a link
// and its target gets the text, the temporary file made beside the target.
TEST(OutputFile, ReplacesFilesAndWritesLinkTargets) {
  TempDir d;
  fs::create_directories(d.file("real"));
  testsupport::write_file(d.file("plain.txt"), "old");
  testsupport::write_file(d.file("real/t.txt"), "old");
  fs::create_symlink("real/t.txt", d.file("rel.txt"));
  fs::create_symlink(d.file("rel.txt"), d.file("chain.txt"));  // a link to a link
  fs::create_symlink("real/new.txt", d.file("dangling.txt"));

  write_output(d.file("plain.txt"), "plain");
  EXPECT_EQ(testsupport::read_file(d.file("plain.txt")), "plain");
  for (const char* link : {"rel.txt", "chain.txt"}) {
    write_output(d.file(link), link);
    EXPECT_TRUE(fs::is_symlink(d.file(link))) << link;
    EXPECT_EQ(testsupport::read_file(d.file("real/t.txt")), link);
  }
  EXPECT_EQ(fs::read_symlink(d.file("rel.txt")).string(), "real/t.txt");
  write_output(d.file("dangling.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(d.file("dangling.txt")));
  EXPECT_EQ(testsupport::read_file(d.file("real/new.txt")), "new");
  // No temporary left in either folder.
  EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"chain.txt", "dangling.txt", "plain.txt", "real", "rel.txt"}));
  EXPECT_EQ(names_in(d.file("real")), (std::vector<std::string>{"new.txt", "t.txt"}));
}

// A FIFO and a character device are written through and stay what they are; a folder and a socket
// are refused and left alone.
TEST(OutputFile, WritesThroughPipesAndDevicesRefusesFolders) {
  TempDir d;
  ASSERT_EQ(::mkfifo(d.file("pipe").c_str(), 0600), 0);
  // The reader opens first (not blocking), so that the writer's open does not wait.
  int rfd = ::open(d.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rfd, 0);
  write_output(d.file("pipe"), "through the pipe");
  std::string got;
  char buf[64];
  for (ssize_t n; (n = ::read(rfd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(rfd);
  EXPECT_EQ(got, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(d.file("pipe")));

  // A null device of our own (as root); elsewhere only /dev/null through a link.
  std::string dev = d.file("null");
  if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    dev = d.file("null-link");
    fs::create_symlink("/dev/null", dev);
  }
  write_output(dev, "gone");
  EXPECT_TRUE(fs::is_character_file(dev)) << dev;

  fs::create_directories(d.file("folder"));
  EXPECT_THROW(OutputFile f(d.file("folder")), OutputError);
  EXPECT_TRUE(fs::is_directory(d.file("folder")));
  fs::create_symlink("a", d.file("loop-b"));
  fs::create_symlink("loop-b", d.file("a"));
  EXPECT_THROW(OutputFile f(d.file("a")), OutputError);

  OutputPlan p = plan_output("-");
  EXPECT_TRUE(p.through);
  EXPECT_TRUE(p.stdout_);
}

// Two outputs of one name at once get temporaries of their own; the later commit wins whole.
TEST(OutputFile, TemporariesAreUnique) {
  TempDir d;
  OutputFile a(d.file("x")), b(d.file("x"));
  EXPECT_NE(a.temp_path(), b.temp_path());
  a.write("aaaa", 4);
  b.write("bb", 2);
  a.commit();
  b.commit();
  EXPECT_EQ(testsupport::read_file(d.file("x")), "bb");
  EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"x"}));
}

TEST(OutputFile, TwoNamesOfOneOutputAreRefused) {
  TempDir d;
  testsupport::write_file(d.file("a"), "");
  fs::create_symlink("a", d.file("to-a"));
  fs::create_directories(d.file("sub"));
  struct Case {
    std::vector<std::string> names;
    bool refused;
  } cases[] = {
      {{d.file("a"), d.file("b")}, false},
      {{d.file("b"), "", d.file("b")}, true},             // a new file twice
      {{d.file("b"), d.file("sub/../b")}, true},          // another spelling
      {{d.file("a"), d.file("to-a")}, true},              // through a link
      {{"-", d.file("a"), "-"}, true},
      {{"/dev/null", "/dev/null"}, false},
  };
  for (const Case& c : cases) {
    std::string all;
    for (const auto& n : c.names) all += n + " ";
    if (c.refused) EXPECT_THROW(check_distinct_outputs(c.names), OutputError) << all;
    else EXPECT_NO_THROW(check_distinct_outputs(c.names)) << all;
  }
  EXPECT_FALSE(fs::exists(d.file("b")));
}
