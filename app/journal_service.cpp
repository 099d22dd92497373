// The transfer journal of the running server, for tavo and tavo-window.

#include <memory>

#include "channels/base/channel_context.h"
#include "commands.h"
#include "core/console_line.h"
#include "core/win1252.h"
#include "journal/journal_writer.h"

namespace tavo::app {

std::unique_ptr<JournalWriter> StartJournal() {
  // A record that cannot be written is a line in its machine's event log;
  // what concerns no machine goes to standard error (the system's journal).
  auto writer = std::make_unique<JournalWriter>(
      ReadJournalSettings(), [](int machine, const std::string& text) {
        if (machine > 0)
          ChannelContext::MachineNotice(machine, text);
        else
          WriteConsoleLine(stderr, ConsolePriority::kWarning, "tavo: " + AnsiToUtf8(text));
      });
  writer->Start();
  return writer;
}

}  // namespace tavo::app
