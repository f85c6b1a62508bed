#pragma once
// Content-Transfer-Encoding of leaf parts. Text bodies are canonical text (CRLF line ends) and go as 7bit when
// they are short-lined ASCII, else quoted-printable or base64, whichever is smaller. Attachment contents are kept
// byte for byte: 7bit only when they already are 7bit text with CRLF line ends, base64 otherwise.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelory::smtp {

enum class TransferEncoding { SevenBit, QuotedPrintable, Base64 };

std::string_view transfer_encoding_name(TransferEncoding e);  // "7bit", "quoted-printable", "base64"

// Every line end (LF, CR or CRLF) becomes CRLF.
std::string canonical_text(std::string_view text);

TransferEncoding choose_text_encoding(std::string_view canonical);

// RFC 2045 quoted-printable of canonical text: hard line breaks stay CRLF, lines at most 76 chars.
std::string quoted_printable(std::string_view canonical);

// Decides, chunk by chunk, whether bytes can go as 7bit unchanged.
class SevenBitScan {
 public:
  void feed(std::string_view chunk);
  // True while everything fed is 7bit text with CRLF line ends of at most 998 bytes.
  bool seven_bit() const { return ok_ && !cr_; }
  // False once nothing more can make it 7bit.
  bool seven_bit_so_far() const { return ok_; }

 private:
  bool ok_ = true;
  bool cr_ = false;  // the last byte was a CR
  std::size_t line_ = 0;
};

}  // namespace pelory::smtp
