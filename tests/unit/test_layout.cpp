// The core is plain C++: no file of a core folder (cmake/build_flags.mk) uses
// a host type or function, includes mex.h, or includes from host/ or modules/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// "line N: text" for every line that reaches the host.
std::vector<std::string> host_uses(const std::string& source) {
  // The word boundary and the capital after the prefix are both needed: mxArray matches, while
  // mexico, a lone mx and remxValue don't. The text is searched raw, so a host name in a comment
  // or a string counts too.
  static const std::regex host_name(R"(\b(mx|mex)[A-Z]\w*)");
  static const std::regex host_include(R"(^\s*#\s*include\s*[<"](mex\.h|host/|modules/))");
  std::vector<std::string> found;
  std::istringstream lines(source);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (std::regex_search(line, host_name) || std::regex_search(line, host_include)) {
      found.push_back("line " + std::to_string(number) + ": " + line);
    }
  }
  return found;
}

// The check is itself tested, on lines it must find and near misses it must leave alone, because a
// pattern that matched nothing would let the scan of the core folders pass.
TEST(Layout, TheCheckFindsEveryWayOfReachingTheHost) {
  EXPECT_EQ(host_uses("#include \"mex.h\"\n").size(), 1u);
  EXPECT_EQ(host_uses("#include <mex.h>\n").size(), 1u);
  EXPECT_EQ(host_uses("  # include \"host/gateway.h\"\n").size(), 1u);
  EXPECT_EQ(host_uses("#include \"modules/gateways/seed_relay.h\"\n").size(), 1u);
  EXPECT_EQ(host_uses("void f(const mxArray* a);\n").size(), 1u);
  EXPECT_EQ(host_uses("int n = 1;\nint c = mxGetClassID(a);\n"),
            std::vector<std::string>{"line 2: int c = mxGetClassID(a);"});
  EXPECT_EQ(host_uses("mexErrMsgTxt(\"no\");\n").size(), 1u);
  EXPECT_TRUE(host_uses("#include \"search/seed_relay.h\"\n"
                        "int mx = std::max(a, b); int mexico = 0; // a host-free line\n"
                        "int remxValue = 0;\n")
                  .empty());
}

TEST(Layout, NoCoreFileReachesTheHost) {
  const std::filesystem::path root = PATCHFIELD_SOURCE_DIR;
  std::istringstream dirs(PATCHFIELD_CORE_DIRS);
  std::string dir;
  int files = 0;
  while (dirs >> dir) {
    ASSERT_TRUE(std::filesystem::is_directory(root / dir)) << dir;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      // ADD_FAILURE doesn't end the test, so one run lists the offending lines of all the files.
      for (const auto& use : host_uses(text.str()))
        ADD_FAILURE() << entry.path().string() << " " << use;
      ++files;
    }
  }
  // Without this the test would pass on an empty folder list, or on folders without sources,
  // having checked nothing.
  EXPECT_GT(files, 0);
}

}  // namespace
