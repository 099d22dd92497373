/*
 * Carries 3964R telegrams over a LineIo. Send frames the telegram, gets the line through Connect
 * (STX answered by DLE), sends the block and waits for DLE or NAK, up to kAttempts times. Receive
 * waits for STX, answers DLE, feeds the block to FrameReader3964R, and answers DLE for a good
 * block or NAK for a bad one. Connect settles a start collision by priority, and the low-priority
 * side hands the partner's telegram to Unsolicited. Once the line says Stopped, both directions
 * end with kTerminated.
 */
#include "links/link_3964r.h"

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

void Link3964R::Unsolicited(const std::string& telegram) {
  if (onUnsolicited) {
    onUnsolicited(telegram);
    return;
  }
  report_.Message("Egenmelding: " + VisibleText(telegram));
}

Link3964R::Setup Link3964R::Connect(LineIo& line) {
  static constexpr char kStx[] = {static_cast<char>(kStx3964)};
  // Each try sends one STX and reads at most kMaxNoise + 1 bytes for the answer.
  for (int tries = 0; tries < kConnectTries; ++tries) {
    if (line.Stopped()) return Setup::kTerminated;
    if (!line.Send(std::string_view(kStx, 1), false)) return Setup::kLineFailed;
    for (int noise = 0; noise <= kMaxNoise; ++noise) {
      unsigned char b = 0;
      if (line.Stopped()) return Setup::kTerminated;
      // A read that gets nothing ends this try; the next STX follows.
      if (!line.ReadByte(false, b)) break;
      if (b == kDle3964) return Setup::kConnected;
      if (b == kNak3964) break;
      // The high-priority side treats the partner's STX as noise and keeps waiting for DLE.
      if (b != kStx3964 || high_) continue;  // noise, or the partner must give way
      // Both sides started: this side gives way and takes the partner's
      // telegram first.
      line.PushBack(b);
      std::string telegram;
      if (Receive(line, telegram) == Result3964R::kOk)
        Unsolicited(telegram);
      else
        report_.Message("Egenmelding feilet");
      // Even after the partner's telegram, this try counts as failed, and the next loop sends STX
      // again.
      break;
    }
  }
  return line.Stopped() ? Setup::kTerminated : Setup::kFailed;
}

Result3964R Link3964R::Send(LineIo& line, std::string_view telegram) {
  if (telegram.size() < 2 ||
      static_cast<unsigned char>(telegram[telegram.size() - 2]) != kDle3964 ||
      static_cast<unsigned char>(telegram.back()) != kEtx3964)
    return Result3964R::kBadTelegram;
  std::string block = DoubleDle3964R(telegram);
  // The limit applies to the doubled form before the check byte, as in FrameReader3964R.
  if (block.size() > FrameReader3964R::kMaxLineBytes) return Result3964R::kTooLong;
  block.push_back(static_cast<char>(BlockCheck3964R(block)));

  Result3964R last = Result3964R::kNoConnection;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Setup setup = Connect(line);
    if (setup == Setup::kTerminated) return Result3964R::kTerminated;
    if (setup == Setup::kLineFailed) return Result3964R::kLineFailed;
    // A failed connect uses up an attempt. last becomes kRejected at the first NAK and keeps it,
    // so one NAK followed by failed connects still ends as kRejected.
    if (setup == Setup::kFailed) continue;
    if (!line.Send(block, false)) return Result3964R::kLineFailed;
    unsigned char b = 0;
    bool got = line.ReadByte(false, b);
    report_.EndTrafficLine();
    if (got && b == kDle3964) return Result3964R::kOk;
    if (got && b == kNak3964) {
      last = Result3964R::kRejected;
      continue;
    }
    // Another answer is not ours to swallow: it stays for whoever reads next.
    if (got) line.PushBack(b);
    return line.Stopped() ? Result3964R::kTerminated : Result3964R::kNoAck;
  }
  return line.Stopped() ? Result3964R::kTerminated : last;
}

Result3964R Link3964R::Receive(LineIo& line, std::string& telegram) {
  static constexpr char kDle[] = {static_cast<char>(kDle3964)};
  static constexpr char kNak[] = {static_cast<char>(kNak3964)};
  telegram.clear();
  FrameReader3964R reader;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    unsigned char b = 0;
    if (line.Stopped()) return Result3964R::kTerminated;
    // With nothing on the first read no telegram began; on a later read the partner gave up after
    // a NAK.
    if (!line.ReadByte(false, b))
      return line.Stopped() ? Result3964R::kTerminated
             : attempt == 0 ? Result3964R::kNoTelegram
                            : Result3964R::kBadBlocks;
    // A byte other than STX stays on the line for whoever reads next.
    if (b != kStx3964) {
      line.PushBack(b);
      return attempt == 0 ? Result3964R::kNoTelegram : Result3964R::kBadBlocks;
    }
    if (!line.Send(std::string_view(kDle, 1), false)) return Result3964R::kLineFailed;
    reader.Reset();
    // The loop ends on a final state, a stop or a read that gets nothing; in the last case the
    // state stays kMore and the block gets a NAK.
    while (reader.state() == FrameReader3964R::State::kMore && !line.Stopped()) {
      if (!line.ReadByte(false, b)) break;
      reader.Feed(b);
    }
    if (line.Stopped()) return Result3964R::kTerminated;
    if (reader.state() == FrameReader3964R::State::kComplete) {
      // The telegram is handed out only after its DLE went out.
      bool acked = line.Send(std::string_view(kDle, 1), false);
      report_.EndTrafficLine();
      if (!acked) return Result3964R::kLineFailed;
      telegram = reader.Telegram();
      return Result3964R::kOk;
    }
    if (reader.state() == FrameReader3964R::State::kTooLong) {
      // Let the rest of the oversized block pass before refusing it.
      for (size_t n = 0; n < kMaxDrain && !line.Stopped(); ++n)
        if (!line.ReadByte(false, b)) break;
    }
    // A bad check, a block too long or a block cut short all get a NAK, and the loop waits for the
    // partner's next STX.
    report_.MessageNow("Retransmitterer");
    bool naked = line.Send(std::string_view(kNak, 1), false);
    report_.EndTrafficLine();
    if (!naked) return Result3964R::kLineFailed;
  }
  // Reached after kAttempts blocks all got a NAK.
  return Result3964R::kBadBlocks;
}

}  // namespace tavo
