// Server lines carry their syslog priority off a terminal, and "--opt=value"
// reads as "--opt value".

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/console_line.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

TEST(ConsoleLine, EveryLineCarriesThePriorityWhenPrefixed) {
  struct Case {
    ConsolePriority priority;
    const char* text;
    bool prefixed;
    const char* out;
  } cases[] = {
      {ConsolePriority::kError, "tavo: feil", true, "<3>tavo: feil\n"},
      {ConsolePriority::kWarning, "advarsel", true, "<4>advarsel\n"},
      {ConsolePriority::kInfo, "status", true, "<6>status\n"},
      {ConsolePriority::kError, "tavo: feil", false, "tavo: feil\n"},
      // A box of several lines: each line reaches the journal at its priority.
      {ConsolePriority::kError, "en\nto", true, "<3>en\n<3>to\n"},
      {ConsolePriority::kError, "en\nto", false, "en\nto\n"},
      // A closing newline ends the last line; it opens no empty one.
      {ConsolePriority::kInfo, "ferdig\n", true, "<6>ferdig\n"},
      {ConsolePriority::kWarning, "", true, "<4>\n"},
      {ConsolePriority::kInfo, "a\n\nb", true, "<6>a\n<6>\n<6>b\n"},
  };
  // Priorities 3, 4 and 6 are the syslog levels for error, warning and info. With prefixes, every
  // line gets its own, blank lines included. Each output ends in one newline: a trailing newline
  // adds no empty line, and empty text still yields one prefixed line. Without prefixes the text
  // is only terminated.
  for (const auto& c : cases)
    EXPECT_EQ(ConsoleText(c.priority, c.text, c.prefixed), c.out) << c.text << c.prefixed;
}

// A pseudo terminal from posix_openpt gives a real terminal even when none is attached to the
// test, so only that stream reports no prefix.
TEST(ConsoleLine, OnlyATerminalGoesWithoutPrefixes) {
  test::TempDir dir;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(::grantpt(pty), 0);
  ASSERT_EQ(::unlockpt(pty), 0);
  int terminal = ::open(::ptsname(pty), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  std::FILE* file = std::fopen((dir / "logg").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::FILE* pipeStream = ::fdopen(pipeFds[1], "w");
  std::FILE* terminalStream = ::fdopen(terminal, "w");
  struct Case {
    const char* what;
    std::FILE* stream;
    bool prefixed;
  } cases[] = {
      {"pipe (the journal's stream socket is no terminal either)", pipeStream, true},
      {"file", file, true},
      {"terminal", terminalStream, false},
      {"no stream", nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConsolePrefixed(c.stream), c.prefixed) << c.what;
  // The environment overrides what the stream is.
  for (const char* choice : {"0", "1"}) {
    ::setenv("TAVO_PRIORITY_PREFIX", choice, 1);
    // TAVO_PRIORITY_PREFIX set to 1 forces prefixes even on a terminal, and 0 turns them off even
    // on a pipe.
    EXPECT_EQ(ConsolePrefixed(pipeStream), choice[0] == '1') << choice;
    EXPECT_EQ(ConsolePrefixed(terminalStream), choice[0] == '1') << choice;
  }
  ::unsetenv("TAVO_PRIORITY_PREFIX");

  // Written after the variable is unset, so the pipe gets its prefix from the stream kind alone.
  WriteConsoleLine(pipeStream, ConsolePriority::kError, "Kan ikke åpne COM3");
  // buf starts zeroed and the read leaves room for the terminator, so EXPECT_STREQ sees a
  // terminated string.
  char buf[64] = {};
  ASSERT_GT(::read(pipeFds[0], buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "<3>Kan ikke åpne COM3\n");

  std::fclose(file);
  std::fclose(pipeStream);
  std::fclose(terminalStream);
  ::close(pipeFds[0]);
  ::close(pty);
}

TEST(CommandLine, OptionValuesAfterAnEqualsSignAreSplit) {
  using Args = std::vector<std::string>;
  struct Case {
    Args in, out;
  } cases[] = {
      {{"--as=int"}, {"--as", "int"}},
      {{"--as", "int"}, {"--as", "int"}},
      {{"--default=a=b"}, {"--default", "a=b"}},  // only the first '=' splits
      {{"--default="}, {"--default", ""}},
      {{"A=B", "-x=1"}, {"A=B", "-x=1"}},  // no long option: left alone
      {{"--=x"}, {"--=x"}},
      {{"--headless"}, {"--headless"}},
      {{"--", "--out=f"}, {"--", "--out=f"}},  // after "--" nothing is an option
      {{"C:\\Tavo\\Tavo.ini", "--machine=2", "name"},
       {"C:\\Tavo\\Tavo.ini", "--machine", "2", "name"}},
  };
  // Only arguments starting with -- and a non-empty name are split, at the first '=' only, so the
  // value may itself hold '=' or be empty. A lone -- ends option parsing, so later arguments stay
  // whole, and single-dash or plain arguments are left alone.
  for (const auto& c : cases)
    EXPECT_EQ(SplitOptionValues(c.in), c.out) << testing::PrintToString(c.in);
}

// The version text must start with a digit and contain a dot; nothing more of its form is fixed
// here.
TEST(CommandLine, TheVersionStartsWithTheProjectVersion) {
  std::string version(VersionText());
  ASSERT_FALSE(version.empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version[0]))) << version;
  EXPECT_NE(version.find('.'), std::string::npos) << version;
}

}  // namespace
}  // namespace tavo
