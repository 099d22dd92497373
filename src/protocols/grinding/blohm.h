#pragma once
// A Blohm grinding machine on 3964R: on the operator's request a
// correction program goes to the machine once its variable R977 reads 0,
// framed by writes of R976 and followed by the phase in R978.

#include <string>
#include <string_view>

#include "protocols/grinding/grinding_channel.h"

namespace tavo {

// Characters of program text per file block.
inline constexpr size_t kBlohmBlockSize = 116;

// The telegram for a header and its data, ending with DLE ETX.
std::string BlohmTelegram(std::string_view header, std::string_view data);
// The header and data of a reply telegram (NUL bytes left out).
void ParseBlohmReply(std::string_view telegram, std::string& header, std::string& data);

class BlohmChannel : public GrindingChannel {
 public:
  BlohmChannel(int machine, ChannelLinks links);

 protected:
  void Execute() override;

 private:
  bool SendBlohm(std::string_view header, std::string_view data);
  bool ReceiveBlohm(std::string& header, std::string& data);
  // Sends and takes the reply; true when its header is the one expected.
  bool Exchange(std::string_view header, std::string_view data, std::string_view expected,
                std::string* replyData = nullptr);
  bool WriteBlohmParameter(const std::string& assignment);
  bool SendCorrectionFile();
  bool SendCorrections();

  std::uint32_t phase_ = 1;
};

}  // namespace tavo
