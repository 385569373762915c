// manual_test.cc: the man page made at build time from zamtab's --help
// names every command with its usage and the exit codes, and the bash
// completion script completes commands, options, --format values and
// tables through the built tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

const char *const kCommands[] = {"info",  "dump", "import", "check",
                                 "locks", "copy", "rename", "delete"};

std::string builtDir() {
  const std::string tool = zamtabPath();
  return tool.substr(0, tool.rfind('/'));
}

TEST(ManPage, IsMadeFromTheHelpOfEveryCommand) {
  const std::string page = zt::testing::readFile(builtDir() + "/zamtab.1");
  ASSERT_EQ(page.rfind(".TH ZAMTAB 1 ", 0), 0u) << page.substr(0, 80);
  for (const char *command : kCommands) {
    EXPECT_NE(page.find(std::string(".SS ") + command + "\n"), std::string::npos) << command;
    EXPECT_NE(page.find(std::string("Usage: zamtab ") + command + " "), std::string::npos)
        << command;
  }
  EXPECT_NE(page.find("Exit codes: 0 done; 1 failed; 2 problems found in a table; 3 the table"),
            std::string::npos);
  EXPECT_EQ(page.find("\n.SH", page.find(".SH DESCRIPTION") + 1),
            page.find("\n.SH COMMANDS"))  // no help line passes for a request
      << page;
}

// The words the completion offers for `line` (the cursor at its end),
// with the built tool first on PATH.
std::set<std::string> completions(const std::string &line) {
  const std::string script = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) +
                             "/../../tools/zamtab-completion.bash";
  const std::string command = "PATH='" + builtDir() + "':\"$PATH\" bash -c 'source \"" + script +
                              "\"; read -ra COMP_WORDS <<< \"$0\"; [[ $0 == *\" \" ]] && "
                              "COMP_WORDS+=(\"\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                              "_zamtab; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" +
                              line + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  std::set<std::string> words;
  std::istringstream lines(out);
  for (std::string word; std::getline(lines, word);)
    if (!word.empty()) words.insert(word);
  return words;
}

TEST(Completion, OffersCommandsOptionsValuesAndTables) {
  SKIP_ON_SERVER("tables completed from the files of the folder");
  zt::testing::TempDir dir;
  makeSampleTable("people");
  const std::set<std::string> commands = completions("zamtab ");
  for (const char *command : kCommands) EXPECT_TRUE(commands.count(command)) << command;
  EXPECT_TRUE(commands.count("--version"));
  EXPECT_EQ(completions("zamtab de"), std::set<std::string>{"delete"});
  EXPECT_EQ(completions("zamtab dump people --fo"), std::set<std::string>{"--format"});
  EXPECT_EQ(completions("zamtab dump people --format "),
            (std::set<std::string>{"table", "csv", "json"}));
  EXPECT_EQ(completions("zamtab info --format j"), std::set<std::string>{"json"});
  EXPECT_EQ(completions("zamtab info pe"), std::set<std::string>{"people"});
}

}  // namespace
}  // namespace zamtab::testing
