// The flat header, with identifiers of every kind; the input's last bytes
// serve as one more identifier, so the identifier parser is fuzzed as well.
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "kiv/header/parse_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kiv;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::vector<std::string> include = {
      "PatientName", "00100020", "(0008,0060)", "0028,0010",
      "(0009,\"GEMS_IDEN_01\",04)", "(0029,\"SIEMENS CSA HEADER\",10)", "(0040,0275)",
      std::string(bytes.substr(bytes.size() - std::min<std::size_t>(bytes.size(), 24))),
  };
  if (auto header = header::parse_header(bytes, include)) {
    for (const auto& [key, value] : *header) {
      fuzz::touch(key);
      fuzz::touch(value.to_text());
    }
  }
  return 0;
}
