#include "links/link_3964r.h"

#include "channels/base/status_grid.h"
#include "core/notation.h"

namespace tavo {

std::string ResultText3964R(Result3964R result) {
  switch (result) {
    case Result3964R::kOk:
      return {};
    case Result3964R::kBadTelegram:
      return "Telegrammet slutter ikke med DLE ETX";
    case Result3964R::kTooLong:
      return "Telegrammet er lengre enn 255 tegn";
    case Result3964R::kNoConnection:
      return "Ingen svar p\xE5 STX";
    case Result3964R::kRejected:
      return "Telegrammet ble avvist (NAK)";
    case Result3964R::kNoAck:
      return "Telegrammet ble ikke kvittert";
    case Result3964R::kLineFailed:
      return "Skriving til linjen feilet";
    case Result3964R::kNoTelegram:
      return "Mottok ikke STX";
    case Result3964R::kBadBlocks:
      return "Telegrammet kom ikke fram feilfritt";
    case Result3964R::kTerminated:
      return "Kanalen stopper";
  }
  return {};
}

bool Link3964R::Put(ComPort& port, std::string_view bytes) {
  for (char c : bytes)
    if (!channel_.WriteChar(port, false, static_cast<unsigned char>(c))) return false;
  return channel_.FlushOutput(port);
}

void Link3964R::Unsolicited(const std::string& telegram) {
  if (onUnsolicited) {
    onUnsolicited(telegram);
    return;
  }
  channel_.ReportStatus(StatusGrid::kMessage, "Egenmelding: " + VisibleText(telegram));
}

Link3964R::Setup Link3964R::Connect(ComPort& port) {
  static constexpr char kStx[] = {static_cast<char>(kStx3964)};
  for (int tries = 0; tries < kConnectTries; ++tries) {
    if (channel_.Terminated()) return Setup::kTerminated;
    if (!Put(port, std::string_view(kStx, 1))) return Setup::kLineFailed;
    for (int noise = 0; noise <= kMaxNoise; ++noise) {
      unsigned char b = 0;
      if (channel_.Terminated()) return Setup::kTerminated;
      if (!channel_.ReadChar(port, false, b)) break;
      if (b == kDle3964) return Setup::kConnected;
      if (b == kNak3964) break;
      if (b != kStx3964 || high_) continue;  // noise, or the partner must give way
      // Both sides started: this side gives way and takes the partner's
      // telegram first.
      channel_.PushBack(port, b);
      std::string telegram;
      if (Receive(port, telegram) == Result3964R::kOk)
        Unsolicited(telegram);
      else
        channel_.ReportStatus(StatusGrid::kMessage, "Egenmelding feilet");
      break;
    }
  }
  return channel_.Terminated() ? Setup::kTerminated : Setup::kFailed;
}

Result3964R Link3964R::Send(ComPort& port, std::string_view telegram) {
  if (telegram.size() < 2 ||
      static_cast<unsigned char>(telegram[telegram.size() - 2]) != kDle3964 ||
      static_cast<unsigned char>(telegram.back()) != kEtx3964)
    return Result3964R::kBadTelegram;
  std::string block = DoubleDle3964R(telegram);
  if (block.size() > FrameReader3964R::kMaxLineBytes) return Result3964R::kTooLong;
  block.push_back(static_cast<char>(BlockCheck3964R(block)));

  Result3964R last = Result3964R::kNoConnection;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Setup setup = Connect(port);
    if (setup == Setup::kTerminated) return Result3964R::kTerminated;
    if (setup == Setup::kLineFailed) return Result3964R::kLineFailed;
    if (setup == Setup::kFailed) continue;
    if (!Put(port, block)) return Result3964R::kLineFailed;
    unsigned char b = 0;
    bool got = channel_.ReadChar(port, false, b);
    channel_.ConsoleEndLine();
    if (got && b == kDle3964) return Result3964R::kOk;
    if (got && b == kNak3964) {
      last = Result3964R::kRejected;
      continue;
    }
    // Another answer is not ours to swallow: it stays for whoever reads next.
    if (got) channel_.PushBack(port, b);
    return channel_.Terminated() ? Result3964R::kTerminated : Result3964R::kNoAck;
  }
  return channel_.Terminated() ? Result3964R::kTerminated : last;
}

Result3964R Link3964R::Receive(ComPort& port, std::string& telegram) {
  static constexpr char kDle[] = {static_cast<char>(kDle3964)};
  static constexpr char kNak[] = {static_cast<char>(kNak3964)};
  telegram.clear();
  FrameReader3964R reader;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    unsigned char b = 0;
    if (channel_.Terminated()) return Result3964R::kTerminated;
    if (!channel_.ReadChar(port, false, b))
      return channel_.Terminated() ? Result3964R::kTerminated
             : attempt == 0        ? Result3964R::kNoTelegram
                                   : Result3964R::kBadBlocks;
    if (b != kStx3964) {
      channel_.PushBack(port, b);
      return attempt == 0 ? Result3964R::kNoTelegram : Result3964R::kBadBlocks;
    }
    if (!Put(port, std::string_view(kDle, 1))) return Result3964R::kLineFailed;
    reader.Reset();
    while (reader.state() == FrameReader3964R::State::kMore && !channel_.Terminated()) {
      if (!channel_.ReadChar(port, false, b)) break;
      reader.Feed(b);
    }
    if (channel_.Terminated()) return Result3964R::kTerminated;
    if (reader.state() == FrameReader3964R::State::kComplete) {
      bool acked = Put(port, std::string_view(kDle, 1));
      channel_.ConsoleEndLine();
      if (!acked) return Result3964R::kLineFailed;
      telegram = reader.Telegram();
      return Result3964R::kOk;
    }
    if (reader.state() == FrameReader3964R::State::kTooLong) {
      // Let the rest of the oversized block pass before refusing it.
      for (size_t n = 0; n < kMaxDrain && !channel_.Terminated(); ++n)
        if (!channel_.ReadChar(port, false, b)) break;
    }
    channel_.ReportStatusNow(StatusGrid::kMessage, "Retransmitterer");
    bool naked = Put(port, std::string_view(kNak, 1));
    channel_.ConsoleEndLine();
    if (!naked) return Result3964R::kLineFailed;
  }
  return Result3964R::kBadBlocks;
}

}  // namespace tavo
